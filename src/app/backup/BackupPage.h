#pragma once
// The Backup tab: the backup-set list (the selection tree alone until a
// list is set), Backup Now, and the progress panel in place of the list
// while a backup runs, with the summary when it ends. With the list, the
// tree is shown only in the selection window that "Change..." opens.
// BackupTab owns the controllers (headless) and the thin page over them.
#include "ArchiveCleanupFlow.h"
#include "BackupViewController.h"
#include "BackupsetEditing.h"
#include "BackupsetViewController.h"
#include "FileSystemController.h"
#include "MappedDriveLayout.h"
#include "NetworkDriveEditing.h"
#include "NetworkDriveSetList.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace NotificationBus {
class Listener;
}

class ArchiveCleanupWindows;
class ProgressPanel;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTableView;
class QTableWidget;
class QTreeView;
class BackupsetListModel;
class SelectionTreeModel;

class BackupPage : public QWidget {
    Q_OBJECT
public:
    BackupPage(FileSystemController *tree, BackupViewController *pane, QWidget *parent = nullptr,
               ArchiveCleanupFlow *cleanup = nullptr);

    QTreeView *treeView() const { return mTree; }
    SelectionTreeModel *model() const { return mModel; }
    // The page was shown once (its tree and list were loaded).
    bool isLoaded() const { return mLoaded; }
    QPushButton *backupNowButton() const { return mBackupNow; }
    ProgressPanel *progressPanel() const { return mPanel; }
    QDialog *summaryPanel() const { return mSummary; }
    QTextEdit *summaryText() const { return mSummaryText; }
    QLabel *circularProgress() const { return mCircular; }
    // The computer-folder line and its edit (committed by Return or by
    // leaving the field).
    QLabel *computerLine() const { return mComputer; }
    QLabel *walkLine() const { return mWalkLine; }
    QLineEdit *computerNameField() const { return mComputerEdit; }
    // The backup-set list below the tree, with its empty-set label and the
    // totals line; none until set.
    void setBackupsetList(BackupsetViewController *list, BackupsetEditing *editing = nullptr);
    // "Change...": the selection window over the same tree, with Save and
    // Cancel; opened window-modal (no nested loop).
    QPushButton *changeButton() const { return mChange; }
    QDialog *selectionWindow() const { return mWindow; }
    void openSelectionWindow();
    // With the list, the tree is in the selection window only.
    QTableView *backupsetTable() const { return mSetTable; }
    // Deduplicating accounts: "Network Drives..." opens the network-drive
    // selection window over its own tree (shares only), Save and Cancel.
    void setNetworkDrives(FileSystemController *tree, NetworkDriveEditing *editing);
    QPushButton *networkDrivesButton() const { return mNetworkChange; }
    QDialog *networkWindow() const { return mNetworkWindow; }
    void openNetworkWindow();
    // The network-drive set below the online list (deduplicating accounts):
    // its pane, plain, collapsed to a header or expanded (the list with its
    // own Backup Now and Schedule); files dropped on the list join the set.
    void setNetworkDriveList(NetworkDriveSetList *list);
    QTableWidget *networkTable() const { return mNetworkTable; }
    QLabel *networkTotals() const { return mNetworkTotals; }
    QWidget *mappedDrivePane() const { return mMappedPane; }
    QWidget *mappedDriveCollapsedHeader() const { return mMappedCollapsed; }
    QPushButton *mappedDriveBackupNowButton() const { return mMappedBackupNow; }
    QPushButton *mappedDriveScheduleButton() const { return mMappedSchedule; }
    QPushButton *expandButton() const { return mExpand; }
    QPushButton *collapseButton() const { return mCollapse; }
    MappedDriveLayout *mappedDriveLayout() { return &mMappedLayout; }
    QLabel *totalsLine() const { return mTotals; }
    QLabel *emptySetLabel() const { return mEmptySet; }
    // The administrator's lock beside "Change..." (shown while locked).
    QLabel *lockImage() const { return mLockImage; }
    // "[Know more]" and its panel about the computer's folder.
    QPushButton *knowMoreButton() const { return mKnowMore; }
    QPushButton *exclusionsButton() const { return mExclusions; }
    QPushButton *bandwidthButton() const { return mBandwidth; }
    QPushButton *sendReportButton() const { return mSendReport; }
    QDialog *knowMorePanel() const { return mKnowMorePanel; }
    void knowMore();
    BackupsetListModel *listModel() const { return mListModel; }
    // "Archive Cleanup" and its windows (null without a cleanup flow).
    QPushButton *archiveCleanupButton() const { return mArchiveCleanup; }
    // The shell turns the tab's controls off while no account is signed
    // in (or its key failed) and on again: Backup Now, the selection trees,
    // both set lists and the archive cleanup button. On again, the
    // administrator's lock is applied anew.
    void setControlsStatus(bool enabled);
    // The first-use guide over the tab (shown at a first sign-in, hidden a
    // few seconds after the account is in).
    void displayGuide(bool show);
    QWidget *guide() const { return mGuide; }
    bool controlsEnabled() const { return mControlsEnabled; }
    ArchiveCleanupWindows *archiveCleanupWindows() const { return mCleanupWindows; }

    // Saves the ticks as the backup set, then starts the backup; a set that
    // cannot be saved starts nothing.
    void backupNow();

protected:
    void showEvent(QShowEvent *event) override;

signals:
    // A selection window opens: the sidebar's "changes saved" note goes
    // (it belongs to the save before, not to this window).
    void saveChangesDismissed();

private:
    QHBoxLayout *buildComputerRow();
    QHBoxLayout *buildBottomRow(ArchiveCleanupFlow *cleanup);
    void buildSummary(const QFont &titleFont);
    void refresh();
    void refreshWalkLine();
    // The selection tree's model, columns and folder loading on a view.
    void showTree(QTreeView *tree);
    void refreshList();
    void showSummary();

    FileSystemController *mFs;
    BackupViewController *mPane;
    SelectionTreeModel *mModel;
    // Set while the tree opens a folder itself (not the user).
    bool mExpandingItself = false;
    QTreeView *mTree;
    QStackedWidget *mStack;
    // The progress panel's page: over the online list, or in the open
    // network-drive pane while a network-drive backup shows its progress.
    QWidget *mPanelPage = nullptr;
    QStackedWidget *mMappedStack = nullptr;
    void placeProgressPanel();
    bool mControlsEnabled = true;
    QWidget *mGuide = nullptr;
    ProgressPanel *mPanel;
    QPushButton *mBackupNow;
    QPushButton *mArchiveCleanup = nullptr;
    ArchiveCleanupWindows *mCleanupWindows = nullptr;
    QLabel *mCircular;
    QLabel *mWalkLine = nullptr;
    QLabel *mComputer;
    QLineEdit *mComputerEdit = nullptr;
    QLabel *mComputerEditBefore = nullptr;
    QLabel *mComputerEditAfter = nullptr;
    QPushButton *mComputerButton = nullptr;
    Timing::Timer *mComputerTimer = nullptr;
    void refreshComputerLine();
    void refreshComputerButton();
    // The name's field with the sentence's two halves around it.
    void showComputerEdit(bool editing);
    void commitComputerName();
    BackupsetViewController *mList = nullptr;
    BackupsetListModel *mListModel = nullptr;
    QTableView *mSetTable = nullptr;
    BackupsetEditing *mEditing = nullptr;
    QPushButton *mChange = nullptr;
    QDialog *mWindow = nullptr;
    QLabel *mTotals = nullptr;
    QLabel *mLockImage = nullptr;
    FileSystemController *mNetworkFs = nullptr;
    NetworkDriveEditing *mNetworkEditing = nullptr;
    QPushButton *mNetworkChange = nullptr;
    QDialog *mNetworkWindow = nullptr;
    QHBoxLayout *mTotalsRow = nullptr;
    QWidget *mListBox = nullptr;
    NetworkDriveSetList *mNetworkList = nullptr;
    QLabel *mNetworkHeader = nullptr;
    QTableWidget *mNetworkTable = nullptr;
    QLabel *mNetworkTotals = nullptr;
    QWidget *mMappedPane = nullptr;
    QWidget *mMappedCollapsed = nullptr;
    QPushButton *mMappedBackupNow = nullptr;
    QPushButton *mMappedSchedule = nullptr;
    QPushButton *mExpand = nullptr;
    QPushButton *mCollapse = nullptr;
    MappedDriveLayout mMappedLayout;
    void refreshNetworkList();
    void refreshAccountKind();
    void applyMappedLayout(MappedDriveLayout::Layout layout);
    QPushButton *mKnowMore = nullptr;
    QPushButton *mExclusions = nullptr;
    QPushButton *mBandwidth = nullptr;
    QPushButton *mSendReport = nullptr;
    QDialog *mKnowMorePanel = nullptr;
    void refreshLock();
    void buildSelectionWindow();
    QLabel *mEmptySet = nullptr;
    QDialog *mSummary;
    QTextEdit *mSummaryText;
    bool mLoaded = false;
};

class BackupTab : public QObject {
    // The page is deleted with the tab unless a window took it over.
    Q_OBJECT
public:
    explicit BackupTab(QObject *parent = nullptr);
    ~BackupTab() override;

    FileSystemController *tree() { return &mFs; }
    BackupViewController *pane() { return &mPane; }
    BackupsetViewController *list() { return &mList; }
    BackupsetEditing *editing() { return &mEditing; }
    FileSystemController *networkTree() { return &mNetworkFs; }
    NetworkDriveEditing *networkEditing() { return &mNetworkEditing; }
    NetworkDriveSetList *networkList() { return &mNetworkList; }
    // After each sign-in: the list shows the account's set at once (and a
    // deduplicating account's network-drive paths are kept apart).
    void accountSignedIn();
    // Deduplicating accounts: network-drive paths of the online list move
    // to the network-drive set; true when some moved, after which the
    // scheduler gives the drives their schedule (networkDriveSetSeparated).
    bool seprateNetworkDriveData();
    std::function<void()> networkDriveSetSeparated;
    // A volume was mounted: when a path of either set lies on it, the
    // network-drive paths are put apart again (the share may be new).
    void volumesChanged(const QString &devicePath);
    // The daemon made the account's files readable to the user again (the
    // monitor's "gotPermissionInfo"): the tree takes the saved set up again,
    // or the default set when there is none. The user's set is kept:
    // wiping the ticks for the default set would throw the choice away.
    void changePermission();
    ArchiveCleanupFlow *cleanup() { return &mCleanup; }
    // The page, created on first use; the main window takes ownership.
    BackupPage *page();

private:
    FileSystemController mFs;
    BackupViewController mPane;
    BackupsetViewController mList;
    BackupsetEditing mEditing{&mFs, &mList, [this] { mPane.enumeration()->invalidateSecondsTimer(); }};
    FileSystemController mNetworkFs;
    NetworkDriveEditing mNetworkEditing{&mNetworkFs, &mFs, &mList};
    NetworkDriveSetList mNetworkList{&mFs};
    ArchiveCleanupFlow mCleanup;
    QPointer<BackupPage> mPage;
    std::unique_ptr<NotificationBus::Listener> mListener;
};

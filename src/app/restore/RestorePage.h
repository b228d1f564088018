#pragma once
// The Restore tab's widgets over RemoteViewController: the account tree
// with its tick column (the backup tree's item model), the restore-set
// list beside it, the destination with its folder chooser, Restore, the
// shared progress panel in place of the lists while a restore runs, the
// code window of the trusted-device check and the summary. RestoreTab owns
// the controller (headless) and the page.
#include "RemoteViewController.h"
#include "RestoreButtonRow.h"
#include "RestoreGuide.h"
#include "interface/ElidedPathLabel.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>


class SVSplitView;
class ProgressPanel;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class QTreeView;
class QVBoxLayout;
class SelectionTreeModel;
class SelfClearingLabel;

class RestorePage : public QWidget {
    Q_OBJECT
public:
    explicit RestorePage(RemoteViewController *controller, QWidget *parent = nullptr);
    ~RestorePage() override;
    // The tab's online help: its page on the product's web site, always
    // over a secure connection.
    // The status line while a classic account's snapshots are switched.
    static QString snapshotsBusyText(bool enabling)
    {
        return enabling ? QStringLiteral("Enabling Snapshots") : QStringLiteral("Disabling Snapshots");
    }
    static QUrl onlineHelpUrl();
    // A classic account's snapshot switch: its picture ("hv_ico_snapshots02"
    // while the account keeps snapshots, "hv_ico_snapshots01" while not,
    // named in the switch's "imageName" property), drawn in code.
    static QString snapshotsImageName(bool on);
    static QIcon snapshotsImage(bool on);

    QTreeView *treeView() const { return mTree; }
    // The tree beside the restore set.
    SVSplitView *splitView() const { return mSplit; }
    SelectionTreeModel *model() const { return mModel; }
    QPushButton *restoreButton() const { return mRestore; }
    QPushButton *scheduleButton() const { return mSchedule; }
    QLabel *twoFAMessageLabel() const { return mTwoFAMessage; }
    QLabel *destinationLabel() const { return mDestination; }
    QLabel *listingErrorLabel() const { return mListingError; }
    QListWidget *restoreSetList() const { return mSetList; }
    class RestoreVersionPane *versionPane() const { return mVersionPane; }
    QDialog *codeWindow() const { return mCodeWindow; }
    // The status line and the code window's messages clear themselves;
    // a sign-out empties them at once.
    void clearStatusLines();
    QDialog *summaryPanel() const { return mSummary; }
    // The two sources' buttons ("radioBtn" the account, "secondRadioBtn"
    // the local backup drive); shown once a source choice is installed.
    void setSource(class RestoreSource *source);
    // The row menu's "Search" on path, after the local drive's checks.
    void searchFile(const QString &path);
    QRadioButton *onlineButton() const { return mOnline; }
    QRadioButton *localButton() const { return mLocal; }
    // The non-native folder chooser ("Where to Restore?"); empty when
    // cancelled.
    void chooseFolder(const QString &start, RemoteViewController::FolderChosen chosen);

    // The tab's guide (its pictures mImgView1-3): shown once per sign-in
    // unless the shown-once flag is cleared, 10 s at a time.
    RestoreGuide *guide() const { return mGuide; }
    void displayGuide(bool show);
    // The button row as laid out now.
    const RestoreButtonRow &shownButtonRow() const { return mShownRow; }

signals:
    // The trash button: the account's trash instead of the tree.
    void trashRequested();
    // The row menu's "Search": everything below that folder, on the
    // search page. A local drive's folder is searched in its catalogue
    // (key "<folder>/", no root); the account's with the key "*" below
    // the root "/<folder>/".
    void folderSearchRequested(const QString &key, const QString &root, bool local);
    // The restore summary's "View Log": the monitor's log viewer.
    void logViewerRequested();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont addHeading(QVBoxLayout *column);
    QStackedWidget *buildLists();
    QHBoxLayout *buildRestoreRow();
    QHBoxLayout *buildButtonRow();
    void buildGuide();
    void placeGuide();
    RestoreButtonRow buttonRow() const;
    void layOutButtonRow();
    QPushButton *buttonFor(RestoreButtonRow::Button button) const;
    void buildCodeWindow(const QFont &big);
    void connectControls();
    void refresh();
    // refresh()'s steps, in the order it takes them.
    void refreshPanes(bool vorn);
    void refreshSources(bool local, bool held);
    void refreshButtonRow(bool local, bool held);
    void refreshRestoreSetList();
    void refreshCodeWindow();
    void showCodeWindow();
    void showSummary();
    void showRowMenu(const QPoint &at);
    // The switch checked (without switching) with its picture.
    void showSnapshotsState(bool on);
    // Opens the row's name for editing in the tree; the text committed
    // there renames the account item on the server.
    void editName(const QPersistentModelIndex &row);
    void commitRename(const QString &path, const QString &name);
    // The path of the row whose name is being edited.
    QString mRenaming;

    RemoteViewController *mController;
    SelectionTreeModel *mModel;
    QTreeView *mTree;
    class ClassicRowActions *mClassic = nullptr;
    class QCheckBox *mSnapshots = nullptr;
    class ClassicRowActions *classicActions();
    // The Delete button of storage-service accounts: the restore set to
    // the account's trash.
    class ServerItemDelete *serverDelete();
    class ServerItemDelete *mServerDelete = nullptr;
    // The Delete button while the local drive is browsed: its ticked rows
    // from the drive.
    void deleteFromDrive(const QStringList &paths);
    class LocalItemDelete *mLocalDelete = nullptr;
    // The row menu's "Re-index" of the local drive's catalogue.
    class RestoreSourceReIndex *reIndex();
    class RestoreSourceReIndex *mReIndex = nullptr;
    class RestoreSetTable *mSetTable = nullptr;
    class FolderSizeRuns *folderSizes();
    class FolderSizeRuns *mFolderSizes = nullptr;
    QPushButton *mDelete = nullptr;
    // The Share button and the share link of the ticked rows or one row.
    void buildShareButton();
    void shareItems(const QList<struct ShareItem> &items, bool fromMenu);
    QPushButton *mShare = nullptr;
    class ShareLinkRequest *mShareRequest = nullptr;
    QListWidget *mSetList;
    QWidget *mSetPanel;
    class RestoreVersionPane *mVersionPane = nullptr;
    SVSplitView *mSplit;
    QStackedWidget *mStack;
    ProgressPanel *mPanel;
    SelfClearingLabel *mStatus;
    QLabel *mListingError;
    ElidedPathLabel *mDestination;
    QPushButton *mChange;
    QPushButton *mRestore;
    QPushButton *mSchedule;
    QPushButton *mRefresh;
    QDialog *mCodeWindow;
    QLineEdit *mCode;
    QLabel *mTwoFAMessage;
    QLabel *mTimerLine;
    SelfClearingLabel *mError, *mSuccess;
    QPushButton *mTrust, *mResend, *mResendNow, *mCancel;
    QDialog *mSummary;
    QTextEdit *mSummaryText;
    QString mLoadedFor;
    class RestoreSource *mSource = nullptr;
    class DeviceMenu *mDeviceMenu = nullptr;
    QWidget *mSourceRow = nullptr;
    QRadioButton *mOnline = nullptr;
    QRadioButton *mLocal = nullptr;
    class QComboBox *mDrives = nullptr;
    QLabel *mRefreshGuide = nullptr;
    QPushButton *mTrashButton = nullptr;
    // A deduplicating account's snapshots: the button, the calendar that
    // asks for the moment, and the bar the snapshot view shows.
    void buildSnapshotControls(QVBoxLayout *column);
    void snapshotChosen(bool back);
    QPushButton *mViewSnapshots = nullptr;
    QWidget *mSnapshotBar = nullptr;
    QLabel *mSnapshotLabel = nullptr;
    QDialog *mCalendar = nullptr;
    class QDateTimeEdit *mCalendarDate = nullptr;
    QHBoxLayout *mButtonRow = nullptr;
    RestoreButtonRow mShownRow;
    bool mLaidOut = false;
    RestoreGuide *mGuide = nullptr;
    class RestoreGuidePicture *mGuideTree = nullptr, *mGuideRestoreRow = nullptr, *mGuideButtonRow = nullptr;
    // The header column the tree was last sorted by, and its direction.
    int mSortColumn = -1;
    bool mSortAscending = true;
};

class RestoreTab : public QObject {
    Q_OBJECT
public:
    explicit RestoreTab(QObject *parent = nullptr);
    ~RestoreTab() override;

    RemoteViewController *controller() { return &mController; }
    // The account or the local backup drive.
    class RestoreSource *source() { return mSource.get(); }
    // The page, created on first use; the main window takes ownership.
    RestorePage *page();

private:
    RemoteViewController mController;
    std::unique_ptr<class RestoreSource> mSource;
    QPointer<RestorePage> mPage;
};

#pragma once
// The local backup pane's widgets over its controllers: the destination
// menu, the set list with its total, Change (the selection window), Backup
// Now, the progress box and the summary. LocalBackupTab owns the
// controllers (headless) and the page; BackupContainer is the Backup tab's
// online/local switch over the two panes.
#include "DestinationVolumes.h"
#include "DestinationWindow.h"
#include "WifiDestinations.h"
#include "WifiNetworkEntries.h"
#include "LocalBackupViewController.h"
#include "LocalSelectionWindowController.h"
#include "LocalSetActions.h"
#include "LocalSetListModel.h"
#include "LocalUsedSpace.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class CircularProgressButton;
class ElidedPathLabel;
class QAbstractButton;
class MountWatcher;
class QComboBox;
class QFileSystemModel;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;
class QTextEdit;
class QAbstractItemModel;
class QTimer;
class QToolButton;
class QTreeView;

// The local selection window: the file system with a tick per item.
class LocalSelectionDialog : public QDialog {
    Q_OBJECT
public:
    LocalSelectionDialog(LocalSelectionWindowController *controller, const QString &rootFolder, QWidget *parent = nullptr);
    // Opens on the current list (the controller keeps its copy).
    void openOnList();
    QStringList chosen() const;
    void setChecked(const QString &path, bool on);
    QTreeView *tree() const { return mTree; }
    // The selection tree with the online tree's rules (partly ticked
    // parents, paths ticked before their folders are listed), given by the
    // program; without it the window shows the plain file system.
    struct SelectionTree {
        QAbstractItemModel *model = nullptr;
        std::function<QStringList()> chosen;
        std::function<void(const QStringList &stored)> load;
    };
    void setSelectionTree(const SelectionTree &tree);
    QPushButton *saveButton() const { return mSave; }
    QPushButton *cancelButton() const { return mCancel; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    LocalSelectionWindowController *mController;
    QFileSystemModel *mModel;
    SelectionTree mSelectionTree;
    QTreeView *mTree;
    QPushButton *mSave;
    QPushButton *mCancel;
    bool mEnding = false;
};

class LocalBackupPage : public QWidget {
    Q_OBJECT
public:
    LocalBackupPage(DestinationVolumes *volumes, LocalSetListModel *set, LocalBackupViewController *run,
                    LocalSelectionDialog *selection, QWidget *parent = nullptr);
    QComboBox *destinationMenu() const { return mDestinations; }
    // The button that opens the destination window, and the window.
    QPushButton *destinationButton() const { return mChooseDestination; }
    DestinationWindow *destinationWindow() const { return mDestinationWindow; }
    void setDestinationWindow(DestinationWindowModel *model);
    // The "Space used" line (a click on it measures again).
    QLabel *usedSpaceLine() const { return mSpaceUsed; }
    // The folder a local backup writes to on the drive ("" hides it).
    void setBackupPathLabel(const QString &path);
    ElidedPathLabel *backupPathLabel() const { return mBackupPath; }
    void setUsedSpace(LocalUsedSpace *usedSpace);
    // The Wi-Fi network's entry follows the drives in the menu.
    void setWifiNetworks(WifiNetworkEntries *networks);
    QTableWidget *setTable() const { return mTable; }
    QPushButton *backupNowButton() const { return mBackupNow; }
    QPushButton *changeButton() const { return mChange; }
    // Enlarges the online pane in the local pane's place.
    QToolButton *expandButton() const { return mExpand; }
    // The tab's small action buttons: Schedule, Restore, Settings, the
    // error report, help and the exclusions.
    QList<QPushButton *> tabActionButtons() const { return mTabActions; }
    QWidget *progressBox() const { return mProgressBox; }
    // The round progress of a running backup; a click shows the box.
    QAbstractButton *circularProgress() const;
    int circularValue() const;
    QDialog *summaryPanel() const { return mSummary; }
    QTextEdit *summaryText() const { return mSummaryText; }
    void setLocked(bool locked);
    void refreshSet();
    // The table's menu (Remove, Remove All) and drops act through these.
    void setActions(LocalSetActions *actions) { mActions = actions; }
    // The paths of the rows chosen in the table.
    QStringList chosenPaths() const;
    void removeChosenRows();
    // The table's menu at a point of its viewport; the caller runs it.
    QMenu *menuAt(const QPoint &pos);

signals:
    void shown();
    void expandRequested();
    // The selection window opens: a saved-changes note still shown goes.
    void saveChangesDismissed();
    // The Wi-Fi network's entry was chosen in the menu.
    void wifiNetworkChosen(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHBoxLayout *buildDestinationRow();
    QHBoxLayout *buildSpaceRow();
    void buildSetTable();
    QHBoxLayout *buildActionsRow();
    QHBoxLayout *buildTabActionsRow();
    void buildProgressBox();
    void buildSummary();
    void connectControls();
    void refreshDestinations();
    void refreshRun();
    void refreshUsedSpace();
    void sortByColumn(int column, Qt::SortOrder order);

    DestinationVolumes *mVolumes;
    LocalSetListModel *mSet;
    LocalBackupViewController *mRun;
    LocalSelectionDialog *mSelection;
    QComboBox *mDestinations;
    QPushButton *mChooseDestination;
    DestinationWindow *mDestinationWindow = nullptr;
    QLabel *mSpaceUsed;
    ElidedPathLabel *mBackupPath;
    QProgressBar *mSpaceBusy;
    LocalUsedSpace *mUsedSpace = nullptr;
    WifiNetworkEntries *mWifiNetworks = nullptr;
    QTableWidget *mTable;
    QLabel *mTotal;
    QLabel *mEmpty;
    QPushButton *mChange;
    QToolButton *mExpand;
    CircularProgressButton *mCircular;
    QPushButton *mBackupNow;
    QWidget *mProgressBox;
    ElidedPathLabel *mFile;
    QLabel *mStatus, *mSpeed, *mPercent, *mElapsed, *mEstimated;
    QProgressBar *mLevel;
    QPushButton *mPause, *mStop;
    QDialog *mSummary;
    QTextEdit *mSummaryText;
    LocalSetActions *mActions = nullptr;
    QList<QPushButton *> mTabActions;
    bool mLocked = false;
    // The second click of a double click on "Space used" measures nothing.
    bool mSpaceDoubleClick = false;
};

class LocalBackupTab : public QObject {
    Q_OBJECT
public:
    // The signed-in account's files; hooks to the shell.
    LocalBackupTab(LocalPaneHooks *hooks, const DestinationVolumes::Files &driveFiles, const LocalSetFiles &setFiles,
                   const QString &homeFolder, QObject *parent = nullptr);
    ~LocalBackupTab() override;

    DestinationVolumes *volumes() { return &mVolumes; }
    LocalSetListModel *set() { return &mSet; }
    LocalBackupViewController *pane() { return &mRun; }
    LocalUsedSpace *usedSpace() { return &mUsedSpace; }
    DestinationWindowModel *destinationWindow() { return &mDestinationWindow; }
    WifiDestinations *wifiDestinations() { return &mWifi; }
    WifiNetworkEntries *wifiNetworks() { return &mWifiNetworks; }
    LocalSetActions *actions() { return &mActions; }
    LocalSelectionWindowController *selection() { return &mSelectionRules; }
    LocalBackupPage *page() { return mPage; }
    LocalSelectionDialog *selectionDialog() { return mDialog; }
    // After a sign-in: the account's destination and lock (the set list's
    // refresh timer runs again).
    void accountSignedIn();
    // A sign-out: the set list's refresh timer stops.
    void stopTimer();
    bool isTimerRunning() const;
    // The administrator lock of the local set (the lock file's
    // "LocalBackupSet"), from the given file or the signed-in account's.
    void applyLock(const QString &lockFile);
    void applyLock();
    // Where the signed-in account's lock file is (tests point it elsewhere).
    void setLockFile(std::function<QString()> lockFile) { mLockFile = std::move(lockFile); }
    // The expand-state file the expand button writes (the signed-in
    // account's by default).
    void setExpandStateFile(std::function<QString()> file) { mExpandStateFile = std::move(file); }

signals:
    // The expand button was pressed: the online pane takes the local
    // pane's place, its network-drive pane collapsed.
    void onlineExpanded();

private:
    // A volume mounted, or a Wi-Fi drive's mount ended: the Wi-Fi drive
    // file and the device address file are kept, the share chosen.
    void wifiVolumeMounted(const QString &mountPoint);
    void wifiMountEnded(const QString &name, bool mounted);

    LocalPaneHooks *mHooks;
    LocalSetFiles mSetFiles;
    DestinationVolumes mVolumes;
    LocalSetListModel mSet;
    LocalBackupViewController mRun;
    LocalSelectionWindowController mSelectionRules;
    LocalSetActions mActions;
    LocalUsedSpace mUsedSpace;
    DestinationWindowModel mDestinationWindow;
    WifiDestinations mWifi;
    WifiNetworkEntries mWifiNetworks;
    LocalSelectionDialog *mDialog;
    // The Backup tab's container may own the page and delete it first.
    QPointer<LocalBackupPage> mPage;
    MountWatcher *mWatcher;
    QTimer *mTimer;
    std::function<QString()> mLockFile;
    std::function<QString()> mExpandStateFile;
};

// The Backup tab's container: the online and local panes behind a switch.
class BackupContainer : public QWidget {
    Q_OBJECT
public:
    BackupContainer(QWidget *online, QWidget *local, QWidget *parent = nullptr);
    QRadioButton *onlineChoice() const { return mOnline; }
    QRadioButton *localChoice() const { return mLocal; }
    bool isLocalShown() const;
    void showLocal(bool local);
    // After a sign-in: an account that cannot back up to a local drive (a
    // classic account, or one on a private storage server) sees the online
    // pane alone, without the switch, and the pane takes the switch's room.
    void loadBackupType(bool storageServiceOutsidePrivateCloud);
    // After a sign-out: the switch is back for whoever signs in next.
    void resetBackupViewFrame();
    bool isSelectorShown() const;

signals:
    // The chosen type's pane is in front (the sidebar's backup box tells of
    // a run whose pane is not).
    void typeShown(bool local);
    // A backup type was clicked, the one already chosen too.
    void typeClicked();

private:
    QRadioButton *mOnline;
    QRadioButton *mLocal;
    QStackedWidget *mStack;
};

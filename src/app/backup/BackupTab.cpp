// The Backup tab (declared in BackupPage.h): the objects behind the page and
// their ties, the network-drive separation, the permission and volume
// notices, a sign-in's refresh and the page it makes.
#include "BackupPage.h"

#include "BackupGuide.h"
#include "BackupLook.h"
#include "BackupsetListModel.h"
#include "ComputerFolderLine.h"
#include "NetworkDriveSeparation.h"
#include "VolumeBackupSets.h"
#include "shared/DefaultBackupSet.h"
#include "platform/NotificationBus.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "ArchiveCleanupWindows.h"
#include "SelectionTreeModel.h"
#include "interface/Panels.h"
#include "interface/ProgressPanel.h"
#include "interface/SummaryDialog.h"
#include "interface/TablesAndCells.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDialog>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// Ties the tab's objects together with hooks that capture this or a member, so they hold only
// while the tab lives. Most hooks read their state when called, not now, which lets the code that
// owns the tab set mEditing's own hooks after construction.
BackupTab::BackupTab(QObject *parent)
    : QObject(parent)
{
    mFs.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    mPane.setBackupSetFilePath(QString());
    mPane.setArchiveCleanup(&mCleanup);
    mList.startBackupSetTimer();
    // The tree counts as busy during a backup, while the list is enumerating, or while the daemon
    // walks the set; any one of the three is enough.
    mFs.isBusy = [this] {
        return mPane.backupRunning() || mList.isEnumerationInProgress() ||
               mPane.enumeration()->isBackupsetEnumerationInProgress;
    };
    mEditing.isBackupRunning = [this] { return mPane.backupRunning(); };
    mEditing.isLocked = [this] { return mPane.isChangeButtonLocked; };
    // The daemon's word on the set reaches the tree and the list: the set
    // as it is on disk now (saved back, its sizes asked for), its counts, and the selection window closed
    // (its ticks put back) once the daemon walks a delete again.
    connect(&mPane, &BackupViewController::backupSetReread, this, [this] {
        mFs.remoteLoadDataFromDisk();
        mList.readBackupSetFromFile();
    });
    connect(&mPane, &BackupViewController::propagatedSetSized, this,
            [this](const QStringList &paths) { mFs.saveBackupSetForSizeCalculation(paths, false); });
    connect(&mPane, &BackupViewController::fileCountUpdated, this,
            [this](const UpdateFileCountMessage &counts, const QString &lineFormat) {
                mList.updateFileCount(counts, lineFormat);
            });
    connect(&mPane, &BackupViewController::backupSetWindowClosing, this, [this] {
        // The signal can arrive with no window open, and then there is no session to cancel.
        if (mEditing.isWindowOpen())
            mEditing.cancel();
    });
    // A change while continuous protection runs restarts it without asking.
    mEditing.isContinuousProtectionRunning = [this] { return mPane.isCDPOfDedup(); };
    // The network-drive tree: the shares alone, saved to list 21.
    mNetworkFs.setNetworkOnly(true);
    mNetworkFs.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    // The online tree's profile name is asked for on each call, so both trees follow the same
    // account. Until that hook is set, the own user name stands in.
    mNetworkFs.profileName = [this] { return mFs.profileName ? mFs.profileName() : HVUtility::ownUserName(); };
    mNetworkEditing.isNetworkDriveBackupRunning = [this] { return mPane.isNetworkDriveBackupRunning; };
    mNetworkEditing.volumes = [] { return TreeVolumeNames::current(); };
    mNetworkList.isNetworkDriveBackupRunning = [this] { return mPane.isNetworkDriveBackupRunning; };
    mNetworkList.updateDetailsServer = [this](const QString &what) {
        if (mEditing.updateDetailsServer)
            mEditing.updateDetailsServer(what);
    };
    mNetworkList.startTimer();
    mNetworkEditing.homeFolder = Paths::homeFolder(Paths::currentUserName());
    // The tab's other senders reach the channel through the set editing's.
    const auto sendThroughEditing = [this](const ChannelRecord &record) {
        if (mEditing.sendMessage)
            mEditing.sendMessage(record);
    };
    mNetworkEditing.sendMessage = sendThroughEditing;
    mNetworkEditing.updateDetailsServer = [this](const QString &what) {
        if (mEditing.updateDetailsServer)
            mEditing.updateDetailsServer(what);
    };

    // The daemon's walk of a deduplicating account's set.
    BackupEnumeration *walk = mPane.enumeration();
    walk->isDedupServer = [] { return HVUtility::isDedupServer(); };
    walk->enumerationOn = [] { return HVUtility::checkDedupStatusFromPlist(); };
    walk->profileName = [this] { return mFs.profileName ? mFs.profileName() : HVUtility::ownUserName(); };
    walk->userName = [] { return User::sharedUser()->UserName(); };
    walk->sendMessage = sendThroughEditing;
    walk->sizeTablePath = [] { return FileSystemController::pathForCode(int(AppFileCode::DedupBackupsetSize)); };
    walk->expandStatePath = [] { return FileSystemController::pathForCode(int(AppFileCode::ExpendCollapse)); };
    walk->startScanning = [this] { mList.readBackupSetFromFile(); };
    walk->updateFileCount = [this](const UpdateFileCountMessage &counts) { mList.updateFileCount(counts); };
    // A drives' run also makes backupRunning() true, so it is excluded here to leave the online
    // run alone.
    walk->onlineBackupRunning = [this] { return mPane.backupRunning() && !mPane.isNetworkDriveBackup; };
    walk->trace = [](const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); };
    // This copies the hook's present value, so it must stay below the line that sets
    // walk->enumerationOn; moved above it, the editing would get an empty function.
    mEditing.enumerationOn = walk->enumerationOn;
    mEditing.startEnumeration = [walk](bool restart) {
        // The flag is set before the start so that the walk begins with this request's choice and
        // not that of an earlier one.
        walk->enumNow = restart;
        walk->startEnumerationForFiles({});
    };
    mPane.sendMessage = sendThroughEditing;
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    connect(mListener.get(), &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint) {
        // The listener hears everything posted in its folder; names other than this one are
        // ignored.
        if (name == HVLocalizedString(QStringLiteral("gotPermissionInfo")))
            changePermission();
    });
    // Runs after each save of the online tree. The controller gets the path first, then the list
    // reads the saved set again, and the walk is told about mapped drives last, after the drives'
    // list has been brought up to date.
    mFs.backupSetSavedAtPath = [this, walk](const QString &path) {
        mPane.setBackupSetFilePath(path);
        mList.readBackupSetFromFile();
        // The online tree's save also writes the network-drive set.
        mNetworkList.updateNetworkDriveSize();
        walk->mappedDriveAdded();
    };
}

// Moves the network-drive paths of a deduplicating account out of the online set and returns
// whether any moved. For other accounts it returns false and touches nothing.
bool BackupTab::seprateNetworkDriveData()
{
    if (!HVUtility::isDedupServer())
        return false;
    const QString user = User::sharedUser()->UserName();
    // The tree may not have a user yet at this point; a name it already has is kept.
    if (mFs.userName().isEmpty())
        mFs.setUserName(user);
    const bool moved = NetworkDriveSeparation::separate(mFs, mNetworkFs, user, networkDriveSetSeparated);
    if (moved) {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Network-drive paths moved out of the online backup set"), true);
        // The online list is read again only when paths left its set, while the drives' pane below
        // is updated either way.
        mList.readBackupSetFromFile();
    }
    // The network-drive pane lays itself out again.
    mNetworkList.updateNetworkDriveSize();
    return moved;
}

void BackupTab::changePermission()
{
    // Without a user there is no set to load, and with the selection window open a reload would
    // replace the tree under the user's unsaved ticks.
    if (mFs.userName().isEmpty() || mEditing.isWindowOpen())
        return;
    // A saved set always wins over the defaults. Only when no file exists are the home folder's
    // default items added, and if none are found the tree is left as it is.
    if (QFileInfo::exists(mFs.pathForDataFile())) {
        mFs.loadDataFromDisk();
    } else {
        const QStringList items = DefaultBackupSet::itemsIn(Paths::homeFolder(Paths::currentUserName()));
        if (!items.isEmpty())
            mFs.addDefaultBackupset(items);
    }
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Backup set taken up again after the permission change"), true);
    mList.readBackupSetFromFile();
}

// Both the online and the drives' saved lists are searched, as either may hold a path on the
// changed volume. A volume that no saved path lies on causes no work.
void BackupTab::volumesChanged(const QString &devicePath)
{
    if (!HVUtility::isDedupServer())
        return;
    QStringList sets = FileSystemController::readList(FileSystemController::pathForCode(int(AppFileCode::BackupsetPath)));
    sets << FileSystemController::readList(FileSystemController::pathForCode(int(AppFileCode::networkDriveBackupSetPath)));
    if (!VolumeBackupSets::firstPathOnVolume(devicePath, sets).isEmpty())
        seprateNetworkDriveData();
}

void BackupTab::accountSignedIn()
{
    // A deduplicating account's paths move at the sign-in's own step
    // (seprateNetworkDriveData); every account's pane lays itself out.
    mNetworkList.updateNetworkDriveSize();
    mList.startBackupSetTimer();
    mList.setShouldUpdateFileCount(false);
    // The counts are set to zero before the set is read, so the previous account's numbers do not
    // stay on display.
    mList.updateFileCount(BackupEnumeration::zeroCounts());
    mList.updateTotSizeOnLogin();
    mList.readBackupSetFromFile();
    // A sign-out dropped the tree's running listings: it is listed again
    // with this account's saved set.
    if (mFs.reloadIfCancelled() && mPage && mPage->isLoaded()) {
        // The user is set before loading, since the tree still carries the name from before this
        // sign-in.
        mFs.setUserName(User::sharedUser()->UserName());
        if (!mFs.userName().isEmpty())
            mFs.loadDataFromDisk();
        mPage->model()->fetchMore(QModelIndex());
    }
}

// The page holds raw pointers to the tab's members. Members are destroyed after this body has run,
// so deleting the page here ensures that it goes first. If something else has already deleted it,
// the pointer is null and the delete does nothing.
BackupTab::~BackupTab()
{
    delete mPage.data();
}

// Creates the page on first request and returns the same one afterwards. Should the page have been
// destroyed in between, the guarded pointer is null and a new one is built.
BackupPage *BackupTab::page()
{
    if (!mPage) {
        mPage = new BackupPage(&mFs, &mPane, nullptr, &mCleanup);
        // This must come before setNetworkDriveList(), which installs the drop filter only if the
        // page already has the set editing.
        mPage->setBackupsetList(&mList, &mEditing);
        mPage->setNetworkDrives(&mNetworkFs, &mNetworkEditing);
        mPage->setNetworkDriveList(&mNetworkList);
    }
    return mPage;
}

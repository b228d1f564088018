// The local backup tab (the pane's state behind the page: its drives, its
// set, the Wi-Fi devices, the lock) and the container that puts the online
// and the local panes together.
#include "LocalBackupPage.h"
#include "WifiDriveList.h"

#include "DefaultBackupSet.h"
#include "ExpandStateFile.h"
#include "LocalPaneHooks.h"
#include "platform/MountWatcher.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "registries/SVSupportFileManager.h"
#include "utility/SVWifi.h"
#include "user/User.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// ---- Tab ---------------------------------------------------------------------

LocalBackupTab::LocalBackupTab(LocalPaneHooks *hooks, const DestinationVolumes::Files &driveFiles,
                               const LocalSetFiles &setFiles, const QString &homeFolder, QObject *parent)
    : QObject(parent)
    , mHooks(hooks)
    , mSetFiles(setFiles)
    , mVolumes(driveFiles)
    , mSet(setFiles, hooks)
    , mRun(&mVolumes, setFiles, hooks)
    , mSelectionRules(setFiles, hooks)
    , mActions(&mSet, setFiles, &mRun, hooks)
    , mUsedSpace(&mVolumes, hooks, LocalUsedSpace::usageFileOfSignedInUser())
    , mDestinationWindow(&mVolumes)
    , mWifi(&mDestinationWindow)
    , mWifiNetworks(&mVolumes)
{
    mWifi.setAsker([this] { return mRun.asker(); });
    mLockFile = [] {
        const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        return files->solvaneUserName().isEmpty() ? QString() : files->pathForApplicationFile(AppFileCode::lockDetailsPath);
    };
    mExpandStateFile = [] {
        const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        return files->solvaneUserName().isEmpty() ? QString() : files->pathForApplicationFile(AppFileCode::ExpendCollapse);
    };
    mVolumes.build();
    mDialog = new LocalSelectionDialog(&mSelectionRules, homeFolder);
    mPage = new LocalBackupPage(&mVolumes, &mSet, &mRun, mDialog);
    mPage->setActions(&mActions);
    mPage->setDestinationWindow(&mDestinationWindow);
    mPage->setUsedSpace(&mUsedSpace);
    mPage->setWifiNetworks(&mWifiNetworks);
    mRun.setWifiNetworks(&mWifiNetworks);
    mWifi.setNetworks(&mWifiNetworks);
    // The network's entry stands for the drive that is its gateway.
    connect(mPage, &LocalBackupPage::wifiNetworkChosen, &mWifi, [this](const QString &name) {
        if (!mWifi.chooseNetwork(name))
            HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi network %1: no drive to mount").arg(name));
    });
    mWifiNetworks.addWifiNameToList();
    // The line is measured again when the destination changes and when a
    // local backup ends.
    connect(&mVolumes, &DestinationVolumes::destinationDriveSelected, &mUsedSpace, [this](const QVariantMap &info) {
        if (!info.contains(QStringLiteral("UnmountedVolumnPath")))   // not another drive's ejection
            mUsedSpace.refresh();
    });
    connect(&mRun, &LocalBackupViewController::usedSpaceDue, &mUsedSpace, &LocalUsedSpace::refresh);
    connect(&mRun, &LocalBackupViewController::usedSpaceAnswered, &mUsedSpace, &LocalUsedSpace::answered);
    connect(&mRun, &LocalBackupViewController::setReloaded, this, [this] {
        mSet.refresh();
        mPage->refreshSet();
    });
    mDialog->setParent(mPage, mDialog->windowFlags());
    mSelectionRules.setChanged = [this] {
        mSet.refresh();
        mPage->refreshSet();
    };
    mWatcher = new MountWatcher(this);
    mVolumes.follow(mWatcher);
    // After the list took the volume: the share of a chosen Wi-Fi drive.
    connect(mWatcher, &MountWatcher::volumeMounted, this, &LocalBackupTab::wifiVolumeMounted);
    connect(&mWifi, &WifiDestinations::mountEnded, this, &LocalBackupTab::wifiMountEnded);
    mWatcher->start();
    // Each time the pane comes on screen the administrator lock is read
    // again and the set list refreshed.
    connect(mPage, &LocalBackupPage::shown, this, [this] {
        applyLock();
        mSet.refresh();
        mPage->refreshSet();
    });
    // The online pane enlarged: the state file remembers it for the
    // online pane's network-drive layout.
    connect(mPage, &LocalBackupPage::expandRequested, this, [this] {
        const QString file = mExpandStateFile ? mExpandStateFile() : QString();
        if (!file.isEmpty() && !ExpandStateFile::writeIsExpanded(file, true))
            HVLogger::logInteractiveTrace(QStringLiteral("The expand state could not be written to %1").arg(file));
        emit onlineExpanded();
    });
    mTimer = new QTimer(this);
    mTimer->setInterval(LocalSetListModel::kRefreshMs);
    connect(mTimer, &QTimer::timeout, this, [this] {
        mSet.refresh(true);
        mPage->refreshSet();
    });
    mTimer->start();
    mSet.refresh();
    mPage->refreshSet();
}

void LocalBackupTab::wifiVolumeMounted(const QString &mountPoint)
{
    const QString point = QDir::cleanPath(mountPoint);
    const QList<DestinationVolumes::Record> records = mVolumes.records();
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const DestinationVolumes::Record &r) { return r.mountPoint == point; });
    if (!listed || !mWifi.takeVolumeClicked())
        return;
    // The network it came from: the Wi-Fi network's entry (kept current in
    // the background), never a question to the system here.
    const QStringList networks = mWifiNetworks.entries();
    const QString name = QFileInfo(point).fileName();
    if (!WifiDriveList().recordMounted(name, networks.isEmpty() ? QString() : networks.last()))
        HVLogger::logInteractiveTrace(QStringLiteral("The Wi-Fi drive list could not record %1").arg(name));
    HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi drive volume mounted: %1").arg(point));
    mVolumes.confirmWifiVolume(point);
}

void LocalBackupTab::wifiMountEnded(const QString &name, bool mounted)
{
    if (!mounted)
        return;
    // The share is there already (mounted before): the drive's last volume
    // is chosen again.
    const WifiDriveList drives;
    const QStringList volumes = drives.volumes();
    for (const DestinationVolumes::Record &r : mVolumes.records()) {
        if (!volumes.isEmpty() && r.name == volumes.last() && !mVolumes.isEjected(r.mountPoint)) {
            mWifi.takeVolumeClicked();
            mVolumes.confirmWifiVolume(r.mountPoint);
            break;
        }
    }
    // The daemon tells the storage device by the gateway it was reached
    // through.
    SVWifi wifi;
    if (wifi.isWifiDeviceExists() && !wifi.getdefaultgateway().isEmpty()
        && !drives.writeDeviceAddress(wifi.getdefaultgateway()))
        HVLogger::logInteractiveTrace(QStringLiteral("The Wi-Fi drive %1's address could not be recorded").arg(name));
}

LocalBackupTab::~LocalBackupTab()
{
    delete mPage.data();
}

void LocalBackupTab::stopTimer()
{
    mTimer->stop();
}

bool LocalBackupTab::isTimerRunning() const
{
    return mTimer->isActive();
}

void LocalBackupTab::accountSignedIn()
{
    if (!mTimer->isActive())
        mTimer->start();
    // The list again, now that the account's files are known: its volumes'
    // permissions are recorded for the account.
    mVolumes.build();
    mVolumes.restoreRecorded();
    // The destination list of a storage-service account offers the Wi-Fi
    // drives found on the network.
    mWifi.accountSignedIn(User::sharedUser()->isVornUser());
    applyLock();
    mSet.refresh();
    mPage->refreshSet();
}

void LocalBackupTab::applyLock()
{
    const QString lockFile = mLockFile ? mLockFile() : QString();
    applyLock(lockFile);
}

void LocalBackupTab::applyLock(const QString &lockFile)
{
    // No file, no key or NO: unlocked.
    const bool locked = !lockFile.isEmpty()
                        && PropertyList::readDictionary(lockFile).value(QStringLiteral("LocalBackupSet")).toBool();
    mPage->setLocked(locked);
    mHooks->setLocalSetLocked(locked);
}

// ---- Container ----------------------------------------------------------------

BackupContainer::BackupContainer(QWidget *online, QWidget *local, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backupContainer"));
    mOnline = new QRadioButton(QStringLiteral("Backup files to my Solvane account"), this);
    mOnline->setObjectName(QStringLiteral("backupTypeOnline"));
    mLocal = new QRadioButton(QStringLiteral("Backup files to Local, Wi-Fi or Tarvex device"), this);
    mLocal->setObjectName(QStringLiteral("backupTypeLocal"));
    auto *group = new QButtonGroup(this);
    group->addButton(mOnline, 0);
    group->addButton(mLocal, 1);
    mOnline->setChecked(true);
    {
        QFont bold = mOnline->font();
        bold.setBold(true);
        mOnline->setFont(bold);
    }
    mStack = new QStackedWidget(this);
    mStack->addWidget(online);
    mStack->addWidget(local);
    auto *switchRow = new QHBoxLayout;
    // Inset like the pages below it, not against the window's edge.
    switchRow->setContentsMargins(9, 9, 9, 0);
    switchRow->addWidget(mOnline);
    switchRow->addWidget(mLocal);
    switchRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(switchRow);
    layout->addWidget(mStack, 1);
    // Toggled, not clicked: an assistive tool's "Toggle" action changes the
    // choice without a click.
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            showLocal(id == 1);
    });
    // A click on the type already chosen changes nothing but still takes a
    // saved-changes note away.
    connect(group, &QButtonGroup::idClicked, this, [this] { emit typeClicked(); });
}

bool BackupContainer::isLocalShown() const
{
    return mStack->currentIndex() == 1;
}

void BackupContainer::showLocal(bool local)
{
    (local ? mLocal : mOnline)->setChecked(true);
    // The chosen type's title is bold, the other's plain.
    for (QRadioButton *choice : {mOnline, mLocal}) {
        QFont font = choice->font();
        font.setBold(choice->isChecked());
        choice->setFont(font);
    }
    const bool changed = mStack->currentIndex() != (local ? 1 : 0);
    mStack->setCurrentIndex(local ? 1 : 0);
    if (!changed)
        return;
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Height of OnlineBackupContainerBox ----> %1, %2")
            .arg(local ? 200 : 300)
            .arg(QString::number(double(mStack->height()), 'f', 6)),
        true);
    emit typeShown(local);
}

void BackupContainer::loadBackupType(bool storageServiceOutsidePrivateCloud)
{
    if (storageServiceOutsidePrivateCloud)
        return;
    showLocal(false);
    mOnline->hide();
    mLocal->hide();
}

bool BackupContainer::isSelectorShown() const
{
    return !mOnline->isHidden();
}

void BackupContainer::resetBackupViewFrame()
{
    mOnline->show();
    mLocal->show();
}

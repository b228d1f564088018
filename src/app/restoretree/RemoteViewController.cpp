#include "RemoteViewController.h"

#include "protocol/EngineFailure.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
#include "protocol/BackupRestoreMessage.h"

#include "CoreOperationRouter.h"
#include "RestoreChildBuilder.h"
#include "OnlineLogController.h"
#include "RestoreSummary.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"

#include <QPointer>
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <utility>

#include "RemoteViewControllerListers.h"
#include "RemoteViewControllerPrivate.h"

using namespace RemoteViewControllerPrivate;

// ---- Default hooks ------------------------------------------------------------------

QString RestoreTabHooks::userName() const { return User::sharedUser()->UserName(); }
bool RestoreTabHooks::isVornUser() const { return User::sharedUser()->isVornUser(); }
bool RestoreTabHooks::isDedupServer() const { return HVUtility::isDedupServer(); }
bool RestoreTabHooks::isNewDBVornUser() const { return User::sharedUser()->isNewDBVornUser(); }
QString RestoreTabHooks::loggedInProfileName() const { return Paths::currentUserName(); }
QString RestoreTabHooks::consoleUserName() const { return HVUtility::ownUserName(); }
QString RestoreTabHooks::mpcName() const { return HVUtility::mpcName(); }
bool RestoreTabHooks::showHiddenFiles() const { return HVUtility::ShowHiddenFilesKey(); }
bool RestoreTabHooks::shouldRunRUZCommand() const { return HVUtility::shouldRunRUZCommand(); }

void RestoreTabHooks::openFolder(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool RestoreTabHooks::isDisconnected() const
{
    const QString path =
        Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), userName()));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == QLatin1String("1");
}

RemoteViewController::RemoteViewController(QObject *parent)
    : SelectionTreeSource(parent)
{
    mTree.setDelegate(this);
    mTree.setRootNodeWithPath(QString());
    mProgress.setDelegate(this);
    connect(&mProgress, &ProgressViewController::changed, this, &RemoteViewController::changed);
    connect(&mTrust, &TrustedDeviceClient::trustChecked, this, &RemoteViewController::onTrustChecked);
    connect(&mTrust, &TrustedDeviceClient::codeSent, this, &RemoteViewController::onCodeSent);
    connect(&mTrust, &TrustedDeviceClient::codeVerified, this, &RemoteViewController::onCodeVerified);
    connect(&mCode, &VerificationCodeSession::changed, this, &RemoteViewController::changed);
    // A device made or linked outside the sign-in is the one browsed now:
    // the tree shows it, not the rows of the device it replaces. (At the
    // sign-in, the sign-in's own listing follows.)
    connect(&mDevices, &DeviceCheck::deviceCreated, this, [this](const QString &, bool atLogin) {
        if (!atLogin)
            refresh();
    });
    connect(&mDevices, &DeviceCheck::deviceLinked, this, [this](bool atLogin) {
        if (!atLogin)
            refresh();
    });
    // A failed creation of its own leaves no device: the old device's rows go too.
    connect(&mDevices, &DeviceCheck::automaticCreationFailed, this, [this](bool atLogin) {
        if (!atLogin)
            refresh();
    });
    connect(&mDevices, &DeviceCheck::browsedDeviceFound, this, &RemoteViewController::refresh);
    // The device list holds the source and device choices as a listing does.
    connect(&mDevices, &DeviceCheck::changed, this, &RemoteViewController::holdsChanged);
}

RemoteViewController::~RemoteViewController()
{
    mTree.setDelegate(nullptr);
    if (mVersionLister)
        mVersionLister->setDelegate(nullptr);
    // While the controller is whole: the listers give their holds back.
    stopListers();
}

void RemoteViewController::holdsChanged()
{
    // Told later, once: a hold changes inside the view's own fetch, where
    // the page must not redraw, and a folder listed again gives its hold
    // back and takes a new one at once.
    if (mHoldNoticeQueued)
        return;
    mHoldNoticeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            mHoldNoticeQueued = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

QString RemoteViewController::appName() const
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

AlertAsker *RemoteViewController::asker() const
{
    return mAsker ? mAsker : AlertAsker::installed();
}

void RemoteViewController::alert(const QString &message, const QString &title)
{
    if (AlertAsker *a = asker())
        a->ask(message, title.isEmpty() ? appName() : title, QStringLiteral("OK"));
}

void RemoteViewController::displayRefreshGuide(bool show)
{
    mRefreshGuideShown = show && !isSnapShotForDedup;
    emit changed();
    if (!show)
        return;
    // Only the latest showing hides it.
    const int token = ++mRefreshGuideToken;
    Timing::singleShot(10000, this, [this, token] {
        if (token != mRefreshGuideToken || !mRefreshGuideShown)
            return;
        mRefreshGuideShown = false;
        emit changed();
    });
}

RestoreSetSource RemoteViewController::currentSource() const
{
    return RestoreSetSource::current(mLocalSource, isSnapShotForDedup, mLocalVolume);
}

QString RemoteViewController::nameHeaderIcon() const
{
    return mLocalSource ? QStringLiteral("computer") : QStringLiteral("network-workgroup");
}

QString RemoteViewController::nameHeader() const
{
    if (mLocalSource && mHooks->isVornUser())
        return QStringLiteral("  Local Device: [%1]").arg(QFileInfo(mLocalVolume).fileName());
    return QStringLiteral("  My Account");
}

void RemoteViewController::setLocalSource(bool local, const QString &volume)
{
    mLocalSource = local;
    mLocalVolume = local ? volume : QString();
    // A drive has no snapshots.
    if (local) {
        isSnapShotForDedup = false;
        endDate.clear();
    }
    if (!isRestoreRunning)
        mIsLocalDiskRestore = local;
    // The version pane was of the other source's file.
    mVersionPaneShown = false;
    trace(QStringLiteral("Restore source: %1").arg(local ? QStringLiteral("Local Device: [%1]").arg(volume)
                                                         : QStringLiteral("Online Account")));
    if (mCancel)
        return;
    replaceTree();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

// ---- Tree and listing -------------------------------------------------------------------

void RemoteViewController::replaceTree(bool signInListing, bool forRefreshButton)
{
    mSignInListing = signInListing;
    stopListers();
    // Set before anything can ask for the new top (a view laid out while
    // the tree is replaced may).
    mRefreshButtonPending = forRefreshButton;
    mListingError.clear();
    // Nothing may redraw the page between the two signals: a widget shown
    // meanwhile lays the tree's view out, which would fetch the new root
    // while the model is being reset.
    emit treeAboutToBeReplaced();
    mTree.clearAllNodes();
    mTree.setRootNodeWithPath(QString());
    mRestoreSet.updateRestoreSet(currentSource());
    const QStringList paths = mRestoreSet.restoreFiles();
    mTree.setBackupSet(QSet<QString>(paths.begin(), paths.end()));
    emit treeReplaced();
    emit changed();
}

void RemoteViewController::initializers()
{
    mCancel = false;
    shouldDisplayDedupTrashRfreshGuide = false;
    updateTitleWithEmail(maskedEmail());
    mAttemptsForPrivateKey = 0;
    // A new sign-in starts on the device as it is.
    isSnapShotForDedup = false;
    endDate.clear();
    // A deduplicating account starts with an empty restore set: what was
    // ticked before may be another device's items.
    if (mHooks->isDedupServer())
        RestoreSetFiles(currentSource()).clear();
    // A classic account's snapshot choice, made in the older preference
    // file, is carried over until that file's settings have been fetched.
    if (!mHooks->isVornUser()) {
        const QString user = mHooks->userName();
        const QVariantMap older = HVUtility::GetUserDefaultsForRsyncUser(user).value(user).toMap();
        if (older.contains(QStringLiteral("ShowSnapshotsKey ")))
            HVUtility::SetSnapShotStatusTo(older.value(QStringLiteral("ShowSnapshotsKey ")).toBool(), user);
    }
    replaceTree(true);
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

void RemoteViewController::refresh()
{
    refreshTree(false);
}

void RemoteViewController::refreshFromButton()
{
    // The top listing the model now asks for holds the button.
    refreshTree(true);
}

void RemoteViewController::refreshTree(bool fromButton)
{
    trace(QStringLiteral("Refresh file list sender : %1").arg(fromButton ? QStringLiteral("Refresh") : QStringLiteral("(null)")));
    mTree.setSortKey(0);
    replaceTree(false, fromButton);
    // The model asks for the top again (fetchMore) once it is reset.
    emit changed();
}

QString RemoteViewController::localDeviceFolder() const
{
    return mLocalSource && mHooks && mHooks->isVornUser() && mHooks->isDedupServer() ? mLocalDeviceId : QString();
}

QString RemoteViewController::storedLocalPath(const QString &rowPath) const
{
    return RestoreChildBuilder::storedDevicePath(localDeviceFolder(), rowPath);
}

QString RemoteViewController::localRowPath(const QString &storedPath) const
{
    return RestoreChildBuilder::rowOfDevicePath(localDeviceFolder(), storedPath);
}

namespace {
QString renameKey(const QString &path)
{
    QString key = path.startsWith(u'/') ? path : QLatin1Char('/') + path;
    if (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key;
}
} // namespace

void RemoteViewController::renameStarted(const QString &path)
{
    mRenameItems.insert(renameKey(path));
}

void RemoteViewController::renameEnded(const QString &path)
{
    mRenameItems.remove(renameKey(path));
}

bool RemoteViewController::renameRowInPlace(const QString &oldPath, const QString &newPath)
{
    const auto key = [](QString p) {
        while (p.startsWith(QLatin1Char('/')))
            p.remove(0, 1);
        while (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    const QString name = key(newPath).section(QLatin1Char('/'), -1);
    TreeViewNode *node = mTree.renameNodeWithPath(key(oldPath), name);
    mRestoreSet.updateRestoreSet(currentSource());
    emit reloadRequested();
    emit changed();
    return node != nullptr;
}

bool RemoteViewController::renameBlocks(const QString &renaming, const QString &folder)
{
    // The item itself or a folder below it (a whole component: "/A" holds
    // "A/B" back, not "AB").
    const QString key = renameKey(renaming);
    const QString item = renameKey(folder);
    return item == key || item.startsWith(key + QLatin1Char('/'));
}

bool RemoteViewController::expansionBlocked(const QString &folder) const
{
    if (folder.isEmpty())
        return false;
    for (const QString &renaming : mRenameItems)
        if (renameBlocks(renaming, folder))
            return true;
    return false;
}

// ---- Restore set ----------------------------------------------------------------------------

QList<RestoreSetItem> RemoteViewController::itemsForPaths(const QStringList &paths) const
{
    QList<RestoreSetItem> items = RestoreSetFiles(currentSource()).itemsFor(paths, mTree);
    // A classic account's nightly copies are kept under the account's own
    // name, which the listing shows as the signed-in one.
    if (!mHooks->isVornUser())
        for (RestoreSetItem &item : items)
            if (item.known && mTree.nodeForPath(item.path))
                item.path = nightlyName(item.path);
    return items;
}

QString RemoteViewController::nightlyName(const QString &name)
{
    const User *user = User::sharedUser();
    QString out = name;
    if (out.contains(QLatin1String("BackUp_nightly")) && !user->LoggedUserName().isEmpty())
        out.replace(user->LoggedUserName(), user->UserName());
    return out;
}

QString RemoteViewController::displayName(const TreeViewNode *node) const
{
    return mHooks->isVornUser() ? node->relativePath : nightlyName(node->relativePath);
}

void RemoteViewController::saveDataToDisk()
{
    QStringList paths;
    if (isFolderVersionRestore) {
        paths = mRestoreFilesList;
    } else {
        const QSet<QString> set = mTree.getBackupSet();
        paths = QStringList(set.begin(), set.end());
        paths.removeAll(QString());
        paths.sort();
    }
    if (paths.isEmpty()) {
        saveEmptyDataToDisk();
        return;
    }
    RestoreSetFiles files(currentSource());
    files.save(files.itemsFor(paths, mTree));
    updateRestoreSet();
    mRestoreSetPanel = true;
    emit changed();
}

void RemoteViewController::saveEmptyDataToDisk()
{
    RestoreSetFiles(currentSource()).clear();
    updateRestoreSet();
    mRestoreSetPanel = false;
    emit changed();
}

void RemoteViewController::updateRestoreSet()
{
    mRestoreSet.updateRestoreSet(currentSource());
    emit changed();
}

// ---- Snapshot view ------------------------------------------------------------------------------

bool RemoteViewController::offersSnapshots() const
{
    return mHooks->isVornUser() && mHooks->isDedupServer() && !mLocalSource && !mIsLocalDiskRestore;
}

void RemoteViewController::showSnapshot(const QDateTime &at)
{
    if (!offersSnapshots() || !at.isValid())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    isSnapShotForDedup = true;
    endDate = QLocale::c().toString(at > now ? now : at, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    trace(QStringLiteral("Snapshot view of %1").arg(endDate));
    replaceTree();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

void RemoteViewController::backButtonAction()
{
    if (!isSnapShotForDedup)
        return;
    saveEmptyDataToDisk();
    isSnapShotForDedup = false;
    endDate.clear();
    replaceTree();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

QString RemoteViewController::snapshotEndSeconds() const
{
    if (!isSnapShotForDedup)
        return QString();
    const QDateTime t = QLocale::c().toDateTime(endDate, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    return t.isValid() ? QString::number(t.toSecsSinceEpoch()) : QString();
}

QString RemoteViewController::snapshotLabelText(const QDateTime &at)
{
    return QStringLiteral("List of files backed up on or before %1")
        .arg(QLocale::c().toString(at, QStringLiteral("MM-dd-yyyy hh:mm:ss AP")));
}

// ---- Destination ------------------------------------------------------------------------------

void RemoteViewController::setRestoreDestinationUI()
{
    mRestoreEnabled = !isRestoreRunning;
    mDestination.load();
    emit changed();
}

void RemoteViewController::setRestoreDestination(const QString &path)
{
    mDestination.setCurrent(path);
    emit changed();
}

void RemoteViewController::openPanel()
{
    if (!mChooseFolder)
        return;
    QPointer<RemoteViewController> self(this);
    mChooseFolder(mDestination.current(), [self](const QString &folder) {
        if (!self)
            return;
        // Closed without a choice: the label keeps the tab's folder, and
        // the file says so again.
        if (folder.isEmpty())
            self->mDestination.keep();
        else if (!self->mDestination.choose(folder))
            self->alert(kNoWritePermission, QStringLiteral("Permission denied!"));
        emit self->changed();
    });
}

#include "RemoteViewController.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
#include "protocol/BackupRestoreMessage.h"
#include "rsync/RSyncClassicTools.h"

#include "CoreOperationRouter.h"
#include "RestoreChildBuilder.h"
#include "OnlineLogController.h"
#include "RestoreSummary.h"
#include "utility/User.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"

#include <QPointer>
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"
#include "vorn/VornRESTListingController.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

bool truthy(const QJsonValue &v)
{
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return v.toBool() || v.toInt() != 0;
}

const QString kAnotherRestore = QStringLiteral("Unable to proceed as another instance of the restore operation is underway.");
const QString kNoWritePermission = QStringLiteral("The destination folder selected does not have write permission");
// The listing's wrong-key failures before the key window asks the user to
// wait, and how long it waits.
constexpr int kKeyAttempts = 11;
constexpr qint64 kKeyAttemptsResetMs = 600 * 1000;
} // namespace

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

// ---- Listers ----------------------------------------------------------------------------

struct RemoteViewController::Lister {
    std::unique_ptr<VornListingController> utility;
    std::unique_ptr<VornRESTListingController> web;
    QObject *object() const { return utility ? static_cast<QObject *>(utility.get()) : web.get(); }
    QString rootPath() const { return utility ? utility->rootPath() : web->rootPath(); }
    QList<ListingEntry> fileList() const { return utility ? utility->fileList() : web->fileList(); }
};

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
}

RemoteViewController::~RemoteViewController()
{
    mTree.setDelegate(nullptr);
    if (mVersionLister)
        mVersionLister->setDelegate(nullptr);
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
    trace(QStringLiteral("Restore source: %1").arg(local ? QStringLiteral("Local Device: [%1]").arg(volume)
                                                         : QStringLiteral("Online Account")));
    if (mCancel)
        return;
    replaceTree();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

// ---- Tree and listing -------------------------------------------------------------------

void RemoteViewController::stopListers()
{
    // Moved out first: a lister's cancel may report back, and that report
    // must not find itself in a list being walked.
    std::vector<std::unique_ptr<Lister>> running = std::move(mListers);
    mListers.clear();
    stopEach(running);
}

void RemoteViewController::stopListersOf(const QString &path)
{
    std::vector<std::unique_ptr<Lister>> running;
    for (auto it = mListers.begin(); it != mListers.end();) {
        if ((*it)->rootPath() == path) {
            running.push_back(std::move(*it));
            it = mListers.erase(it);
        } else {
            ++it;
        }
    }
    stopEach(running);
}

void RemoteViewController::stopEach(std::vector<std::unique_ptr<Lister>> &listers)
{
    for (auto &l : listers) {
        if (l->web) {
            l->web->setDelegate(nullptr);
            l->web->cancelListing();
        } else {
            l->utility->setDelegate(nullptr);
            l->utility->cancelListing();
        }
    }
}

void RemoteViewController::cancelListings()
{
    trace(QStringLiteral("Cancel all listings: %1 running").arg(mListers.size()));
    mCancel = true;
    stopListers();
    // The versions of a row go too (listed or being listed).
    dropVersionLister();
    if (mVersions.state() != RestoreVersionList::State::Idle) {
        mVersions.clear();
        emit versionsChanged();
    }
}

void RemoteViewController::replaceTree()
{
    stopListers();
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
    replaceTree();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    emit changed();
}

void RemoteViewController::refresh()
{
    trace(QStringLiteral("Refresh file list sender : %1").arg(QStringLiteral("(null)")));
    replaceTree();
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

void RemoteViewController::fetchchildrenForItem(TreeViewNode *node)
{
    if (!node || node->isAFile)
        return;
    if (!listingAllowed()) {
        emit fetchNotStarted(node);
        return;
    }
    fetchFilesFromServerAtPath(node == mTree.mRootItem() ? QString() : node->fullPath(), mLocalSource);
}

bool RemoteViewController::listingAllowed() const
{
    // Nothing is listed before a sign-in, nor after a sign-out stopped the
    // listings (initializers() starts again).
    return !mHooks->userName().isEmpty() && !mCancel;
}

void RemoteViewController::fetchFilesFromServerAtPath(const QString &path, bool local)
{
    if (!listingAllowed())
        return;
    // A folder has one listing at a time, the latest: two answers would
    // each replace the folder's rows, and the second would drop what was
    // opened under the first's.
    stopListersOf(path);
    auto lister = std::make_unique<Lister>();
    if (!mHooks->isVornUser()) {
        listClassicFolder(path);
        return;
    }
    const bool dedup = mHooks->isDedupServer();
    const bool utility = mHooks->shouldRunRUZCommand() || local || (dedup && isSnapShotForDedup);
    if (utility) {
        trace(QStringLiteral("Calling RUZ Command: %1: %2:%2 ").arg(int(mHooks->shouldRunRUZCommand())).arg(0));
        lister->utility = std::make_unique<VornListingController>();
        lister->utility->setPathRoot(path);
        lister->utility->setDelegate(this);
        // A deduplicating account lists the device chosen in the device
        // menu: the account's, or on the drive the device's catalogue.
        if (dedup)
            lister->utility->setDeviceId(mRestoreDeviceId());
        // The snapshot view lists the device as it was at its end date.
        if (dedup && isSnapShotForDedup && !local) {
            lister->utility->setIsSnapShotClicked(true);
            lister->utility->setEndDateOfSnapShot(endDate);
        }
        lister->utility->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
        VornListingController *c = lister->utility.get();
        mListers.push_back(std::move(lister));
        c->startListing(local);
        return;
    }
    trace(QStringLiteral("Calling Rest API: %1: %2:%2 ").arg(0).arg(0));
    lister->web = std::make_unique<VornRESTListingController>();
    lister->web->setPathRoot(path);
    lister->web->setDelegate(this);
    lister->web->setIsDedup(dedup);
    if (dedup)
        lister->web->setDeviceId(mDevices.restoreDeviceId());
    lister->web->setIsSnapshot(false);
    VornRESTListingController *c = lister->web.get();
    mListers.push_back(std::move(lister));
    c->startListing();
}

void RemoteViewController::listClassicFolder(const QString &path)
{
    // Classic accounts list through their account's listing script.
    auto *listing = new RSyncListingController(this);
    listing->setPathRoot(path.isEmpty() ? QStringLiteral("/") : path);
    QPointer<RemoteViewController> self(this);
    const auto attach = [self, listing, path](const QList<ListingEntry> &entries) {
        listing->deleteLater();
        // A listing of a signed-out account shows nothing.
        if (!self || self->mCancel)
            return;
        RestoreListingOptions options;
        options.showHidden = self->mHooks->showHiddenFiles();
        options.isVornUser = false;
        options.sortKey = self->mTree.sortKey();
        const RestoreChildrenResult result =
            RestoreChildBuilder::build(self->mTree, path, entries, self->mRestoreSet.restoreFiles(), options);
        if (result.parent)
            self->attachChildren(result.parent, result.children);
        emit self->changed();
    };
    RSyncListingController::Delegate delegate;
    delegate.fileListingDidFinishSuccessfully = [listing, attach] {
        QList<ListingEntry> entries;
        for (const QVariant &row : listing->fileList())
            entries << row.toMap();
        attach(entries);
    };
    delegate.fileListingDidFailWithError = [self, attach](const QString &error) {
        if (self)
            trace(QStringLiteral("file Listing Fail With Error %1").arg(error));
        attach({});
    };
    listing->setDelegate(delegate);
    listing->startListing();
}

RemoteViewController::Lister *RemoteViewController::listerFor(QObject *controller)
{
    for (auto &l : mListers)
        if (l->object() == controller)
            return l.get();
    return nullptr;
}

void RemoteViewController::dropLister(QObject *controller)
{
    for (auto it = mListers.begin(); it != mListers.end(); ++it) {
        if ((*it)->object() == controller) {
            // The lister is reporting from inside itself: delete it later.
            Lister *l = it->release();
            mListers.erase(it);
            if (l->utility)
                l->utility.release()->deleteLater();
            if (l->web)
                l->web.release()->deleteLater();
            delete l;
            return;
        }
    }
}

void RemoteViewController::attachChildren(TreeViewNode *parent, const QList<TreeNodePtr> &children)
{
    if (!parent)
        return;
    // A folder listed again: its old rows go first, so the model announces
    // exactly the rows it holds (the views keep no index to a dropped row).
    if (!parent->children().isEmpty()) {
        emit childrenAboutToBeRemoved(parent);
        parent->children().clear();
        emit childrenRemoved();
    }
    emit childrenAboutToBeInserted(parent, int(children.size()));
    parent->children() = children;
    emit childrenInserted(parent);
}

void RemoteViewController::fileListingDidFinishSuccessfully(QObject *controller)
{
    Lister *l = listerFor(controller);
    if (!l)
        return;
    const QString key = l->rootPath();
    const QList<ListingEntry> entries = l->fileList();
    dropLister(controller);
    RestoreListingOptions options;
    options.showHidden = mHooks->showHiddenFiles();
    options.isVornUser = mHooks->isVornUser();
    options.isLocal = mLocalSource;
    options.localDevice = localDeviceFolder();
    options.sortKey = mTree.sortKey();
    const RestoreChildrenResult result =
        RestoreChildBuilder::build(mTree, key, entries, mRestoreSet.restoreFiles(), options);
    // A deduplicating account's drive: the device folder's contents are
    // the top rows.
    if (result.listDeviceFolder) {
        fetchFilesFromServerAtPath(options.localDevice, true);
        emit changed();
        return;
    }
    if (!result.parent)
        return;
    attachChildren(result.parent, result.children);
    if (!result.vanished.isEmpty())
        saveDataToDisk();
    mAttemptsForPrivateKey = 0;
    emit changed();
}

void RemoteViewController::fileListingDidFailWithError(const QString &error, QObject *controller)
{
    Lister *l = listerFor(controller);
    const QString key = l ? l->rootPath() : QString();
    dropLister(controller);
    trace(QStringLiteral("file Listing Fail With Error %1").arg(error));
    if (TreeViewNode *n = key.isEmpty() ? mTree.mRootItem() : mTree.nodeForPath(key))
        attachChildren(n, {});
    const QString lower = error.toLower();
    const bool keyFailure = lower.contains(QLatin1String("encryption verification failed")) ||
                            lower.contains(QLatin1String("private encryption key should have minimum 4 characters"));
    const bool cancelled = error.contains(QLatin1String("ACCESS A CANCELED ACCOUNT"));
    const bool deviceMissing = error.contains(QLatin1String("failed to get the device information")) ||
                               error.contains(QLatin1String("Invalid device id"));
    if (keyFailure) {
        ++mAttemptsForPrivateKey;
        if (mAttemptsForPrivateKey < kKeyAttempts) {
            mHooks->showEncryptionKeyView(QStringLiteral("Enter a valid encryption key"));
        } else {
            mHooks->showEncryptionKeyView(QStringLiteral("Too many attempts. Please try later"));
            if (mAttemptsForPrivateKey == kKeyAttempts) {
                QPointer<RemoteViewController> self(this);
                Timing::singleShot(kKeyAttemptsResetMs, this, [self] {
                    if (self)
                        self->resetPrivateKeyAttemptsCount();
                });
            }
        }
    } else if (cancelled) {
        mHooks->logOutOnAccountCancel();
    } else if (deviceMissing) {
        checkForDevicesAndShowAdoptWindow(false);
    }
    const bool computerDeleted = error.contains(QLatin1String("device is deleted/removed."));
    if (computerDeleted)
        mHooks->logoutOnComputerDelete();
    else if (!keyFailure)
        mAttemptsForPrivateKey = 0;
    // A failure that nothing above answers is shown: the tree is empty
    // because the listing failed, not because the account is.
    if (!keyFailure && !cancelled && !deviceMissing && !computerDeleted)
        mListingError = listingFailureText(error);
    emit changed();
}

QString RemoteViewController::listingFailureText(const QString &reason)
{
    return QStringLiteral("Unable to list the files of your account.\nReason: %1\nClick Refresh to try again.")
        .arg(reason.trimmed().isEmpty() ? QStringLiteral("no reply from the server") : reason.trimmed());
}

void RemoteViewController::fileListingDidFailWithError(QObject *controller)
{
    Lister *l = listerFor(controller);
    const QString key = l ? l->rootPath() : QString();
    dropLister(controller);
    trace(QStringLiteral("file Listing Fail With Error Query"));
    // The device folder of a deduplicating drive stands for the top.
    const bool top = key.isEmpty() || key == localDeviceFolder();
    if (TreeViewNode *n = top ? mTree.mRootItem() : mTree.nodeForPath(key))
        attachChildren(n, {});
    mListingError = listingFailureText(QStringLiteral("the drive's catalogue could not be read"));
    emit changed();
}

// ---- Restore set ----------------------------------------------------------------------------

QList<RestoreSetItem> RemoteViewController::itemsForPaths(const QStringList &paths) const
{
    return RestoreSetFiles(currentSource()).itemsFor(paths, mTree);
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

// ---- Versions of a file ---------------------------------------------------------------------

bool RemoteViewController::browsesVersions() const
{
    // The deduplicating accounts' devices and the local drive source are
    // not browsed here.
    return mHooks->isVornUser() && !mHooks->isDedupServer() && !mLocalSource && !isSnapShotForDedup;
}

bool RemoteViewController::offersVersions(const QString &path) const
{
    if (!browsesVersions())
        return false;
    TreeViewNode *node = mTree.nodeForPath(path);
    return node && node->isAFile && node->fileVersion.trimmed().toLongLong() > 1;
}

bool RemoteViewController::offersFolderVersions(const QString &path) const
{
    if (!browsesVersions())
        return false;
    TreeViewNode *node = mTree.nodeForPath(path);
    return node && !node->isAFile;
}

void RemoteViewController::dropVersionLister()
{
    if (!mVersionLister)
        return;
    mVersionLister->setDelegate(nullptr);
    // It may be reporting from inside itself.
    mVersionLister.release()->deleteLater();
}

void RemoteViewController::loadVersionsOfRow(const QString &path)
{
    if (mVersions.state() == RestoreVersionList::State::Loading && mVersions.path() == RestoreVersionList::accountPath(path)) {
        emit versionsChanged();
        return;
    }
    dropVersionLister();
    mVersions.begin(path);
    if (!offersVersions(path)) {
        mVersions.finish({});
        emit versionsChanged();
        return;
    }
    mVersionLister = std::make_unique<VornVersionHistoryController>();
    mVersionLister->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mVersionLister->setDelegate(this);
    mVersionLister->setFilePath(mVersions.path());
    mVersionLister->setMIsLocalDiskOperation(false);
    mVersionLister->StartVersionHistory();
    emit versionsChanged();
}

void RemoteViewController::VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *controller,
                                                                   const QList<VersionEntry> &entries)
{
    if (controller != mVersionLister.get())
        return;
    dropVersionLister();
    mVersions.finish(entries);
    emit versionsChanged();
}

void RemoteViewController::VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *controller)
{
    if (controller != mVersionLister.get())
        return;
    trace(QStringLiteral("Version history of %1 failed: %2").arg(mVersions.path(), error));
    dropVersionLister();
    mVersions.fail();
    emit versionsChanged();
}

void RemoteViewController::startRestoreSessionLog()
{
    // The folder is the user's only (0700); a restore started within the
    // second of the last one gets a name of its own. The name is not taken
    // yet: a restore the daemon runs writes its log elsewhere.
    mRestoreSessionFilePath = AppTransferSessionLog::newPath(QStringLiteral("Restore"), false);
}

void RemoteViewController::confirmVersionRestore(const QString &place, std::function<bool()> stillChosen,
                                                 std::function<void()> confirmed)
{
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    isInteractive = true;
    const auto busy = [this] { return isRestoreRunning || isBusy() || mCodeWindowShown; };
    if (busy()) {
        alert(kAnotherRestore, QStringLiteral("Restore in progress"));
        return;
    }
    AlertAsker *a = asker();
    if (!a)
        return;
    QPointer<RemoteViewController> self(this);
    a->ask(RestoreVersionList::questionFor(place), appName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
           [self, busy, stillChosen = std::move(stillChosen), confirmed = std::move(confirmed)](int answer) {
               // The tab may have been reset, or the version list replaced,
               // while the question was open.
               if (!self || answer != 1 || !stillChosen())
                   return;
               // Another restore may have started while the question was open.
               if (busy()) {
                   self->alert(kAnotherRestore, QStringLiteral("Restore in progress"));
                   return;
               }
               self->setRestoreDestinationUI();
               self->mProgress.onOperationStart();
               self->mProgress.setHiddenPauseButton(true);
               self->mProgress.setPercentage(QStringLiteral("0"));
               confirmed();
           });
}

void RemoteViewController::restoreVersion(const QString &path, qint64 version)
{
    if (mVersions.path() != RestoreVersionList::accountPath(path) || !mVersions.find(version))
        return;
    const RestoreFileVersion chosen = *mVersions.find(version);
    const auto stillChosen = [this, path, version] {
        return mVersions.path() == RestoreVersionList::accountPath(path) && mVersions.find(version);
    };
    confirmVersionRestore(RestoreVersionList::placeName(mVersions.indexOf(version)), stillChosen, [this, path, chosen] {
        startRestoreSessionLog();
        mRestoreFilesList = QStringList{path};
        mTotalFileCount = 0;
        isFolderVersionRestore = false;
        isDragDropRestore = false;
        mPendingVersion = chosen;
        startRestoreOperationWithType(2);
    });
}

void RemoteViewController::restoreFolderVersion(const QString &path, int tag)
{
    if (tag < 0 || tag > RestoreVersionList::kOldestFolderTag || !offersFolderVersions(path))
        return;
    confirmVersionRestore(RestoreVersionList::placeName(tag), [this, path] { return offersFolderVersions(path); },
                          [this, path, tag] {
                              // The daemon reads the folder from the restore-set
                              // files; the ticks go back into them when the
                              // attempt or the run ends.
                              isFolderVersionRestore = true;
                              mRestoreFilesList = QStringList{path};
                              saveDataToDisk();
                              startRestoreSessionLog();
                              mTotalFileCount = 0;
                              isDragDropRestore = false;
                              selectedTag = tag;
                              startRestoreOperationWithType(0);
                          });
}

void RemoteViewController::endFolderVersionRestore()
{
    if (!isFolderVersionRestore)
        return;
    isFolderVersionRestore = false;
    saveDataToDisk();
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
        if (!self || folder.isEmpty())
            return;
        if (!self->mDestination.choose(folder))
            self->alert(kNoWritePermission, QStringLiteral("Permission denied!"));
        emit self->changed();
    });
}

// ---- Restore start ------------------------------------------------------------------------------

RestoreRequestContext RemoteViewController::requestContext() const
{
    RestoreRequestContext c;
    c.isLocal = mIsLocalDiskRestore;
    c.isLocalSearch = mIsLocalDiskRestore;
    c.localDeviceName = mLocalVolume;
    c.localDeviceServerRoot = mLocalSource ? mLocalDeviceId : QString();
    c.isNewDBVornUser = mHooks->isNewDBVornUser();
    c.isDedup = mHooks->isDedupServer();
    c.snapshotView = isSnapShotForDedup;
    c.snapshotEndDate = endDate;
    c.restoreDestination = mDestination.current();
    c.selectedVersionTag = selectedTag;
    c.dragDropRestoreLocation = dragDropRestoreLocation;
    return c;
}

void RemoteViewController::restoreFileFromServer()
{
    mProgress.onOperationStart();
    isInteractive = true;
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    if (isRestoreRunning || isBusy() || mCodeWindowShown) {
        alert(kAnotherRestore, QStringLiteral("Restore in progress"));
        return;
    }
    // The tree's source is the restore's.
    mIsLocalDiskRestore = mLocalSource;
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    setRestoreDestinationUI();
    mProgress.setHiddenPauseButton(true);
    mProgress.setPercentage(QStringLiteral("0"));
    // The ticked rows, never the folder of an earlier folder version
    // attempt.
    isFolderVersionRestore = false;
    saveDataToDisk();
    if (RestoreSetFiles(currentSource()).readSizes().isEmpty()) {
        alert(QStringLiteral("Please select a file/folder that you wish to restore."));
        return;
    }
    mRestoreFilesList = mRestoreSet.restoreFiles();
    const QString logs = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
    if (!logs.isEmpty())
        QDir().mkpath(logs + QStringLiteral("/Restore"));
    mTotalFileCount = 0;
    isDragDropRestore = false;
    startRestoreOperationWithType(3);
}

void RemoteViewController::restoreTo(const QStringList &paths)
{
    if (!mChooseFolder || paths.isEmpty())
        return;
    QPointer<RemoteViewController> self(this);
    mChooseFolder(mDestination.current(), [self, paths](const QString &folder) {
        if (!self || folder.isEmpty())
            return;
        if (!RestoreDestination::isWritableFolder(folder)) {
            self->alert(kNoWritePermission, QStringLiteral("Permission denied!"));
            return;
        }
        self->restoreFileFrom(paths, QDir::cleanPath(folder));
    });
}

void RemoteViewController::restoreSchedule()
{
    updateRestoreSet();
    if (mRestoreSet.isEmpty()) {
        alert(QStringLiteral("There are no files / folders selected for restore."));
        return;
    }
    if (!mScheduler) {
        trace(QStringLiteral("Restore schedule: no scheduler is installed"));
        alert(QStringLiteral("The scheduler is not available. Restart %1 and try again.").arg(appName()));
        return;
    }
    if (mScheduler->hasRestoreSchedule()) {
        mScheduler->openRestoreScheduler();
        return;
    }
    AlertAsker *a = asker();
    if (!a)
        return;
    QPointer<RemoteViewController> self(this);
    a->ask(QStringLiteral("Would you like to schedule the restore for future date and time?"), appName(),
           QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self](int answer) {
               if (self && answer == 1 && self->mScheduler)
                   self->mScheduler->openRestoreScheduler();
           });
}

void RemoteViewController::restoreFileFrom(const QStringList &paths, const QString &folder)
{
    draggedFiles = paths;
    mProgress.onOperationStart();
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    if (!mRestoreEnabled || isRestoreRunning || isBusy() || mCodeWindowShown) {
        alert(kAnotherRestore);
        return;
    }
    mIsLocalDiskRestore = mLocalSource;
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    mProgress.setHiddenPauseButton(true);
    mProgress.setPercentage(QStringLiteral("0"));
    isDragDropRestore = true;
    dragDropRestoreLocation = folder;
    startRestoreOperationWithType(8);
}

void RemoteViewController::startRestoreOfItems(int kind, const QList<RestoreSetItem> &items)
{
    mCarriedSet = items;
    startRestoreOperationWithType(kind);
}

void RemoteViewController::startRestoreOperationWithType(int kind)
{
    if (kind != 4 && kind != 6 && kind != 7)
        mCarriedSet.reset();
    if (mCodeWindowShown) {
        emit codeWindowRequested();
        return;
    }
    restoreOperationType = kind;
    if (mIsLocalDiskRestore) {
        sendDaemonOperationDataFortype(kind);
        return;
    }
    // The check runs for every online restore; nothing of its answer is
    // kept on the computer.
    mStatusLine = QStringLiteral("Checking this computer...");
    mRestoreEnabled = false;
    emit changed();
    mTrust.checkForTrustedIP();
}

void RemoteViewController::resetRestoreControls()
{
    isDragDropRestore = false;
    mPendingVersion.reset();
    draggedFiles.clear();
    mStatusLine.clear();
    if (!isRestoreRunning)
        endFolderVersionRestore();
    mRestoreEnabled = !isRestoreRunning && !mHooks->isDisconnected();
    emit changed();
}

bool RemoteViewController::sendDaemonOperationDataFortype(int kind)
{
    if (kind == 1 && mVersionRestorer) {
        const std::function<void()> restore = std::exchange(mVersionRestorer, nullptr);
        restore();
        resetRestoreControls();
        return true;
    }
    RestoreRequestContext c = requestContext();
    if (kind == 8) {
        // The rows restored into a folder of their own carry their set.
        const QList<RestoreSetItem> items = itemsForPaths(draggedFiles);
        QList<RestoreSetItem> known;
        for (const RestoreSetItem &i : items)
            if (i.known && mTree.nodeForPath(i.path))
                known << i;
        c.restoreSetDictionary = RestoreSetFiles::dictionaryOf(known);
        c.restoreSetSize = RestoreSetFiles(currentSource()).sizeListOf(known);
        mRestoreFilesList = draggedFiles;
        startRestoreSessionLog();
        mTotalFileCount = 0;
        isDragDropRestore = true;
    }
    if ((kind == 4 || kind == 6 || kind == 7) && mCarriedSet) {
        const QList<RestoreSetItem> items = *std::exchange(mCarriedSet, std::nullopt);
        c.restoreSetDictionary = RestoreSetFiles::dictionaryOf(items);
        c.restoreSetSize = RestoreSetFiles(RestoreSetSource::current(mIsLocalDiskRestore, false, mLocalVolume)).sizeListOf(items);
    }
    if (kind == 1 || kind == 2) {
        c.fileVersion = mPendingVersion;
        mPendingVersion.reset();
    }
    const std::optional<QVariantMap> details = RestoreRequest::detailsFor(kind, c);
    draggedFiles.clear();
    if (!details)
        return false;
    if (startApplicationRestore(kind, c) || startApplicationVersionRestore(*details))
        return true;
    mRestoreEnabled = false;
    const bool sent = mSend && mSend(RestoreRequest::complete(*details, 0, c));
    if (!sent)
        resetRestoreControls();
    emit changed();
    return sent;
}

bool RemoteViewController::sendOperationToDaemonWithDetails(const QVariantMap &details, int action)
{
    // The trash's and the search's chosen versions.
    if (action == 0 && startApplicationVersionRestore(details))
        return true;
    return mSend && mSend(RestoreRequest::complete(details, action, requestContext()));
}

// ---- Progress of the core operations -------------------------------------------------------------

void RemoteViewController::didReceiveOperationProgress(const OperationProgressMessage &message)
{
    switchOnProgressType(message);
    emit changed();
}

void RemoteViewController::operationStarted(const OperationProgressMessage &message)
{
    resetViewPreBackup(message.operationStartType);
}

void RemoteViewController::operationReceivedProgress(const OperationProgressMessage &message)
{
    if (!mProgress.isStopped())
        operationReceivedProgressDataWithData(message);
}

void RemoteViewController::operationRetryStarted(const OperationProgressMessage &)
{
    mProgress.setFilePath(QStringLiteral("Retrying..."));
}

void RemoteViewController::operationPauseChanged(bool paused)
{
    mProgress.ongoingpause(paused);
}

void RemoteViewController::operationCompleted(const OperationProgressMessage &message)
{
    didReceiveCompleteOperationProgress(message);
}

void RemoteViewController::operationEnumCompleted(const OperationProgressMessage &message)
{
    if (mOtherClient)
        resetViewPreBackup(message.operationStartType);
    shouldDisplayRestorePercentage = true;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setMessage(QString());
    mProgress.setProgressStatus(QStringLiteral("Restore progress"));
}

void RemoteViewController::didReceiveOperationProgressForVersion(const OperationProgressMessage &message)
{
    // Differs from the switch above: a one-item version restore shows its
    // bar at once, has no retry or pause line, and ends as a version
    // restore (asking to open the restored item), not with the summary.
    switch (message.progressType) {
    case OperationProgressType::Started:
        resetViewPreBackup(message.operationStartType);
        mMiniHidden = false;
        break;
    case OperationProgressType::FileProgress:
        operationReceivedProgress(message);
        break;
    case OperationProgressType::EngineListsWritten:
        operationEnumCompleted(message);
        break;
    case OperationProgressType::Completed:
        didFinishVersionRestore(message);
        break;
    case OperationProgressType::RetryStarted:
    case OperationProgressType::Paused:
    case OperationProgressType::Resumed:
        return;
    }
    emit changed();
}

void RemoteViewController::didFinishVersionRestore(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received version restore completion with data %1").arg(message.compactText()));
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setPercentage(QStringLiteral("0"));
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    isRestoreRunning = false;
    isTrashTreeViewRestoreRunning = false;
    isInteractive = true;
    mRestoreEnabled = !mHooks->isDisconnected();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
    mHooks->setBackupOrRestoreOperationIsActive(false);
    emit changed();
    if (message.profileName != mHooks->loggedInProfileName())
        return;
    // A failed run says so, with the reason the run gave, rather than
    // ending in silence; a stop the user asked for needs no word.
    if (message.completionStatus == OperationCompletionStatus::Failure) {
        const QJsonObject stats = message.statsObject();
        const QString reason = stats.value(QStringLiteral("errorString")).toString().trimmed();
        alert(RestoreSummary::outcome(1, stats) + (reason.isEmpty() ? QString() : u' ' + reason));
        return;
    }
    const bool succeeded = message.operationData().isEmpty() || message.completionStatus == OperationCompletionStatus::Success;
    if (!succeeded)
        return;
    QString folder = message.restoreLocation;
    if (folder.isEmpty())
        folder = mDestination.current();
    AlertAsker *a = asker();
    if (!a)
        return;
    const QString outcome = RestoreSummary::outcome(0, message.statsObject());
    QPointer<RemoteViewController> self(this);
    a->ask(outcome + QStringLiteral(" Click the 'View' button to view the restored item(s)."), appName(),
           QStringLiteral("View"), QStringLiteral("Cancel"), QString(), [self, folder](int answer) {
               if (self && answer == 1)
                   self->mHooks->openFolder(folder);
           });
}

void RemoteViewController::versionRestoreEvent(const QString &event, const VersionRestoreMessage &notice)
{
    Q_UNUSED(notice);
    if (event == QLatin1String("VersiondidCancel"))
        versionRestoreDidCancel();
}

void RemoteViewController::versionRestoreDidCancel()
{
    isRestoreRunning = false;
    isTrashTreeViewRestoreRunning = false;
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mRestoreEnabled = !mHooks->isDisconnected();
    if (OnlineLogController *online = OnlineLogController::programLog())
        online->AppendOperationMessage(QStringLiteral("Version restore cancelled by the user"));
    emit changed();
}

void RemoteViewController::resetViewPreBackup(CoreOperationStartType operationStartType)
{
    if (isRestoreRunning && !mOtherClient)
        return;
    ++mPreparedCount;
    mOtherClient = false;
    shouldDisplayRestorePercentage = false;
    isRestoreRunning = true;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mProgress.startIndeterminateProgressIndicator();
    mProgress.onOperationStart();
    mProgress.setHiddenStopButton(false);
    // A restore of the computers' trash cannot pause.
    mProgress.setHiddenPauseButton(isTrashTreeViewRestoreRunning);
    mRestoreEnabled = false;
    mProgressShown = true;
    mHooks->setBackupOrRestoreOperationIsActive(true);
    if (operationStartType == CoreOperationStartType::ScheduleStartType)
        isInteractive = false;
}

void RemoteViewController::operationReceivedProgressDataWithData(const OperationProgressMessage &d)
{
    if (mOtherClient || !isRestoreRunning) {
        resetViewPreBackup(CoreOperationStartType::InteractiveStartType);
        shouldDisplayRestorePercentage = d.enumCompleted;
    }
    const QVariantMap p = d.progressData ? d.progressData->toMap() : QVariantMap();
    isRestoreRunning = true;
    if (p.contains(QStringLiteral("FileVersionRestore")))
        shouldDisplayRestorePercentage = true;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(isTrashTreeViewRestoreRunning);
    if (p.contains(QStringLiteral("elapsedtime")))
        mProgress.setElapsedTime(p.value(QStringLiteral("elapsedtime")).toString());
    if (shouldDisplayRestorePercentage) {
        if (p.contains(QStringLiteral("percentage"))) {
            const QString percentage = ProgressViewController::numberText(p.value(QStringLiteral("percentage")));
            mProgress.setPercentage(percentage);
            mMiniText = QStringLiteral("%1 %").arg(percentage);
        }
        if (p.contains(QStringLiteral("estimatedTime")))
            mProgress.setEstimatedTime(p.value(QStringLiteral("estimatedTime")).toString());
        if (p.contains(QStringLiteral("transferSpeed")))
            mProgress.setSpeedtext(p.value(QStringLiteral("transferSpeed")).toString());
    }
    if (p.contains(QStringLiteral("filename"))) {
        QVariantMap line = p;
        const QString name = p.value(QStringLiteral("filename")).toString();
        if (!name.startsWith(QLatin1Char('/')))
            line.insert(QStringLiteral("filename"), QLatin1Char('/') + name);
        mProgress.setFilePath(ProgressViewController::fileLine(line));
        mTotalFileCount = p.value(QStringLiteral("totalFileCount")).toLongLong();
    }
    mProgress.setProgressStatus(QStringLiteral("Restore progress"));
}

void RemoteViewController::resetViewPostBackup()
{
    isInteractive = true;
    isRestoreRunning = false;
    endFolderVersionRestore();
    isDragDropRestore = false;
    mHooks->setBackupOrRestoreOperationIsActive(false);
    mProgress.setProgressStatus(QStringLiteral("Restore completed successfully"));
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mProgress.setPercentage(QStringLiteral("0"));
    mProgress.onOperationStart();
    mRestoreEnabled = !mHooks->isDisconnected();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
}

void RemoteViewController::resetView()
{
    resetViewPostBackup();
    mOtherClient = false;
    isOnlineRestoreRunning = false;
    shouldDisplayRestorePercentage = false;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setProgressStatus(QString());
    toggleProgressView(true);
}

void RemoteViewController::takeOverRunningOperation(const QString &name)
{
    if (isRestoreRunning)
        return;
    trace(QStringLiteral("Restore tab follows %1 still running at the daemon").arg(name));
    mIsLocalDiskRestore = name == QLatin1String("Local Restore");
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    resetViewPreBackup(name.startsWith(QLatin1String("Schedule")) ? CoreOperationStartType::ScheduleStartType
                                                               : CoreOperationStartType::InteractiveStartType);
    emit changed();
}

void RemoteViewController::didReceiveCompleteOperationProgress(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received restore completion with data %1").arg(message.compactText()));
    mProgress.stopIndeterminateProgressIndicator();
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    const QJsonObject stats = message.statsObject();
    const int status = message.completionStatus ? int(*message.completionStatus) : -1;
    resetViewPostBackup();
    isSnapShotRestoreRunning = false;
    const bool ownSummary =
        message.profileName == mHooks->loggedInProfileName() && truthy(message.shouldShowDisplaySummary);
    if (status == 0 || status == 1)
        mProgress.setProgressStatus(RestoreSummary::outcome(status, stats));
    if (status == 0) {
        reapplyXattrs();
        if (ownSummary)
            showSummary(RestoreSummary::fromStatistics(stats));
    } else if (status == 1) {
        const QString error = stats.value(QStringLiteral("errorString")).toString();
        const QString lower = error.toLower();
        if (lower.contains(QLatin1String("failed to get the device information")) ||
            lower.contains(QLatin1String("invalid device id")))
            checkForDevicesAndShowAdoptWindow(false);
        else if (lower.contains(QLatin1String("encryption verification failed")))
            mHooks->showEncryptionVerificationFailed();
        else if (ownSummary)
            // A run that failed shows its figures and reason; a start the
            // daemon refused has no figures, only its reason.
            showSummary(stats.contains(QStringLiteral("fileCountConsideredForEngine")) ? RestoreSummary::fromStatistics(stats)
                                                                                        : error);
    } else if (status != 2) {
        trace(QStringLiteral("ProgressIssue Couldn't recognize completionCode %1 %2").arg(status).arg(message.compactText()));
    }
}

void RemoteViewController::reapplyXattrs()
{
    if (mRestoreFilesList.isEmpty() || mDestination.current().isEmpty())
        return;
    RestoreXattrs xattrs(isDragDropRestore ? dragDropRestoreLocation : mDestination.current());
    xattrs.searchXattributesIn(mRestoreFilesList, !mHooks->isVornUser() ? RestoreXattrs::Kind::Classic
                                                  : mIsLocalDiskRestore ? RestoreXattrs::Kind::LocalVorn
                                                                        : RestoreXattrs::Kind::OnlineVorn);
}

void RemoteViewController::showSummary(const QString &text)
{
    mSummaryText = text;
    mSummaryVisible = true;
    emit changed();
    emit summaryShown();
}

void RemoteViewController::closeSummary()
{
    mSummaryVisible = false;
    emit changed();
}

// ---- The older job-progress frames -------------------------------------------------------------

void RemoteViewController::prepareForOtherClient(bool showPercentage)
{
    if (!mOtherClient)
        return;
    ++mPreparedCount;
    mMiniHidden = false;
    mMiniText = QStringLiteral("0 %");
    mProgress.onOperationStart();
    // The daemon's restores of this path, a trash restore as any other,
    // take no pause: the panel offers none.
    mProgress.setHiddenPauseButton(true);
    mRestoreEnabled = false;
    mProgress.setMessage(QString());
    shouldDisplayRestorePercentage = showPercentage;
    mOtherClient = false;
    mProgressShown = true;
}

void RemoteViewController::endOfRestore()
{
    isRestoreRunning = false;
    endFolderVersionRestore();
    isSnapShotRestoreRunning = false;
    mHooks->setBackupOrRestoreOperationIsActive(false);
    mProgressShown = false;
    mMiniHidden = true;
    mRestoreEnabled = !mHooks->isDisconnected();
}

void RemoteViewController::didreceiveProgressMessage(const QVariantList &dataAndState)
{
    const QVariantMap info = dataAndState.value(0).toMap();
    const QString status = dataAndState.value(1).toString();
    const auto removeJob = [&] {
        if (!isInteractive)
            mHooks->removeJob(QStringLiteral("SchRestore"));
        else if (mIsLocalDiskRestore) {
            mHooks->removeJob(QStringLiteral("IntLocalRestore"));
            mHooks->removeJob(QStringLiteral("IntRestore"));
        } else {
            mHooks->removeJob(QStringLiteral("IntRestore"));
        }
    };
    if (status == QLatin1String("Start")) {
        if (mOtherClient) {
            mOtherClient = false;
            shouldDisplayRestorePercentage = false;
            isRestoreRunning = true;
            ++mPreparedCount;
            mMiniHidden = false;
            mMiniText = QStringLiteral("0 %");
            mProgress.startIndeterminateProgressIndicator();
            mProgress.onOperationStart();
            mProgress.setHiddenStopButton(false);
            mRestoreEnabled = false;
            mProgressShown = true;
            mHooks->setBackupOrRestoreOperationIsActive(true);
        }
    } else if (status == QLatin1String("SizeCalculated")) {
        shouldDisplayRestorePercentage = true;
        mProgress.stopIndeterminateProgressIndicator();
    } else if (status == QLatin1String("InProgress")) {
        const bool show = info.contains(QStringLiteral("showPercentage"));
        if (mOtherClient) {
            prepareForOtherClient(show);
            if (!show)
                mProgress.startIndeterminateProgressIndicator();
        }
        isRestoreRunning = true;
        if (!shouldDisplayRestorePercentage && info.contains(QStringLiteral("FileVersionRestore"))) {
            shouldDisplayRestorePercentage = true;
            mProgress.stopIndeterminateProgressIndicator();
        }
        mProgress.setHiddenStopButton(false);
        mProgress.setHiddenPauseButton(true);
        mProgress.setElapsedTime(info.value(QStringLiteral("elapsedtime")).toString());
        if (shouldDisplayRestorePercentage) {
            const QString percentage = ProgressViewController::numberText(info.value(QStringLiteral("percentage")));
            mProgress.setPercentage(percentage);
            mMiniText = QStringLiteral("%1 %").arg(percentage);
            if (info.contains(QStringLiteral("estimatedTime")))
                mProgress.setEstimatedTime(info.value(QStringLiteral("estimatedTime")).toString());
            if (info.contains(QStringLiteral("transferSpeed")))
                mProgress.setSpeedtext(info.value(QStringLiteral("transferSpeed")).toString());
        }
        if (info.contains(QStringLiteral("filename"))) {
            mProgress.setFilePath(ProgressViewController::fileLine(info));
            mTotalFileCount = info.value(QStringLiteral("totalFileCount")).toLongLong();
        }
        mProgress.setProgressStatus(QStringLiteral("Restore progress"));
    } else if (status == QLatin1String("Success")) {
        removeJob();
        prepareForOtherClient(true);
        endOfRestore();
        mProgress.setProgressStatus(QStringLiteral("Restore completed successfully"));
        reapplyXattrs();
        if (!isInteractive) {
            isInteractive = true;
        } else {
            if (info.value(QStringLiteral("succesFileCount")).toLongLong() != 0)
                displayRefreshGuide(true);
            if (info.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
                !info.value(QStringLiteral("isRemoteStart")).toBool())
                showSummary(RestoreSummary::fromRecord(info, mTotalFileCount, HVUtility::getSessionLogTime(), QString()));
        }
    } else if (status == QLatin1String("FailWithError")) {
        removeJob();
        endOfRestore();
        mTotalFileCount = info.value(QStringLiteral("filesConsideredForBackup")).toLongLong();
        const QString error = info.value(QStringLiteral("ErrorString")).toString();
        const QString m = error.size() < 6 ? QStringLiteral("Unable to continue operation.")
                                           : QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(error);
        const QString lower = m.toLower();
        const bool device = lower.contains(QLatin1String("failed to get the device information")) ||
                            lower.contains(QLatin1String("invalid device id")) ||
                            lower.contains(QLatin1String("device is deleted/removed"));
        const bool key = m.contains(QLatin1String("encryption verification failed"));
        if (info.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
            !info.value(QStringLiteral("isRemoteStart")).toBool()) {
            if (device)
                checkForDevicesAndShowAdoptWindow(false);
            else if (key)
                mHooks->showEncryptionVerificationFailed();
            else
                trace(QStringLiteral("Restore operationDidFailWithError==%1").arg(m));
        }
    } else if (status == QLatin1String("Cancel")) {
        removeJob();
        prepareForOtherClient(true);
        endOfRestore();
    } else if (status == QLatin1String("FailWithOverQuota")) {
        removeJob();
        endOfRestore();
        mRestoreEnabled = true;
    } else if (status == QLatin1String("Retry")) {
        prepareForOtherClient(false);
        mProgress.setFilePath(QStringLiteral("Retrying..."));
    }
    emit changed();
}

// ---- Panel actions -----------------------------------------------------------------------------------

namespace {

// The running restore's pause or resume from its panel.
BackupRestoreMessage restorePanelRequest(const RestoreTabHooks &hooks, const QString &state, bool localDisk)
{
    BackupRestoreMessage request = BackupRestoreMessage::clientRequest(QStringLiteral("IntRestore"), state, hooks.userName(),
                                                                       hooks.consoleUserName(), hooks.mpcName());
    request.extra.insert(QStringLiteral("isLocalRestore"), localDisk);
    request.extra.insert(QStringLiteral("isWifiRestore"), false);
    return request;
}

} // namespace

void RemoteViewController::pauseProcess()
{
    const BackupRestoreMessage request = restorePanelRequest(*mHooks, QStringLiteral("Pause"), mIsLocalDiskRestore);
    trace(QStringLiteral("Pause restore process %1").arg(mHooks->userName()));
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->pause(true);
        mProgress.ongoingpause(true);
        return;
    }
    mHooks->sendMessage(request);
}

void RemoteViewController::resumeProcess()
{
    const BackupRestoreMessage request = restorePanelRequest(*mHooks, QStringLiteral("Resume"), mIsLocalDiskRestore);
    trace(QStringLiteral("Resume restore process %1").arg(mHooks->userName()));
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->pause(false);
        mProgress.ongoingpause(false);
        return;
    }
    mHooks->sendMessage(request);
}

void RemoteViewController::stopProcess()
{
    if (!isRestoreRunning && !HVUtility::isThinClient())
        return;
    trace(QStringLiteral("Stop restore process %1").arg(mHooks->userName()));
    mProgress.setProgressStatus(QStringLiteral("Stopping restore operation..."));
    isRestoreRunning = false;
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->cancel();
        emit changed();
        return;
    }
    sendOperationToDaemonWithDetails(QVariantMap(), 3);
    emit changed();
}

void RemoteViewController::toggleProgressView(bool hidden)
{
    if (hidden) {
        mProgressShown = false;
        mMiniHidden = !isRestoreRunning;
    } else {
        mProgressShown = true;
    }
    emit changed();
}

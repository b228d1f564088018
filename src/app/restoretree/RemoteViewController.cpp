#include "RemoteViewController.h"

#include "DeviceRules.h"
#include "protocol/EngineFailure.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
#include "protocol/BackupRestoreMessage.h"
#include "rsync/RSyncClassicTools.h"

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
#include "vorn/VornRESTListingController.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <utility>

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

// ---- Listers ----------------------------------------------------------------------------

// One running listing's hold on the source, device and (the Refresh
// button's) Refresh controls: taken when the listing starts, given back
// when it goes, by whichever way it goes.
class RemoteViewController::ListingHold {
public:
    ListingHold(RemoteViewController *owner, bool byRefreshButton)
        : mOwner(owner), mByRefreshButton(byRefreshButton)
    {
        ++owner->mListingHolds;
        if (byRefreshButton)
            ++owner->mRefreshHolds;
        owner->holdsChanged();
    }
    ~ListingHold() { release(); }
    ListingHold(const ListingHold &) = delete;
    ListingHold &operator=(const ListingHold &) = delete;
    bool byRefreshButton() const { return mByRefreshButton; }
    void release()
    {
        RemoteViewController *owner = std::exchange(mOwner, nullptr);
        if (!owner)
            return;
        --owner->mListingHolds;
        if (mByRefreshButton)
            --owner->mRefreshHolds;
        owner->holdsChanged();
    }

private:
    QPointer<RemoteViewController> mOwner;
    bool mByRefreshButton;
};

struct RemoteViewController::Lister {
    std::unique_ptr<VornListingController> utility;
    std::unique_ptr<VornRESTListingController> web;
    std::unique_ptr<ListingHold> hold;
    bool byRefreshButton() const { return hold && hold->byRefreshButton(); }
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

void RemoteViewController::stopListers()
{
    // Moved out first: a lister's cancel may report back, and that report
    // must not find itself in a list being walked.
    std::vector<std::unique_ptr<Lister>> running = std::move(mListers);
    mListers.clear();
    stopEach(running);
}

bool RemoteViewController::stopListersOf(const QString &path)
{
    std::vector<std::unique_ptr<Lister>> running;
    bool byRefreshButton = false;
    for (auto it = mListers.begin(); it != mListers.end();) {
        if ((*it)->rootPath() == path) {
            byRefreshButton = byRefreshButton || (*it)->byRefreshButton();
            running.push_back(std::move(*it));
            it = mListers.erase(it);
        } else {
            ++it;
        }
    }
    stopEach(running);
    return byRefreshButton;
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
    // The versions of a row go too (listed or being listed), and their pane.
    dropVersionLister();
    mVersionPaneShown = false;
    if (mVersions.state() != RestoreVersionList::State::Idle) {
        mVersions.clear();
        emit versionsChanged();
    }
}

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

void RemoteViewController::fetchchildrenForItem(TreeViewNode *node)
{
    if (!node || node->isAFile)
        return;
    const bool top = node == mTree.mRootItem();
    if (!listingAllowed() || (!top && expansionBlocked(node->fullPath()))) {
        emit fetchNotStarted(node);
        return;
    }
    fetchFilesFromServerAtPath(top ? QString() : node->fullPath(), mLocalSource);
}

bool RemoteViewController::listingAllowed() const
{
    // Nothing is listed before a sign-in, nor after a sign-out stopped the
    // listings (initializers() starts again).
    return !mHooks->userName().isEmpty() && !mCancel;
}

void RemoteViewController::fetchFilesFromServerAtPath(const QString &path, bool local)
{
    startListing(path, local, path.isEmpty() && std::exchange(mRefreshButtonPending, false));
}

void RemoteViewController::startListing(const QString &path, bool local, bool byRefreshButton)
{
    if (!listingAllowed())
        return;
    // A folder has one listing at a time, the latest: two answers would
    // each replace the folder's rows, and the second would drop what was
    // opened under the first's.
    byRefreshButton = stopListersOf(path) || byRefreshButton;
    auto lister = std::make_unique<Lister>();
    if (!mHooks->isVornUser()) {
        listClassicFolder(path, byRefreshButton);
        return;
    }
    lister->hold = std::make_unique<ListingHold>(this, byRefreshButton);
    const bool dedup = mHooks->isDedupServer();
    // The sign-in's listing goes through the utility, which checks the
    // account's key as it lists.
    const bool utility = mHooks->shouldRunRUZCommand() || mSignInListing || local || (dedup && isSnapShotForDedup);
    if (utility) {
        trace(QStringLiteral("Calling RUZ Command: %1: %2:%2 ")
                  .arg(int(mHooks->shouldRunRUZCommand()))
                  .arg(int(mSignInListing)));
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
        // A listing that has nothing to run (no device chosen yet) never
        // reports: it goes at once, and its folder may be asked for again.
        if (!local && listerFor(c) && !c->isRunning()) {
            dropLister(c);
            listingNotStarted(path);
        }
        return;
    }
    // Nor does the web interface list a deduplicating account without a
    // device (none made yet, or its creation failed): the host would
    // answer with rows of no device, shown as the device's.
    if (dedup && mDevices.restoreDeviceId().isEmpty()) {
        trace(QStringLiteral("No device chosen: nothing listed"));
        listingNotStarted(path);
        return;
    }
    trace(QStringLiteral("Calling Rest API: %1: %2:%2 ").arg(0).arg(int(mSignInListing)));
    lister->web = std::make_unique<VornRESTListingController>();
    lister->web->setPathRoot(path);
    lister->web->setDelegate(this);
    lister->web->setIsDedup(dedup);
    // The host knows a device by its bare id; the wrapped one is only how
    // this side stores and shows it.
    if (dedup)
        lister->web->setDeviceId(DeviceRules::strip(mDevices.restoreDeviceId()));
    lister->web->setIsSnapshot(false);
    VornRESTListingController *c = lister->web.get();
    mListers.push_back(std::move(lister));
    c->startListing();
}

void RemoteViewController::listingNotStarted(const QString &path)
{
    // The folder's "Loading..." row goes, and it may be asked for again.
    if (TreeViewNode *n = path.isEmpty() ? mTree.mRootItem() : mTree.nodeForPath(path))
        emit fetchNotStarted(n);
}

void RemoteViewController::applySortTo(RestoreListingOptions &options) const
{
    options.sortKey = mSortColumn >= 0 ? mSortColumn : mTree.sortKey();
    options.ascending = mSortColumn >= 0 ? mSortAscending : true;
}

void RemoteViewController::sortByColumn(int key, bool ascending)
{
    mSortColumn = key;
    mSortAscending = ascending;
    emit rowsAboutToBeSorted();
    TreeViewController::sortAllLevels(mTree.mRootItem(), ascending, key);
    emit rowsSorted();
}

void RemoteViewController::listClassicFolder(const QString &path, bool byRefreshButton)
{
    // Classic accounts list through their account's listing script.
    auto *listing = new RSyncListingController(this);
    listing->setPathRoot(path.isEmpty() ? QStringLiteral("/") : path);
    QPointer<RemoteViewController> self(this);
    const auto hold = std::make_shared<ListingHold>(this, byRefreshButton);
    const auto attach = [self, listing, path, hold](const QList<ListingEntry> &entries) {
        listing->deleteLater();
        hold->release();
        // A listing of a signed-out account shows nothing.
        if (!self || self->mCancel)
            return;
        RestoreListingOptions options;
        options.showHidden = self->mHooks->showHiddenFiles();
        options.isVornUser = false;
        self->applySortTo(options);
        const RestoreChildrenResult result =
            RestoreChildBuilder::build(self->mTree, path, entries, self->mRestoreSet.restoreFiles(), options);
        if (result.parent)
            self->attachChildren(result.parent, result.children);
        if (result.parent && !result.children.isEmpty())
            self->mHooks->setDisplayGuide(true);
        emit self->changed();
    };
    RSyncListingController::Delegate delegate;
    delegate.fileListingDidFinishSuccessfully = [self, listing, attach] {
        QList<ListingEntry> entries;
        for (const QVariant &row : listing->fileList())
            entries << row.toMap();
        attach(entries);
        if (self && !self->mCancel)
            self->signInListingSucceeded();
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
    const bool byRefreshButton = l->byRefreshButton();
    dropLister(controller);
    RestoreListingOptions options;
    options.showHidden = mHooks->showHiddenFiles();
    options.isVornUser = mHooks->isVornUser();
    options.isLocal = mLocalSource;
    options.localDevice = localDeviceFolder();
    applySortTo(options);
    const RestoreChildrenResult result =
        RestoreChildBuilder::build(mTree, key, entries, mRestoreSet.restoreFiles(), options);
    // A deduplicating account's drive: the device folder's contents are
    // the top rows (still the Refresh button's listing when it was).
    if (result.listDeviceFolder) {
        startListing(options.localDevice, true, byRefreshButton);
        emit changed();
        return;
    }
    if (!result.parent)
        return;
    attachChildren(result.parent, result.children);
    if (!result.vanished.isEmpty())
        saveDataToDisk();
    // Rows to explain: the tab bar's guide.
    if (!result.children.isEmpty())
        mHooks->setDisplayGuide(true);
    mAttemptsForPrivateKey = 0;
    emit changed();
    signInListingSucceeded();
}

void RemoteViewController::signInListingSucceeded()
{
    if (!mSignInListing)
        return;
    // The sign-in's listing went through (with the account's key): the
    // sign-in is complete, and the tree is listed again the usual way.
    mHooks->onSuccessfulLogin();
    if (mHooks->isDedupServer())
        emit mDevices.changed();
    refresh();
    trace(QStringLiteral("File Listing finished successfully with login"));
}

void RemoteViewController::fileListingDidFailWithError(const QString &error, QObject *controller)
{
    Lister *l = listerFor(controller);
    const QString key = l ? l->rootPath() : QString();
    dropLister(controller);
    trace(QStringLiteral("file Listing Fail With Error %1").arg(error));
    if (TreeViewNode *n = key.isEmpty() ? mTree.mRootItem() : mTree.nodeForPath(key))
        attachChildren(n, {});
    // The key phrases in any case; the account and device phrases as the
    // utility writes them; a deleted computer whatever else the text says.
    const bool keyFailure = error.contains(QLatin1String("encryption verification failed"), Qt::CaseInsensitive)
                            || error.contains(QLatin1String("private encryption key should have minimum 4 characters"),
                                              Qt::CaseInsensitive);
    const bool cancelled = !keyFailure && (error.contains(QLatin1String("ACCESS A CANCELED ACCOUNT"))
                                           || error.contains(QLatin1String("account has been cancelled")));
    const bool deviceMissing = !keyFailure && !cancelled
                               && (error.contains(QLatin1String("failed to get the device information"))
                                   || error.contains(QLatin1String("Invalid device id")));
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
    // As the utility writes it, like the matches above.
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

// The restore tree browser's folder listings: started (the storage
// service's utility or web listing, a classic account's folder), their
// rows attached, their failures told, and stopped.
#include "RemoteViewController.h"
#include "RemoteViewControllerListers.h"
#include "RemoteViewControllerPrivate.h"

#include "DeviceRules.h"
#include "RestoreChildBuilder.h"
#include "platform/Paths.h"
#include "rsync/RSyncClassicTools.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QPointer>

using namespace RemoteViewControllerPrivate;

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

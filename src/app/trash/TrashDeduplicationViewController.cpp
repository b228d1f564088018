/*
 * Fills the trash tree of a deduplicated device from asynchronous folder listings and keeps its
 * ticks in step with the restore selection saved on disk. A refresh, or a request for a folder's
 * children, starts a listing controller held in mListings; its callback takes the controller out
 * again and either builds rows for the folder or reports the failure. Ticks on rows not listed yet
 * wait as pending paths in mTree and are matched against rows as folders arrive. Changes to the
 * tree are announced by signals before and after, so an attached view can follow them. Settings,
 * user kind and menu state are mostly reached through mHooks.
 */
#include "TrashDeduplicationViewController.h"
#include "protocol/EngineFailure.h"
#include "TrashViewController.h"

#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

const QString TrashDeduplicationViewController::kItemsNotFound = QStringLiteral("Items not found");

bool DedupTrashHooks::showHiddenFiles() const { return HVUtility::ShowHiddenFilesKey(); }
bool DedupTrashHooks::isVornUser() const { return User::sharedUser()->isVornUser(); }
bool DedupTrashHooks::isDedupServer() const { return HVUtility::isDedupServer(); }
bool DedupTrashHooks::isNewDBVornUser() const { return User::sharedUser()->isNewDBVornUser(); }
QString DedupTrashHooks::executorPath() const
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")));
}
QString DedupTrashHooks::machineName() const { return searchTitleMachineName(); }
void DedupTrashHooks::trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

namespace {

// A path without a slash is returned whole, and one ending in a slash gives an empty string, which
// showListing uses to skip the entry.
QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// A slash is added only when neither side brings one: "a" and "b" give "a/b", while "a/" and "b"
// are simply put together. An empty side adds no slash at all, so top-level names stay relative.
QString joined(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.endsWith(u'/') || b.startsWith(u'/') ? a + b : a + u'/' + b;
}

// path is key itself or lies below it.
bool coveredBy(const QString &path, const QString &key)
{
    // The slash test keeps siblings apart: "a/bc" starts with "a/b", but the remainder "c" has no
    // leading slash, so it is not covered.
    return path == key || (path.startsWith(key) && path.mid(key.size()).startsWith(u'/'));
}

} // namespace

TrashDeduplicationViewController::TrashDeduplicationViewController(QObject *parent)
    : SelectionTreeSource(parent)
{
    mTree.setDelegate(this);
}

// Listings may still be running here. Cancelling detaches them first, so none can call back into a
// destroyed delegate.
TrashDeduplicationViewController::~TrashDeduplicationViewController() { cancelListings(); }

// Replaces the whole tree with an empty root and a loading row. The saved selection is read again
// and handed to the tree as pending paths, so ticks in folders that are not listed yet are not
// lost. Node pointers from the old tree must not be used after this.
void TrashDeduplicationViewController::newRoot()
{
    emit treeAboutToBeReplaced();
    mTree.clearAllNodes();
    mTree.setDelegate(this);
    mTree.setRootNodeWithPath(QString());
    mTree.setDummyNodeWithMessage(TreeViewController::kLoadingText);
    mRestoreSet.updateRestoreSet(selectionSource());
    const QStringList saved = mRestoreSet.restoreFiles();
    mTree.setBackupSet(QSet<QString>(saved.cbegin(), saved.cend()));
    emit treeReplaced();
}

void TrashDeduplicationViewController::cancelListings()
{
    for (auto &listing : mListings) {
        // The delegate goes first so that cancelling cannot call back into this object while the
        // loop walks mListings.
        listing->setDelegate(nullptr);
        listing->cancelListing();
        // Deletion is left to the event loop, since the controller may still be on the call stack.
        // The clear below then only drops empty pointers.
        listing.release()->deleteLater();
    }
    mListings.clear();
}

void TrashDeduplicationViewController::initializers()
{
    mIsTrashLoadedOnce = false;
    cancelListings();
    newRoot();
    setPlaceholderShown(false);
}

void TrashDeduplicationViewController::resetView()
{
    mIsTrashLoadedOnce = false;
    if (mRefreshGuideShown)
        displayRefreshGuide(false);
    mTree.setSortKey(0);
    cancelListings();
    newRoot();
    setPlaceholderShown(false);
}

void TrashDeduplicationViewController::displayTrashDedupView()
{
    // Nothing sets the flag, so every display lists the trash afresh.
    if (!mIsTrashLoadedOnce)
        refresh();
    // The exchange reads and resets the request in one step, so the guide is shown once per
    // request.
    if (std::exchange(mShouldDisplayRefreshGuide, false))
        displayRefreshGuide(true);
    emit changed();
}

void TrashDeduplicationViewController::refresh()
{
    // The restore menus stay off while the top is being listed; showListing and listingFailed both
    // turn them on again.
    mHooks->setRestoreMenusEnabled(false, false);
    mTree.setSortKey(0);
    cancelListings();
    // The new root is in place before the listing is started; its answer
    // comes through the event loop and always finds it.
    newRoot();
    setPlaceholderShown(false);
    fetchTrashDataFromServerAtPath(QString());
}

// The root is asked for with an empty path, the same form refresh uses, so the check for a running
// listing recognises both requests as one.
void TrashDeduplicationViewController::fetchchildrenForItem(TreeViewNode *node)
{
    if (!node || node->isAFile)
        return;
    fetchTrashDataFromServerAtPath(node == mTree.mRootItem() ? QString() : node->fullPath());
}

void TrashDeduplicationViewController::fetchTrashDataFromServerAtPath(const QString &path)
{
    // The view asks for the rows of a folder whose listing is under way
    // (the top right after a refresh): its answer serves both.
    for (const auto &running : mListings)
        if (running->rootPath() == path)
            return;
    auto listing = std::make_unique<VornListingController>();
    listing->setPathRoot(path);
    listing->setDelegate(this);
    listing->setExecutorPath(mHooks->executorPath());
    if (mHooks->isDedupServer())
        listing->setDeviceId(mDeviceId);
    // The raw pointer is kept because the move empties the unique_ptr. The listing is stored
    // before it starts so that takeListing can find it when it reports.
    VornListingController *started = listing.get();
    mListings.push_back(std::move(listing));
    started->startListing(false);
}

// Ends ownership of a reporting listing and returns it, or null if it is no longer held. The
// returned pointer is good only until control goes back to the event loop, so callers must read
// the path and the file list at once.
VornListingController *TrashDeduplicationViewController::takeListing(QObject *controller)
{
    for (auto it = mListings.begin(); it != mListings.end(); ++it) {
        if (it->get() == controller) {
            // The listing is reporting from inside itself: delete it later.
            VornListingController *listing = it->release();
            mListings.erase(it);
            listing->setDelegate(nullptr);
            listing->deleteLater();
            return listing;
        }
    }
    return nullptr;
}

void TrashDeduplicationViewController::fileListingDidStart(QObject *) { setPlaceholderShown(false); }

void TrashDeduplicationViewController::fileListingDidFinishSuccessfully(QObject *controller)
{
    VornListingController *listing = takeListing(controller);
    if (!listing)
        return;
    showListing(listing->rootPath(), listing->fileList());
}

void TrashDeduplicationViewController::showListing(const QString &rootPath, const QList<ListingEntry> &entries)
{
    // A listing rooted at the device id counts as the top of the trash, just like an empty path.
    const QString folderPath = rootPath == mDeviceId ? QString() : rootPath;
    TreeViewNode *folder = folderPath.isEmpty() ? mTree.mRootItem() : mTree.nodeForPath(folderPath);
    // The tree may have been rebuilt since the request; an answer for a folder no longer in it is
    // dropped.
    if (!folder || folder->isAFile)
        return;
    folder->isExpanded = true;
    // Check states are 1 for ticked, 0 for unticked and -1 for a folder with something ticked
    // below it.
    const bool folderChecked = folder->mCheckState == 1;
    const bool timeMachine = lastComponent(folderPath) == QLatin1String("Backups.backupdb");
    const bool vorn = mHooks->isVornUser();
    const bool showHidden = mHooks->showHiddenFiles();
    // The C locale keeps day and month names English whatever the system language: "Tue Mar 5
    // 10:20:30 2024" becomes "03/05/2024 10:20:30". A date that does not parse is shown as empty
    // text.
    const QLocale c = QLocale::c();
    const QString dateFormat = vorn ? QStringLiteral("yyyy/MM/dd HH:mm:ss") : QStringLiteral("ddd MMM d HH:mm:ss yyyy");

    mRestoreSet.updateRestoreSet(selectionSource());
    const QStringList restoreSet = mRestoreSet.restoreFiles();
    const QString folderFull = folder->fullPath();
    // Starts as the pending paths below this folder, or all of them at the top. Each shown entry
    // strikes out those it covers, and what remains has no row to belong to. With "a/b/c" and
    // "a/x" pending, listing "a" with only "b" in it leaves "a/x".
    QSet<QString> stale;
    for (const QString &pending : mTree.mBackupSet()) {
        if (folderPath.isEmpty() || pending.startsWith(folderFull + u'/'))
            stale.insert(pending);
    }

    QList<TreeNodePtr> made;
    for (const ListingEntry &entry : entries) {
        const QString name = entry.value(QStringLiteral("FileName")).toString();
        const QString leaf = lastComponent(name);
        if (leaf.isEmpty() || (leaf.startsWith(u'.') && !showHidden))
            continue;
        if (timeMachine && name.endsWith(QLatin1String(".idxlist")))
            continue;
        // The item's path below the trash's top, without a leading "/".
        const QString joinedPath = joined(folderFull, name);
        // The key has the form of the saved paths, without a leading slash. For a Vorn user the
        // name may already contain the folder: in folder "a", the name "a/b" gives the key "a/b",
        // where plain joining would give "a/a/b".
        QString key;
        if (joinedPath.startsWith(u'/'))
            key = vorn ? name.mid(1) : joinedPath.mid(1);
        else if (vorn)
            key = folderFull.isEmpty() || name.startsWith(folderFull) ? name : joinedPath;
        else
            key = joinedPath;
        for (auto it = stale.begin(); it != stale.end();)
            it = coveredBy(*it, key) ? stale.erase(it) : std::next(it);

        int state = 0;
        // With nothing saved, a row simply takes over its folder's tick.
        if (restoreSet.isEmpty()) {
            state = folderChecked ? 1 : 0;
        } else {
            // The first saved path that decides the state ends the search. With "a/b/c" saved, the
            // row "a/b" becomes -1 and the row "a/b/c" becomes 1. A ticked folder makes its rows
            // ticked whatever is saved.
            for (const QString &saved : restoreSet) {
                if (folderChecked || saved == key) {
                    state = 1;
                    // The row now carries the tick itself, so its path need not wait any longer.
                    // In the -1 case the deeper path stays pending until its own folder is listed.
                    mTree.removePendingPath(key);
                    break;
                }
                if (saved.startsWith(key) && saved.mid(key.size()).startsWith(u'/')) {
                    state = -1;
                    break;
                }
            }
        }
        // Anything not marked "F" is treated as a folder, an entry without a type included.
        const bool isFolder = entry.value(QStringLiteral("FileType")).toString() != QLatin1String("F");
        const QDateTime date =
            c.toDateTime(entry.value(QStringLiteral("FileModificationDate")).toString(), dateFormat);
        const QString dateText = date.isValid() ? c.toString(date, QStringLiteral("MM/dd/yyyy HH:mm:ss")) : QString();
        const qint64 size = entry.value(QStringLiteral("FileSize")).toLongLong();
        TreeNodePtr node = mTree.createNode(leaf, folder, state, isFolder,
                                            isFolder ? QStringLiteral("-")
                                                     : HVUtility::formatedFileSizeForOutlineView(size),
                                            entry.value(QStringLiteral("VersionInfo")).toString(), dateText);
        node->mSize = size;
        made.append(node);
    }
    // The saved selection is rewritten only when a path was really dropped, so an ordinary listing
    // does not touch the disk here.
    if (!stale.isEmpty()) {
        for (const QString &gone : stale)
            mTree.removePendingPath(gone);
        saveDataToDisk();
    }
    // A negative header key means no column was chosen; the tree's own key is then used,
    // ascending.
    made = mHeaderSortKey >= 0 ? TreeViewController::sortArray(made, mSortAscending, mHeaderSortKey)
                               : TreeViewController::sortArray(made, true, mTree.sortKey());
    // An empty folder can announce plain insertion with a row count. Replacing existing rows is
    // announced as a change of the whole tree instead, since old nodes go away too.
    if (folder->childList().isEmpty()) {
        emit childrenAboutToBeInserted(folder, int(made.size()));
        folder->children() = made;
        emit childrenInserted(folder);
    } else {
        // A folder listed again while its rows show: they are replaced.
        emit treeAboutToBeReplaced();
        folder->children() = made;
        emit treeReplaced();
    }
    mHooks->trace(QStringLiteral("Trash of device %1 listed at \"%2\": %3 items shown")
                      .arg(mDeviceId, folderPath)
                      .arg(made.size()));
    if (!made.isEmpty())
        mHooks->setDisplayGuide(true);
    // An earlier failure no longer holds once a listing answers.
    if (!mStatus.isEmpty() && mStatus == mListingFailure) {
        mStatus.clear();
        emit changed();
    }
    mListingFailure.clear();
    // The root decides, not the folder just listed: opening an empty subfolder does not bring up
    // the placeholder.
    setPlaceholderShown(mTree.mRootItem()->childList().isEmpty());
    mHooks->setRestoreMenusEnabled(true, mHooks->isDedupServer());
}

// Common end of both failure callbacks; a null error means the listing gave no text. The failed
// folder is emptied, the placeholder shown and the view asked to reload. The pointer is used only
// during the call.
void TrashDeduplicationViewController::listingFailed(QObject *controller, const QString *error)
{
    mHooks->setRestoreMenusEnabled(true, error ? mHooks->isDedupServer() : true);
    VornListingController *listing = takeListing(controller);
    if (error) {
        mHooks->trace(QStringLiteral("file Listing Fail With Error"));
        mHooks->trace(*error);
    } else {
        mHooks->trace(QStringLiteral("file Listing Fail With Error Query"));
    }
    if (listing) {
        const QString path = listing->rootPath() == mDeviceId ? QString() : listing->rootPath();
        TreeViewNode *folder = path.isEmpty() ? mTree.mRootItem() : mTree.nodeForPath(path);
        if (folder && !folder->isAFile) {
            emit childrenAboutToBeInserted(folder, 0);
            folder->children().clear();
            emit childrenInserted(folder);
        }
    }
    setPlaceholderShown(true);
    emit reloadRequested();
    // A refused key is reported by the alert alone; the return leaves the status line as it was.
    if (error && EngineFailure::read(*error).keyRefused()) {
        mHooks->showEncryptionVerificationAlert();
        return;
    }
    // The empty tree is the failure's, not an empty trash: the status
    // line says so until a listing answers.
    mListingFailure = TrashViewController::listingFailureText(
        error ? *error : QStringLiteral("the trash's catalogue could not be read"));
    mStatus = mListingFailure;
    emit changed();
}

void TrashDeduplicationViewController::fileListingDidFailWithError(const QString &error, QObject *controller)
{
    listingFailed(controller, &error);
}

void TrashDeduplicationViewController::fileListingDidFailWithError(QObject *controller)
{
    listingFailed(controller, nullptr);
}

// Lists one folder again without rebuilding the tree. An empty path is turned away, as the top is
// relisted through refresh.
void TrashDeduplicationViewController::refreshTrashPath(const QString &path)
{
    TreeViewNode *folder = mTree.nodeForPath(path);
    if (path.isEmpty() || !folder || folder->isAFile)
        return;
    mTree.setSortKey(0);
    if (folder->isExpanded && folder->hasChildList()) {
        // Ticked rows below the folder stay selected through the pending
        // paths while it is listed again.
        emit treeAboutToBeReplaced();
        mTree.releaseChildrenForRelisting(folder);
        emit treeReplaced();
    }
    fetchTrashDataFromServerAtPath(folder->fullPath());
}

void TrashDeduplicationViewController::saveDataToDisk()
{
    const QSet<QString> selected = mTree.getBackupSet();
    if (selected.isEmpty()) {
        saveEmptyDataToDisk();
        return;
    }
    QStringList paths(selected.cbegin(), selected.cend());
    // A set has no fixed order; sorting makes the same selection save the same way each time.
    paths.sort();
    RestoreSetFiles files(selectionSource());
    files.save(files.itemsFor(paths, mTree));
    // Read back at once, so later comparisons with the restore set see what was just saved.
    mRestoreSet.updateRestoreSet(selectionSource());
}

void TrashDeduplicationViewController::saveEmptyDataToDisk()
{
    RestoreSetFiles(selectionSource()).clear();
    mRestoreSet.updateRestoreSet(selectionSource());
}

QString TrashDeduplicationViewController::displayName(const TreeViewNode *node) const
{
    QString name = node->relativePath;
    if (!mHooks->isVornUser() && name.contains(QLatin1String("BackUp_nightly"))) {
        const QString account = User::sharedUser()->UserName();
        // Works on a copy, so only the shown text changes and the node keeps its path. The check
        // for an empty account matters because replacing an empty string would insert the new name
        // at every position.
        if (!account.isEmpty())
            name.replace(account, User::sharedUser()->LoggedUserName());
    }
    return name;
}

QString TrashDeduplicationViewController::title() const
{
    return QStringLiteral("[My Solvane: %1 ]").arg(mHooks->machineName());
}

bool TrashDeduplicationViewController::versionsEnabledFor(const TreeViewNode *node) const
{
    // A version text that is not a number converts to 0 and so counts as no older versions; "1" is
    // refused as well, "2" is accepted.
    return node && node->isAFile && node->fileVersion.toInt() > 1 && mHooks->isVornUser();
}

void TrashDeduplicationViewController::setPlaceholderShown(bool shown)
{
    // Listeners hear only real changes, so callers may set the same state repeatedly.
    if (mPlaceholderShown == shown)
        return;
    mPlaceholderShown = shown;
    emit placeholderChanged(shown);
}

// ---- The search field ----------------------------------------------------------------------

void TrashDeduplicationViewController::setSearchText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A lone "*" would match everything, so it is stored as no search at all.
    const QString next = trimmed == QLatin1String("*") ? QString() : trimmed;
    if (next == mSearchText)
        return;
    mSearchText = next;
    emit searchChanged();
}

namespace {

bool nameMatches(const QString &name, const QString &text)
{
    // A wildcard pattern must fit the whole name, while plain text may occur anywhere in it: "rep"
    // finds "Report.pdf", but "rep?" does not.
    if (text.contains(u'*') || text.contains(u'?')) {
        // A name has no "/": the path form of the conversion serves.
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(text),
                                         QRegularExpression::CaseInsensitiveOption);
        return pattern.match(name).hasMatch();
    }
    return name.contains(text, Qt::CaseInsensitive);
}

// The node itself or anything listed below it matches.
bool holdsMatch(const TreeViewNode *node, const QString &text)
{
    if (nameMatches(node->relativePath, text))
        return true;
    // Only rows already in the tree are searched; a folder not listed yet is judged by its own
    // name.
    if (node->isAFile || !node->hasChildList())
        return false;
    for (const TreeNodePtr &child : node->childList())
        if (holdsMatch(child.get(), text))
            return true;
    return false;
}

} // namespace

bool TrashDeduplicationViewController::shownBySearch(const TreeViewNode *node) const
{
    if (mSearchText.isEmpty() || !node)
        return true;
    // Everything below a matching folder stays visible. The loop stops before the root, whose name
    // takes no part. The check after it looks downwards, which keeps the folders leading to a
    // match visible.
    for (const TreeViewNode *above = node->parent; above && above->parent; above = above->parent)
        if (nameMatches(above->relativePath, mSearchText))
            return true;
    return holdsMatch(node, mSearchText);
}

bool TrashDeduplicationViewController::isListedFor(const QString &deviceId) const
{
    const TreeViewNode *root = mTree.mRootItem();
    // A listing still under way counts too, so a caller can tell that the device is already being
    // loaded. The root is marked expanded once its listing has been shown.
    return root && (root->isExpanded || !mListings.empty()) && mDeviceId == deviceId;
}

/*
 * Watches a user's backup set and turns raw file system events into change events for the backup.
 * startCDP() builds the watch list and starts a thread that runs the watcher. The watcher hands
 * events to eventOccured(), which queues them; the queued operation passes each through
 * filterEvents() and gives what remains to updateCDP() and so to mainController. isCDPStopped is
 * tested along this path, which lets stopCDP() run it dry before it frees the watcher and the
 * queue. mSetLock guards the watch list and the folder and file sets, which are filled at start
 * and read while events are filtered.
 */
#include "enumeration/CDPController.h"

#include "enumeration/DedupFileEnumeration.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/RestoreWrites.h"
#include "foundation/UserDS.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// What a path holds at the moment it is looked at. The defaults stand for a missing item, so its
// size and time read as 0.
struct Item {
    bool exists = false;
    bool folder = false;
    bool link = false;
    qint64 size = 0;
    qint64 mtime = 0;
};

Item itemAt(const QString &path)
{
    Item i;
    // Not through a link on the way: a folder of a watched set swapped for
    // a link tells nothing of what lies behind it.
    struct statx st{};
    // An empty path and a failed lookup both read as "does not exist"; callers cannot tell them
    // apart.
    if (path.isEmpty() || !BeneathWalk::statPath(path, &st, STATX_TYPE | STATX_SIZE | STATX_MTIME))
        return i;
    i.exists = true;
    i.folder = S_ISDIR(st.stx_mode);
    i.link = S_ISLNK(st.stx_mode);
    i.size = qint64(st.stx_size);
    i.mtime = qint64(st.stx_mtime.tv_sec);
    return i;
}

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text.
QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }
QString parentOf(const QString &path)
{
    // "/a/b" gives "/a". Both "/a" (slash at 0) and a text without a slash (-1) give "/".
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

bool CDPController::isInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // The root needs its own case: the test below would look for paths that start with "//".
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    // The added slash keeps neighbours apart: "/home/ann/docs2" is not inside "/home/ann/docs".
    // The folder itself counts as inside.
    return path == folder || path.startsWith(folder + u'/');
}

QString CDPController::fillTemplate(const QString &templ, const QStringList &args) { return HVFillFormat(templ, args); }

CDPController::CDPController(const QString &user, const QString &profile, const QString &type, bool fromVorn)
    : profileName(profile)
    , userName(user)
    , bckUpType(type)
    , isCDPFromVornAccount(fromVorn)
{
    mSystemFiles.userName = user;
    mSystemFiles.profileName = profile;
    mSystemFiles.mShouldExcludeHiddenFile = false;
    traceDaemon(QStringLiteral("CDP controller initializing %1").arg(profile));
}

CDPController::~CDPController()
{
    // Joins the watch thread. Destroying a std::thread that is still joinable ends the process,
    // and both the thread and the queued operations use this object.
    stopCDP();
    traceDaemon(QStringLiteral("CDP controller releasing %1").arg(profileName));
}

void CDPController::traceDaemon(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }
void CDPController::traceDedup(const QString &line) { HVBackupProgressLogger::progressLogger()->logDedupTrace(line, true); }

QStringList CDPController::readBackupSet() const
{
    // An override is returned as it stands, without the path cleaning done below.
    if (mHasOverride)
        return mBackupSetOverride;
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty())
        return {};
    const QString key = bckUpType == QLatin1String("Online") ? QStringLiteral("BackupsetPath")
                                                             : QStringLiteral("LocalBackupsetPath");
    const QString path = fillTemplate(HVLocalizedString(key), {home, userName});
    QStringList set;
    // Paths are compared as text later on, so "/home/ann/docs/" must become "/home/ann/docs" here.
    for (const QString &entry : BackupSetEntries::readFile(path).paths)
        set << QDir::cleanPath(entry);
    return set;
}

void CDPController::createFileAndFolderlist(QStringList &list)
{
    traceDaemon(QStringLiteral("In CDP controller set watch list for backup set:%1| isVorn: %2")
                    .arg(list.join(QStringLiteral(", ")))
                    .arg(int(isCDPFromVornAccount)));
    std::lock_guard<std::mutex> g(mSetLock);
    // The two sets may keep old contents here, because their readers test mRootVolIsInBackupSet
    // before they look at them.
    if (!list.contains(QStringLiteral("/"))) {
        mRootVolIsInBackupSet = false;
        return;
    }
    mFoldersInBackupSet.clear();
    mFilesInBackupSet.clear();
    // The root is taken out for the loop: as a member of mFoldersInBackupSet it would make
    // isInside() true for every absolute path.
    list.removeAll(QStringLiteral("/"));
    mRootVolIsInBackupSet = true;
    for (const QString &entry : std::as_const(list)) {
        // Looked at as root from the anchored top: a folder of the set
        // swapped for a link is no folder here, and root never looks
        // through it.
        struct statx stx {};
        // An entry that cannot be looked up goes to the files, where it matches only its own exact
        // path and nothing below it.
        if (BeneathWalk::statPath(entry, &stx, STATX_TYPE) && S_ISDIR(stx.stx_mode))
            mFoldersInBackupSet.insert(entry);
        else
            mFilesInBackupSet.insert(entry);
    }
    // Put back because the caller uses this same list as its watch list. The root now stands in it
    // once, at the end.
    list << QStringLiteral("/");
}

QStringList CDPController::backupSetArchiveCleanup() const
{
    // startCDP() takes the empty list as a reason not to watch, so nothing starts without a
    // mainController.
    if (!mainController || isCDPStopped)
        return {};
    std::lock_guard<std::mutex> g(mSetLock);
    return mWatchList;
}

bool CDPController::shouldExcludeHiddenFile() const
{
    if (!mainController || !isCDPFromVornAccount || isCDPStopped)
        return false;
    return mainController->shouldExcludeHiddenFiles();
}

void CDPController::startCDP()
{
    // Without an account user there are no settings to watch for.
    if (userName.isEmpty())
        return;
    // Must be cleared before backupSetArchiveCleanup() is asked below: after an earlier stop that
    // would return an empty list and the watch would not start.
    isCDPStopped = false;
    QStringList set = readBackupSet();
    createFileAndFolderlist(set);
    {
        std::lock_guard<std::mutex> g(mSetLock);
        mWatchList = set;
    }
    const QStringList watchList = backupSetArchiveCleanup();
    if (watchList.isEmpty())
        return;
    // The queue and the watcher have to exist before the thread starts, since the thread uses
    // mWatcher and eventOccured() drops events while there is no queue.
    filesystemEventQueue = std::make_unique<OneWideQueue>(QStringLiteral("eventQueue"));
    mWatcher = std::make_unique<FSWatcher>();
    if (mSelfFilter)
        mWatcher->setSelfFilter(mSelfFilter);
    mWatchThread = std::thread([this, watchList] { startFolderWatch(watchList); });
}

void CDPController::startFolderWatch(const QStringList &watchList)
{
    // Sleeps in steps of at most 100 ms so that a stop is noticed soon. A delay of 250 ms becomes
    // 100, 100 and 50.
    for (qint64 waited = 0; waited < mStartDelayMs && !isCDPStopped; waited += 100)
        Timing::sleepMs(std::min<qint64>(100, mStartDelayMs - waited));
    if (isCDPStopped)
        return;
    mWatcher->setShouldExcludeHiddenFiles(shouldExcludeHiddenFile());
    mWatcher->addPaths(watchList);
    mWatcher->SetExcludeFiles({QStringLiteral(".DS_Store")});
    mWatcher->setDelegate(this);
    mWatcher->setForceInotify(mForceInotify);
    // mWatching is true only between this callback and the return of startMonitoring();
    // waitUntilWatching() polls it.
    mWatcher->setStartedCallback([this](const QList<FileSystemEvents::Source> &) { mWatching = true; });
    if (!mWatcher->startMonitoring() && !isCDPStopped)
        traceDaemon(QStringLiteral("CDP controller could not watch the backup set of %1: %2")
                        .arg(profileName, mWatcher->lastError()));
    mWatching = false;
}

bool CDPController::waitUntilWatching(int timeoutMs)
{
    // Looks every 10 ms. A timeout of 0 returns the present state at once.
    for (int waited = 0; waited < timeoutMs && !mWatching; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mWatching;
}

void CDPController::stopCDP()
{
    // Nothing was started, or it is already stopped. This makes a second call harmless, such as
    // the destructor's after an explicit stop.
    if (!mWatcher && !mWatchThread.joinable())
        return;
    traceDaemon(QStringLiteral("Stop CDP controller"));
    // The watcher's own count, on a line of its own for whoever measures it.
    traceDaemon(QStringLiteral("CDP controller events seen: %1").arg(mEventsSeen.load()));
    // The order matters. The flag ends a pending start delay and turns queued operations into
    // no-ops. The watcher is then stopped and its thread joined, so that no new event comes in.
    // Only then is the queue waited for and freed; freeing it earlier would pull it from under
    // eventOccured().
    isCDPStopped = true;
    if (mWatcher) {
        mWatcher->addPaths({});
        mWatcher->stopMonitoring();
    }
    if (mWatchThread.joinable())
        mWatchThread.join();
    if (filesystemEventQueue)
        filesystemEventQueue->waitUntilAllOperationsAreFinished();
    filesystemEventQueue.reset();
    mWatcher.reset();
}

void CDPController::eventOccured(const FSData &data)
{
    if (isCDPStopped || !filesystemEventQueue)
        return;
    // Counted before filtering, so events that are dropped later are included.
    ++mEventsSeen;
    // The event is captured by value, because the operation may run after the reference passed in
    // has ended.
    filesystemEventQueue->addOperation([this, data](bool run) {
        if (!run)
            return;
        if (auto event = filterEvents(data))
            updateCDP(*event);
    });
}

void CDPController::updateCDP(const CDPChangeEvent &event)
{
    if (!isCDPStopped && mainController)
        mainController->updateCDP(event);
}

QString CDPController::ConvertToString(qint64 secondsSinceEpoch) { return DedupFileEnumeration::lmdText(secondsSinceEpoch); }

bool CDPController::isRestoresOwnChange(const CDPChangeEvent &event)
{
    if (event.Type == QLatin1String("Delete") || event.data.filePath.isEmpty())
        return false;
    // A rename is the restore's own only when the item at the new path is unchanged since the
    // restore and nothing is left at the old one.
    if (event.Type == QLatin1String("Rename") || event.Type == QLatin1String("FolderMove"))
        return RestoreWrites::isUnchangedSinceRestore(event.data.newPath) && !itemAt(event.data.filePath).exists;
    return RestoreWrites::isUnchangedSinceRestore(event.data.filePath);
}

ChangeDetails CDPController::getFileDetails(const QString &path)
{
    ChangeDetails d;
    d.filePath = path;
    const Item i = itemAt(path);
    // The item may be gone by the time its event is handled; the record then carries the path and
    // no time.
    if (!i.exists)
        return d;
    d.LMD = ConvertToString(i.mtime);
    d.fileSize = i.size;
    d.isFolder = i.folder;
    return d;
}

bool CDPController::isCaseSenstiveFileExist(const QString &path)
{
    // On a disk that folds case (a casefolded folder, a FAT or exFAT
    // volume) the item found at a path may carry other letters: only the
    // folder's own listing tells the name as stored.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || !itemAt(path).exists)
        return false;
    // Compared byte by byte as UTF-8: with "Report.txt" stored, "report.txt" is not found even
    // where the disk opens it.
    const QByteArray name = path.mid(slash + 1).toUtf8();
    const SafeFs::Fd folder = BeneathWalk::openPath(slash == 0 ? QStringLiteral("/") : path.left(slash), O_RDONLY | O_DIRECTORY);
    QByteArrayList names;
    if (!folder || !BeneathWalk::entryNames(folder.get(), &names))
        return false;
    return names.contains(name);
}

bool CDPController::isInTemporaryArea(const QString &path)
{
    QStringList areas{Paths::rooted(QStringLiteral("/tmp")), Paths::rooted(QStringLiteral("/var/tmp"))};
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    if (!tmpdir.isEmpty())
        areas << QDir::cleanPath(tmpdir);
    // Only what lies below an area counts: "/tmp/x" does, "/tmp" itself and "/tmpfiles/x" do not.
    for (const QString &area : std::as_const(areas))
        if (path.startsWith(area + u'/'))
            return true;
    return false;
}

// True means the event is dropped: the root is watched and the path lies on a volume that the set
// does not name itself. If "/media/disk" is a volume and the set holds "/" and
// "/media/disk/photos", a change to "/media/disk/photos/a.jpg" is kept and one to
// "/media/disk/b.jpg" is dropped.
bool CDPController::checkForVolume(const QString &path) const
{
    std::lock_guard<std::mutex> g(mSetLock);
    if (!mRootVolIsInBackupSet || path.isEmpty() || !SolvaneOperationFileExcludeController::isOnVolume(path))
        return false;
    for (const QString &folder : mFoldersInBackupSet)
        if (isInside(path, folder))
            return false;
    return !mFilesInBackupSet.contains(path);
}

bool CDPController::shouldExcludeFile(const QString &path) const
{
    if (mSystemFiles.shouldExcludeFile(path))
        return true;
    std::lock_guard<std::mutex> g(mSetLock);
    if (!mRootVolIsInBackupSet || path.isEmpty() || !SolvaneOperationFileExcludeController::isOnVolume(path))
        return false;
    for (const QString &folder : mFoldersInBackupSet)
        if (isInside(folder, path))
            return false;
    return !mFilesInBackupSet.contains(path);
}

bool CDPController::shouldExcludeFromEnumeration(const QString &path) const
{
    if (!mainController)
        return false;
    const UserAccountType kind = UserDS::userDsObject()->typeOfUser(userName, profileName);
    // Only a running deduplicating account asks its enumeration for the folder rules; otherwise
    // shouldExcludeFile() decides. When no such enumeration is found, nothing is excluded.
    if ((kind != UserAccountType::DedupBySettings && kind != UserAccountType::Dedup) || isCDPStopped)
        return shouldExcludeFile(path);
    auto status = UserDS::userDsObject()->getEnumerationControllerForProfile(profileName, userName, bckUpType);
    if (auto *enumerator = dynamic_cast<DedupFileEnumeration *>(status.get()))
        return enumerator->shouldExcludeFromEnumerationForFolder(path);
    return false;
}

bool CDPController::shouldReenumerateForExcludedFolder(const ChangeDetails &record) const
{
    // Goes on only for a folder that leaves an excluded place for one that is not. What it holds
    // was skipped at the old path, so a plain rename record would not cover it.
    if (shouldExcludeFromEnumeration(record.newPath) || !shouldExcludeFromEnumeration(record.filePath))
        return false;
    bool answer = false;
    for (const QString &entry : backupSetArchiveCleanup())
        if (isInside(record.newPath, entry))
            answer = true;
    traceDedup(QStringLiteral("Start enumeration to update renamed folder %1 isRenamedFolderNotExcluded %2")
                   .arg(record.newPath)
                   .arg(int(answer)));
    return answer;
}

std::optional<CDPChangeEvent> CDPController::filterEvents(const FSData &data)
{
    using Kind = FileSystemEvents::ChangeKind;
    if (isCDPStopped)
        return std::nullopt;
    QString p1 = data.path1, p2 = data.path2;
    // A doubled leading slash is cut to one, "//home/a" to "/home/a", since the tests below
    // compare paths as text.
    if (p1.startsWith(QLatin1String("//")))
        p1.remove(0, 1);
    if (p2.startsWith(QLatin1String("//")))
        p2.remove(0, 1);
    if (checkForVolume(p1))
        return std::nullopt;
    // This is the disk as it is now, which may have moved on since the event was raised.
    const Item at1 = itemAt(p1), at2 = itemAt(p2);
    // Asked only where it decides (a rename whose both ends exist): it
    // lists the folder.
    const bool cs = at1.exists && at2.exists && isCaseSenstiveFileExist(p1);
    auto isLinkLike = [](const QString &path) { return SolvaneOperationFileExcludeController::shouldExcludeSymbolicLink(path); };

    CDPChangeEvent event;
    // Tells "nothing to report" apart from an event with an empty Type, which renameRule() can
    // produce.
    bool any = false;
    auto set = [&](const QString &type, const ChangeDetails &d) {
        event.Type = type;
        event.data = d;
        any = true;
    };
    auto moveRecord = [&](bool folder) {
        ChangeDetails d;
        // Time and size come from the new path, as the old one is normally gone. When the new path
        // is missing too, the time is empty and the size 0.
        d.LMD = at2.exists ? ConvertToString(at2.mtime) : QString();
        d.filePath = p1;
        d.newPath = p2;
        d.fileSize = at2.size;
        d.isFolder = folder;
        return d;
    };

    auto renameRule = [&](Kind type) {
        // The plain rename: the target exists and the source is gone. It also covers a change of
        // letters on a disk that folds case: after "Foo" becomes "foo", "Foo" still resolves but
        // is not in the listing, so cs is false.
        if (at2.exists && (!at1.exists || !cs)) {
            if (isLinkLike(p2))
                return;
            ChangeDetails d = moveRecord(at2.folder);
            if (at2.folder) {
                // FolderMove is used when the folder's contents need a walk: it left an excluded
                // place, or it came in from outside to a place that is not excluded. Otherwise the
                // rename record is enough.
                const bool walk = shouldReenumerateForExcludedFolder(d) || (type == Kind::MovedIn && !shouldExcludeFromEnumeration(p2));
                set(walk ? QStringLiteral("FolderMove") : QStringLiteral("Rename"), d);
            } else if (type == Kind::Moved) {
                set(QStringLiteral("Rename"), d);
            } else if (!shouldExcludeFile(p1) || !shouldExcludeFile(p2)) {
                set(QStringLiteral("Creation"), getFileDetails(p2));
            } else {
                set(QString(), d);
            }
            return;
        }
        // Reached when the target is missing or both names really exist. A Moved event still goes
        // on as a rename; a MovedIn gives nothing.
        if (type == Kind::Moved && !p2.isEmpty() && !isLinkLike(p2))
            set(QStringLiteral("Rename"), moveRecord(at2.folder));
    };

    switch (data.type) {
    case Kind::Created:
    case Kind::FolderCreated:
        if (!p1.isEmpty() && !isLinkLike(p1))
            set(QStringLiteral("Creation"), getFileDetails(p1));
        break;
    case Kind::ContentModified:
    case Kind::AttributesChanged:
        // A folder's own mode, owner or attributes are part of what is
        // kept of it, so a folder counts as changed too.
        if (p2.isEmpty() && !p1.isEmpty() && !isLinkLike(p1))
            set(QStringLiteral("Content_Modified"), getFileDetails(p1));
        break;
    case Kind::MovedIn:
        // A move out of a temporary area counts as new content, whatever the source looks like
        // now. A folder goes on as FolderMove, a file as Creation.
        if (!p2.isEmpty() && isInTemporaryArea(p1)) {
            if (isLinkLike(p2))
                break;
            if (at2.folder)
                set(QStringLiteral("FolderMove"), moveRecord(true));
            else
                set(QStringLiteral("Creation"), getFileDetails(p2));
            break;
        }
        renameRule(Kind::MovedIn);
        break;
    case Kind::Moved:
        renameRule(Kind::Moved);
        break;
    case Kind::Deleted:
    case Kind::MovedOut: {
        if (p1.isEmpty())
            break;
        ChangeDetails d;
        d.filePath = p1;
        d.newPath = p2;
        d.fileSize = 0;
        // The kind can only be read at the new path, since the old one is gone; with no new path
        // it stays false.
        d.isFolder = at2.folder;
        if (data.type == Kind::MovedOut) {
            // Something stands at the old path again, so reporting a deletion would be wrong.
            if (at1.exists) {
                traceDedup(QStringLiteral("Ignore rename delete case if file exist at given path: %1\n").arg(p1));
                break;
            }
            // True for a move to another folder, "/a/x" to "/b/x" or "/b/y". A new name in the
            // same folder, "/a/x" to "/a/y", falls through to the plain Delete below.
            if (!p2.isEmpty() && (lastComponent(p1) == lastComponent(p2) || parentOf(p1) != parentOf(p2))) {
                // The whole record the decision is made on, as it goes on.
                traceDedup(QStringLiteral("Parent Rename case to consider for re-enuemration: {LMD = \"\"; filePath = \"%1\"; "
                                          "fileSize = 0; newPath = \"%2\"}\n")
                               .arg(p1, p2));
                set(shouldReenumerateForExcludedFolder(d) ? QStringLiteral("FolderMove") : QStringLiteral("Delete"), d);
                break;
            }
        }
        set(QStringLiteral("Delete"), d);
        break;
    }
    default:
        break;
    }
    if (!any)
        return std::nullopt;
    event.backUpType = bckUpType;
    return event;
}

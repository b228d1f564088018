#include "enumeration/FSWatcher.h"

#include "platform/BeneathWalk.h"
#include "platform/OwnProcesses.h"

#include <QDateTime>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool isFolder(const QByteArray &path)
{
    struct stat st{};
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A second of slack before the last read: the kernel's times and ours are
// not taken at the same instant.
constexpr qint64 kOverflowSlackSecs = 2;

} // namespace

FSWatcher::FSWatcher() : mIsOwn(&OwnProcesses::isOwn) {}

FSWatcher::~FSWatcher() { stopMonitoring(); }

void FSWatcher::addPaths(const QStringList &folders)
{
    mFolders = folders;
    mFilter.SetFolderWatchList(folders);
}

bool FSWatcher::isDirectory(const QString &path)
{
    // Not through a link: a folder swapped for one is no folder of the set.
    struct statx st{};
    return !path.isEmpty() && BeneathWalk::statPath(path, &st, STATX_TYPE) && S_ISDIR(st.stx_mode);
}

void FSWatcher::SetExcludeFiles(const QStringList &fileTypes) { mFilter.SetExcludeFiles(fileTypes); }

bool FSWatcher::startMonitoring()
{
    // A stop that came before the loop's thread got here stands: the
    // owner is already waiting to join it.
    if (mStopRequested)
        return true;
    mState = 0;
    // Folders are watched with everything below them; a single file through
    // its folder, without the folder's subfolders.
    QStringList existing, shallow;
    for (const QString &f : std::as_const(mFolders)) {
        if (isFolder(f.toUtf8())) {
            existing << f;
        } else {
            const QString parent = f.left(std::max<qsizetype>(1, f.lastIndexOf(u'/')));
            if (isFolder(parent.toUtf8()) && !shallow.contains(parent))
                shallow << parent;
        }
    }
    QString error;
    auto reader = FileSystemEvents::openReader(existing, mForceInotify, &error, shallow);
    if (!reader) {
        mLastError = error.isEmpty() ? QStringLiteral("no folder of the list exists") : error;
        mState = 1;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(mReaderLock);
        mReader = reader.get();
    }
    if (mStarted)
        mStarted(reader->sources());
    mLastReadSecs = QDateTime::currentSecsSinceEpoch();
    std::vector<FileSystemEvents::Event> events;
    while (mState != 1 && !mStopRequested) {
        events.clear();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        if (!reader->read(events, -1))
            break;
        for (const auto &e : events) {
            if (mState == 1)
                break;
            handleEvent(e);
        }
        if (!events.empty())
            mLastReadSecs = before;
    }
    {
        std::lock_guard<std::mutex> g(mReaderLock);
        mReader = nullptr;
    }
    // The loop can also end on a failed read: the watch is over then too.
    mState = 1;
    return true;
}

void FSWatcher::stopMonitoring()
{
    mStopRequested = true;
    mState = 1;
    std::lock_guard<std::mutex> g(mReaderLock);
    if (mReader)
        mReader->wake();
}

bool FSWatcher::passes(const QByteArray &path, bool appendSlash)
{
    if (path.isEmpty())
        return false;
    return mFilter.FileChangeEvent(appendSlash && !path.endsWith('/') ? path + '/' : path) == DataFilter::kPass;
}

void FSWatcher::deliver(const QByteArray &p1, const QByteArray &p2, FileSystemEvents::ChangeKind type)
{
    if (!mDelegate)
        return;
    FSData d;
    d.path1 = QString::fromUtf8(p1);
    d.path2 = QString::fromUtf8(p2);
    d.type = type;
    mDelegate->eventOccured(d);
}

void FSWatcher::handleEvent(const FileSystemEvents::Event &e)
{
    using Kind = FileSystemEvents::ChangeKind;
    if (mState == 1)
        return;
    if (e.type == Kind::EventsDropped) {
        walkAfterOverflow();
        return;
    }
    if (e.pid > 0 && mIsOwn && mIsOwn(e.pid))
        return;
    switch (e.type) {
    case Kind::Created:
    case Kind::Deleted:
    case Kind::ContentModified:
    case Kind::FolderCreated:
    case Kind::AttributesChanged:
        if (passes(e.path1, false))
            deliver(e.path1, {}, e.type);
        return;
    case Kind::Moved: {
        if (e.path2.isEmpty()) {
            if (passes(e.path1, false))
                deliver(e.path1, {}, Kind::MovedOut);
            return;
        }
        const bool newIsFolder = isFolder(e.path2);
        const bool newPasses = passes(e.path2, newIsFolder);
        const bool oldPasses = passes(e.path1, newIsFolder);
        if (newPasses && oldPasses)
            deliver(e.path1, e.path2, Kind::Moved);
        else if (newPasses)
            deliver(e.path1, e.path2, Kind::MovedIn);
        else if (oldPasses)
            deliver(e.path1, e.path2, Kind::MovedOut);
        return;
    }
    case Kind::MovedIn:
        if (passes(e.path2, isFolder(e.path2)))
            deliver(e.path1, e.path2, Kind::MovedIn);
        return;
    case Kind::MovedOut:
        if (passes(e.path1, e.isFolder))
            deliver(e.path1, {}, Kind::MovedOut);
        return;
    default:
        return;
    }
}

void FSWatcher::walkAfterOverflow()
{
    ++mOverflowWalks;
    const qint64 since = mLastReadSecs - kOverflowSlackSecs;
    // By descriptors: each folder is opened relative to the one above it
    // and a link is never entered, so a folder swapped for a link does not
    // lead root's walk elsewhere.
    std::function<void(int, const QByteArray &)> walk = [&](int dirFd, const QByteArray &folder) {
        QByteArrayList names;
        if (!BeneathWalk::entryNames(dirFd, &names))
            return;
        for (const QByteArray &name : std::as_const(names)) {
            if (mState == 1)
                break;
            const QByteArray child = folder + (folder.endsWith('/') ? "" : "/") + name;
            struct statx st{};
            if (!BeneathWalk::statAt(dirFd, name.constData(), &st, STATX_TYPE | STATX_MTIME | STATX_CTIME))
                continue;
            const bool dirChild = S_ISDIR(st.stx_mode);
            // Files only: a folder's own times move with every change inside.
            if (!dirChild && qint64(std::max(st.stx_mtime.tv_sec, st.stx_ctime.tv_sec)) >= since && passes(child, false))
                deliver(child, {}, FileSystemEvents::ChangeKind::Created);
            if (dirChild) {
                const SafeFs::Fd sub = BeneathWalk::openBeneath(dirFd, name, O_RDONLY | O_DIRECTORY);
                if (sub)
                    walk(sub.get(), child);
            }
        }
    };
    for (const QString &f : std::as_const(mFolders)) {
        const SafeFs::Fd top = BeneathWalk::openPath(f, O_RDONLY | O_DIRECTORY);
        if (top)
            walk(top.get(), f.toUtf8());
    }
}

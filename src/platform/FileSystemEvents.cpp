#include "platform/FileSystemEvents.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace FileSystemEvents {

namespace {

constexpr std::uint64_t kFanotifyMask = FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_ATTRIB | FAN_RENAME | FAN_ONDIR;
constexpr std::uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr size_t kReadSize = 128 * 1024;

// A reader's buffer for its event reads, made at its first read. Not a
// thread_local: every thread the daemon starts would get (and clear) one,
// and the daemon starts a thread for each read below a home.
class ReadBuffer {
public:
    char *data()
    {
        if (!mBytes)
            mBytes = std::make_unique<char[]>(kReadSize);
        return mBytes.get();
    }

private:
    // new[] aligns to max_align_t, enough for both kinds of event record.
    std::unique_ptr<char[]> mBytes;
};

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    if (name.isEmpty() || name == ".")
        return folder;
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

bool isFolderPath(const QByteArray &path)
{
    struct stat st{};
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- fanotify ---------------------------------------------------------------

struct FsidKey {
    int a = 0, b = 0;
    bool operator==(const FsidKey &o) const { return a == o.a && b == o.b; }
};
size_t qHash(const FsidKey &k, size_t salt = 0) { return ::qHash(qint64(k.a) << 32 ^ unsigned(k.b), salt); }

class Fanotify {
public:
    ~Fanotify()
    {
        for (int fd : std::as_const(mMountFds))
            ::close(fd);
        if (mFd >= 0)
            ::close(mFd);
    }
    bool init()
    {
        mFd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME_TARGET | FAN_NONBLOCK | FAN_CLOEXEC,
                              O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        return mFd >= 0;
    }
    int fd() const { return mFd; }
    // Marks the file system of the folder; false when it cannot be.
    bool add(const QByteArray &folder)
    {
        struct statfs sf{};
        if (::statfs(folder.constData(), &sf) != 0)
            return false;
        FsidKey key;
        std::memcpy(&key.a, &sf.f_fsid, sizeof(int));
        std::memcpy(&key.b, reinterpret_cast<const char *>(&sf.f_fsid) + sizeof(int), sizeof(int));
        if (key.a == 0 && key.b == 0)
            return false;  // no fsid: handles could not be told apart
        if (mMountFds.contains(key))
            return true;
        if (::fanotify_mark(mFd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyMask, AT_FDCWD, folder.constData()) != 0)
            return false;
        const int mountFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mountFd < 0)
            return false;
        mMountFds.insert(key, mountFd);
        return true;
    }
    void readAll(std::vector<Event> &out)
    {
        char *buffer = mBuffer.data();
        for (;;) {
            const ssize_t n = ::read(mFd, buffer, kReadSize);
            if (n <= 0)
                return;
            auto *meta = reinterpret_cast<fanotify_event_metadata *>(buffer);
            ssize_t len = n;
            for (; FAN_EVENT_OK(meta, len); meta = FAN_EVENT_NEXT(meta, len)) {
                if (meta->vers != FANOTIFY_METADATA_VERSION)
                    return;
                decode(meta, out);
                if (meta->fd >= 0)
                    ::close(meta->fd);
            }
        }
    }

private:
    void decode(const fanotify_event_metadata *meta, std::vector<Event> &out)
    {
        Event e;
        e.pid = meta->pid;
        if (meta->mask & FAN_Q_OVERFLOW) {
            e.type = ChangeKind::EventsDropped;
            out.push_back(e);
            return;
        }
        e.type = kindForFanotifyMask(meta->mask);
        if (e.type == ChangeKind::None)
            return;
        e.isFolder = (meta->mask & FAN_ONDIR) != 0;
        const char *p = reinterpret_cast<const char *>(meta) + meta->metadata_len;
        const char *end = reinterpret_cast<const char *>(meta) + meta->event_len;
        while (p + sizeof(fanotify_event_info_header) <= end) {
            const auto *hdr = reinterpret_cast<const fanotify_event_info_header *>(p);
            if (hdr->len < sizeof(fanotify_event_info_header) || p + hdr->len > end)
                break;
            const bool isOld = hdr->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME;
            const bool isNew = hdr->info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME;
            if (hdr->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || isOld || isNew) {
                const QByteArray path = pathOf(reinterpret_cast<const fanotify_event_info_fid *>(hdr), p + hdr->len);
                if (isNew)
                    e.path2 = path;
                else
                    e.path1 = path;
            }
            p += hdr->len;
        }
        if (e.path1.isEmpty() && e.path2.isEmpty())
            return;  // the folder is gone or lies on a mount we do not hold
        out.push_back(e);
    }
    QByteArray pathOf(const fanotify_event_info_fid *fid, const char *recordEnd)
    {
        FsidKey key;
        std::memcpy(&key.a, &fid->fsid, sizeof(int));
        std::memcpy(&key.b, reinterpret_cast<const char *>(&fid->fsid) + sizeof(int), sizeof(int));
        const auto it = mMountFds.constFind(key);
        if (it == mMountFds.constEnd())
            return {};
        const auto *handle = reinterpret_cast<const file_handle *>(fid->handle);
        const char *nameStart = reinterpret_cast<const char *>(handle->f_handle) + handle->handle_bytes;
        if (nameStart > recordEnd)
            return {};
        const QByteArray name(nameStart, int(::strnlen(nameStart, size_t(recordEnd - nameStart))));
        // open_by_handle_at wants a writable handle buffer.
        QByteArray copy(reinterpret_cast<const char *>(handle), int(sizeof(file_handle) + handle->handle_bytes));
        const int dirFd = ::open_by_handle_at(*it, reinterpret_cast<file_handle *>(copy.data()), O_PATH | O_CLOEXEC);
        if (dirFd < 0)
            return {};
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        ::close(dirFd);
        if (n <= 0)
            return {};
        return joinPath(QByteArray(target, int(n)), name);
    }

    int mFd = -1;
    QHash<FsidKey, int> mMountFds;
    ReadBuffer mBuffer;
};

// ---- inotify ----------------------------------------------------------------

class Inotify {
public:
    ~Inotify()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool init()
    {
        mFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return mFd >= 0;
    }
    int fd() const { return mFd; }
    bool add(const QByteArray &folder, std::vector<Event> *found = nullptr) { return addTree(folder, found); }
    bool addShallow(const QByteArray &folder)
    {
        const int wd = ::inotify_add_watch(mFd, folder.constData(), kInotifyMask | IN_ONLYDIR);
        if (wd < 0)
            return false;
        mPaths.insert(wd, folder);
        mShallow.insert(wd);
        return true;
    }
    bool hasPendingMove() const { return mPendingFrom.has_value(); }
    void readAll(std::vector<Event> &out)
    {
        char *buffer = mBuffer.data();
        for (;;) {
            const ssize_t n = ::read(mFd, buffer, kReadSize);
            if (n <= 0)
                return;
            for (const char *p = buffer; p + sizeof(inotify_event) <= buffer + n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(p);
                if (p + sizeof(inotify_event) + ev->len > buffer + n)
                    break;
                handle(ev, out);
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }
    // A move-from whose move-to did not follow is a move out.
    void flushPendingMove(std::vector<Event> &out)
    {
        if (!mPendingFrom)
            return;
        Event e;
        e.type = ChangeKind::MovedOut;
        e.path1 = mPendingFrom->path;
        e.isFolder = mPendingFrom->isFolder;
        if (e.isFolder)
            dropTree(e.path1);
        mPendingFrom.reset();
        out.push_back(e);
    }

private:
    struct PendingFrom {
        std::uint32_t cookie = 0;
        QByteArray path;
        bool isFolder = false;
    };
    bool addTree(const QByteArray &folder, std::vector<Event> *found)
    {
        const int wd = ::inotify_add_watch(mFd, folder.constData(), kInotifyMask | IN_ONLYDIR);
        if (wd < 0)
            return false;
        mPaths.insert(wd, folder);
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return true;
        while (dirent *d = ::readdir(dir)) {
            if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, ".."))
                continue;
            const QByteArray child = joinPath(folder, QByteArray(d->d_name));
            bool isDir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN)
                isDir = isFolderPath(child);
            // Items that appeared before the watch was in place are reported,
            // so that a folder filled quickly loses nothing.
            if (found) {
                Event e;
                e.type = isDir ? ChangeKind::FolderCreated : ChangeKind::Created;
                e.path1 = child;
                e.isFolder = isDir;
                found->push_back(e);
            }
            if (isDir)
                addTree(child, found);
        }
        ::closedir(dir);
        return true;
    }
    void dropTree(const QByteArray &folder)
    {
        const QByteArray prefix = folder + '/';
        for (auto it = mPaths.begin(); it != mPaths.end();) {
            if (it.value() == folder || it.value().startsWith(prefix)) {
                ::inotify_rm_watch(mFd, it.key());
                it = mPaths.erase(it);
            } else {
                ++it;
            }
        }
    }
    void renameTree(const QByteArray &from, const QByteArray &to)
    {
        const QByteArray prefix = from + '/';
        for (auto it = mPaths.begin(); it != mPaths.end(); ++it) {
            if (it.value() == from)
                it.value() = to;
            else if (it.value().startsWith(prefix))
                it.value() = to + it.value().mid(from.size());
        }
    }
    void handle(const inotify_event *ev, std::vector<Event> &out)
    {
        if (ev->mask & IN_Q_OVERFLOW) {
            flushPendingMove(out);
            Event e;
            e.type = ChangeKind::EventsDropped;
            out.push_back(e);
            return;
        }
        if (ev->mask & IN_IGNORED) {
            mPaths.remove(ev->wd);
            return;
        }
        const auto it = mPaths.constFind(ev->wd);
        if (it == mPaths.constEnd())
            return;
        const QByteArray path = joinPath(it.value(), QByteArray(ev->name, int(::strnlen(ev->name, ev->len))));
        const bool isDir = (ev->mask & IN_ISDIR) != 0;
        if (ev->mask & IN_MOVED_TO) {
            if (mPendingFrom && mPendingFrom->cookie == ev->cookie) {
                Event e;
                e.type = ChangeKind::Moved;
                e.path1 = mPendingFrom->path;
                e.path2 = path;
                e.isFolder = isDir;
                mPendingFrom.reset();
                if (isDir)
                    renameTree(e.path1, e.path2);
                out.push_back(e);
                return;
            }
            flushPendingMove(out);
            Event e;
            e.type = ChangeKind::MovedIn;
            e.path2 = path;
            e.isFolder = isDir;
            out.push_back(e);
            if (isDir && !mShallow.contains(ev->wd))
                addTree(path, nullptr);
            return;
        }
        flushPendingMove(out);
        if (ev->mask & IN_MOVED_FROM) {
            mPendingFrom = PendingFrom{ev->cookie, path, isDir};
            return;
        }
        const ChangeKind type = kindForInotifyMask(ev->mask);
        if (type == ChangeKind::None)
            return;
        Event e;
        e.type = type;
        e.path1 = path;
        e.isFolder = isDir;
        out.push_back(e);
        if (type == ChangeKind::FolderCreated && !mShallow.contains(ev->wd))
            addTree(path, &out);
    }

    int mFd = -1;
    QHash<int, QByteArray> mPaths;
    QSet<int> mShallow;
    std::optional<PendingFrom> mPendingFrom;
    ReadBuffer mBuffer;
};

class CombinedReader : public Reader {
public:
    ~CombinedReader() override
    {
        if (mWakeFd >= 0)
            ::close(mWakeFd);
    }
    bool open(const QStringList &folders, const QStringList &shallow, bool forceInotify, QString *error)
    {
        mWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (mWakeFd < 0) {
            *error = QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!forceInotify) {
            mFan = std::make_unique<Fanotify>();
            if (!mFan->init())
                mFan.reset();
        }
        int watched = 0;
        const QStringList all = folders + shallow;
        for (int i = 0; i < all.size(); ++i) {
            const bool isShallow = i >= folders.size();
            const QByteArray path = all[i].toUtf8();
            if (mFan && mFan->add(path)) {
                mSources << Source::Fanotify;
                ++watched;
                continue;
            }
            if (!mIno) {
                mIno = std::make_unique<Inotify>();
                if (!mIno->init()) {
                    mIno.reset();
                    mSources << Source::Inotify;
                    continue;
                }
            }
            mSources << Source::Inotify;
            if (isShallow ? mIno->addShallow(path) : mIno->add(path))
                ++watched;
        }
        if (watched == 0) {
            *error = QStringLiteral("no watched folder could be watched");
            return false;
        }
        return true;
    }
    bool read(std::vector<Event> &out, int timeoutMs) override
    {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {mWakeFd, POLLIN, 0};
        const int fanIndex = mFan ? n : -1;
        if (mFan)
            fds[n++] = {mFan->fd(), POLLIN, 0};
        const int inoIndex = mIno ? n : -1;
        if (mIno)
            fds[n++] = {mIno->fd(), POLLIN, 0};
        const int r = ::poll(fds, nfds_t(n), timeoutMs);
        if (r < 0)
            return errno == EINTR;
        if (fds[0].revents & POLLIN) {
            eventfd_t v;
            ::eventfd_read(mWakeFd, &v);
        }
        if (fanIndex >= 0 && (fds[fanIndex].revents & POLLIN))
            mFan->readAll(out);
        if (inoIndex >= 0 && (fds[inoIndex].revents & POLLIN)) {
            mIno->readAll(out);
            // The second half of a move follows at once when there is one.
            if (mIno->hasPendingMove()) {
                pollfd again{mIno->fd(), POLLIN, 0};
                if (::poll(&again, 1, 20) > 0)
                    mIno->readAll(out);
            }
            mIno->flushPendingMove(out);
        }
        return true;
    }
    void wake() override { ::eventfd_write(mWakeFd, 1); }
    QList<Source> sources() const override { return mSources; }

private:
    int mWakeFd = -1;
    std::unique_ptr<Fanotify> mFan;
    std::unique_ptr<Inotify> mIno;
    QList<Source> mSources;
};

} // namespace

ChangeKind kindForFanotifyMask(std::uint64_t mask)
{
    const bool dir = mask & FAN_ONDIR;
    if (mask & FAN_RENAME)
        return ChangeKind::Moved;
    if (mask & FAN_CREATE)
        return dir ? ChangeKind::FolderCreated : ChangeKind::Created;
    if (mask & FAN_DELETE)
        return ChangeKind::Deleted;
    if (mask & FAN_MODIFY)
        return ChangeKind::ContentModified;
    if (mask & FAN_ATTRIB)
        return ChangeKind::AttributesChanged;
    return ChangeKind::None;
}

ChangeKind kindForInotifyMask(std::uint32_t mask)
{
    const bool dir = mask & IN_ISDIR;
    if (mask & IN_CREATE)
        return dir ? ChangeKind::FolderCreated : ChangeKind::Created;
    if (mask & IN_DELETE)
        return ChangeKind::Deleted;
    if (mask & IN_MODIFY)
        return ChangeKind::ContentModified;
    if (mask & IN_ATTRIB)
        return ChangeKind::AttributesChanged;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        return ChangeKind::Moved;
    return ChangeKind::None;
}

std::unique_ptr<Reader> openReader(const QStringList &folders, bool forceInotify, QString *error,
                                   const QStringList &shallowFolders)
{
    auto reader = std::make_unique<CombinedReader>();
    QString why;
    if (!reader->open(folders, shallowFolders, forceInotify, &why)) {
        if (error)
            *error = why;
        return nullptr;
    }
    return reader;
}

} // namespace FileSystemEvents

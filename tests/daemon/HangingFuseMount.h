#pragma once
// A file system that never answers: a FUSE mount served by a thread of the
// test itself over /dev/fuse (no library), as a user's own FUSE mount or a
// hung network share behaves. It answers what is needed to reach the trap
// and then holds the request for good:
//   Hang::Read   the mount's root is a regular file of the owner's (mode
//                0600); opening it works, every read() waits forever.
//   Hang::Lookup the mount's root is a folder of the owner's; every name
//                looked up in it (stat, open) waits forever.
// Nothing held is answered until the case says so (answerLate: a slow
// share that answers in the end, with an error; answerWith: one that answers
// with the file's content) or the mount goes: then the
// connection is aborted, so every reader that waits is released (with an
// error) and a process that waits can be stopped.
//
// The mount is made in a mount namespace of the test's own (see
// enterPrivateMounts), so that nothing is left mounted on the machine when
// the test dies.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Moves the calling thread (and the processes and threads it starts from
// then on) into a mount namespace of its own whose mounts do not reach the
// machine's. False with *why where it is not allowed.
inline bool enterPrivateMounts(QString *why)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

class HangingFuseMount {
public:
    enum class Hang { Read, Lookup };

    HangingFuseMount() = default;
    HangingFuseMount(const HangingFuseMount &) = delete;
    HangingFuseMount &operator=(const HangingFuseMount &) = delete;
    ~HangingFuseMount() { release(); }

    // Mounts over path (an existing file for Hang::Read, an existing folder
    // for Hang::Lookup), its root owned by owner.
    bool mount(const QString &path, Hang hang, uid_t owner, gid_t group, QString *why)
    {
        mHang = hang;
        mOwner = owner;
        mGroup = group;
        mFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (mFd < 0) {
            *why = QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const QByteArray options = QStringLiteral("fd=%1,rootmode=%2,user_id=%3,group_id=%4,allow_other")
                                       .arg(mFd)
                                       .arg(hang == Hang::Read ? S_IFREG : S_IFDIR, 0, 8)
                                       .arg(owner)
                                       .arg(group)
                                       .toLatin1();
        mPath = QFile::encodeName(path);
        if (::mount("hanging", mPath.constData(), "fuse.hanging", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            *why = QStringLiteral("mount over %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(mFd);
            mFd = -1;
            return false;
        }
        mMounted = true;
        mServer = std::thread([this] { serve(); });
        return true;
    }

    // How many requests are held unanswered: a reader that reached the trap.
    int held() const { return mHeld.load(); }

    // Answers every held request with EIO, and every later one at once:
    // the readers go on, as after a share that answered late.
    void answerLate()
    {
        std::lock_guard<std::mutex> guard(mHeldLock);
        mAnswerNow = true;
        for (const Held &held : mHeldRequests)
            replyEmpty(held.in, EIO);
        mHeldRequests.clear();
    }

    // Answers every held read with content (from the read's offset), and
    // every later read the same: a slow share that answers in the end.
    void answerWith(const QByteArray &content)
    {
        std::lock_guard<std::mutex> guard(mHeldLock);
        mAnswerNow = true;
        mContent = content;
        mHasContent = true;
        for (const Held &held : mHeldRequests)
            replyRead(held);
        mHeldRequests.clear();
    }

    // Aborts the connection (every held reader gets an error), detaches the
    // mount and stops the server.
    void release()
    {
        mStop = true;
        if (mMounted) {
            ::umount2(mPath.constData(), MNT_DETACH);
            mMounted = false;
        }
        if (mServer.joinable())
            mServer.join();
        // The last close of the server's descriptor aborts the connection:
        // every held request ends with an error.
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }

private:
    template <typename T>
    void reply(const fuse_in_header &in, int error, const T *body)
    {
        fuse_out_header out{};
        out.unique = in.unique;
        out.error = -error;
        out.len = sizeof out + (body && !error ? sizeof(T) : 0);
        std::vector<char> frame(out.len);
        std::memcpy(frame.data(), &out, sizeof out);
        if (body && !error)
            std::memcpy(frame.data() + sizeof out, body, sizeof(T));
        [[maybe_unused]] const ssize_t n = ::write(mFd, frame.data(), frame.size());
    }
    void replyEmpty(const fuse_in_header &in, int error) { reply<char>(in, error, nullptr); }

    struct Held {
        fuse_in_header in;
        uint64_t offset;
        uint32_t size;
    };

    // The slice of the content a read asks for (empty past its end).
    void replyRead(const Held &held)
    {
        const qsizetype from = qsizetype(std::min<uint64_t>(held.offset, uint64_t(mContent.size())));
        const QByteArray slice = mContent.mid(from, qsizetype(held.size));
        fuse_out_header out{};
        out.unique = held.in.unique;
        out.len = uint32_t(sizeof out + size_t(slice.size()));
        std::vector<char> frame(out.len);
        std::memcpy(frame.data(), &out, sizeof out);
        std::memcpy(frame.data() + sizeof out, slice.constData(), size_t(slice.size()));
        [[maybe_unused]] const ssize_t n = ::write(mFd, frame.data(), frame.size());
    }

    // Keeps a request unanswered; false once the case let the held ones go
    // (then a read is answered here, with the content if the case gave one).
    bool hold(const Held &held)
    {
        std::lock_guard<std::mutex> guard(mHeldLock);
        if (mAnswerNow) {
            if (held.in.opcode == FUSE_READ && mHasContent) {
                replyRead(held);
                return true;
            }
            return false;
        }
        mHeldRequests.push_back(held);
        ++mHeld;
        return true;
    }

    fuse_attr rootAttr() const
    {
        fuse_attr attr{};
        attr.ino = FUSE_ROOT_ID;
        attr.mode = mHang == Hang::Read ? (S_IFREG | 0600) : (S_IFDIR | 0700);
        attr.nlink = mHang == Hang::Read ? 1 : 2;
        attr.uid = mOwner;
        attr.gid = mGroup;
        attr.size = mHang == Hang::Read ? 512 : 0;
        attr.blksize = 4096;
        return attr;
    }

    void serve()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
        while (!mStop) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = ::read(mFd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            if (n < ssize_t(sizeof(fuse_in_header)))
                return; // unmounted or aborted
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            const char *arg = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, arg, std::min<size_t>(sizeof init, size_t(n) - sizeof in));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_write = 64 * 1024;
                out.time_gran = 1;
                reply(in, 0, &out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = rootAttr();
                reply(in, in.nodeid == FUSE_ROOT_ID ? 0 : ENOENT, &out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = 1;
                out.open_flags = FOPEN_DIRECT_IO;
                reply(in, 0, &out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, arg, std::min<size_t>(sizeof read, size_t(n) - sizeof in));
                if (mHang == Hang::Read && hold(Held{in, read.offset, read.size}))
                    break;
                replyEmpty(in, EIO);
                break;
            }
            case FUSE_LOOKUP:
                if (mHang == Hang::Lookup && hold(Held{in, 0, 0}))
                    break;
                replyEmpty(in, ENOENT);
                break;
            case FUSE_READDIR:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_ACCESS:
                replyEmpty(in, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break; // answered by nobody
            default:
                replyEmpty(in, ENOSYS);
                break;
            }
        }
    }

    Hang mHang = Hang::Read;
    uid_t mOwner = 0;
    gid_t mGroup = 0;
    int mFd = -1;
    QByteArray mPath;
    bool mMounted = false;
    std::atomic<bool> mStop{false};
    std::atomic<int> mHeld{0};
    std::mutex mHeldLock;
    bool mAnswerNow = false;
    std::vector<Held> mHeldRequests;
    QByteArray mContent;
    bool mHasContent = false;
    std::thread mServer;
};

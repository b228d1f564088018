/*
 * Speaks the raw FUSE protocol from a thread inside the test process. The constructor opens the
 * device, passes its descriptor to mount and then starts serve(), which reads one request at a
 * time and answers through reply(). The destructor unmounts before it joins, since the thread
 * otherwise sits blocked in its read.
 */
#pragma once
// A mounted file system whose every look-up below its root fails with one
// error (EIO by default), as a failing disk or a broken share answers: the
// kernel's own FUSE client asks this process, which answers each look-up
// with the error. Needs root and /dev/fuse; `mounted` says whether it took.
// The root folder itself can be listed (it is empty).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <linux/fuse.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

class FailingFileSystem {
public:
    explicit FailingFileSystem(const QString &where, int error = EIO) : path(where), mError(error)
    {
        QDir().mkpath(path);
        mFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (mFd < 0)
            return;
        // The kernel reads rootmode as octal, so 40000 is S_IFDIR: the root must be a folder.
        // allow_other lets users other than the mounting one in.
        const QByteArray options = "fd=" + QByteArray::number(mFd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("solvane-failing", QFile::encodeName(path).constData(), "fuse", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            ::close(mFd);
            mFd = -1;
            return;
        }
        mounted = true;
        // The mount call returns before FUSE_INIT is answered; the kernel queues that request
        // until the thread reads it.
        mServer = std::thread([this] { serve(); });
    }
    ~FailingFileSystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        // The server's read ends when the connection goes.
        if (mFd >= 0) {
            const int abortFd = mFd;
            mFd = -1;
            ::close(abortFd);
        }
        // Not joinable when the constructor returned early. Destroying a thread that is still
        // joinable would terminate the process.
        if (mServer.joinable())
            mServer.join();
    }
    FailingFileSystem(const FailingFileSystem &) = delete;
    FailingFileSystem &operator=(const FailingFileSystem &) = delete;

    QString path;
    bool mounted = false;

private:
    // Sends header and body in one write, because the kernel takes each write as one whole reply.
    // unique pairs it with its request, and the error goes out negated: a failed look-up with EIO
    // is a bare 16-byte header with len 16 and error -5.
    void reply(const fuse_in_header &in, int error, const void *body = nullptr, size_t size = 0) const
    {
        std::vector<char> out(sizeof(fuse_out_header) + size);
        fuse_out_header header{};
        header.len = uint32_t(out.size());
        header.error = -error;
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof header);
        if (size)
            std::memcpy(out.data() + sizeof header, body, size);
        (void)!::write(mFd, out.data(), out.size());
    }

    void serve()
    {
        const int fd = mFd;
        // The kernel wants room for its largest request.
        std::vector<char> buffer((1 << 20) + 4096);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            // Also taken when the read fails, as it does with ENODEV once the file system is
            // unmounted; this ends the thread.
            if (n < ssize_t(sizeof(fuse_in_header)))
                return;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_out init{};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 4096;
                init.max_readahead = 4096;
                reply(in, 0, &init, sizeof init);
                break;
            }
            // The node asked about needs no check: as no look-up succeeds, the kernel knows only
            // the root.
            case FUSE_GETATTR: {
                fuse_attr_out attr{};
                attr.attr.ino = FUSE_ROOT_ID;
                attr.attr.mode = S_IFDIR | 0755;
                attr.attr.nlink = 2;
                reply(in, 0, &attr, sizeof attr);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out fs{};
                fs.st.bsize = fs.st.frsize = 4096;
                fs.st.namelen = 255;
                reply(in, 0, &fs, sizeof fs);
                break;
            }
            case FUSE_LOOKUP:
                reply(in, mError);
                break;
            case FUSE_OPENDIR:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH: {
                fuse_open_out open{};
                // Only an open carries a body, with file handle 0; the other two get the header
                // alone.
                reply(in, 0, &open, in.opcode == FUSE_OPENDIR ? sizeof open : 0);
                break;
            }
            // A reply without entries marks the end of the folder, so a listing comes out empty.
            case FUSE_READDIR:
                reply(in, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
                break; // no reply
            case FUSE_DESTROY:
                reply(in, 0);
                return;
            default:
                reply(in, ENOSYS);
                break;
            }
        }
    }

    int mFd = -1;
    int mError;
    std::thread mServer;
};

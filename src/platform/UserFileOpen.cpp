#include "platform/UserFileOpen.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UserFileOpen {

namespace {

// The child's answer: the errno of its open (0: the descriptor rides along).
bool sendAnswer(int socket, int fd, int error) noexcept
{
    char data = char(error > 0 && error < 128 ? error : (error ? EIO : 0));
    iovec iov{&data, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

int receiveAnswer(int socket, int *error)
{
    char data = 0;
    iovec iov{&data, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        *error = EIO;
        return -1;
    }
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    if (data != 0 || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        *error = data != 0 ? int(data) : EIO;
        return -1;
    }
    return fd;
}

} // namespace

int open(const Processes::Identity &identity, const QString &path, int flags, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = errno;
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    if (child == 0) {
        ::close(pair[0]);
        if (!Processes::takeOnIdentityInChild(identity)) {
            sendAnswer(pair[1], -1, EPERM);
            ::_exit(2);
        }
        const int fd = ::open(name.constData(), flags | O_CLOEXEC);
        sendAnswer(pair[1], fd, fd < 0 ? errno : 0);
        ::_exit(0);
    }
    ::close(pair[1]);
    const int fd = receiveAnswer(pair[0], error);
    ::close(pair[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return fd;
}

bool readWhole(const Processes::Identity &identity, const QString &path, qint64 maxBytes, QByteArray *bytes,
               QString *reason, bool *missing)
{
    if (missing)
        *missing = false;
    int error = 0;
    const int fd = open(identity, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, &error);
    if (fd < 0) {
        if (missing)
            *missing = error == ENOENT;
        *reason = error == ENOENT  ? QStringLiteral("the file no longer exists")
                  : error == ELOOP ? QStringLiteral("the file is a link")
                                   : QStringLiteral("%1 cannot open the file: %2")
                                         .arg(identity.name, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        *reason = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        return false;
    }
    // Blocking reads from here on; the size may have grown since.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray out;
    out.resize(qsizetype(st.st_size));
    qint64 done = 0;
    for (;;) {
        if (done == out.size()) {
            if (out.size() >= maxBytes + 1)
                break;
            out.resize(qsizetype(std::min<qint64>(maxBytes + 1, out.size() + 65536)));
        }
        const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int readError = errno;
            ::close(fd);
            *reason = QStringLiteral("the file cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(readError)));
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done > maxBytes) {
        *reason = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        return false;
    }
    out.resize(qsizetype(done));
    *bytes = std::move(out);
    return true;
}

} // namespace UserFileOpen

#include "platform/NotificationBus.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace NotificationBus {

namespace {

QAtomicInt gCounter;

bool fillAddress(const QString &path, sockaddr_un &addr)
{
    const QByteArray p = QFile::encodeName(path);
    if (p.size() >= qsizetype(sizeof(addr.sun_path)))
        return false;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    return true;
}

// The bus folder (01733) and the caller's own folder in it (0700).
QString ownFolder(const QString &folder)
{
    const QByteArray top = QFile::encodeName(folder);
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(top.constData(), 01733) == 0)
            ::chmod(top.constData(), 01733);
    }
    const QString mine = folder + QLatin1Char('/') + QString::number(::geteuid());
    const QByteArray m = QFile::encodeName(mine);
    if (::mkdir(m.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    // Never use a folder someone else made or can write.
    if (::lstat(m.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077))
        return QString();
    return mine;
}

} // namespace

int post(const QString &folder, const QString &name, const QVariantMap &info)
{
    QByteArray message = name.toUtf8();
    if (message.isEmpty() || message.size() > kMaxNameBytes || message.contains('\0'))
        return 0;
    if (!info.isEmpty()) {
        QJsonObject strings;
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            strings.insert(it.key(), it.value().toString());
        message += '\0' + QJsonDocument(strings).toJson(QJsonDocument::Compact);
        if (message.size() > kMaxDatagramBytes)
            return 0;
    }
    QStringList folders;
    if (::geteuid() == 0) {
        for (const QString &entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << folder + QLatin1Char('/') + entry;
    } else {
        folders << folder + QLatin1Char('/') + QString::number(::geteuid());
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int delivered = 0;
    for (const QString &f : folders) {
        for (const QString &entry : QDir(f).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files)) {
            const QString path = f + QLatin1Char('/') + entry;
            sockaddr_un addr;
            if (!fillAddress(path, addr))
                continue;
            if (::sendto(fd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == message.size())
                ++delivered;
            else if (errno == ECONNREFUSED)
                ::unlink(QFile::encodeName(path).constData());   // its listener is gone
        }
    }
    ::close(fd);
    return delivered;
}

Listener::Listener(const QString &folder, QObject *parent) : QObject(parent)
{
    const QString mine = ownFolder(folder);
    if (mine.isEmpty())
        return;
    mPath = QStringLiteral("%1/%2-%3.sock").arg(mine).arg(::getpid()).arg(gCounter.fetchAndAddRelaxed(1));
    sockaddr_un addr;
    if (!fillAddress(mPath, addr))
        return;
    mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mFd < 0)
        return;
    const int on = 1;
    ::unlink(addr.sun_path);
    if (::setsockopt(mFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0
        || ::bind(mFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(mFd);
        mFd = -1;
        return;
    }
    ::chmod(addr.sun_path, 0600);
    mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { readAll(); });
}

Listener::~Listener()
{
    if (mFd >= 0) {
        ::close(mFd);
        ::unlink(QFile::encodeName(mPath).constData());
    }
}

void Listener::readAll()
{
    for (;;) {
        char buffer[kMaxDatagramBytes + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buffer, sizeof(buffer)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(mFd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0)
            return;
        const ucred *cred = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
        }
        if (!cred || (msg.msg_flags & MSG_TRUNC) || n == 0 || n > kMaxDatagramBytes)
            continue;
        if (cred->uid != 0 && cred->uid != ::geteuid())
            continue;   // only root and our own user may speak to us
        const QByteArray datagram(buffer, qsizetype(n));
        const qsizetype end = datagram.indexOf('\0');
        const QByteArray name = end < 0 ? datagram : datagram.left(end);
        if (name.isEmpty() || name.size() > kMaxNameBytes)
            continue;
        Notice notice;
        notice.name = QString::fromUtf8(name);
        notice.senderUid = cred->uid;
        if (end >= 0) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(datagram.mid(end + 1), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                continue;   // a malformed notification is dropped whole
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it)
                if (it.value().isString())
                    notice.info.insert(it.key(), it.value().toString());
        }
        emit notificationReceived(notice.name, notice.senderUid);
        emit noticeReceived(notice);
    }
}

} // namespace NotificationBus

#include "platform/NotificationBus.h"

#include "platform/SafeFs.h"
#include "platform/SocketFolder.h"
#include "platform/Timing.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <pwd.h>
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
    // An empty path would bind an unnamed (abstract) socket.
    if (p.isEmpty() || p.size() >= qsizetype(sizeof(addr.sun_path)))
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

// The uid an entry of the bus folder names, when it names one.
std::optional<uid_t> uidNamed(const QString &entry)
{
    bool ok = false;
    const qulonglong n = entry.toULongLong(&ok);
    if (!ok || entry.isEmpty() || !entry.at(0).isDigit() || QString::number(n) != entry || n >= qulonglong(uid_t(-1)))
        return std::nullopt;
    return uid_t(n);
}

// Whether <folder>/<entry> is a folder (not a link) of uid's own that
// nobody else can write.
bool isOwnFolderOf(const QString &path, uid_t uid)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid
           && (st.st_mode & 0077) == 0;
}

// Removes the entry name of the folder held at dirFd when it is still the
// socket st describes (the owner may have put something else there since).
void removeGoneSocket(int dirFd, const QByteArray &name, const struct stat &st)
{
    struct stat now {};
    if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
        && now.st_ino == st.st_ino)
        ::unlinkat(dirFd, name.constData(), 0);
}

gid_t primaryGroupOf(uid_t uid)
{
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_gid;
    return gid_t(uid);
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
    // Each folder with the uid whose sockets alone it may hold.
    QList<QPair<QString, uid_t>> folders;
    if (::geteuid() == 0) {
        const QStringList entries =
            QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            const std::optional<uid_t> uid = uidNamed(entry);
            if (!uid)
                continue;
            const QString path = folder + QLatin1Char('/') + entry;
            if (isOwnFolderOf(path, *uid)) {
                folders.append({path, *uid});
                continue;
            }
            // Made by somebody else (or a link): that uid's programs would
            // hear nothing, and the maker would hear root's notices.
            prepareUserFolder(folder, *uid);
        }
    } else {
        folders.append({folder + QLatin1Char('/') + QString::number(::geteuid()), ::geteuid()});
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int delivered = 0;
    for (const auto &[f, owner] : folders) {
        // The folder's owner can rename it, or swap an entry in it, at any
        // time: the folder is held open once it is checked, each socket is
        // opened from it without following a link and checked as opened,
        // and the datagram goes to the very socket checked, through its
        // descriptor; nothing afterwards goes by the folder's path.
        const SocketFolder held(f, owner);
        if (!held.isOpen())
            continue;
        for (const QString &entry : held.entries()) {
            if (!entry.endsWith(QLatin1String(".sock")))
                continue;
            const QByteArray name = QFile::encodeName(entry);
            const int socketFd = ::openat(held.descriptor(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (socketFd < 0)
                continue;
            struct stat st {};
            sockaddr_un addr;
            const bool own = ::fstat(socketFd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner;
            if (own && fillAddress(QStringLiteral("/proc/self/fd/%1").arg(socketFd), addr)) {
                if (::sendto(fd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr *>(&addr), sizeof(addr))
                    == message.size())
                    ++delivered;
                else if (errno == ECONNREFUSED)
                    removeGoneSocket(held.descriptor(), name, st);   // its listener is gone
            }
            ::close(socketFd);
        }
    }
    ::close(fd);
    return delivered;
}

bool prepareUserFolder(const QString &folder, uid_t uid, QString *error)
{
    if (::geteuid() != 0) {
        if (error)
            *error = QStringLiteral("only root makes another user's notification folder");
        return false;
    }
    const QString top = QDir::cleanPath(folder);
    const QString name = QString::number(uid);
    const QString path = top + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(name);
    const SafeFs::Fd bus = SafeFs::openFolder(top, top, error);
    if (!bus)
        return false;
    // Anybody may make the name again between the removal and the mkdir:
    // a few rounds, and never a folder this call did not make itself.
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat st {};
        if (::fstatat(bus.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode) && st.st_uid == uid) {
                if ((st.st_mode & 0077) == 0)
                    return true;
                const SafeFs::Fd own = SafeFs::openFileAt(bus.get(), name, O_RDONLY | O_DIRECTORY, 0, error);
                return own && ::fchmod(own.get(), 0700) == 0;
            }
            const bool removed = S_ISDIR(st.st_mode) ? SafeFs::removeTree(top, path, error)
                                                     : SafeFs::removeFile(top, path, error);
            if (!removed)
                return false;
        }
        if (::mkdirat(bus.get(), native.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = QStringLiteral("Cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // Root's own new folder in a sticky folder: nobody else can swap it.
        const SafeFs::Fd made = SafeFs::openFileAt(bus.get(), name, O_RDONLY | O_DIRECTORY, 0, error);
        if (!made)
            return false;
        if (::fchown(made.get(), uid, primaryGroupOf(uid)) != 0 || ::fchmod(made.get(), 0700) != 0) {
            if (error)
                *error = QStringLiteral("Cannot hand %1 to uid %2: %3")
                             .arg(path)
                             .arg(uid)
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }
    if (error)
        *error = QStringLiteral("Cannot make %1: it keeps being made by somebody else").arg(path);
    return false;
}

int repairUserFolders(const QString &folder)
{
    if (::geteuid() != 0)
        return 0;
    int made = 0;
    const QStringList entries =
        QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const std::optional<uid_t> uid = uidNamed(entry);
        if (uid && !isOwnFolderOf(folder + QLatin1Char('/') + entry, *uid) && prepareUserFolder(folder, *uid))
            ++made;
    }
    return made;
}

Listener::Listener(const QString &folder, QObject *parent) : QObject(parent), mFolder(folder), mUid(::geteuid())
{
    if (listen())
        return;
    // The folder may be made (or made ours by root) later.
    auto *retry = new Timing::Timer(this);
    retry->setInterval(kRetryMs);
    connect(retry, &Timing::Timer::timeout, this, [this, retry] {
        if (::geteuid() == mUid && listen())
            retry->stop();
    });
    retry->start();
}

bool Listener::listen()
{
    const QString mine = ownFolder(mFolder);
    if (mine.isEmpty())
        return false;
    const QString name = QStringLiteral("%1-%2.sock").arg(::getpid()).arg(gCounter.fetchAndAddRelaxed(1));
    const QString path = mine + QLatin1Char('/') + name;
    // A deep folder's socket is bound through the folder held open.
    const SocketFolder held(mine);
    sockaddr_un addr;
    if (!fillAddress(held.pathFor(name), addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::unlink(addr.sun_path);
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return false;
    }
    ::chmod(addr.sun_path, 0600);
    mPath = path;
    mFd = fd;
    mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { readAll(); });
    return true;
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
        if (cred->uid != 0 && cred->uid != mUid)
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

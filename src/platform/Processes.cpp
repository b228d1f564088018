#include "platform/Processes.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Processes {

namespace {

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool readStatusUids(qint64 pid, uid_t *uid, uid_t *euid)
{
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> parts = line.mid(4).simplified().split(' ');
            if (parts.size() < 2)
                return false;
            *uid = uid_t(parts[0].toULong());
            *euid = uid_t(parts[1].toULong());
            return true;
        }
    }
    return false;
}

} // namespace

QList<qint64> allPids()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (ok && pid > 0)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

QString environmentValue(qint64 pid, const QByteArray &name)
{
    const QByteArray lead = name + '=';
    for (const QByteArray &entry : readProcFile(pid, "environ").split('\0'))
        if (entry.startsWith(lead))
            return QString::fromLocal8Bit(entry.mid(lead.size()));
    return QString();
}

std::optional<Info> info(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    Info i;
    i.pid = pid;
    if (!readStatusUids(pid, &i.uid, &i.euid))
        return std::nullopt;
    i.comm = QString::fromLocal8Bit(readProcFile(pid, "comm")).trimmed();
    i.exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A replaced executable reads as "<path> (deleted)".
    if (i.exe.endsWith(QLatin1String(" (deleted)")))
        i.exe.chop(10);
    const QByteArray cmdline = readProcFile(pid, "cmdline");
    for (const QByteArray &a : cmdline.split('\0'))
        if (!a.isEmpty())
            i.arguments << QString::fromLocal8Bit(a);
    return i;
}

QList<Info> all()
{
    QList<Info> list;
    for (qint64 pid : allPids())
        if (auto i = info(pid))
            list << *i;
    return list;
}

QString userNameForUid(uid_t uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    struct passwd pw;
    struct passwd *result = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

namespace {

using Ids = std::pair<uid_t, gid_t>;

std::optional<Ids> lookUpPasswdIds(const QByteArray &name)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    struct passwd pw;
    struct passwd *result = nullptr;
    if (getpwnam_r(name.constData(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return std::nullopt;
    return std::make_pair(result->pw_uid, result->pw_gid);
}

// What tells that the local user database changed: its file's identity,
// size and times (an edit in place moves the times, a replacement the
// inode).
struct PasswdStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const PasswdStamp &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<PasswdStamp> passwdStamp()
{
    struct stat st {};
    if (::stat("/etc/passwd", &st) != 0)
        return std::nullopt;
    return PasswdStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The user's ids from the user database; none when there is no such user.
// The database is read anew for each look-up that the last second's
// answers cannot give: one read parses the whole file, and the channel
// looks a user up several times a message. An answer is given again only
// while /etc/passwd is unchanged (a user added, removed or renumbered there
// shows at once) and for at most a second (for users from elsewhere, such
// as a directory service); a user not found is always looked up again.
std::optional<Ids> passwdIds(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    using Clock = std::chrono::steady_clock;
    constexpr auto kKeptFor = std::chrono::seconds(1);
    constexpr size_t kMostKept = 256;
    struct Kept {
        Ids ids;
        Clock::time_point at;
    };
    static std::mutex lock;
    static std::optional<PasswdStamp> keptStamp;
    static std::map<QByteArray, Kept> kept;

    const QByteArray n = name.toLocal8Bit();
    const std::optional<PasswdStamp> stamp = passwdStamp();
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!stamp || stamp != keptStamp) {
            kept.clear();
            keptStamp = stamp;
        }
        if (const auto it = kept.find(n); it != kept.end() && now - it->second.at < kKeptFor)
            return it->second.ids;
    }
    const std::optional<Ids> ids = lookUpPasswdIds(n);
    if (ids && stamp) {
        std::lock_guard<std::mutex> guard(lock);
        if (stamp == keptStamp) {
            if (kept.size() >= kMostKept)
                kept.clear();
            kept[n] = Kept{*ids, now};
        }
    }
    return ids;
}

} // namespace

std::optional<uid_t> uidForUserName(const QString &name)
{
    const std::optional<std::pair<uid_t, gid_t>> ids = passwdIds(name);
    if (!ids)
        return std::nullopt;
    return ids->first;
}

std::optional<Identity> identityOfUser(const QString &name)
{
    const std::optional<std::pair<uid_t, gid_t>> ids = passwdIds(name);
    if (!ids)
        return std::nullopt;
    const QByteArray n = name.toLocal8Bit();
    Identity identity;
    identity.name = name;
    identity.uid = ids->first;
    identity.gid = ids->second;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(n.constData(), identity.gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            count = int(groups.size()) * 2;
        groups.resize(size_t(count));
    }
    groups.resize(size_t(count));
    identity.groups = std::move(groups);
    return identity;
}

QProcessEnvironment userEnvironment(const Identity &identity)
{
    static const QStringList kTaken{QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("LANGUAGE"),
                                    QStringLiteral("TZ"), QStringLiteral("SOLVANE_ROOT"),
                                    QStringLiteral("SOLVANE_VORN_STORE"), QStringLiteral("RSYNC_SHIM_RSYNC")};
    static const QStringList kTakenPrefixes{QStringLiteral("LC_"), QStringLiteral("SVVORN_")};
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    for (const QString &name : own.keys()) {
        bool taken = kTaken.contains(name);
        for (const QString &prefix : kTakenPrefixes)
            taken = taken || name.startsWith(prefix);
        if (taken)
            environment.insert(name, own.value(name));
    }
    if (!environment.contains(QStringLiteral("PATH")))
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    const QString home = Paths::homeFolder(identity.name);
    environment.insert(QStringLiteral("HOME"), home.isEmpty() ? QStringLiteral("/") : home);
    environment.insert(QStringLiteral("USER"), identity.name);
    environment.insert(QStringLiteral("LOGNAME"), identity.name);
    return environment;
}

QProcessEnvironment childEnvironment(const std::optional<Identity> &identity)
{
    return identity ? userEnvironment(*identity) : QProcessEnvironment::systemEnvironment();
}

bool takeOnIdentityInChild(const Identity &identity) noexcept
{
    // -1 would mean "leave unchanged" to the calls below, keeping root.
    if (identity.uid == uid_t(-1) || identity.gid == gid_t(-1))
        return false;
    for (const gid_t group : identity.groups) {
        if (group == gid_t(-1))
            return false;
    }
    // The system calls themselves, not the C library's wrappers: a wrapper
    // hands the change to every thread it knows of, and a child cloned
    // without the library's fork handlers still lists the parent's threads
    // and can wait for good on one that was being created or on the lock
    // of that list held by a parent thread at the clone. The child has one
    // thread, so the calls change the whole process.
    if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.empty() ? nullptr : identity.groups.data())
        != 0)
        return false;
    if (::syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0)
        return false;
    if (::syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0)
        return false;
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    if (ruid != identity.uid || euid != identity.uid || suid != identity.uid || rgid != identity.gid
        || egid != identity.gid || sgid != identity.gid)
        return false;
    // A user other than root must not be able to come back.
    if (identity.uid != 0 && ::syscall(SYS_setresuid, 0, 0, 0) == 0)
        return false;
    // Nothing that root opened reaches the program: every descriptor above
    // the standard three closes when it is executed.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        const rlim_t last = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur;
        for (rlim_t fd = 3; fd < last; ++fd) {
            const int flags = ::fcntl(int(fd), F_GETFD);
            if (flags >= 0 && ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC) != 0)
                return false;
        }
    }
    return true;
}

qint64 readPidFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = QString::fromLatin1(f.readLine(64)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool signalChecked(qint64 pid, const QString &expectedExe, int sig, std::optional<uid_t> owner)
{
    const auto i = info(pid);
    if (!i || i->exe.isEmpty() || expectedExe.isEmpty())
        return false;
    const bool sameExe = expectedExe.contains(QLatin1Char('/'))
                             ? QFileInfo(expectedExe).canonicalFilePath() == QFileInfo(i->exe).canonicalFilePath()
                             : QFileInfo(i->exe).fileName() == expectedExe;
    if (!sameExe)
        return false;
    if (owner && i->euid != *owner)
        return false;
    return ::kill(pid_t(pid), sig) == 0;
}

} // namespace Processes

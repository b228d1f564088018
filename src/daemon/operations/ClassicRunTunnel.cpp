#include "operations/ClassicRunTunnel.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A loopback port free on 127.0.0.1 and, when the tunnel listens there
// too, on ::1: a port someone holds on ::1 would keep the tunnel from
// starting.
quint16 freeLoopbackPort(bool ipv6)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        quint16 port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        bool free = port != 0;
        if (free && ipv6) {
            const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 b{};
            b.sin6_family = AF_INET6;
            b.sin6_addr = in6addr_loopback;
            b.sin6_port = htons(port);
            free = fd6 >= 0 && ::bind(fd6, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0;
            if (fd6 >= 0)
                ::close(fd6);
        }
        ::close(fd);
        if (free || port == 0)
            return port;
    }
    return 0;
}

// The sockets listening on a port, by where a connection lands.
struct Listeners {
    QSet<quint64> ipv4; // reached through 127.0.0.1
    QSet<quint64> ipv6; // reached through ::1
};

// Adds the listeners of one table of /proc/net (tcp or tcp6) on port;
// reach maps a local address (as the table spells it) to the families it
// is reached through.
template <typename Reach>
void addListeners(const char *table, quint16 port, Reach reach, Listeners *into)
{
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    file.readLine();
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        // sl local remote state tx:rx tr:when retransmits uid timeout inode
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || f.at(3) != "0A" || !f.at(1).endsWith(suffix))
            continue;
        const quint64 inode = f.at(9).toULongLong();
        const auto [v4, v6] = reach(f.at(1).chopped(suffix.size()));
        if (v4)
            into->ipv4.insert(inode);
        if (v6)
            into->ipv6.insert(inode);
    }
}

// Every socket listening on port where a connection to 127.0.0.1 or ::1
// lands: the loopback address or every address, of either family (an
// IPv6 socket on every address, or on ::ffff:127.0.0.1, takes IPv4 too).
Listeners loopbackListeners(quint16 port)
{
    Listeners found;
    addListeners("/proc/net/tcp", port, [](const QByteArray &a) {
        const bool reached = a == "0100007F" || a == "00000000";
        return std::pair{reached, false};
    }, &found);
    addListeners("/proc/net/tcp6", port, [](const QByteArray &a) {
        const bool any = a == QByteArray(32, '0');
        return std::pair{any || a == "0000000000000000FFFF00000100007F",
                         any || a == "00000000000000000000000001000000"};
    }, &found);
    return found;
}

// Whether the process holds every socket that listens where rsync may be
// pointed, and there is one on 127.0.0.1 and (when the tunnel listens
// there) one on ::1: nobody else took the port on either loopback.
bool aloneListeningOn(qint64 pid, quint16 port, bool ipv6)
{
    const Listeners listening = loopbackListeners(port);
    if (listening.ipv4.isEmpty() || (ipv6 && listening.ipv6.isEmpty()))
        return false;
    QSet<quint64> held;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? n : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            held.insert(link.mid(8).chopped(1).toULongLong());
    }
    return held.contains(listening.ipv4) && held.contains(listening.ipv6);
}

} // namespace

bool ClassicRunTunnel::start(const QString &server, const QString &base, QString *why)
{
    stop();
    const QByteArray baseName = QFile::encodeName(base);
    if (!QDir().mkpath(base) || ::chmod(baseName.constData(), 0700) != 0) {
        *why = QStringLiteral("the tunnel folder %1 cannot be made").arg(base);
        return false;
    }
    QByteArray templ = baseName + "/run-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        *why = QStringLiteral("the run's tunnel folder cannot be made: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mFolder = QFile::decodeName(templ);
    // Where "localhost" can resolve to ::1, the tunnel listens there too.
    const bool ipv6 = StunnelLauncher::ipv6LoopbackUsable();
    mPort = freeLoopbackPort(ipv6);
    mFiles.program = Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::SchedulerSTunnelPath);
    mFiles.confPath = mFolder + QStringLiteral("/stunnel.conf");
    mFiles.pidPath = mFolder + QStringLiteral("/stunnel.pid");
    mFiles.acceptPort = QString::number(mPort);
    // The port was free a moment ago, not reserved: rsync is pointed at it
    // only once the tunnel we started (its PID file in our own folder, run
    // by us from the tunnel program) is what listens there, on 127.0.0.1 and
    // ::1 alike. The tunnel program keeps running, PID file written, when one
    // of its listeners could not be opened, so this check is what refuses
    // it. Otherwise the port is forgotten, so that nothing reaches whoever
    // holds it.
    bool ours = StunnelLauncher::launch(server, mFiles, why);
    if (ours) {
        const qint64 tunnel = pid();
        ours = tunnel > 0 && aloneListeningOn(tunnel, mPort, ipv6);
        if (!ours) {
            *why = tunnel > 0 ? QStringLiteral("another program listens on the tunnel's port %1").arg(mPort)
                              : QStringLiteral("the tunnel's process is not the tunnel program we started");
            StunnelLauncher::stop(mFiles);
        }
    }
    if (!ours)
        mPort = 0;
    return ours;
}

void ClassicRunTunnel::stop(QString *why)
{
    if (mFolder.isEmpty())
        return;
    QString error;
    if (!StunnelLauncher::stop(mFiles, &error) && why)
        *why = error;
    QDir(mFolder).removeRecursively();
    mFolder.clear();
    mPort = 0;
}

qint64 ClassicRunTunnel::pid() const
{
    return mFolder.isEmpty() ? 0 : StunnelLauncher::runningPid(mFiles);
}

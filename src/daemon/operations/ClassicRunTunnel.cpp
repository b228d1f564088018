#include "operations/ClassicRunTunnel.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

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

// The tunnels of the runs, by their files, while they are up.
QMutex gLiveLock;
QHash<const ClassicRunTunnel *, StunnelLauncher::Files> gLive;

} // namespace

void ClassicRunTunnel::stopAllForExit()
{
    QList<StunnelLauncher::Files> live;
    {
        const QMutexLocker lock(&gLiveLock);
        live = gLive.values();
    }
    for (const StunnelLauncher::Files &files : live)
        StunnelLauncher::stop(files);
}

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
    // only once the tunnel we started is what listens there. Otherwise the
    // port is forgotten, so that nothing reaches whoever holds it.
    {
        // Known before it starts: an exit meanwhile stops it too.
        const QMutexLocker lock(&gLiveLock);
        gLive.insert(this, mFiles);
    }
    const bool ours = StunnelLauncher::launchHoldingItsPort(server, mFiles, why);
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
    {
        const QMutexLocker lock(&gLiveLock);
        gLive.remove(this);
    }
    QDir(mFolder).removeRecursively();
    mFolder.clear();
    mPort = 0;
}

bool ClassicRunTunnel::holdsItsPort() const
{
    return mPort != 0 && StunnelLauncher::holdsItsPort(mFiles);
}

qint64 ClassicRunTunnel::pid() const
{
    return mFolder.isEmpty() ? 0 : StunnelLauncher::runningPid(mFiles);
}

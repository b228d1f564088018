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

quint16 freeLoopbackPort()
{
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
    ::close(fd);
    return port;
}

// The inodes of the sockets listening on port where a connection to
// 127.0.0.1 lands (the loopback address or every address).
QSet<quint64> loopbackListeners(quint16 port)
{
    QSet<quint64> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // sl local remote state tx:rx tr:when retransmits uid timeout inode
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || f.at(3) != "0A" || !f.at(1).endsWith(suffix))
            continue;
        const QByteArray address = f.at(1).chopped(suffix.size());
        if (address == "0100007F" || address == "00000000")
            inodes.insert(f.at(9).toULongLong());
    }
    return inodes;
}

// Whether the process holds every socket that listens where rsync is
// pointed, and there is at least one: nobody else took the port.
bool aloneListeningOn(qint64 pid, quint16 port)
{
    const QSet<quint64> listening = loopbackListeners(port);
    if (listening.isEmpty())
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
    return held.contains(listening);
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
    mPort = freeLoopbackPort();
    mFiles.program = Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::SchedulerSTunnelPath);
    mFiles.confPath = mFolder + QStringLiteral("/stunnel.conf");
    mFiles.pidPath = mFolder + QStringLiteral("/stunnel.pid");
    mFiles.acceptPort = QString::number(mPort);
    // The port was free a moment ago, not reserved: rsync is pointed at it
    // only once the tunnel we started (its PID file in our own folder, run
    // by us from the tunnel program) is what listens there. Otherwise the
    // port is forgotten, so that nothing reaches whoever holds it.
    bool ours = StunnelLauncher::launch(server, mFiles, why);
    if (ours) {
        const qint64 tunnel = pid();
        ours = tunnel > 0 && aloneListeningOn(tunnel, mPort);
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

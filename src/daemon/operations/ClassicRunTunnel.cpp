#include "operations/ClassicRunTunnel.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>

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
    return StunnelLauncher::launch(server, mFiles, why);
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

#include "rsync/StunnelLauncher.h"
#include "platform/ProcessStarts.h"

#include "utility/ProxySettings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StunnelLauncher {

namespace {

const qint64 kLogLimit = 1 << 20;

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString path(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QString setting(const char *key)
{
    return HVLocalizedString(QString::fromLatin1(key));
}

bool hasControlCharacter(const QString &value)
{
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

int integer(const QVariant &value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? n : -1;
}

// The tunnel CA as a file the tunnel program can read: a path setting is
// used as it stands, a built-in resource (":/...") is copied to fallback.
QString caFilePath(const QString &fallback, QString *error)
{
    const QString value = setting("STunnelCAFile");
    if (!value.startsWith(QLatin1Char(':')))
        return Paths::standardize(value);
    QFile resource(value);
    if (!resource.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("the tunnel CA %1 cannot be read").arg(value));
        return QString();
    }
    QString writeError;
    if (!AtomicFile::write(fallback, resource.readAll(), AtomicFile::Options{}, &writeError)) {
        fail(error, QStringLiteral("the tunnel CA cannot be written: %1").arg(writeError));
        return QString();
    }
    return fallback;
}

bool processGone(qint64 pid)
{
    const std::optional<Processes::Info> info = Processes::info(pid);
    if (!info)
        return true;
    // An exited child not yet reaped by its parent counts as gone.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray line = status.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X'))
            return true;
    }
    return false;
}

// The tunnel is a real program whose pace no time scale or test clock
// changes: its waits are in real time. Scaled, a start would be given a
// fraction of its time and fail on a busy machine; and now that a tunnel
// that did not start fails its operation, that would be a failed backup.
bool waitFor(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(ms)) {
        if (done())
            return true;
        QThread::msleep(20);
    }
    return done();
}

bool waitGone(qint64 pid, qint64 ms)
{
    return waitFor([pid] { return processGone(pid); }, ms);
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

// The sockets a process holds open (0: none).
QSet<quint64> socketsOf(qint64 pid)
{
    QSet<quint64> held;
    if (pid <= 0)
        return held;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? n : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            held.insert(link.mid(8).chopped(1).toULongLong());
    }
    return held;
}

// Whether the tunnel process alone holds what listens on port, where a
// connection to 127.0.0.1 or (ipv6: ::1 too) lands, with one listener at
// least on each; taken: another process's socket listens there.
struct Holding {
    bool alone = false;
    bool taken = false;
};
Holding holding(quint16 port, qint64 tunnel, bool ipv6)
{
    const Listeners listening = loopbackListeners(port);
    const QSet<quint64> held = socketsOf(tunnel);
    Holding h;
    h.taken = !(held.contains(listening.ipv4) && held.contains(listening.ipv6));
    h.alone = tunnel > 0 && !h.taken && !listening.ipv4.isEmpty() && (!ipv6 || !listening.ipv6.isEmpty());
    return h;
}

quint16 portOf(const Files &files)
{
    bool ok = false;
    const quint16 port = files.acceptPort.toUShort(&ok);
    return ok ? port : 0;
}

} // namespace

std::optional<QByteArray> configText(const Config &config, QString *error)
{
    const QVariantMap &list = config.proxyList;
    const bool proxy = !list.isEmpty() && integer(list.value(QStringLiteral("ProxyEnable"))) == 1;
    const bool credentials = proxy && list.contains(QStringLiteral("ProxyPassword")) &&
                             integer(list.value(QStringLiteral("ProxyAuthEnable"))) == 1;
    const QString proxyAddress = ProxySettings::address(list);
    const QString proxyPort = ProxySettings::port(list);
    const QString proxyUser = ProxySettings::userName(list);
    const QString proxyPassword = credentials ? ProxySettings::password(list) : QString();

    struct Field {
        const char *name;
        QString value;
    };
    QList<Field> fields{{"server address", config.server},     {"server port", config.serverPort},
                        {"accept port", config.acceptPort},     {"PID file", config.pidPath},
                        {"CA file", config.caFile}};
    if (proxy)
        fields += {{"proxy address", proxyAddress}, {"proxy port", proxyPort}};
    if (credentials)
        fields += {{"proxy user name", proxyUser}, {"proxy password", proxyPassword}};
    for (const Field &field : fields)
        if (hasControlCharacter(field.value)) {
            fail(error, QStringLiteral("the %1 holds a control character").arg(QLatin1String(field.name)));
            return std::nullopt;
        }
    if (config.server.trimmed().isEmpty()) {
        fail(error, QStringLiteral("no server address"));
        return std::nullopt;
    }

    QString text;
    const auto line = [&text](const QString &l) { text += l + QLatin1Char('\n'); };
    line(QStringLiteral("pid=") + config.pidPath);
    line(QStringLiteral("foreground=yes"));
    line(QStringLiteral("client=yes"));
    line(QStringLiteral("socket = r:TCP_NODELAY=1"));
    line(QStringLiteral("[Solvane]"));
    // Only this machine's transfer utility may use the tunnel (and the
    // client identity it presents).
    line(QStringLiteral("accept  = 127.0.0.1:") + config.acceptPort);
    if (config.ipv6Loopback)
        line(QStringLiteral("accept  = ::1:") + config.acceptPort);
    // The server's certificate must chain to our CA and name the server.
    line(QStringLiteral("verifyChain = yes"));
    line(QStringLiteral("CAfile = ") + config.caFile);
    const bool numeric = !QHostAddress(config.server).isNull();
    line((numeric ? QStringLiteral("checkIP = ") : QStringLiteral("checkHost = ")) + config.server);
    if (proxy) {
        line(QStringLiteral("connect = %1:%2").arg(proxyAddress, proxyPort));
        line(QStringLiteral("protocol=connect"));
        if (credentials) {
            line(QStringLiteral("protocolPassword = ") + proxyPassword);
            line(QStringLiteral("protocolUsername = ") + proxyUser);
        }
    }
    line(QStringLiteral("%1 = %2:%3")
             .arg(proxy ? QStringLiteral("protocolHost") : QStringLiteral("connect"), config.server,
                  config.serverPort));
    QByteArray bytes = text.toUtf8();
    text.fill(QLatin1Char(' '));
    return bytes;
}

bool ipv6LoopbackUsable()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno != EAFNOSUPPORT;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const int why = errno;
    ::close(fd);
    // Any other failure is no proof that ::1 is missing: the tunnel then
    // tries to listen there, and does not start when it cannot.
    return bound || (why != EADDRNOTAVAIL && why != EAFNOSUPPORT);
}

Config configFromSettings(const QString &server, const QString &caFile)
{
    Config config;
    config.pidPath = path(AppFileCode::STunnelPIDName);
    config.acceptPort = setting("STunnelAcceptPort");
    config.server = server;
    config.serverPort = setting("STunnelServerPort");
    config.caFile = caFile;
    config.proxyList = ProxySettings::current();
    config.ipv6Loopback = ipv6LoopbackUsable();
    return config;
}

Files defaultFiles()
{
    Files files;
    files.program = path(AppFileCode::STunnelPath);
    files.confPath = path(AppFileCode::STunnelConfName);
    files.pidPath = path(AppFileCode::STunnelPIDName);
    files.logPath = Paths::standardize(setting("STunnelLogName"));
    files.acceptPort = setting("STunnelAcceptPort");
    return files;
}

qint64 runningPid()
{
    return runningPid(defaultFiles());
}

bool stop(QString *error)
{
    return stop(defaultFiles(), error);
}

bool launch(const QString &server, QString *error)
{
    return launch(server, defaultFiles(), error);
}

qint64 runningPid(const Files &files)
{
    const qint64 pid = Processes::readPidFile(files.pidPath);
    if (pid <= 0 || processGone(pid))
        return 0;
    const std::optional<Processes::Info> info = Processes::info(pid);
    const QString program = QFileInfo(files.program).canonicalFilePath();
    if (!info || info->uid != geteuid() || QFileInfo(info->exe).canonicalFilePath() != program)
        return 0;
    return pid;
}

bool stop(const Files &files, QString *error)
{
    const QString pidPath = files.pidPath;
    const qint64 pid = runningPid(files);
    if (pid == 0) {
        QFile::remove(pidPath);
        return true;
    }
    const QString program = files.program;
    Processes::signalChecked(pid, program, SIGTERM, geteuid());
    if (!waitGone(pid, 1000)) {
        Processes::signalChecked(pid, program, SIGKILL, geteuid());
        if (!waitGone(pid, 1000)) {
            fail(error, QStringLiteral("the tunnel (process %1) does not stop").arg(pid));
            return false;
        }
    }
    QFile::remove(pidPath);
    return true;
}

bool launch(const QString &server, const Files &files, QString *error)
{
    if (!stop(files, error))
        return false;
    const QString program = files.program;
    const QString confPath = files.confPath;
    const QString pidPath = files.pidPath;
    const QString logPath = files.logPath;
    const QString folder = QFileInfo(confPath).absolutePath();
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        fail(error, QStringLiteral("the tunnel folder %1 cannot be made").arg(folder));
        return false;
    }
    QDir().mkpath(QFileInfo(pidPath).absolutePath());
    if (!logPath.isEmpty())
        QDir().mkpath(QFileInfo(logPath).absolutePath());

    const QString caCopy = folder + QStringLiteral("/stunnel-ca.pem");
    const QString ca = caFilePath(caCopy, error);
    if (ca.isEmpty())
        return false;
    const auto cleanUp = [&] {
        QFile::remove(confPath);
        if (ca == caCopy)
            QFile::remove(caCopy);
    };

    Config config = configFromSettings(server, ca);
    config.pidPath = pidPath;
    config.acceptPort = files.acceptPort;
    std::optional<QByteArray> text = configText(config, error);
    if (!text) {
        cleanUp();
        return false;
    }
    QString writeError;
    const bool written = AtomicFile::write(confPath, *text, AtomicFile::Options{}, &writeError);
    text->fill('\0');
    if (!written) {
        fail(error, QStringLiteral("the tunnel configuration cannot be written: %1").arg(writeError));
        cleanUp();
        return false;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments({confPath});
    process.setStandardInputFile(QProcess::nullDevice());
    if (logPath.isEmpty()) {
        // No log of its own: the tunnel's output is discarded, and the
        // null device never fills as an unread pipe would.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    } else {
        // The log is ours alone; the tunnel appends to it, and a long one
        // starts afresh.
        if (QFileInfo(logPath).size() > kLogLimit)
            QFile::remove(logPath);
        const int logFd =
            ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd >= 0)
            ::close(logFd);
        process.setStandardOutputFile(logPath, QIODevice::Append);
        process.setStandardErrorFile(logPath, QIODevice::Append);
    }
    qint64 pid = 0;
    QString refused;
    if (!ProcessStarts::startDetached(QStringLiteral("tunnel"), process, false, &pid, &refused) || pid <= 0) {
        fail(error, QStringLiteral("the tunnel program %1 cannot be started: %2").arg(program, refused));
        cleanUp();
        return false;
    }

    // Up once it has written its PID file (after reading the configuration
    // and opening its port); a tunnel that ended first has failed.
    bool up = false;
    waitFor([&] { return (up = Processes::readPidFile(pidPath) == pid) || processGone(pid); },
            setting("STunnelStartTimeoutMs").toLongLong());
    cleanUp();
    if (!up) {
        Processes::signalChecked(pid, program, SIGKILL, geteuid());
        fail(error, logPath.isEmpty() ? QStringLiteral("the tunnel did not start")
                                      : QStringLiteral("the tunnel did not start; see %1").arg(logPath));
        return false;
    }
    return true;
}

bool launchHoldingItsPort(const QString &server, const Files &files, QString *why, bool *portTaken)
{
    if (portTaken)
        *portTaken = false;
    const quint16 port = portOf(files);
    if (port == 0) {
        fail(why, QStringLiteral("the tunnel has no local port"));
        return false;
    }
    // Asked as launch asks, so that the check looks where it listens.
    const bool ipv6 = ipv6LoopbackUsable();
    const bool started = launch(server, files, why);
    const qint64 tunnel = started ? runningPid(files) : 0;
    const Holding h = holding(port, tunnel, ipv6);
    if (h.alone)
        return true;
    // The tunnel program keeps running, PID file written, when one of its
    // listeners could not be opened, and ends when none could: either way
    // another program may be what listens there now.
    if (started)
        stop(files);
    if (h.taken)
        fail(why, QStringLiteral("another program listens on the tunnel's port %1").arg(port));
    else if (started && tunnel == 0)
        fail(why, QStringLiteral("the tunnel's process is not the tunnel program we started"));
    else if (started)
        fail(why, QStringLiteral("the tunnel does not listen on its port %1").arg(port));
    if (portTaken)
        *portTaken = h.taken;
    return false;
}

bool holdsItsPort(const Files &files)
{
    const quint16 port = portOf(files);
    return port != 0 && holding(port, runningPid(files), ipv6LoopbackUsable()).alone;
}

bool keepHoldingItsPort(const QString &server, const Files &files, QString *why, bool *portTaken, bool *replaced)
{
    // Engines of one operation start on threads of their own: one of them
    // replaces a lost tunnel, the others then find the fresh one.
    static QMutex starting;
    const QMutexLocker lock(&starting);
    if (replaced)
        *replaced = false;
    if (portTaken)
        *portTaken = false;
    if (holdsItsPort(files))
        return true;
    if (replaced)
        *replaced = true;
    return launchHoldingItsPort(server, files, why, portTaken);
}

QString unusableText(const Files &files, bool portTaken)
{
    return portTaken ? QStringLiteral("The secure connection to the server could not be set up: another program holds "
                                      "its local port %1.")
                           .arg(files.acceptPort)
                     : QStringLiteral("The secure connection to the server could not be set up: its tunnel did not "
                                      "start.");
}

} // namespace StunnelLauncher

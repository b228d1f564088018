#pragma once
// The TLS tunnel through which the rsync-protocol utility reaches a classic
// account's server: the configuration of the tunnel program (stunnel4), its
// start and its stop.
//
// The tunnel listens on the local accept port ("STunnelAcceptPort", on
// 127.0.0.1 and, where the machine has one, the IPv6 loopback) and
// connects to the storage server's TLS port ("STunnelServerPort"), through
// the proxy of the proxy settings list when one is on. The server must show
// a certificate that chains to the tunnel CA ("STunnelCAFile") and names the
// server address: a tunnel that trusted any server would hand the account's
// password to whoever answers on the way.
//
// The configuration holds the proxy password, so it is written 0600 in a
// 0700 folder and removed as soon as the tunnel has read it (the tunnel
// reads it once, at start). The tunnel's own messages go to its log file
// ("STunnelLogName"). The tunnel is stopped by the identifier in its PID
// file, and only when that process runs the tunnel program: no process is
// ever chosen by its name.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace StunnelLauncher {

struct Config {
    QString pidPath;      // where the tunnel writes its process identifier
    QString acceptPort;   // local port
    QString server;       // storage-server address (name or IP)
    QString serverPort;   // the server's TLS port
    QString caFile;       // CA the server's certificate must chain to
    QVariantMap proxyList; // the proxy settings list (may be empty)
    // Also listen on the IPv6 loopback at the accept port.
    bool ipv6Loopback = false;
};

// Whether this machine has an IPv6 loopback to listen on. Where it has,
// "localhost" may resolve to ::1 before 127.0.0.1, so the tunnel listens
// on both: otherwise whoever holds ::1 at the tunnel's port would receive
// what the transfer utility sends the tunnel.
bool ipv6LoopbackUsable();

// The configuration text, one setting a line, each ended by "\n". Absent,
// with *error set, when a value holds a control character or the server
// address is empty: such a value could add settings of its own.
std::optional<QByteArray> configText(const Config &config, QString *error = nullptr);

// The configuration for a server address with every other value from the
// settings and the proxy settings list ("ProxySetting"); caFile is the path
// the CA is written to when the setting names a built-in resource.
Config configFromSettings(const QString &server, const QString &caFile);

// The files and local port of one tunnel. The default is the one the
// application starts; the daemon keeps tunnels of its own, one per kind of
// operation, each with its own PID file so that one never stops another.
struct Files {
    QString program;
    QString confPath;
    QString pidPath;
    // Empty: the tunnel's output is discarded.
    QString logPath;
    QString acceptPort;
};
Files defaultFiles();
bool launch(const QString &server, const Files &files, QString *error = nullptr);
bool stop(const Files &files, QString *error = nullptr);
qint64 runningPid(const Files &files);

// Stops a tunnel left running (by its PID file), writes the configuration,
// starts the tunnel program with the configuration path as its only
// argument and waits until the tunnel has written its PID file. The
// configuration is removed before returning. False, with *error, when the
// tunnel did not come up.
bool launch(const QString &server, QString *error = nullptr);

// launch, and then whether the tunnel is ours alone on its port: its PID
// file names a running tunnel program of our user, and that process holds
// every socket listening where a connection to 127.0.0.1 or (where the
// tunnel listens there) ::1 at the accept port lands, one at least on each.
// The port is fixed or was free only a moment ago, so another program may
// hold it; the transfer utility must never be pointed at such a tunnel,
// since whoever holds the port would receive its login exchange and files.
// A tunnel that is not ours alone is stopped. False, with *why, when the
// tunnel did not start or is not ours alone; *portTaken then says whether
// another program listens on the port.
bool launchHoldingItsPort(const QString &server, const Files &files, QString *why = nullptr,
                          bool *portTaken = nullptr);
// Whether the tunnel of files still runs and holds, alone, every socket
// listening where a connection to its port lands: what launchHoldingItsPort
// checks once the tunnel is up. A tunnel that died frees its port, and
// whoever takes it then would receive the next start's login exchange.
bool holdsItsPort(const Files &files);
// Before each start of the transfer utility through a tunnel that keeps
// its port across tries: true when the running tunnel still holds its port
// alone; otherwise the tunnel is started afresh by launchHoldingItsPort
// (*replaced set), with its result, *why and *portTaken. The utility is
// pointed at the port only on true.
bool keepHoldingItsPort(const QString &server, const Files &files, QString *why = nullptr, bool *portTaken = nullptr,
                        bool *replaced = nullptr);
// What the user is told of an operation that ended because its tunnel was
// not usable: whether another program holds the tunnel's port.
QString unusableText(const Files &files, bool portTaken);

// Stops the tunnel named by the PID file: SIGTERM, then SIGKILL when it has
// not ended within a second. True when no tunnel of ours runs afterwards.
bool stop(QString *error = nullptr);

// The identifier of the running tunnel, or 0.
qint64 runningPid();

} // namespace StunnelLauncher

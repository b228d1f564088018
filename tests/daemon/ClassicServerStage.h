#pragma once
// The server side of a classic (rsync-protocol) account, on 127.0.0.1:
// Debian's rsync daemon with the module "havrel" (auth users and a 0600
// secrets file), and a real stunnel4 server with the test CA's server
// certificate in front of it, as the account's TLS port. Both run from
// configurations written into the test's root, on free ports; each is a
// child of the test and ends with it (by its own process handle).
#include "ChannelTestSupport.h"
#include "TestRoot.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <QRandomGenerator>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

inline quint16 freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A port for a server that binds it only later (the daemon's tunnels): one
// below the kernel's range of ephemeral ports, which the many client
// connections of tests running in parallel draw from and could take
// before the server binds it. Free when chosen.
inline quint16 freeListenPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return freeLocalPort();
}

inline bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

inline bool writeFileWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
           && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// A classic account's login details ("isVorn" NO: the daemon reads details
// without the key as a storage-service account's) and the machine's folder
// name, in the profile's home; the account's folder, or "" when not written.
inline QString writeClassicAccount(const QString &home, const QString &user, const QString &login, const QString &password,
                                   const QString &computer)
{
    const QString accounts = home + QStringLiteral("/.local/share/Solvane/Accounts/") + user;
    const bool written =
        QDir().mkpath(accounts)
        && PropertyList::writeFile(accounts + QStringLiteral("/LoginDetails.plist"),
                                   QVariantMap{{"isVorn", false},
                                               {"SolvaneUsername", user},
                                               {"Username", login},
                                               {"Password", HavrelExtension::encryptedString(password)},
                                               {"SolvanePassword", HavrelExtension::encryptedString(password)},
                                               {"serverName", "127.0.0.1"},
                                               {"serverIP", "127.0.0.1"}})
        && PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/MultiplePCState.plist"),
                                   QVariantMap{{user, QVariantMap{{"MultipleMacFolderName", computer}}}});
    return written ? accounts : QString();
}

class ClassicServerStage {
public:
    ~ClassicServerStage()
    {
        stopTls();
        end(mRsync);
        for (const int fd : std::as_const(mHeld))
            ::close(fd);
    }

    // Why the stage cannot run here; empty when it can.
    static QString skipReason()
    {
        for (const char *program : {"/usr/bin/rsync", "/usr/bin/stunnel4"})
            if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
                return QStringLiteral("%1 is not installed (scripts/setup)").arg(QLatin1String(program));
        return QString();
    }

    // The rsync daemon for login:password and the TLS server in front of
    // it, in folder; "" or what failed.
    QString start(const QString &folder, const QString &login, const QString &password)
    {
        mFolder = folder;
        module = folder + QStringLiteral("/module");
        rsyncPort = freeListenPort();
        tlsPort = freeListenPort();
        backupTunnelPort = freeListenPort();
        restoreTunnelPort = freeListenPort();
        QDir().mkpath(module);
        const QString secrets = folder + QStringLiteral("/rsyncd.secrets");
        if (!writeFileWithMode(secrets, (login + u':' + password + u'\n').toUtf8(), 0600))
            return QStringLiteral("the secrets file was not written");
        const QString conf = folder + QStringLiteral("/rsyncd.conf");
        // The server's message of the day, which clients print before
        // anything else (the server's own words on a refused login).
        QByteArray motdLine;
        if (!motd.isEmpty()) {
            if (!writeFileWithMode(folder + QStringLiteral("/rsyncd.motd"), motd.toUtf8() + '\n', 0644))
                return QStringLiteral("the message of the day was not written");
            motdLine = "motd file = " + QFile::encodeName(folder) + "/rsyncd.motd\n";
        }
        const QByteArray text = motdLine + QStringLiteral("pid file = %1/rsyncd.pid\n"
                                               "use chroot = no\n"
                                               "log file = %1/rsyncd.log\n"
                                               "[havrel]\n"
                                               "path = %2\n"
                                               "read only = no\n"
                                               "auth users = %3\n"
                                               "secrets file = %4\n"
                                               "uid = root\n"
                                               "gid = root\n")
                                    .arg(folder, module, login, secrets)
                                    .toUtf8();
        if (!writeFileWithMode(conf, text, 0600))
            return QStringLiteral("the rsync daemon's configuration was not written");
        mRsync.setProcessChannelMode(QProcess::MergedChannels);
        mRsync.setStandardOutputFile(folder + QStringLiteral("/rsyncd.out"));
        mRsync.start(QStringLiteral("/usr/bin/rsync"),
                     {QStringLiteral("--daemon"), QStringLiteral("--no-detach"), QStringLiteral("--config=") + conf,
                      QStringLiteral("--address=127.0.0.1"), QStringLiteral("--port=%1").arg(rsyncPort)});
        if (!mRsync.waitForStarted(5000) || !waitFor([&] { return acceptsConnections(rsyncPort); }, 10000))
            return QStringLiteral("the rsync daemon did not start");
        // A port free when chosen can be taken by a parallel test before the
        // server binds it; on the first start the server may move.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QString tls = startTls();
            if (tls != portTaken())
                return tls;
            tlsPort = freeListenPort();
        }
        return portTaken();
    }

    // The TLS server (again, on the same port).
    QString startTls()
    {
        const QString ca = sourceDir() + QStringLiteral("/resources/testca/");
        const QString conf = mFolder + QStringLiteral("/stunnel-server.conf");
        const QByteArray text = QStringLiteral("pid = %1/stunnel-server.pid\n"
                                               "foreground = yes\n"
                                               "[havrel]\n"
                                               "accept = 127.0.0.1:%2\n"
                                               "connect = 127.0.0.1:%3\n"
                                               "cert = %4server.pem\n"
                                               "key = %4server.key\n")
                                    .arg(mFolder)
                                    .arg(tlsPort)
                                    .arg(rsyncPort)
                                    .arg(ca)
                                    .toUtf8();
        if (!writeFileWithMode(conf, text, 0600))
            return QStringLiteral("the TLS server's configuration was not written");
        mTls.setProcessChannelMode(QProcess::MergedChannels);
        mTls.setStandardOutputFile(tlsLog(), QIODevice::Append);
        release(tlsPort);
        const int logged = tlsConnections();
        const int refused = tlsLogCount("Address already in use");
        mTls.start(QStringLiteral("/usr/bin/stunnel4"), {conf});
        const auto running = [&] { return mTls.state() == QProcess::Running; };
        if (!mTls.waitForStarted(5000)
            || !waitFor([&] { return !running() || acceptsConnections(tlsPort); }, 30000))
            return QStringLiteral("the TLS server did not start");
        // The readiness probe is itself a connection, which the server logs a
        // little later; counts taken before it lands would see it as a test's.
        // A probe answered by another program's listener is never logged: the
        // server found its port taken and ends.
        if (!waitFor([&] { return !running() || tlsConnections() > logged; }, 30000))
            return QStringLiteral("the TLS server did not log its readiness probe");
        if (tlsConnections() <= logged) {
            end(mTls);
            return tlsLogCount("Address already in use") > refused ? portTaken()
                                                                   : QStringLiteral("the TLS server ended at its start");
        }
        return QString();
    }
    static QString portTaken() { return QStringLiteral("the TLS server's port was taken by another program"); }
    // A stopped server's port refuses connections and stays this stage's:
    // free, a server another test starts meanwhile could take it, and the
    // runs that should meet a server that is down would reach that one, or
    // the restart would find its port taken.
    void stopTls()
    {
        end(mTls);
        hold(tlsPort);
    }
    // The whole server gone: neither the TLS end nor the rsync daemon.
    void stopAll()
    {
        stopTls();
        end(mRsync);
        hold(rsyncPort);
    }

    QString tlsLog() const { return mFolder + QStringLiteral("/stunnel-server.log"); }
    // Connections the TLS server took in so far.
    int tlsConnections() const { return tlsLogCount("accepted connection from 127.0.0.1"); }
    int tlsLogCount(const char *line) const
    {
        QFile f(tlsLog());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(line)) : 0;
    }

    // The deployment settings that point the daemon's classic operations
    // at this stage (local tunnel ports included, all free ones).
    QVariantMap settings() const
    {
        return QVariantMap{{"STunnelServerPort", QString::number(tlsPort)},
                           {"RsyncDirectPort", QString::number(rsyncPort)},
                           {"STunnelBackupAcceptPort", QString::number(backupTunnelPort)},
                           {"STunnelAcceptPort", QString::number(restoreTunnelPort)}};
    }

    QString module;
    // The message of the day of the next start (none when empty).
    QString motd;
    quint16 rsyncPort = 0;
    quint16 tlsPort = 0;
    // The daemon's own tunnels' local ports.
    quint16 backupTunnelPort = 0;
    quint16 restoreTunnelPort = 0;

private:
    static void end(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // Bound without listening, and without address reuse: a connection is
    // refused as by a stopped server, and no other socket can bind the port.
    void hold(quint16 port)
    {
        if (port == 0 || mHeld.contains(port))
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            mHeld.insert(port, fd);
        else if (fd >= 0)
            ::close(fd);
    }
    void release(quint16 port)
    {
        if (mHeld.contains(port))
            ::close(mHeld.take(port));
    }

    QString mFolder;
    QProcess mRsync;
    QProcess mTls;
    QHash<quint16, int> mHeld;
};

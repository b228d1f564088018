#pragma once
// What the daemon tests share: waiting on the event loop, a client of the
// local channel that reads frames as the applications do, and the real
// daemon program run under a test's root.
#include "channel/ClientChannelMessage.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "DaemonStop.h"
#include "EndWithTest.h"
#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpSocket>
#include <QVariantMap>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class ChannelTestClient {
public:
    // Not connected yet: connectTo() connects it.
    ChannelTestClient()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                frames << m;
        });
    }
    explicit ChannelTestClient(quint16 port) : ChannelTestClient() { connectTo(port); }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
        return connected;
    }
    void write(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // One frame {"type", "data"}, as the applications send it.
    void send(const QString &type, const QVariant &data)
    {
        write(*ClientChannelMessage::encode(QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}}));
    }
    qsizetype indexOf(const QString &type, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value(QStringLiteral("type")).toString() == type)
                return i;
        return -1;
    }
    bool has(const QString &type) const { return indexOf(type) >= 0; }
    // The first frame of that type from index from on; empty when none.
    QVariantMap at(const QString &type, qsizetype from = 0) const
    {
        const qsizetype i = indexOf(type, from);
        return i < 0 ? QVariantMap() : frames.at(i);
    }
    QVariantMap first(const QString &type) const { return at(type); }
    bool waitForType(const QString &type, qsizetype from = 0)
    {
        return waitFor([&] { return indexOf(type, from) >= 0; }, 15000);
    }
    bool waitForClose()
    {
        return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTcpSocket socket;
    ClientChannelMessage::Decoder decoder;
    QList<QVariantMap> frames;
    bool connected = false;
};

// In a forked child: drops to uid and gid with no groups and connects to
// the channel at 127.0.0.1:port; the connected socket, or _exit(10) when
// the uid could not be taken, _exit(11) when the connection failed. Only
// system calls, as befits a child of a threaded process.
inline int connectAsUidInChild(quint16 port, uid_t uid, gid_t gid)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(10);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        ::_exit(11);
    return fd;
}

// As above, as uid and gid 65534 (nobody).
inline int connectAsNobodyInChild(quint16 port)
{
    return connectAsUidInChild(port, 65534, 65534);
}

// Sends frames over a connection of uid 65534: a child drops to that uid,
// connects, writes them, and waits for the daemon to have read them (it
// closes nothing on its side, so the child stops after a short wait).
inline bool sendAsNobody(quint16 port, const QByteArray &frames)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int fd = connectAsNobodyInChild(port);
        const char *data = frames.constData();
        size_t left = size_t(frames.size());
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(13);
            data += n;
            left -= size_t(n);
        }
        // The connection stays open a while after the frames went: a frame
        // whose sender's account is checked off the daemon's main thread is
        // acted on only while its connection lasts. Answers are read and
        // dropped; the daemon closing the connection ends the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            char sink[4096];
            if (::read(fd, sink, sizeof sink) <= 0)
                break;
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why the end-to-end tests of the daemon cannot run here; empty when they
// can (the daemon and the utility stand-in are built, and we are root).
inline QString daemonEndToEndSkipReason(const QString &daemon, const QString &standin)
{
    if (!QFileInfo::exists(daemon) || !QFileInfo::exists(standin))
        return QStringLiteral("the daemon or the stand-in is not built");
    if (::geteuid() != 0)
        return QStringLiteral("the daemon runs as root only");
    return QString();
}

// As above, for tests whose profile is a real local user with a known uid
// (nobody, 65534, in most of them).
inline QString nobodyEndToEndSkipReason(const QString &daemon, const QString &standin, const QString &profile, uid_t owner)
{
    if (const QString skip = daemonEndToEndSkipReason(daemon, standin); !skip.isEmpty())
        return skip;
    const std::optional<uid_t> uid = Processes::uidForUserName(profile);
    if (!uid || *uid != owner)
        return QStringLiteral("needs the local user nobody (uid 65534)");
    return QString();
}

// The daemon program under a test's SOLVANE_ROOT, with a console user.
// start() returns once the daemon has written its port file (false when it
// ended first or the time ran out); the destructor stops it.
class DaemonUnderTest {
public:
    ~DaemonUnderTest() { stop(); }

    bool start(const QString &program, const QString &root, const QString &consoleUser,
               const QMap<QString, QString> &extraEnvironment = {}, int timeoutMs = 30000)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root);
        env.insert("SOLVANE_CONSOLE_USER", consoleUser);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A null value takes the variable out (the console user then comes
        // from the seat files under the root).
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // A daemon this object killed before leaves its port file behind,
        // naming a port nobody listens on: wait for the new daemon's own.
        portFile = root + QStringLiteral("/run/solvane/daemon-port.plist");
        QFile::remove(portFile);
        // A test program that crashes or is killed takes its daemon with it
        // (a daemon left running keeps serving its root and its mounts).
        startInOwnSession(process);
        process.start(program, QStringList());
        if (!process.waitForStarted(10000) || !watchDaemon(endsWithTest, process))
            return false;
        waitFor([&] { return readPort() > 0 || process.state() == QProcess::NotRunning; }, timeoutMs);
        port = quint16(readPort());
        return port > 0 && process.state() == QProcess::Running;
    }
    // As the service unit stops it: the trace it flushed on the way out can
    // be read after.
    void stop()
    {
        stopDaemonAsItsUnitDoes(process);
        endsWithTest.release();
    }
    int readPort() const { return PropertyList::readDictionary(portFile).value("port").toInt(); }

    QProcess process;
    EndWithTest endsWithTest;
    QString portFile;
    quint16 port = 0;
};

// The account-service stand-in serving a store on 127.0.0.1 (port 0 when
// it did not start); the destructor ends it.
class AccountServiceUnderTest {
public:
    ~AccountServiceUnderTest() { stop(); }
    // extra: further options of "serve" (such as "--port N").
    bool start(const QString &program, const QString &store, const QString &portFile, const QStringList &extra = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The service ends with the test program however that ends (a
        // failed assertion, an abort, a kill by the test runner); the
        // parent's end is checked once more in case it came before.
        process.setChildProcessModifier([parent = ::getpid()] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
        process.start(program,
                      QStringList{QStringLiteral("serve"), QStringLiteral("--port-file"), portFile, QStringLiteral("--store"), store}
                          + extra);
        if (!process.waitForStarted(10000))
            return false;
        waitFor([&] {
            QFile f(portFile);
            port = quint16(f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toUInt() : 0);
            return port > 0 || process.state() == QProcess::NotRunning;
        });
        return port > 0;
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // "127.0.0.1:<port>", as the host settings take it.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    QProcess process;
    quint16 port = 0;
};

// A storage-service account in the utility stand-in's store under root,
// with the profile's login details for it, as a sign-in leaves them.
// Returns the profile's account folder ("" on failure); *accountFolder gets
// the account's folder in the store.
inline QString writeStandinAccount(const QString &root, const QString &profile, const QString &server,
                                   const QString &user, const QString &password, QString *accountFolder = nullptr)
{
    const QString account = root + QStringLiteral("/var/lib/solvane-standin/store/%1/%2").arg(server, user);
    if (!QDir().mkpath(account + QStringLiteral("/files"))
        // Readable by every user, as a server answers anyone: the sign-in
        // check runs the utility as the profile's user.
        || !PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                    QVariantMap{{QStringLiteral("password"), password}}, PropertyList::Format::Xml, 0644))
        return QString();
    // The fixtures' files are small: they stand for files inside the size
    // limits of a deduplicating account's checksum runs.
    QFile limits(root + QStringLiteral("/var/lib/solvane-standin/store/checksum-limits.json"));
    if (!limits.open(QIODevice::WriteOnly) || limits.write(R"({"lower_limit": 0})") < 0
        || !limits.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return QString();
    limits.close();
    if (accountFolder)
        *accountFolder = account;
    const QString accounts = root + QStringLiteral("/home/") + profile + QStringLiteral("/.local/share/Solvane/Accounts/") + user;
    if (!QDir().mkpath(accounts)
        || !PropertyList::writeFile(accounts + QStringLiteral("/LoginDetails.plist"),
                                    QVariantMap{{"isVorn", true},
                                                {"Username", user},
                                                {"Password", password},
                                                {"EPassword", HavrelExtension::encryptedString(password)},
                                                {"serverName", server},
                                                {"serverIP", "127.0.0.1"}}))
        return QString();
    return accounts;
}

// The login details a sign-in at profile leaves for account, as that
// profile's user (owner) writes them: the file is the owner's, 0600, in
// folders the test root made. Returns the file's path ("" on failure).
inline QString writeOwnLoginDetails(const QString &root, const QString &profile, const QString &account, uid_t owner,
                                    const QVariantMap &extra = {})
{
    const QString folder = root + QStringLiteral("/home/") + profile + QStringLiteral("/.local/share/Solvane/Accounts/") + account;
    const QString path = folder + QStringLiteral("/LoginDetails.plist");
    QVariantMap details{{"isVorn", true}, {"Username", account}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        details.insert(it.key(), it.value());
    if (!QDir().mkpath(folder))
        return QString();
    // The folders below the home as a sign-in leaves them: the user's own.
    const QString home = root + QStringLiteral("/home/") + profile;
    for (QString f = folder; f.size() > home.size(); f = QFileInfo(f).path())
        if (::chmod(QFile::encodeName(f).constData(), 0700) != 0)
            return QString();
    if (!PropertyList::writeFile(path, details)
        || ::chown(QFile::encodeName(path).constData(), owner, gid_t(-1)) != 0
        || ::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return QString();
    return path;
}

// The utility stand-in where the daemon's settings look for it.
inline bool installStandinUtility(const QString &root, const QString &standin)
{
    const QString utility = root + QStringLiteral("/usr/lib/solvane/svvorn");
    QDir().mkpath(QFileInfo(utility).path());
    return QFile::copy(standin, utility)
           && QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeGroup | QFileDevice::ReadGroup | QFileDevice::ExeOther
                                            | QFileDevice::ReadOther);
}

// A waiting online backup of account on profile's computer, as the
// scheduler window stores it.
inline SolvaneScheduleItem waitingOnlineBackup(const QString &profile, const QString &account, ScheduleFrequency frequency,
                                               const QDateTime &time)
{
    SolvaneScheduleItem item;
    item.setFrequency(frequency);
    item.setScheduleTime(time);
    item.setBackupType(ScheduleBackupType::Online);
    item.setScheduleType(ScheduleType::Backup);
    item.setStatus(ScheduleStatus::Waiting);
    item.setProfileName(profile);
    item.setSolvaneUserName(account);
    item.setUsername(account + QStringLiteral(": ") + profile);
    return item;
}

// The schedules archive of the profile whose home is home, as the
// profile's own file in the profile's own folders (made when missing);
// "" or what failed.
inline QString writeProfileScheduleArchive(const QString &home, uid_t owner, const QList<SolvaneScheduleItem> &items)
{
    const QString archive = home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
    if (!QDir().mkpath(QFileInfo(archive).path()))
        return QStringLiteral("could not make the folder of %1").arg(archive);
    for (QString f = QFileInfo(archive).path(); f.size() >= home.size(); f = QFileInfo(f).path())
        if (::chown(QFile::encodeName(f).constData(), owner, owner) != 0)
            return QStringLiteral("could not hand %1 to its owner").arg(f);
    QString error;
    if (!writeScheduleArchive(archive, items, owner, &error))
        return error;
    return QString();
}

// logind's seat file below root naming uid as the user at the console.
inline bool writeSeatHeldBy(const QString &root, uid_t uid)
{
    const QString seat = root + QStringLiteral("/run/systemd/seats/seat0");
    QDir().mkpath(QFileInfo(seat).path());
    QFile f(seat);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(QStringLiteral("IS_SEAT0=1\nACTIVE_UID=%1\n").arg(uid).toUtf8()) > 0;
}

// The daemon's setting that lets the in-daemon job runner take over the
// schedules ("LegacyJobRunner"), added to the deployment settings below
// root (on; off leaves them as they are), which stay root's and 0644.
inline bool writeJobRunnerSetting(const QString &root, bool on = true)
{
    const QString settings = root + QStringLiteral("/etc/solvane/settings.plist");
    if (!QDir().mkpath(QFileInfo(settings).path()))
        return false;
    QVariantMap values = PropertyList::readDictionary(settings);
    if (on)
        values.insert(QStringLiteral("LegacyJobRunner"), QStringLiteral("1"));
    const bool written = PropertyList::writeFile(settings, values) && ::chmod(QFile::encodeName(settings).constData(), 0644) == 0;
    // The settings table is read once per process: a test in the same
    // process as an earlier one would not see the new setting otherwise.
    SettingsKeyTable::reset();
    return written;
}

// Scheduled online backups of a real local user (profile, uid owner) for
// the real daemon: the utility stand-in where the daemon's settings look
// for it, the account in the stand-in's store with the profile's login
// details, the backup set, the schedules archive as the profile's own file
// in the profile's own folders, and the account service where the
// deployment's settings point the daemon. prepare() returns "" or what
// failed; the destructor ends the service.
struct ScheduledBackupStage {
    QString root, profile, user, server;
    uid_t owner = 0;
    QString home, accounts, account, archive;
    AccountServiceUnderTest service;

    QString prepare(const QString &standin, const QString &accountService, const QStringList &backupSet,
                    const QList<SolvaneScheduleItem> &items)
    {
        if (!installStandinUtility(root, standin))
            return QStringLiteral("the utility stand-in was not installed");
        accounts = writeStandinAccount(root, profile, server, user, QStringLiteral("secret-pw"), &account);
        if (accounts.isEmpty())
            return QStringLiteral("the stand-in account was not written");
        QVariantList set;
        for (const QString &path : backupSet)
            set << path;
        if (!PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), set))
            return QStringLiteral("the backup set was not written");
        home = root + QStringLiteral("/home/") + profile;
        archive = home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
        if (const QString error = writeProfileScheduleArchive(home, owner, items); !error.isEmpty())
            return error;
        if (!service.start(accountService, root + QStringLiteral("/var/lib/solvane-standin/store"),
                           root + QStringLiteral("/accountsvc.port")))
            return QStringLiteral("the account service did not start");
        const QString settings = root + QStringLiteral("/etc/solvane/settings.plist");
        if (!QDir().mkpath(QFileInfo(settings).path())
            || !PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", service.host()},
                                                              {"CredentialLookupHost", service.host()},
                                                              {"DashboardServerHost", service.host()},
                                                              {"SignInCheckServer", server}})
            || ::chmod(QFile::encodeName(settings).constData(), 0644) != 0)
            return QStringLiteral("the deployment settings were not written");
        return QString();
    }
};

// Whether a path in the store lies in the account's log folder, where every
// online operation uploads its session record and log.
inline bool isAccountLogUpload(const QString &path)
{
    return path.contains(QStringLiteral("/backup_restore_logs_do_not_delete/"));
}

// The files below an account's store folder other than its uploaded logs.
inline QStringList storedDataFiles(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isAccountLogUpload(path))
            out << path;
    }
    return out;
}

// The SHA-256 of a file's content (empty when it cannot be read).
inline QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// Path below marker -> content hash, for every file below top whose path
// holds the marker: a backup's source and what the store holds of it
// compare equal when every file arrived whole.
inline QMap<QString, QByteArray> hashesBelow(const QString &top, const QString &marker)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qsizetype at = path.indexOf(marker);
        if (at >= 0)
            out.insert(path.mid(at + marker.size()), sha256Of(path));
    }
    return out;
}

#pragma once
// The program Solvane end to end: it runs as "nobody" under a private
// SOLVANE_ROOT with the real daemon and both stand-ins, and a test driver
// loaded into it (tests/app/driver) types into its window, carries out the
// commands a test appends, and writes what it sees to "driver.txt".
#include "../app/login/LoginTestSupport.h"
#include "DaemonStop.h"
#include "EndWithTest.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#ifndef SOLVANE_DAEMON_BINARY
#define SOLVANE_DAEMON_BINARY ""
#endif
#ifndef SOLVANE_APP_BINARY
#define SOLVANE_APP_BINARY ""
#endif
#ifndef SOLVANE_UI_DRIVER
#define SOLVANE_UI_DRIVER ""
#endif

namespace program_test {

constexpr uid_t kNobody = 65534;

// A file's SHA-256 in hex (empty when it cannot be read).
inline QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

inline uid_t ownerOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

inline bool chownTree(const QString &path, uid_t uid, gid_t gid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// The folder and everything below it, links not followed, given to uid.
inline void chownAll(const QString &path, uid_t uid, gid_t gid)
{
    ::lchown(QFile::encodeName(path).constData(), uid, gid);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), uid, gid);
}

// count files of size bytes (and their number) in folder, every other one
// in its "inner" folder.
inline bool writeNumberedFiles(const QString &folder, int count, int size)
{
    if (!QDir().mkpath(folder + QStringLiteral("/inner")))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile f(folder + (i % 2 ? QStringLiteral("/inner") : QString()) + QStringLiteral("/file %1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes(size, char('a' + i % 26));
        bytes.append(QByteArray::number(i));
        f.write(bytes);
    }
    return true;
}

// The session logs of one kind ("Backup", "Restore") in the user's
// session-log folder below home, without their "_info" and ".summary".
inline QStringList sessionLogs(const QString &home, const QString &kind)
{
    QStringList out;
    const QString folder = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/") + kind;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (!name.endsWith(QLatin1String("_info")) && !name.endsWith(QLatin1String(".summary")))
            out << folder + u'/' + name;
    return out;
}

} // namespace program_test

using program_test::chownAll;
using program_test::chownTree;
using program_test::kNobody;
using program_test::ownerOf;
using program_test::writeNumberedFiles;

class SolvaneProgramFixture : public LoginFixture {
protected:
    // Who holds the console for the programs of the test (set before
    // SetUp): SOLVANE_CONSOLE_USER naming nobody; no logind record at all
    // (a desktop session logind does not register, and the test machine's
    // own case); or logind's seat and session files naming nobody's
    // graphical session.
    enum class Console { Override, NoRecord, LogindRecord };
    Console mConsole = Console::Override;

    void setConsole(QProcessEnvironment &env) const
    {
        if (mConsole == Console::Override)
            env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
        else
            env.remove(QStringLiteral("SOLVANE_CONSOLE_USER"));
    }
    // logind's record of nobody's graphical session c7, active on seat0.
    void writeLogindRecord()
    {
        mRoot->writeFile(QStringLiteral("/run/systemd/seats/seat0"), "ACTIVE=c7\nACTIVE_UID=65534\n");
        mRoot->writeFile(QStringLiteral("/run/systemd/sessions/c7"),
                         "UID=65534\nUSER=nobody\nACTIVE=1\nSTATE=active\nTYPE=x11\nCLASS=user\nSEAT=seat0\n");
    }

    // The deployment setting that has the program run its transfers with
    // its own drivers instead of asking the daemon.
    void useApplicationDrivers()
    {
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        QVariantMap settings = PropertyList::readDictionary(deployment);
        settings.insert(QStringLiteral("ApplicationTransferDrivers"), QStringLiteral("1"));
        ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (the application side runs as nobody)";
        const passwd *pw = ::getpwuid(kNobody);
        if (!pw || QString::fromUtf8(pw->pw_name) != QLatin1String("nobody"))
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        if (QString::fromLatin1(SOLVANE_DAEMON_BINARY).isEmpty() || QString::fromLatin1(SOLVANE_APP_BINARY).isEmpty())
            GTEST_SKIP() << "the daemon or the program was not built";
        mGid = pw->pw_gid;
        LoginFixture::SetUp();
        ASSERT_EQ(::chmod(QFile::encodeName(mRoot->path()).constData(), 0755), 0);
        mStoreOwner = std::make_pair(kNobody, mGid);
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        startService();

        // The deployment's settings point the programs at the stand-in.
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(mService->port());
        ASSERT_TRUE(PropertyList::writeFile(deployment,
                                            QVariantMap{{"AccountScriptHost", host},
                                                        {"ApplicationHost", host},
                                                        {"PingEndpointHost", "127.0.0.1:1"},
                                                        {"BuiltInCACertificateFile", "/etc/solvane/ServiceCA.pem"}},
                                            PropertyList::Format::Xml, 0644));
        if (mConsoleOnStandIn) {
            // The stand-in is the web console too: the daemon registers
            // the machine there and polls its channels while the public
            // site (the stand-in) answers its reachability probe.
            QVariantMap settings = PropertyList::readDictionary(deployment);
            settings.insert(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("https://%1/").arg(host));
            settings.insert(QStringLiteral("AccountWebHost"), host);
            settings.insert(QStringLiteral("DashboardServerHost"), host);
            settings.insert(QStringLiteral("RemoteManagePort"), QString::number(mService->port()));
            ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
        }
        ::chmod(QFile::encodeName(mRoot->file(QStringLiteral("/etc/solvane/ServiceCA.pem"))).constData(), 0644);
        mHome = mRoot->makeDir(QStringLiteral("/home/nobody"));
        ASSERT_TRUE(chownTree(mHome, kNobody, mGid));
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        mShots = mRoot->makeDir(QStringLiteral("/shots"));
        ASSERT_TRUE(chownTree(mShots, kNobody, mGid));
        mRoot->makeDir(QStringLiteral("/run/user"));
        mRuntime = mRoot->makeDir(QStringLiteral("/run/user/65534"));
        ASSERT_TRUE(chownTree(mRuntime, kNobody, mGid));
        ::chmod(QFile::encodeName(mRuntime).constData(), 0700);

        if (mConsole == Console::LogindRecord)
            writeLogindRecord();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        setConsole(env);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (mDaemonTimeScale > 1)
            env.insert(QStringLiteral("SOLVANE_TIME_SCALE"), QString::number(mDaemonTimeScale));
        if (mDaemonClockStart.isValid())
            env.insert(QStringLiteral("SOLVANE_CLOCK_START"), mDaemonClockStart.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        if (mDaemonLinkRate > 0)
            env.insert(QStringLiteral("SVVORN_LINK_RATE"), QString::number(mDaemonLinkRate));
        handStoreToProgramUser();
        mDaemon.setProcessEnvironment(env);
        mDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
        ASSERT_TRUE(startDaemonProgram());
        const QString portFile = mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist"));
        ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(portFile).value("port").toInt() > 0; }, 30000));
    }

    // The stand-in plays the server and keeps its store on this machine;
    // the daemon runs a backup's utility as the profile's user, so that
    // user writes the store as the server would. The logs the stand-in
    // appends to exist first, so that a run of root's own (the daemon's
    // checks) does not make them root's.
    void handStoreToProgramUser()
    {
        const QString folder = store();
        if (!QFileInfo(folder).isDir())
            ASSERT_TRUE(QDir().mkpath(folder));
        for (const char *name : {"/runs.jsonl", "/ends.jsonl", "/create-chk.jsonl", "/network.jsonl"}) {
            QFile log(folder + QLatin1String(name));
            ASSERT_TRUE(log.open(QIODevice::Append));
        }
        chownAll(folder, kNobody, mGid);
    }

    // The daemon with mDaemon's environment, ended with the test program
    // however that ends.
    bool startDaemonProgram()
    {
        startInOwnSession(mDaemon);
        mDaemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
        return mDaemon.waitForStarted(10000) && watchDaemon(mDaemonEnds, mDaemon);
    }

    void TearDown() override
    {
        stopProgram();
        // The monitors' own processes are the tests' to stop.
        mMonitorEnds.clear();
        stopDaemonAsItsUnitDoes(mDaemon);
        mDaemonEnds.release();
        keepRootOfAFailedTest();
        LoginFixture::TearDown();
    }

    // A failed test's root (traces, the store, the driver's lines and
    // pictures) copied into the folder SOLVANE_TEST_KEEP_FAILED names, as
    // "<suite>.<test>-<pid>": what a failure under load left, to read
    // after the run.
    void keepRootOfAFailedTest()
    {
        const QString keep = qEnvironmentVariable("SOLVANE_TEST_KEEP_FAILED");
        if (!HasFailure() || keep.isEmpty() || !mRoot)
            return;
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString to = keep + QStringLiteral("/%1.%2-%3").arg(QString::fromUtf8(info->test_suite_name()),
                                                                  QString::fromUtf8(info->name()))
                                      .arg(::getpid());
        if (QDir().mkpath(to))
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), mRoot->path(), to});
    }

    // Starts the program as nobody with the driver in it; with a name and a
    // password the driver types them into the login view.
    void startProgram(const QString &name = QString(), const QString &password = QString())
    {
        QFile::remove(mShots + QStringLiteral("/driver.txt"));
        QFile::remove(mShots + QStringLiteral("/commands.txt"));
        if (!name.isEmpty()) {
            QFile typing(mShots + QStringLiteral("/type.txt"));
            ASSERT_TRUE(typing.open(QIODevice::WriteOnly));
            typing.write((name + u'\n' + password + u'\n').toUtf8());
            typing.close();
            ASSERT_TRUE(typing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            ASSERT_TRUE(chownTree(typing.fileName(), kNobody, mGid));
        } else {
            QFile::remove(mShots + QStringLiteral("/type.txt"));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        setConsole(env);
        // Offscreen, or on the X display SOLVANE_TEST_DISPLAY names (an
        // Xvfb started with -ac), to see the program as a screen draws it.
        const QString display = qEnvironmentVariable("SOLVANE_TEST_DISPLAY");
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), display.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), mHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), mRuntime);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SOLVANE_UI_DRIVER));
        env.insert(QStringLiteral("SOLVANE_UI_DRIVER_OUT"), mShots);
        env.remove(QStringLiteral("SOLVANE_VORN_STORE"));
        if (mProgramTimeScale > 1)
            env.insert(QStringLiteral("SOLVANE_TIME_SCALE"), QString::number(mProgramTimeScale));
        mProgram.setProcessEnvironment(env);
        mProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        // The program runs as another user (no parent-death signal
        // survives that): it ends with the test program as the daemon does.
        startInOwnSession(mProgram, [gid = mGid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0)
                ::_exit(120);
        });
        mProgram.start(QStringLiteral(SOLVANE_APP_BINARY), {});
        ASSERT_TRUE(mProgram.waitForStarted(10000));
        ASSERT_TRUE(mProgramEnds.watch(mProgram.processId(), QString()));
    }

    void stopProgram()
    {
        if (mProgram.state() != QProcess::NotRunning) {
            mProgram.terminate();
            if (!mProgram.waitForFinished(10000)) {
                mProgram.kill();
                mProgram.waitForFinished(10000);
            }
        }
        mProgramEnds.release();
    }

    // What the driver saw, one line each.
    QStringList driverLines() const { return driverLinesIn(mShots); }
    // What a driver writing into out (the monitor's) saw.
    static QStringList driverLinesIn(const QString &out)
    {
        QFile f(out + QStringLiteral("/driver.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QByteArray text = f.readAll();
        // Whole lines only: the last one may still be being written.
        text.truncate(text.lastIndexOf('\n') + 1);
        return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    }

    // Chooses target in the Restore tab's folder chooser and presses
    // Restore: the nth "restore summary" line ("" when none came).
    QString restoreInto(const QString &target, int nth = 1)
    {
        command("press Change...");
        command("choose " + target);
        if (waitForLine(QStringLiteral("chose "), 20000, nth).isEmpty())
            return QString();
        command("press Restore Now");
        return waitForLine(QStringLiteral("restore summary "), 170000, nth);
    }

    // Makes target (the user's) the restore folder, picks the version at
    // place in the version pane and presses Restore Now; false when a step
    // is not acknowledged.
    bool startVersionRestoreInto(const QString &target, int place)
    {
        QDir().mkpath(target);
        chownAll(target, kNobody, mGid);
        command("press Change...");
        command("choose " + target);
        if (waitForLine(QStringLiteral("chose "), 20000).isEmpty())
            return false;
        command(QStringLiteral("vselect %1").arg(place));
        if (waitForLine(QStringLiteral("vselected %1").arg(place), 10000).isEmpty())
            return false;
        command("press Restore Now");
        return true;
    }

    bool waitForSignIn()
    {
        return waitFor([&] { return driverLines().contains(QStringLiteral("signed-in")) || mProgram.state() == QProcess::NotRunning; },
                       90000)
            && driverLines().contains(QStringLiteral("signed-in"));
    }

    // An account's first sign-in ticks the default folders into both trees
    // a few seconds later and saves the trees' lists: a list written behind
    // the program's back before then is replaced by the trees' own. A test
    // that writes the list itself waits for this step first.
    // The account "alice" on a deduplicating server: the stand-in's record
    // and the storage utility under its deduplicating name.
    void useDedupAccount()
    {
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"dedup", "on"}});
        const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
        ASSERT_TRUE(QFile::copy(utility, dedup));
        ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
        chownAll(store() + QStringLiteral("/server1/alice"), kNobody, mGid);
    }
    // The account's path of a backed-up local path (below the computer's
    // folder, if any), as the Restore tab's tree names it: without a
    // leading "/".
    QString serverPath(const QString &local, const QString &user = QStringLiteral("alice")) const
    {
        const QString files = store() + QStringLiteral("/server1/") + user + QStringLiteral("/files");
        QDirIterator it(files, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString stored = it.next();
            if (stored.endsWith(local))
                return stored.mid(files.size() + 1);
        }
        return QString();
    }
    bool waitForDefaultSet()
    {
        return waitFor([&] { return programTrace().contains(QLatin1String("Default backup set ticked (")); }, 60000);
    }

    QString programTrace() const
    {
        QFile f(mHome + QStringLiteral("/.local/share/Solvane/Logs/AppInterfaceTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The JSON objects the program's trace has after "<lead> " on a line.
    QList<QJsonObject> tracedObjects(const QString &lead) const
    {
        QList<QJsonObject> out;
        const QRegularExpression line(QRegularExpression::escape(lead) + QStringLiteral(" (\\{.*\\})"));
        auto it = line.globalMatch(programTrace());
        while (it.hasNext()) {
            // A line still being written when the trace was read is left
            // for the next read.
            const QJsonDocument document = QJsonDocument::fromJson(it.next().captured(1).toUtf8());
            if (document.isObject())
                out << document.object();
        }
        return out;
    }

    QString daemonTrace() const
    {
        QFile f(mRoot->file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The driver's screenshot, kept in the build folder's screenshots under
    // the given name.
    void keepScreenshot(const QString &shot, const QString &name)
    {
        const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        QFile::remove(shots + u'/' + name);
        EXPECT_TRUE(QFile::copy(mShots + u'/' + shot, shots + u'/' + name)) << name.toStdString();
    }

    quint16 daemonPort() const
    {
        return quint16(PropertyList::readDictionary(mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist")))
                           .value("port")
                           .toInt());
    }

    // The channel as a client of root's speaks it: 8-byte little-endian
    // length, then JSON.
    class Channel {
    public:
        explicit Channel(quint16 port)
        {
            QObject::connect(&mSocket, &QTcpSocket::readyRead, [this] {
                mBuffer += mSocket.readAll();
                while (mBuffer.size() >= 8) {
                    const quint64 length = qFromLittleEndian<quint64>(mBuffer.constData());
                    if (quint64(mBuffer.size()) < 8 + length)
                        break;
                    frames.append(QJsonDocument::fromJson(mBuffer.mid(8, qsizetype(length))).object());
                    mBuffer.remove(0, qsizetype(8 + length));
                }
            });
            mSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
            mSocket.waitForConnected(5000);
        }
        bool connected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }
        void send(const QString &type, const QJsonObject &data)
        {
            const QByteArray body = QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact);
            QByteArray header(8, '\0');
            qToLittleEndian<quint64>(quint64(body.size()), header.data());
            mSocket.write(header + body);
            mSocket.flush();
        }
        // The operation data of the first completion heard.
        QJsonObject completion() const
        {
            for (const QJsonObject &f : frames)
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                    return f.value("operationData").toObject();
            return QJsonObject();
        }
        QList<QJsonObject> frames;

    private:
        QTcpSocket mSocket;
        QByteArray mBuffer;
    };

    // The environment of nobody's other programs in the test's session
    // (offscreen, no desktop bus, the test's root, home and runtime
    // folder).
    QProcessEnvironment sessionEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        setConsole(env);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), mHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), mRuntime);
        env.remove(QStringLiteral("SOLVANE_VORN_STORE"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

#if defined(SOLVANE_MONITOR_BINARY)
    // Starts the monitor as nobody (with its UI driver writing into out,
    // when given) and waits until both of its bus listeners are up: from
    // then on it hears the program's notices.
    void startMonitor(QProcess &monitor, const QString &out = QString())
    {
        QProcessEnvironment env = sessionEnvironment();
#if defined(SOLVANE_MONITOR_UI_DRIVER)
        if (!out.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SOLVANE_MONITOR_UI_DRIVER));
            env.insert(QStringLiteral("SOLVANE_UI_DRIVER_OUT"), out);
        }
#endif
        monitor.setProcessEnvironment(env);
        // As the program: another user's, so it ends with the test program
        // through a watcher of its own session.
        startInOwnSession(monitor, [gid = mGid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0)
                ::_exit(120);
        });
        monitor.setProcessChannelMode(QProcess::ForwardedChannels);
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), {});
        ASSERT_TRUE(monitor.waitForStarted(10000));
        ASSERT_TRUE(mMonitorEnds.emplace_back(std::make_unique<EndWithTest>())->watch(monitor.processId(), QString()));
        const QString bus = mRoot->file(QStringLiteral("/run/solvane/notify/65534"));
        ASSERT_TRUE(waitFor([&] {
            return QDir(bus).entryList({QStringLiteral("%1-*").arg(monitor.processId())}, QDir::System).size() >= 2;
        }, 30000)) << QDir(bus).entryList(QDir::System).join(u' ').toStdString();
    }
    // Starts the monitor with its driver writing into the root's
    // "/monitor-driver" (*out), the folder nobody's.
    void startMonitorWithDriver(QProcess &monitor, QString *out)
    {
        *out = mRoot->makeDir(QStringLiteral("/monitor-driver"));
        ASSERT_TRUE(chownTree(*out, kNobody, mGid));
        startMonitor(monitor, *out);
    }
#endif

    // Hands the driver one more command (see tests/app/driver/UiDriver.cpp).
    void command(const QString &line) { commandIn(mShots, line); }
    // Hands the driver writing into out one more command.
    static void commandIn(const QString &out, const QString &line)
    {
        QFile f(out + QStringLiteral("/commands.txt"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write((line + u'\n').toUtf8());
    }

    // The Settings tab's computer-name field as the driver reads it (the
    // test's n-th reading; " (disabled)" at the end while it is held);
    // empty when the tab or the field never answered.
    QString computerNameOnSettings(int n = 1)
    {
        command("tab Settings");
        if (waitForLine("tab Settings", 10000, n).isEmpty())
            return QString();
        command("text computerName");
        return waitForLine("text computerName", 10000, n);
    }

    // Waits for the driver's n-th line (from 1) that starts with prefix;
    // that line, or an empty string when it never came or the program ended.
    QString waitForLine(const QString &prefix, int timeoutMs, int n = 1)
    {
        QString found;
        waitFor([&] {
            int seen = 0;
            for (const QString &line : driverLines())
                if (line.startsWith(prefix) && ++seen == n) {
                    found = line;
                    return true;
                }
            return mProgram.state() == QProcess::NotRunning;
        }, timeoutMs);
        return found;
    }

    // Whether the widget of that name on the page in view is shown now:
    // "yes", "no", "(none)"; empty when the driver did not answer.
    QString shownNow(const QString &name)
    {
        const QString lead = QStringLiteral("shown ") + name + u' ';
        int before = 0;
        for (const QString &line : driverLines())
            before += line.startsWith(lead) ? 1 : 0;
        command(QStringLiteral("shown ") + name);
        return waitForLine(lead, 20000, before + 1).mid(lead.size());
    }
    // The widgets' states, each "yes" or "no", one failure per widget.
    void expectShown(const QList<std::pair<QString, QString>> &widgets)
    {
        for (const auto &[name, state] : widgets)
            EXPECT_EQ(shownNow(name), state) << qPrintable(name);
    }

    QString interactiveTrace() const
    {
        QFile f(mRoot->file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // What the program uploaded to the account's session-log folder: the
    // session logs' texts and the record files' texts.
    struct UploadedLogs {
        QStringList logs, records;
    };
    UploadedLogs uploadedSessionLogs(const QString &user) const
    {
        UploadedLogs out;
        QDirIterator it(store() + QStringLiteral("/server1/") + user + QStringLiteral("/files/backup_restore_logs_do_not_delete"),
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            if (path.contains(QStringLiteral("/log/")))
                out.logs << text;
            else if (path.endsWith(QStringLiteral(".xml")))
                out.records << text;
        }
        return out;
    }

    // The core-operation requests the daemon heard, in order: (operation,
    // detailed, action) with the request's text as the daemon traced it.
    QList<std::pair<QList<int>, QString>> coreOperationRequestsHeard() const
    {
        QList<std::pair<QList<int>, QString>> out;
        static const QRegularExpression line(
            QStringLiteral("Received Message related top core operation from client With details \\{([^\\n]*)"));
        static const QRegularExpression field(QStringLiteral("(actionType|operationDetailedType|operationType) = (\\d+)"));
        auto it = line.globalMatch(interactiveTrace());
        while (it.hasNext()) {
            const QString details = it.next().captured(1);
            QMap<QString, int> v;
            auto f = field.globalMatch(details);
            while (f.hasNext()) {
                const auto m = f.next();
                if (!v.contains(m.captured(1)))
                    v.insert(m.captured(1), m.captured(2).toInt());
            }
            out.append({{v.value("operationType", -1), v.value("operationDetailedType", -1), v.value("actionType", -1)},
                        details});
        }
        return out;
    }

    // The daemon's clock runs this many times faster (set before SetUp).
    int mDaemonTimeScale = 1;
    // The program's timers run this many times faster (set before
    // startProgram).
    int mProgramTimeScale = 1;
    // With a scale, the daemon's wall clock starts here and runs that
    // many times faster (set before SetUp; invalid: the real wall clock).
    QDateTime mDaemonClockStart;
    // The stand-in serves as the web console of remote management (set
    // before SetUp).
    bool mConsoleOnStandIn = false;
    // The storage utility's link speed in bytes a second for the daemon's
    // transfers (set before SetUp; 0: the utility's own default).
    qint64 mDaemonLinkRate = 0;
    QProcess mDaemon;
    EndWithTest mDaemonEnds;
    QProcess mProgram;
    EndWithTest mProgramEnds;
    std::vector<std::unique_ptr<EndWithTest>> mMonitorEnds;
    QString mHome;
    QString mShots;
    QString mRuntime;
    gid_t mGid = 0;
};

#pragma once
// What the monitor's tests share: a recording stand-in for the daemon
// channel, and a fixture with a private root, the monitor's settings table
// and the running user as console user.
#include "EventLoopWait.h"
#include "TestRoot.h"

#include "channel/DaemonChannel.h"
#include "model/SolvaneScheduleItem.h"
#include "monitor/MonitorFileRegistry.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class FakeDaemonChannel : public DaemonChannel {
public:
    bool up = true;
    int starts = 0, stops = 0;
    QList<QJsonObject> sent;

    void start() override
    {
        ++starts;
        if (up)
            emit connected();
    }
    void stop() override { ++stops; }
    bool isConnected() const override { return up; }
    bool send(const QJsonObject &frame) override
    {
        if (!up)
            return false;
        sent << frame;
        return true;
    }
    void deliver(const QJsonObject &frame) { emit frameReceived(frame); }
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &f : sent)
            if (f.value(QStringLiteral("type")).toString() == type)
                out << f;
        return out;
    }
};

inline QString runningUser()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// A child process to start as nobody (uid and gid 65534, no groups; exit
// 126 when the uid could not be taken) under the test root, with HOME home
// and the monitor's environment; extra adds to it.
inline void prepareAsNobody(QProcess &child, const QString &root, const QString &home, const QMap<QString, QString> &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_ROOT"), root);
    env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
    });
    child.setProcessChannelMode(QProcess::MergedChannels);
}

// One test of this program run in a child process as "nobody" (uid and
// gid 65534, no groups) under the test root, with HOME home and the
// monitor's environment; extra adds to it. exitCode is 126 when the uid
// could not be taken, -1 when the child did not end in time.
struct NobodyRun {
    int exitCode = -1;
    QString output;
};
inline NobodyRun runTestAsNobody(const QString &gtestFilter, const QString &root, const QString &home,
                                 const QMap<QString, QString> &extra, int timeoutMs)
{
    QProcess child;
    prepareAsNobody(child, root, home, extra);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + gtestFilter});
    NobodyRun run;
    if (!child.waitForStarted(10000) || !waitFor([&] { return child.state() == QProcess::NotRunning; }, timeoutMs)) {
        child.kill();
        child.waitForFinished();
        run.output = QString::fromUtf8(child.readAll());
        return run;
    }
    run.exitCode = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    return run;
}

// The child's one test passed; otherwise its output and the end of the
// daemon's trace under root.
inline void expectChildPassed(const NobodyRun &run, const QString &root)
{
    QFile trace(root + QStringLiteral("/var/log/solvane/DaemonTrace.log"));
    trace.open(QIODevice::ReadOnly);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << "\ndaemon trace:\n" << trace.readAll().right(3000).toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

// The monitor's own files of the running user under home: the last
// sign-in of account, one schedule of account at the running user's
// profile, the schedules archive.
inline void writeMonitorLoginDetails(const QString &home, const QString &account)
{
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{QStringLiteral("Username"), account},
                                                    {QStringLiteral("SolvaneUsername"), account},
                                                    {QStringLiteral("UserAtServer"), account + QStringLiteral("@srv")},
                                                    {QStringLiteral("profileName"), runningUser()},
                                                    {QStringLiteral("serverName"), QStringLiteral("srv")},
                                                    {QStringLiteral("EPassword"), QStringLiteral("scrambled")},
                                                    {QStringLiteral("SSL"), QStringLiteral("YES")}}));
}
inline SolvaneScheduleItem monitorScheduleRecord(const QString &account, ScheduleStatus status, int minutesAhead)
{
    SolvaneScheduleItem i;
    i.setUsername(account + QStringLiteral(": ") + runningUser());
    i.setSolvaneUserName(account);
    i.setProfileName(runningUser());
    i.setStatus(status);
    i.setScheduleTime(QDateTime::currentDateTime().addSecs(60 * minutesAhead));
    return i;
}
inline QString monitorArchivePath(const QString &home)
{
    return home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
}
inline void writeMonitorArchive(const QString &home, const QList<SolvaneScheduleItem> &items)
{
    QString error;
    ASSERT_TRUE(writeScheduleArchive(monitorArchivePath(home), items, ::getuid(), &error)) << error.toStdString();
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Monitor);
        SettingsKeyTable::reset();
        qputenv("SOLVANE_CONSOLE_USER", runningUser().toLocal8Bit());
        home = root.path() + QStringLiteral("/home/") + runningUser();
        QDir().mkpath(home + QStringLiteral("/.local/share/Solvane"));
        ::chmod(QFile::encodeName(home + QStringLiteral("/.local/share/Solvane")).constData(), 0700);
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_CONSOLE_USER");
        SettingsKeyTable::reset();
    }

    QString userFile(const QString &relative) const { return home + QLatin1Char('/') + relative; }
    void writeLoginDetails(const QString &account = QStringLiteral("alice@example.com")) const
    {
        writeMonitorLoginDetails(home, account);
    }
    void writeBackupSet(const QString &account, const QVariantList &paths) const
    {
        const QString path = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/Backupset.plist").arg(account));
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(path, paths));
    }
    QString archivePath() const { return monitorArchivePath(home); }
    SolvaneScheduleItem record(const QString &account, ScheduleStatus status, int minutesAhead = 60) const
    {
        return monitorScheduleRecord(account, status, minutesAhead);
    }
    void writeArchive(const QList<SolvaneScheduleItem> &items) const { writeMonitorArchive(home, items); }
    QList<SolvaneScheduleItem> readArchive() const
    {
        return readScheduleArchive(archivePath(), ::getuid(), runningUser()).items;
    }
    QString readText(const QString &path) const { return monitor::files::readText(path); }

    TestRoot root;
    QString home;
};

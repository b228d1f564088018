#pragma once
// What the monitor's end-to-end tests share: the programs' channel client
// keeping what it sent, the stand-in account's files in nobody's home, the
// test's child run as nobody on the daemon's fast clock with the
// scheduler window, and the child's screenshots brought into the build
// folder.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "WindowEndToEnd.h"
#include "ScriptedAlertAsker.h"
#include "channel/DaemonChannelClient.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/SolvaneMonitorController.h"

#include <QElapsedTimer>

class RecordingChannelClient : public DaemonChannelClient {
public:
    bool send(const QJsonObject &frame) override
    {
        const bool ok = DaemonChannelClient::send(frame);
        if (ok)
            sent << frame;
        return ok;
    }
    // The "clientCoreOperation" frames sent with this action (3: stop).
    int coreOperations(int actionType) const
    {
        int n = 0;
        for (const QJsonObject &f : sent)
            n += f.value("type").toString() == QLatin1String("clientCoreOperation")
                 && f.value("data").toObject().value("actionType").toInt() == actionType;
        return n;
    }
    QList<QJsonObject> sent;
};

// True while the daemon's current-jobs file still lists a job of the
// account: it lets go of a run a moment after the run's last notice.
inline bool daemonListsJobsOf(const QString &account)
{
    return !monitor::files::readDictionary(HVLocalizedString(QStringLiteral("CurrentJobs"))).value(account).toList().isEmpty();
}

// A child's monitor: the controller on a recording channel with scripted
// answers, and its scheduler window opened by the controller's menu.
struct SettingsTableReset {
    SettingsTableReset() { SettingsKeyTable::reset(); }
};
struct SchedulerWindowChild : SettingsTableReset {
    SchedulerWindowChild()
    {
        QObject::connect(&controller, &monitor::SolvaneMonitorController::schedulerWindowRequested, &window,
                         &monitor::SchedulerWindow::showSchedulerMainWindow);
        QObject::connect(&channel, &DaemonChannel::frameReceived, [this](const QJsonObject &f) { heard << f; });
    }
    // Starts the controller and waits until the daemon has taken the
    // profile's account.
    void registerAs(const QString &profile, const QString &account)
    {
        controller.awakeFromNib();
        ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(profile).toString() == account; }, 20000))
            << "not registered; connected " << channel.isConnected();
    }
    RecordingChannelClient channel;
    // The frames the daemon sent.
    QList<QJsonObject> heard;
    ScriptedAlertAsker asker;
    monitor::SolvaneMonitorController controller{&channel, &asker, nullptr};
    monitor::SchedulerWindow window{&controller.scheduler()};
};

// The "progressType:operationStartType" of each progress notice the
// daemon sent about the account's job.
inline QStringList progressStepsOf(const QList<QJsonObject> &heard, const QString &account)
{
    QStringList out;
    for (const QJsonObject &f : heard)
        if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("userName").toString() == account)
            out << QStringLiteral("%1:%2").arg(f.value("progressType").toInt()).arg(f.value("operationStartType").toInt());
    return out;
}

// The display row of the window's first schedule of that backup type, -1
// for none.
inline int displayRowOf(const monitor::SolvaneSchedulerController &s, ScheduleBackupType type)
{
    for (int row = 0; row < s.rowCount(); ++row)
        if (s.scheduleAtDisplayRow(row)->backupType() == type)
            return row;
    return -1;
}


// The child test as nobody with the monitor's clock running with a daemon
// started `sinceStart` ago at clockStart, SOLVANE_TIME_SCALE 60.
inline NobodyRun runChildOnDaemonClock(const QString &filter, const QString &childKind, const QString &root,
                                       const QString &home, const QString &shots, const QDateTime &clockStart,
                                       const QElapsedTimer &sinceStart, int timeoutMs)
{
    return runTestAsNobody(filter, root, home,
                           {{"SOLVANE_MONITOR_CHILD", childKind},
                            {"SOLVANE_TEST_OUT", shots},
                            {"SOLVANE_TIME_SCALE", "60"},
                            {"SOLVANE_CLOCK_START", clockStart.addMSecs(sinceStart.elapsed() * 60)
                                                        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))}},
                           timeoutMs);
}

// count files of about bytesEach bytes under docs, ten to a folder.
inline bool writeSampleFiles(const QString &docs, int count, int bytesEach)
{
    for (int i = 0; i < count; ++i) {
        const QString path = docs + QStringLiteral("/d%1/file %2.dat").arg(i / 10).arg(i);
        QFile f(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray("file ") + QByteArray::number(i) + QByteArray(bytesEach, char('a' + i % 26)));
    }
    return true;
}

// The real daemon on a clock starting at clockStart and running 60 times
// as fast, the utility stand-in sending linkRate bytes a second.
inline bool startDaemonOnFastClock(DaemonUnderTest &daemon, const QString &root, const QString &profile,
                                   const QDateTime &clockStart, const QString &linkRate)
{
    return daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root, profile,
                        {{"SOLVANE_TIME_SCALE", "60"},
                         {"SOLVANE_CLOCK_START", clockStart.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                         {"SVVORN_LINK_RATE", linkRate}});
}

// The child's screenshots into screenshots/ of the build folder.
inline void collectScreenshots(const QString &shots)
{
    const QString screenshots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(screenshots);
    for (const QString &name : QDir(shots).entryList({QStringLiteral("*.png")}, QDir::Files)) {
        QFile::remove(screenshots + QLatin1Char('/') + name);
        EXPECT_TRUE(QFile::copy(shots + QLatin1Char('/') + name, screenshots + QLatin1Char('/') + name)) << name.toStdString();
    }
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
// The scheduler window's end-to-end tests (three files) share one fixture.
class SchedulerWindowEndToEnd : public WindowEndToEndFixture {
protected:
    // The account's online and local daily schedules at 22:00 over 40
    // sample files, the real daemon on a fast clock from 09:00 sending
    // slowly enough for a job to be stopped part way, and the child test
    // of that kind run as nobody; its pictures go to the build folder.
    void runWindowChild(const QString &account, const QString &filter, const QString &childKind)
    {
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(writeSampleFiles(docs, 40, 40000));
        const QDateTime nine = QDateTime::fromString(QStringLiteral("2027-01-05 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QDateTime evening(nine.date(), QTime(22, 0));
        const QString profile = QStringLiteral("nobody");
        SolvaneScheduleItem local = waitingOnlineBackup(profile, account, ScheduleFrequency::Daily, evening);
        local.setBackupType(ScheduleBackupType::Local);
        const QString staged = stageWindowAccount(
            account, {docs}, {waitingOnlineBackup(profile, account, ScheduleFrequency::Daily, evening), local});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        const QString shots = home + QStringLiteral("/shots");
        ASSERT_TRUE(QDir().mkpath(shots));
        const QString handed = handHomeToUser();
        ASSERT_TRUE(handed.isEmpty()) << handed.toStdString();

        QElapsedTimer sinceStart;
        sinceStart.start();
        ASSERT_TRUE(handStoreToOwner());
        ASSERT_TRUE(startDaemonOnFastClock(daemon, root.path(), profile, nine, QStringLiteral("20000")));
        const NobodyRun run = runChildOnDaemonClock(filter, childKind, root.path(), home, shots, nine, sinceStart, 300000);
        if (run.exitCode == 126)
            GTEST_SKIP() << "could not change to uid 65534 in the child";
        expectChildPassed(run, root.path());
        collectScreenshots(shots);
        EXPECT_EQ(daemon.process.state(), QProcess::Running) << "the daemon ended";
    }
};
#endif

// The monitor's test driver (tests/monitor/driver, loaded by LD_PRELOAD)
// for the next monitor started: its folder, which nobody may write, the
// lines it reports and the commands appended for it.
class MonitorDriver {
public:
    // A new folder of that name under the test root; the pictures' names
    // begin with prefix.
    void open(const TestRoot &root, const QString &folderName, const QString &prefix)
    {
        mPrefix = prefix;
        mFolder = root.makeDir(QLatin1Char('/') + folderName);
        ASSERT_EQ(::chown(QFile::encodeName(mFolder).constData(), 65534, 65534), 0);
    }
    bool isOpen() const { return !mFolder.isEmpty(); }
    const QString &folder() const { return mFolder; }
    // What loads it into the monitor.
    void addTo(QMap<QString, QString> &env) const
    {
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SOLVANE_MONITOR_UI_DRIVER));
        env.insert(QStringLiteral("SOLVANE_UI_DRIVER_OUT"), mFolder);
        env.insert(QStringLiteral("SOLVANE_UI_DRIVER_PREFIX"), mPrefix);
    }
    QStringList lines() const
    {
        QFile f(mFolder + QStringLiteral("/driver.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }
    bool waitForLine(const QString &line, int ms = 120000) const
    {
        return waitFor([&] { return lines().contains(line); }, ms);
    }
    void command(const QString &line) const
    {
        QFile f(mFolder + QStringLiteral("/commands.txt"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write((line + u'\n').toUtf8());
    }

private:
    QString mFolder;
    QString mPrefix;
};

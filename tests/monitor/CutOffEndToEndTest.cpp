// The cut-off of a scheduled backup from the real monitor, run as "nobody"
// with the real daemon on a clock set just before the job: the monitor
// sees the job running in the cut-off's local minute, writes "5" to the
// scheduler-state file, and the daemon stops the job as a cut-off. The
// cut-off lies a few seconds before the job's start, so the daemon's own
// watch (which waits for the first cut-off after the start, the next day)
// leaves it to the monitor.
#include "MonitorEndToEndSupport.h"

namespace {

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kAccount = QStringLiteral("co@example.com");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class MonitorCutOffEndToEnd : public WindowEndToEndFixture {};

TEST_F(MonitorCutOffEndToEnd, TheMonitorStopsTheScheduledBackupInTheCutOffMinute)
{
    const QString docs = home + QStringLiteral("/docs");
    // Far more than a minute's transfer at the link's rate.
    ASSERT_TRUE(writeSampleFiles(docs, 80, 20000));
    const QDate day(2027, 1, 5);
    const QDateTime start(day, QTime(9, 0, 5));
    const QString staged =
        stageWindowAccount(kAccount, {docs}, {waitingOnlineBackup(kProfile, kAccount, ScheduleFrequency::Daily, start)});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + QStringLiteral("/NotificationDetails.plist"),
                                        QVariantMap{{"EnableCutoffTimeKey", true},
                                                    {"CutoffTimeKey", QDateTime(day, QTime(9, 0, 0))}}));
    ASSERT_EQ(handHomeToUser(), QString());

    // Both clocks run at the real pace from 08:59:55.
    const QDateTime clockStart(day, QTime(8, 59, 55));
    QElapsedTimer since;
    since.start();
    const auto clockNow = [&] {
        return clockStart.addMSecs(since.elapsed()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    };
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "1"}, {"SOLVANE_CLOCK_START", clockNow()}, {"SVVORN_LINK_RATE", "15000"}}));
    QProcess monitor;
    prepareAsNobody(monitor, root.path(), home, {{"SOLVANE_TIME_SCALE", "1"}, {"SOLVANE_CLOCK_START", clockNow()}});
    monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    ASSERT_TRUE(monitor.waitForStarted(10000));

    const QString scheduleTrace = root.file("/var/log/solvane/ScheduleTrace.log");
    const QString daemonTrace = root.file("/var/log/solvane/DaemonTrace.log");
    const QString monitorTrace = home + QStringLiteral("/.local/share/Solvane/Logs/MonitorTrace.log");
    const auto traces = [&] {
        return readAll(scheduleTrace).right(3000) + "\n--- daemon:\n" + readAll(daemonTrace).right(3000)
               + "\n--- monitor:\n" + readAll(monitorTrace).right(2000);
    };
    ASSERT_TRUE(waitFor([&] { return readAll(scheduleTrace).contains("Stop Schedule Operation Cancellation Type : 1"); },
                        240000))
        << traces().toStdString();
    // Neither of the daemon's own cut-off checks stopped it.
    EXPECT_FALSE(readAll(scheduleTrace).contains("reached its cut-off time")) << traces().toStdString();
    EXPECT_FALSE(readAll(scheduleTrace).contains("Stopping Schedule due to cut-off")) << traces().toStdString();
    monitor.kill();
    monitor.waitForFinished(10000);
    EXPECT_EQ(daemon.process.state(), QProcess::Running) << "the daemon ended";
}

#endif

} // namespace

// "Backup Now" from the tray on the real clock, then the scheduler window's
// "Start the backup immediately" box saved: the monitor, run as "nobody",
// adds each immediate job and the real daemon runs it, sending the backup
// set to the stand-in store.
#include "MonitorEndToEndSupport.h"

#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"

#include <QAbstractButton>
#include <QElapsedTimer>

using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("bn@example.com");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;
constexpr int kFileCount = 6;
// From the click to the job's end, on the real clock.
constexpr qint64 kWithinMs = 60000;

// How many of this account's jobs the daemon has ended, by its progress
// frames heard so far.
int jobsEnded(const QList<QJsonObject> &heard)
{
    int n = 0;
    for (const QJsonObject &f : heard)
        n += f.value("type").toString() == QLatin1String("operationProgress") && f.value("userName").toString() == kAccount
             && f.value("progressType").toInt() == 6;
    return n;
}

} // namespace

// The monitor's half of the next test, run by it in a child process as
// "nobody".
TEST(MonitorBackupNowAsNobody, Child)
{
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("backupnow"))
        GTEST_SKIP() << "run by MonitorBackupNowEndToEnd.TheTraysBackupNowRunsInTheDaemon";
    SchedulerWindowChild child;
    QList<QJsonObject> heard;
    QObject::connect(&child.channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { heard << f; });
    SolvaneMonitorController &controller = child.controller;
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(kProfile).toString() == kAccount; }, 20000))
        << "not registered; connected " << child.channel.isConnected();

    QElapsedTimer sincePressed;
    sincePressed.start();
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(child.asker.asked.isEmpty()) << child.asker.asked.first().message.toStdString();
    ASSERT_TRUE(waitFor([&] { return jobsEnded(heard) >= 1; }, 180000)) << "the tray's immediate job did not run";
    std::printf("Backup Now to the job's end: %lld ms\n", static_cast<long long>(sincePressed.elapsed()));
    // The job is set 45 s ahead and starts on its time, not at the tick
    // after it: the set is stored within a minute of the click.
    EXPECT_LE(sincePressed.elapsed(), kWithinMs) << "the tray's immediate job ran late";
    ASSERT_TRUE(waitFor([&] { return controller.scheduler().solvaneSchedulerDetailsForAllUsers().isEmpty(); }, 30000))
        << "the run job stayed in the archive";

    // The scheduler window's box, ticked and saved.
    controller.triggerMenuItem(MenuTag::ManageSchedules);
    ASSERT_TRUE(child.window.isVisible());
    QAbstractButton *box = nullptr;
    QAbstractButton *save = nullptr;
    for (QAbstractButton *b : child.window.findChildren<QAbstractButton *>()) {
        if (b->text().compare(QLatin1String("Start the backup immediately"), Qt::CaseInsensitive) == 0)
            box = b;
        if (b->text() == QLatin1String("Save Changes"))
            save = b;
    }
    ASSERT_NE(box, nullptr);
    ASSERT_NE(save, nullptr);
    box->click();
    sincePressed.restart();
    save->click();
    EXPECT_TRUE(child.asker.asked.isEmpty()) << child.asker.asked.first().message.toStdString();
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(waitFor([&] { return jobsEnded(heard) >= 2; }, 180000)) << "the window's immediate job did not run";
    std::printf("Save to the job's end: %lld ms\n", static_cast<long long>(sincePressed.elapsed()));
    EXPECT_LE(sincePressed.elapsed(), kWithinMs) << "the window's immediate job ran late";
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class MonitorBackupNowEndToEnd : public WindowEndToEndFixture {};

TEST_F(MonitorBackupNowEndToEnd, TheTraysBackupNowRunsInTheDaemon)
{
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(writeSampleFiles(docs, kFileCount, 2000));
    const QString staged = stageWindowAccount(kAccount, {docs});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    const QString handed = handHomeToUser();
    ASSERT_TRUE(handed.isEmpty()) << handed.toStdString();

    ASSERT_TRUE(startDaemon());
    const NobodyRun run = runTestAsNobody(QStringLiteral("MonitorBackupNowAsNobody.Child"), root.path(), home,
                                          {{"SOLVANE_MONITOR_CHILD", "backupnow"}}, 400000);
    if (run.exitCode == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    expectChildPassed(run, root.path());
    EXPECT_EQ(storedDataFiles(stage.account + QStringLiteral("/files")).size(), kFileCount);
    EXPECT_EQ(daemon.process.state(), QProcess::Running) << "the daemon ended";
}
#endif

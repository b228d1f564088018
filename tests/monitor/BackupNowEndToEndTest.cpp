// "Backup Now" from the tray on the real clock: the monitor, run as
// "nobody", asks the real daemon to start the backup at once (the user's
// schedule stays as it was), and the daemon sends the backup set to the
// stand-in store. Then the scheduler window's "Start the backup
// immediately" box saved: that immediate job runs too.
#include "MonitorEndToEndSupport.h"

#include "monitor/SolvaneMonitorController.h"
#include "monitor/MonitorFileRegistry.h"
#include "platform/Timing.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QJsonDocument>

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

QString framesHeard(const QList<QJsonObject> &heard)
{
    QStringList out;
    for (const QJsonObject &f : heard)
        out << QString::fromUtf8(QJsonDocument(f).toJson(QJsonDocument::Compact)).left(300);
    return out.join(QLatin1Char('\n'));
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

    // The user's own schedule, made earlier, far from now.
    const SolvaneScheduleItem daily = monitorScheduleRecord(kAccount, ScheduleStatus::Waiting, 6 * 60);
    QString archiveError;
    ASSERT_TRUE(writeScheduleArchive(controller.scheduler().archivePath(), {daily}, ::getuid(), &archiveError))
        << archiveError.toStdString();
    QStringList toolTips;
    QObject::connect(&controller.menu(), &MenuModel::changed, [&] {
        if (toolTips.isEmpty() || toolTips.last() != controller.menu().toolTip())
            toolTips << controller.menu().toolTip();
    });

    QElapsedTimer sincePressed;
    sincePressed.start();
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(child.asker.asked.isEmpty()) << child.asker.asked.first().message.toStdString();
    // A start request of the daemon's core flow, as the window's Backup Now
    // sends it: interactive, an online backup of this account.
    QList<QJsonObject> starts;
    for (const QJsonObject &f : child.channel.sent)
        if (f.value("type").toString() == QLatin1String("clientCoreOperation"))
            starts << f.value("data").toObject();
    ASSERT_EQ(starts.size(), 1) << "the tray's Backup Now sent no start request";
    EXPECT_EQ(starts.first().value("actionType").toInt(-1), 0);
    EXPECT_EQ(starts.first().value("operationStartType").toInt(-1), 0);
    EXPECT_EQ(starts.first().value("operationType").toInt(-1), 0);
    EXPECT_EQ(starts.first().value("userName").toString(), kAccount);
    EXPECT_EQ(starts.first().value("profileName").toString(), kProfile);
    EXPECT_FALSE(controller.menu().item(MenuTag::BackupNow)->enabled) << "a second Backup Now is offered at once";
    // The daemon's log notices of the run reach the tray: its start, then
    // its end.
    ASSERT_TRUE(waitFor([&] { return controller.trayBackupAccount().isEmpty(); }, 180000))
        << "the tray's backup did not run; heard: " << framesHeard(heard).toStdString();
    std::printf("Backup Now to the job's end: %lld ms\n", static_cast<long long>(sincePressed.elapsed()));
    // The tray said that the backup started, and offers Backup Now again
    // after its end.
    EXPECT_TRUE(toolTips.contains(QStringLiteral("Backup is in progress."))) << toolTips.join(" | ").toStdString();
    // As the menu opens: off while the daemon still lists the run, offered
    // once it no longer does.
    EXPECT_TRUE(waitFor([&] {
        controller.menuWillOpen();
        return controller.menu().item(MenuTag::BackupNow)->enabled;
    }, 30000));
    // The schedules are as the user made them: no immediate job was added.
    const QList<SolvaneScheduleItem> after = controller.scheduler().solvaneSchedulerDetailsForAllUsers();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().frequency(), daily.frequency());
    // (The archive keeps whole seconds.)
    EXPECT_EQ(after.first().scheduleTime().toSecsSinceEpoch(), daily.scheduleTime().toSecsSinceEpoch());
    EXPECT_NE(files::readText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState)),
              QStringLiteral("2"));
    ASSERT_TRUE(writeScheduleArchive(controller.scheduler().archivePath(), {}, ::getuid(), &archiveError));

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
    ASSERT_TRUE(waitFor([&] { return jobsEnded(heard) >= 1; }, 180000)) << "the window's immediate job did not run";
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

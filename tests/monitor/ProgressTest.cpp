// The scheduled job's progress frames, pause and resume, and the progress
// window (with screenshots of it running and paused).
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/ScheduleProgressWindow.h"
#include "monitor/SolvaneMonitorController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace monitor;

namespace {
QJsonObject progress(const QString &user, int type, const QJsonObject &data = {}, int operationType = 0)
{
    return QJsonObject{{"type", "operationProgress"}, {"userName", user}, {"profileName", runningUser()},
                       {"progressType", type}, {"operationType", operationType}, {"operationDetailedType", 0},
                       {"operationStartType", 1}, {"operationData", data}};
}
} // namespace

class MonitorProgressTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        writeLoginDetails(alice);
        writeArchive({record(alice, ScheduleStatus::InProgress, 0)});
        controller = std::make_unique<SolvaneMonitorController>(&channel, &asker, nullptr);
        controller->awakeFromNib();
        channel.sent.clear();
    }
    void runJob()
    {
        channel.deliver(progress(alice, 0));
        channel.deliver(progress(alice, 2));
        channel.deliver(progress(
            alice, 1,
            QJsonObject{{"progressData", QJsonObject{{"elapsedtime", "00:02:15"}, {"percentage", "42"},
                                                     {"transferSpeed", "1.2 MB/s"}, {"estimatedTime", "00:03:10"},
                                                     {"dedupRemainingFiles", "58"}, {"dedupCompletedFiles", "42"},
                                                     {"filename", "/home/alice/Documents/report.odt"},
                                                     {"tansferMode", "Uploading"}, {"filesize", "1.4 MB"}}}}));
    }
    void screenshot(const QString &name)
    {
        ScheduleProgressWindow window(controller.get());
        window.show();
        QApplication::processEvents();
        const QString dir = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        EXPECT_TRUE(window.grab().save(dir + QLatin1Char('/') + name));
    }
    QString pauseFile() const
    {
        return userFile(QStringLiteral(".local/share/Solvane/Root/%1/pause.txt").arg(alice));
    }

    const QString alice = QStringLiteral("alice@example.com");
    FakeDaemonChannel channel;
    ScriptedAlertAsker asker;
    std::unique_ptr<SolvaneMonitorController> controller;
};

TEST_F(MonitorProgressTest, ProgressTypesDriveTheWindow)
{
    channel.deliver(progress(alice, 0, QJsonObject{}, 0));
    const ScheduleProgressModel &m = controller->progress();
    EXPECT_TRUE(controller->scheduleBackupRunning());
    EXPECT_TRUE(m.spinnerVisible);
    EXPECT_FALSE(m.levelVisible);
    EXPECT_TRUE(m.pauseVisible);
    EXPECT_EQ(m.title, QStringLiteral("alice@example.com: scheduled online job"));
    channel.deliver(progress(alice, 2));
    EXPECT_TRUE(m.levelVisible);
    EXPECT_FALSE(m.spinnerVisible);
    EXPECT_EQ(m.statusText, QStringLiteral("Scheduled Backup progress"));

    runJob();
    EXPECT_EQ(m.level, 42);
    EXPECT_EQ(m.percentageText, QStringLiteral("42 %"));
    EXPECT_EQ(m.elapsedText, QStringLiteral("Elapsed Time: 00:02:15"));
    EXPECT_EQ(m.estimatedText, QStringLiteral("Estimated Time: 00:03:10"));
    EXPECT_EQ(m.fileText, QStringLiteral("Uploading /home/alice/Documents/report.odt  (1.4 MB)"));
    EXPECT_EQ(m.remainingFilesText, QStringLiteral("Remaining Files: 58"));

    // A zero percentage leaves the text; a sync mode is not shown.
    channel.deliver(progress(alice, 1, QJsonObject{{"progressData", QJsonObject{{"percentage", "0"},
                                                                                {"filename", "b.txt"},
                                                                                {"tansferMode", "Syncing"},
                                                                                {"filesize", "1 KB"}}}}));
    EXPECT_EQ(m.level, 0);
    EXPECT_EQ(m.percentageText, QStringLiteral("42 %"));
    EXPECT_EQ(m.fileText, QStringLiteral("b.txt  (1 KB)"));

    channel.deliver(progress(alice, 3));
    EXPECT_EQ(m.statusText, QStringLiteral("Retrying..."));

    // Another account's progress is ignored.
    channel.deliver(progress(QStringLiteral("mallory@example.com"), 1,
                             QJsonObject{{"progressData", QJsonObject{{"filename", "/etc/shadow"}}}}));
    channel.deliver(progress(QStringLiteral("mallory@example.com"), 6));
    EXPECT_EQ(m.fileText, QStringLiteral("b.txt  (1 KB)"));
    EXPECT_TRUE(controller->scheduleBackupRunning());

    channel.deliver(progress(alice, 6));
    EXPECT_FALSE(controller->scheduleBackupRunning());
    EXPECT_FALSE(m.visible);
    EXPECT_EQ(m.statusText, QStringLiteral("Preparing file list..."));
    EXPECT_TRUE(m.fileText.isEmpty());
}

TEST_F(MonitorProgressTest, PauseFromTheDaemonAndResumeFromTheMenu)
{
    runJob();
    screenshot(QStringLiteral("monitor-progress-running.png"));
    channel.deliver(progress(alice, 4));
    EXPECT_TRUE(controller->isSchedulePaused());
    EXPECT_EQ(controller->menu().toolTip(), QStringLiteral("Your scheduled job is paused."));
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Resume the scheduled job"));
    EXPECT_EQ(controller->menu().iconKey(), QStringLiteral("PauseMenuIcon"));
    EXPECT_EQ(readText(pauseFile()), QStringLiteral("1"));
    EXPECT_EQ(readText(userFile(QStringLiteral(".local/share/Solvane/SchedulerStatus.txt"))), QStringLiteral("2"));
    EXPECT_EQ(controller->progress().pauseTitle, QStringLiteral("Resume"));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Your scheduled job is paused."));
    // The elapsed time still comes while paused: the window stays paused.
    channel.deliver(progress(alice, 1, QJsonObject{{"progressData", QJsonObject{{"elapsedtime", "00:02:16"}}}}));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Your scheduled job is paused."));
    EXPECT_EQ(controller->progress().elapsedText, QStringLiteral("Elapsed Time: 00:02:16"));
    screenshot(QStringLiteral("monitor-progress-paused.png"));

    controller->triggerMenuItem(MenuTag::PauseResume);
    const auto requests = channel.ofType(QStringLiteral("clientCoreOperation"));
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject data = requests.first().value("data").toObject();
    EXPECT_EQ(data.value("actionType").toInt(), 2);
    EXPECT_EQ(data.value("operationStartType").toInt(), 1);
    EXPECT_EQ(data.value("operationType").toInt(), 0);
    EXPECT_EQ(data.value("userName").toString(), alice);
    EXPECT_EQ(data.value("profileName").toString(), runningUser());
    EXPECT_FALSE(controller->isSchedulePaused());
    EXPECT_EQ(readText(pauseFile()), QStringLiteral("0"));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Scheduled Backup progress"));
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
    EXPECT_EQ(controller->menu().iconKey(), QStringLiteral("ApplicationIcon"));
}

TEST_F(MonitorProgressTest, PauseWhileDisconnectedChangesNothingAndSaysSo)
{
    runJob();
    channel.up = false;
    controller->triggerMenuItem(MenuTag::PauseResume);
    EXPECT_FALSE(controller->isSchedulePaused());
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
    EXPECT_NE(controller->menu().toolTip(), QStringLiteral("Your scheduled job is paused."));
    EXPECT_FALSE(QFileInfo::exists(pauseFile()));
    EXPECT_EQ(controller->progress().pauseTitle, QStringLiteral("Pause"));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith(QStringLiteral("The scheduled job could not be paused")));
}

TEST_F(MonitorProgressTest, ShowProgressOpensTheWindowForAScheduledJob)
{
    runJob();
    bool shown = false;
    QObject::connect(controller.get(), &SolvaneMonitorController::progressWindowRequested,
                     [&](bool show) { shown = show; });
    root.writeFile(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"),
                   PropertyList::toData(QVariantMap{
                       {alice, QVariantList{QVariantMap{{QStringLiteral("operationStartType"), 1}}}}}));
    // Shown at login while the job ran; the user closes it.
    EXPECT_TRUE(controller->progress().visible);
    controller->menuWillOpen();
    EXPECT_FALSE(controller->menu().item(MenuTag::ShowProgress)->enabled);
    controller->progressWindowClosed();
    EXPECT_TRUE(controller->menu().item(MenuTag::ShowProgress)->enabled);
    controller->triggerMenuItem(MenuTag::ShowProgress);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(controller->progress().visible);
    controller->menuWillOpen();
    EXPECT_FALSE(controller->menu().item(MenuTag::ShowProgress)->enabled);   // the window is already up

    // The daemon hears each choice: closed, no more; shown, from now on.
    const QList<QJsonObject> choices = channel.ofType(QStringLiteral("ShowProgressForScheduledJob"));
    ASSERT_EQ(choices.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject data = choices.at(i).value(QStringLiteral("data")).toObject();
        EXPECT_EQ(data.value(QStringLiteral("show")), QJsonValue(i == 1));
        EXPECT_EQ(data.value(QStringLiteral("solvaneUserName")).toString(), alice);
        EXPECT_FALSE(data.value(QStringLiteral("profileName")).toString().isEmpty());
    }

    // Closed again, the daemon asks for its run's progress: the window opens.
    controller->progressWindowClosed();
    shown = false;
    channel.deliver(QJsonObject{{QStringLiteral("type"), QStringLiteral("ShowSchedulerProgress")}, {QStringLiteral("data"), QJsonObject()}});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(controller->progress().visible);
}

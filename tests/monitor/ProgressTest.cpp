// The scheduled job's progress frames, pause and resume, and the progress
// window (with screenshots of it running and paused).
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/schedules/ScheduleProgressWindow.h"
#include "monitor/SolvaneMonitorController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace monitor;

namespace {
// Builds one progress frame as the daemon sends it. In these tests type 0 starts a run, 2 switches
// to the progress level, 1 brings figures, 3 is a retry, 4 a pause and 6 the end. Operation type 0
// is the online backup, and the start type of 1 marks the run as a scheduled one.
QJsonObject progress(const QString &user, int type, const QJsonObject &data = {}, int operationType = 0)
{
    return QJsonObject{{"type", "operationProgress"}, {"userName", user}, {"profileName", runningUser()},
                       {"progressType", type}, {"operationType", operationType}, {"operationDetailedType", 0},
                       {"operationStartType", 1}, {"operationData", data}};
}
} // namespace

// Runs a real controller between a fake daemon channel and a scripted asker: tests deliver frames
// or trigger menu items, then read the progress model, the menu, the files and the frames sent.
// Alice is signed in and the archive holds one schedule, hers.
class MonitorProgressTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // The login and the archive are written before the controller is made, so that it starts
        // with a signed-in account and its schedule.
        writeLoginDetails(alice);
        writeArchive({record(alice, ScheduleStatus::InProgress, 0)});
        controller = std::make_unique<SolvaneMonitorController>(&channel, &asker, nullptr);
        controller->awakeFromNib();
        // Frames sent while starting are dropped, so the tests can count frames from zero.
        channel.sent.clear();
    }
    // Brings the controller to the middle of a run: start, then the progress level, then one set
    // of figures. The figures arrive as strings, the percentage included, and "tansferMode" is the
    // key as the monitor reads it. It can be called again during a run or after one.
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
        // A new window is built from the controller's present state for each picture. Events are
        // processed after show() so that the layout and painting are done before the grab.
        ScheduleProgressWindow window(controller.get());
        window.show();
        QApplication::processEvents();
        const QString dir = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        EXPECT_TRUE(window.grab().save(dir + QLatin1Char('/') + name));
    }
    // The file does not exist before the first pause. It holds "1" while paused and "0" after a
    // resume, so tests tell "never paused" from "resumed" by its presence.
    QString pauseFile() const
    {
        return userFile(QStringLiteral(".local/share/Solvane/Root/%1/pause.txt").arg(alice));
    }

    const QString alice = QStringLiteral("alice@example.com");
    // The channel and the asker stand before the controller because it keeps pointers to both:
    // members are destroyed in reverse order, so the controller goes first.
    FakeDaemonChannel channel;
    ScriptedAlertAsker asker;
    std::unique_ptr<SolvaneMonitorController> controller;
};

TEST_F(MonitorProgressTest, ProgressTypesDriveTheWindow)
{
    channel.deliver(progress(alice, 0, QJsonObject{}, 0));
    // A reference, not a copy: the checks below read the same model again after each frame.
    const ScheduleProgressModel &m = controller->progress();
    EXPECT_TRUE(controller->scheduleBackupRunning());
    // Until the level is known the spinner stands in its place; the type 2 frame below swaps the
    // two.
    EXPECT_TRUE(m.spinnerVisible);
    EXPECT_FALSE(m.levelVisible);
    EXPECT_TRUE(m.pauseVisible);
    EXPECT_EQ(m.title, QStringLiteral("alice@example.com: scheduled online job"));
    channel.deliver(progress(alice, 2));
    EXPECT_TRUE(m.levelVisible);
    EXPECT_FALSE(m.spinnerVisible);
    EXPECT_EQ(m.statusText, QStringLiteral("Scheduled Backup progress"));

    // Starts over with a type 0 frame while the run is still on, which has to be accepted like a
    // first start.
    runJob();
    // The one string "42" feeds both the number of the level and the text with its percent sign.
    EXPECT_EQ(m.level, 42);
    EXPECT_EQ(m.percentageText, QStringLiteral("42 %"));
    EXPECT_EQ(m.elapsedText, QStringLiteral("Elapsed Time: 00:02:15"));
    EXPECT_EQ(m.estimatedText, QStringLiteral("Estimated Time: 00:03:10"));
    // Put together from the transfer mode, the file name, two spaces and the size in brackets.
    EXPECT_EQ(m.fileText, QStringLiteral("Uploading /home/alice/Documents/report.odt  (1.4 MB)"));
    EXPECT_EQ(m.remainingFilesText, QStringLiteral("Remaining Files: 58"));

    // A zero percentage leaves the text; a sync mode is not shown.
    channel.deliver(progress(alice, 1, QJsonObject{{"progressData", QJsonObject{{"percentage", "0"},
                                                                                {"filename", "b.txt"},
                                                                                {"tansferMode", "Syncing"},
                                                                                {"filesize", "1 KB"}}}}));
    // The level itself does follow the zero, so for this frame the bar and the text differ.
    EXPECT_EQ(m.level, 0);
    EXPECT_EQ(m.percentageText, QStringLiteral("42 %"));
    EXPECT_EQ(m.fileText, QStringLiteral("b.txt  (1 KB)"));

    channel.deliver(progress(alice, 3));
    EXPECT_EQ(m.statusText, QStringLiteral("Retrying..."));

    // Another account's progress is ignored.
    channel.deliver(progress(QStringLiteral("mallory@example.com"), 1,
                             QJsonObject{{"progressData", QJsonObject{{"filename", "/etc/shadow"}}}}));
    // An end frame that was not matched to the account would stop alice's run here, so the check
    // that the run goes on is the stronger half of this case.
    channel.deliver(progress(QStringLiteral("mallory@example.com"), 6));
    EXPECT_EQ(m.fileText, QStringLiteral("b.txt  (1 KB)"));
    EXPECT_TRUE(controller->scheduleBackupRunning());

    // The end also puts the texts back to their starting values, so that the next run does not
    // open with the last file of this one.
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
    // The pause comes from the daemon and not from the menu, yet the menu, the icon, the window
    // and both files have to show it just as well.
    channel.deliver(progress(alice, 4));
    EXPECT_TRUE(controller->isSchedulePaused());
    EXPECT_EQ(controller->menu().toolTip(), QStringLiteral("Your scheduled job is paused."));
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Resume the scheduled job"));
    EXPECT_EQ(controller->menu().iconKey(), QStringLiteral("PauseMenuIcon"));
    // The pause is written to two places, the account's own pause file and the scheduler status
    // shared by the user's accounts folder, each with its own value.
    EXPECT_EQ(readText(pauseFile()), QStringLiteral("1"));
    EXPECT_EQ(readText(userFile(QStringLiteral(".local/share/Solvane/SchedulerStatus.txt"))), QStringLiteral("2"));
    EXPECT_EQ(controller->progress().pauseTitle, QStringLiteral("Resume"));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Your scheduled job is paused."));
    // The elapsed time still comes while paused: the window stays paused.
    channel.deliver(progress(alice, 1, QJsonObject{{"progressData", QJsonObject{{"elapsedtime", "00:02:16"}}}}));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Your scheduled job is paused."));
    EXPECT_EQ(controller->progress().elapsedText, QStringLiteral("Elapsed Time: 00:02:16"));
    screenshot(QStringLiteral("monitor-progress-paused.png"));

    // One menu item serves both directions; as the job is paused, it sends the resume.
    controller->triggerMenuItem(MenuTag::PauseResume);
    const auto requests = channel.ofType(QStringLiteral("clientCoreOperation"));
    // Counted since the start of the test, so it also proves that the daemon's own pause was not
    // sent back to it as a request.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject data = requests.first().value("data").toObject();
    // Action 2 is the resume; 1 is the pause and 3 the stop. The request names the account, the
    // profile and the operation, so that the daemon can find the run it is meant for.
    EXPECT_EQ(data.value("actionType").toInt(), 2);
    EXPECT_EQ(data.value("operationStartType").toInt(), 1);
    EXPECT_EQ(data.value("operationType").toInt(), 0);
    EXPECT_EQ(data.value("userName").toString(), alice);
    EXPECT_EQ(data.value("profileName").toString(), runningUser());
    // The state changes as soon as the request is sent. No answer from the daemon is delivered in
    // between.
    EXPECT_FALSE(controller->isSchedulePaused());
    EXPECT_EQ(readText(pauseFile()), QStringLiteral("0"));
    EXPECT_EQ(controller->progress().statusText, QStringLiteral("Scheduled Backup progress"));
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
    EXPECT_EQ(controller->menu().iconKey(), QStringLiteral("ApplicationIcon"));
}

TEST_F(MonitorProgressTest, PauseWhileDisconnectedChangesNothingAndSaysSo)
{
    runJob();
    // From here on the channel counts as disconnected, so the request cannot go out.
    channel.up = false;
    controller->triggerMenuItem(MenuTag::PauseResume);
    EXPECT_FALSE(controller->isSchedulePaused());
    EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
    EXPECT_NE(controller->menu().toolTip(), QStringLiteral("Your scheduled job is paused."));
    // The pause file is not even created: a pause that did not reach the daemon must not be
    // recorded, or the files would claim a state the running job is not in.
    EXPECT_FALSE(QFileInfo::exists(pauseFile()));
    EXPECT_EQ(controller->progress().pauseTitle, QStringLiteral("Pause"));
    // One alert, for the failed pause; the user would otherwise see a click without any effect.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith(QStringLiteral("The scheduled job could not be paused")));
}

// The run ended as the menu's pause, resume or stop went out: the daemon
// answers that none runs, and the controls go back to idle as at a run's
// end, with nothing asked of the user.
TEST_F(MonitorProgressTest, AControlThatMetNoRunLeavesTheControlsIdleWithoutAnAlert)
{
    // The refusal carries the action that found no run and the type of the operation. Both types
    // are 0 here, the online backup that runJob starts.
    const auto refused = [&](int action) {
        channel.deliver(QJsonObject{
            {"type", "ChannelMessageRefused"},
            {"data", QJsonObject{{"refusedType", "clientCoreOperation"},
                                 {"reason", "no Online Backup operation of alice@example.com runs at this profile"},
                                 {"unmatchedAction", action}, {"operationType", 0}, {"operationDetailedType", 0}}}});
    };
    // The three rounds share one controller, so each also proves that the refusal before it left a
    // state from which a new run can start.
    for (const int action : {1, 2, 3}) {
        SCOPED_TRACE(action);
        runJob();
        controller->triggerMenuItem(MenuTag::PauseResume);
        ASSERT_TRUE(controller->isSchedulePaused());
        // The first click paused the job. For actions 2 and 3 a second click resumes it, so the
        // refusal of a pause arrives in the paused state and the other two in the running state.
        if (action != 1)
            controller->triggerMenuItem(MenuTag::PauseResume);
        refused(action);
        EXPECT_FALSE(controller->isSchedulePaused());
        EXPECT_FALSE(controller->scheduleBackupRunning());
        EXPECT_FALSE(controller->progress().visible);
        EXPECT_EQ(controller->progress().pauseTitle, QStringLiteral("Pause"));
        EXPECT_EQ(controller->menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
        EXPECT_EQ(controller->menu().iconKey(), QStringLiteral("ApplicationIcon"));
        EXPECT_NE(controller->menu().toolTip(), QStringLiteral("Your scheduled job is paused."));
        EXPECT_NE(controller->menu().toolTip(), QStringLiteral("Scheduled Backup is in progress."));
        // Matters most for action 1, where the click had just written "1": the refusal has to take
        // that back, or the next run would find a pause left over.
        EXPECT_EQ(readText(pauseFile()), QStringLiteral("0"));
        EXPECT_TRUE(asker.asked.isEmpty());
    }
    // A restore's "nothing runs" leaves a backup this monitor follows.
    runJob();
    // Operation type 2 is not the type 0 of the run being followed, so the refusal belongs to
    // something else and must not end it, although its action is a stop.
    channel.deliver(QJsonObject{{"type", "ChannelMessageRefused"},
                                {"data", QJsonObject{{"refusedType", "clientCoreOperation"}, {"reason", "none"},
                                                     {"unmatchedAction", 3}, {"operationType", 2},
                                                     {"operationDetailedType", 2}}}});
    EXPECT_TRUE(controller->scheduleBackupRunning());
    EXPECT_TRUE(asker.asked.isEmpty());
}

TEST_F(MonitorProgressTest, ShowProgressOpensTheWindowForAScheduledJob)
{
    runJob();
    bool shown = false;
    QObject::connect(controller.get(), &SolvaneMonitorController::progressWindowRequested,
                     [&](bool show) { shown = show; });
    // The list of current jobs names a job of alice's with the start type of a scheduled one,
    // which is what "Show Progress" looks for.
    root.writeFile(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"),
                   PropertyList::toData(QVariantMap{
                       {alice, QVariantList{QVariantMap{{QStringLiteral("operationStartType"), 1}}}}}));
    // Shown at login while the job ran; the user closes it.
    EXPECT_TRUE(controller->progress().visible);
    // The item is brought up to date as the menu opens, and it is disabled while the window is up.
    controller->menuWillOpen();
    EXPECT_FALSE(controller->menu().item(MenuTag::ShowProgress)->enabled);
    controller->progressWindowClosed();
    // Closing the window enables the item at once, without the menu having to open again.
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
        // The first choice comes from closing the window and the second from the menu item, so
        // show is false for 0 and true for 1. The order is part of the check.
        EXPECT_EQ(data.value(QStringLiteral("show")), QJsonValue(i == 1));
        EXPECT_EQ(data.value(QStringLiteral("solvaneUserName")).toString(), alice);
        EXPECT_FALSE(data.value(QStringLiteral("profileName")).toString().isEmpty());
    }

    // Closed again, the daemon asks for its run's progress: the window opens.
    controller->progressWindowClosed();
    // Reset, because the menu item set it above; the daemon's frame has to set it anew.
    shown = false;
    channel.deliver(QJsonObject{{QStringLiteral("type"), QStringLiteral("ShowSchedulerProgress")}, {QStringLiteral("data"), QJsonObject()}});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(controller->progress().visible);
}

// The daemon's job runner names its run in the application status file:
// a backup is in progress when the file names this account's interactive
// backup, or a scheduled account of the archive; "Show Progress" then opens
// the window, and says so when nothing runs.
TEST_F(MonitorProgressTest, TheApplicationStatusFileTellsWhetherABackupIsInProgress)
{
    const QString status = QStringLiteral("/var/lib/solvane/ApplicationStatus.plist");
    struct Case {
        const char *what;
        // Empty bytes mean that no file is written, which differs from a file that holds an empty
        // dictionary.
        QByteArray content;
        bool inProgress;
    };
    // A "Schedule" entry is looked up in the archive, which holds alice alone, while an
    // "Interactive" entry has to name the signed-in account. The first case also shows that the
    // archive's record, though marked as in progress, does not count without the file.
    const Case cases[] = {
        {"no file", QByteArray(), false},
        {"empty", PropertyList::toData(QVariantMap{}), false},
        {"this account's schedule", PropertyList::toData(QVariantMap{{"Schedule", alice}}), true},
        {"an account with no schedule here", PropertyList::toData(QVariantMap{{"Schedule", "bob@example.com"}}), false},
        {"this account's interactive backup", PropertyList::toData(QVariantMap{{"Interactive", alice}}), true},
        {"another account's interactive backup", PropertyList::toData(QVariantMap{{"Interactive", "bob@example.com"}}), false},
        {"not a property list", QByteArray("Schedule = alice"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the file of the case before, so that "no file" and any later case see their
        // own state only.
        QFile::remove(root.file(status));
        if (!c.content.isEmpty())
            root.writeFile(status, c.content);
        // Nothing is delivered between writing the file and this call, so the answer has to come
        // from the file as it is now.
        EXPECT_EQ(controller->isBackupInProgress(), c.inProgress);
    }

    // No job list shows the runner's run: the status file opens the window.
    bool shown = false;
    QObject::connect(controller.get(), &SolvaneMonitorController::progressWindowRequested,
                     [&](bool show) { shown = show; });
    // The window is closed first, so that the menu item has something to open.
    controller->progressWindowClosed();
    // Alerts are counted from here: the run found in the status file must add none, and the empty
    // file further down exactly one.
    const qsizetype asked = asker.asked.size();
    root.writeFile(status, PropertyList::toData(QVariantMap{{"Schedule", alice}}));
    controller->triggerMenuItem(MenuTag::ShowProgress);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(controller->progress().visible);
    EXPECT_EQ(asker.asked.size(), asked);
    controller->progressWindowClosed();
    shown = false;
    // An empty dictionary stands for a runner with no run. The window must stay closed, and the
    // user is told why.
    root.writeFile(status, PropertyList::toData(QVariantMap{}));
    controller->triggerMenuItem(MenuTag::ShowProgress);
    EXPECT_FALSE(shown);
    ASSERT_EQ(asker.asked.size(), asked + 1);
    EXPECT_EQ(asker.asked.last().message, "No backup operation is in progress");
}

// The bandwidth control of a scheduled online backup: the setting the
// daemon's transfers follow now, a move sent to the daemon as that
// setting's new value, nothing sent under the administrator's lock or for
// a restore or a local backup.
TEST_F(MonitorProgressTest, TheBandwidthControlShowsTheSettingInForceAndMovesIt)
{
    // The paths are looked up by the monitor's own keys, so the test writes where the controller
    // reads. The spelling of the key is part of it.
    const QString prefs = files::path(QStringLiteral("DeamonPreferencePath"));
    const QString idle = files::path(QStringLiteral("SystemIdleStateFilePath"));
    ASSERT_FALSE(prefs.isEmpty());
    ASSERT_FALSE(idle.isEmpty());
    QDir().mkpath(QFileInfo(prefs).path());
    QDir().mkpath(QFileInfo(idle).path());
    struct Case {
        const char *name;
        QVariantMap entry;
        // True writes "1" to the idle state file, false removes the file.
        bool idle;
        // The setting expected to be in force, which is also the one a move of the control
        // changes.
        const char *key;
        int percent;
        bool hint;
    };
    // The three percentages differ, so the value shown tells which key was read. The 90 must not
    // appear while auto-pause is on.
    const QVariantMap autoPause{{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleKey", 90},
                                {"BandwidthThrottleAutoPauseKey", 30}, {"BandwidthThrottleForIdleKey", 80}};
    // Without an entry the full 100 percent applies. The second case is idle with auto-pause off
    // and still expects 60, so the idle state counts only when auto-pause is on. With it on, 30
    // applies in use and 80 when idle.
    const QList<Case> cases = {
        {"no entry", {}, false, "BandwidthThrottleKey", 100, false},
        {"auto-pause off", {{"EnableBandwidthThrottleKey", false}, {"BandwidthThrottleKey", 60}}, true,
         "BandwidthThrottleKey", 60, false},
        {"auto-pause on, in use", autoPause, false, "BandwidthThrottleAutoPauseKey", 30, true},
        {"auto-pause on, idle", autoPause, true, "BandwidthThrottleForIdleKey", 80, true},
    };
    const ScheduleProgressModel &m = controller->progress();
    for (const Case &c : cases) {
        ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{alice, c.entry}}));
        if (c.idle)
            ASSERT_TRUE(files::writeText(idle, QStringLiteral("1")));
        else
            QFile::remove(idle);
        // A start frame follows the file changes in each case, so that the control is compared
        // with the settings just written.
        channel.deliver(progress(alice, 0));
        EXPECT_TRUE(m.bandwidthVisible) << c.name;
        EXPECT_TRUE(m.bandwidthEnabled) << c.name;
        EXPECT_EQ(m.bandwidthKey, QLatin1String(c.key)) << c.name;
        EXPECT_EQ(m.bandwidthPercent, c.percent) << c.name;
        EXPECT_EQ(m.autoPauseHintVisible, c.hint) << c.name;
        EXPECT_EQ(controller->getCurrentBandwidthThrottleValeKey(), QLatin1String(c.key)) << c.name;
        // The older getters have to agree with the model; this one gives the percentage as text.
        EXPECT_EQ(controller->getBandwidthThrottleVale(), QString::number(c.percent)) << c.name;
    }

    // Auto-pause on, the computer in use: the slider moves the in-use value.
    QFile::remove(idle);
    // The preferences still hold the auto-pause entry of the last case, so without the idle file
    // the in-use value of 30 is in force again.
    channel.deliver(progress(alice, 0));
    screenshot(QStringLiteral("monitor-progress-bandwidth.png"));
    channel.sent.clear();
    controller->scbandwidthThrottleVaclueChange(55);
    auto sent = channel.ofType(QStringLiteral("bandwidthThrottleChanged"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject data = sent.first().value("data").toObject();
    EXPECT_EQ(data.value("userName").toString(), alice);
    EXPECT_EQ(data.value("profileName").toString(), runningUser());
    // The frame carries the other settings along with the moved one: auto-pause stays on and the
    // idle value stays 80, while the in-use value becomes 55.
    EXPECT_EQ(data.value("EnableBandwidthThrottleKey").toBool(), true);
    EXPECT_EQ(data.value("BandwidthThrottleAutoPauseKey").toInt(), 55);
    EXPECT_EQ(data.value("BandwidthThrottleForIdleKey").toInt(), 80);
    EXPECT_FALSE(data.contains("IsBandwidthThrottleChanged"));
    // The control shows the new value at once, although the preferences file still says 30 because
    // no daemon writes it here.
    EXPECT_EQ(m.bandwidthPercent, 55);

    // Not sent: said so, and the control shows what still applies.
    channel.up = false;
    controller->scbandwidthThrottleVaclueChange(10);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith(QStringLiteral("The bandwidth could not be changed")));
    // It falls back to the 30 of the preferences file, neither to the 10 that failed nor to the 55
    // shown before, since the file holds what is in force.
    EXPECT_EQ(m.bandwidthPercent, 30);
    channel.up = true;
    channel.sent.clear();

    // The administrator's lock: shown, not movable, nothing sent.
    const QString locks = files::path(QStringLiteral("lockDetailsPath"), {alice});
    QDir().mkpath(QFileInfo(locks).path());
    // The lock file belongs to the account. The start frame after it is what the control is
    // checked against.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"chk_autopause", 1}}));
    channel.deliver(progress(alice, 0));
    EXPECT_TRUE(m.bandwidthVisible);
    EXPECT_FALSE(m.bandwidthEnabled);
    // Calls the slider's handler directly, so the lock has to hold in the controller and not
    // merely in a disabled control.
    controller->scbandwidthThrottleVaclueChange(70);
    EXPECT_TRUE(channel.ofType(QStringLiteral("bandwidthThrottleChanged")).isEmpty());
    // Without this the lock could be the reason why nothing is sent in the loop below, and the
    // operation type would not be tested.
    QFile::remove(locks);

    // A restore and a local backup have no bandwidth setting; the job's end
    // hides the control.
    for (int type : {int(CoreOperationType::OnlineRestore), int(CoreOperationType::LocalBackup)}) {
        // The same start frame with another operation type has to hide a control that was visible,
        // and a move made all the same must send nothing.
        channel.deliver(progress(alice, 0, QJsonObject{}, type));
        EXPECT_FALSE(m.bandwidthVisible) << type;
        controller->scbandwidthThrottleVaclueChange(20);
        EXPECT_TRUE(channel.ofType(QStringLiteral("bandwidthThrottleChanged")).isEmpty()) << type;
    }
    // An online backup after the other two brings the control back, so its hiding does not outlast
    // their runs.
    channel.deliver(progress(alice, 0));
    EXPECT_TRUE(m.bandwidthVisible);
    channel.deliver(progress(alice, 6));
    EXPECT_FALSE(m.bandwidthVisible);
}

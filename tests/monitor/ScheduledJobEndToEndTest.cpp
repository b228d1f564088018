// The monitor, run as "nobody", following a scheduled backup that the real
// daemon runs on a fast clock (one fake minute a real second): the job's
// progress drives the progress window, a pause made in the daemon shows in
// the menu, the tool tip and the pause file, the menu's item resumes it,
// the job's result comes as one desktop notification (a stand-in
// notification service on a private session bus), and "Backup Now" asks
// the daemon to start the backup at once.
#include "MonitorEndToEndSupport.h"

#include "FakeNotificationService.h"
#include "ScriptedAlertAsker.h"
#include "channel/DaemonChannelClient.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/schedules/ScheduleProgressWindow.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Processes.h"
#include "protocol/MonitorRequestMessages.h"
#include "platform/Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>


using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("sj@example.com");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;
constexpr int kFileCount = 40;

// The daemon's progress frames for this account heard so far, as
// "type:startType" (e.g. "6:1" for a scheduled job's end).
QStringList progressSteps(const QList<QJsonObject> &heard)
{
    QStringList out;
    for (const QJsonObject &f : heard)
        if (f.value("type").toString() == QLatin1String("operationProgress")
            && f.value("userName").toString() == kAccount)
            out << QStringLiteral("%1:%2").arg(f.value("progressType").toInt()).arg(f.value("operationStartType").toInt());
    return out;
}

// The daemon's answers to the scheduler-progress flag requests, as
// "account:written".
QStringList flagAnswers(const QList<QJsonObject> &heard)
{
    QStringList out;
    for (const QJsonObject &f : heard)
        if (const auto answer = SchedulerProgressFlagMessage::fromFrame(f); answer && answer->written)
            out << answer->solvaneUserName + (*answer->written ? QStringLiteral(":true") : QStringLiteral(":false"));
    return out;
}

void saveShot(QWidget &window, const QString &name)
{
    window.adjustSize();
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(qEnvironmentVariable("SOLVANE_TEST_OUT") + QLatin1Char('/') + name)) << name.toStdString();
}

} // namespace

// The monitor's half of the next test, run by it in a child process as
// "nobody".
TEST(MonitorScheduledJobAsNobody, Child)
{
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("scheduled"))
        GTEST_SKIP() << "run by MonitorScheduledJobEndToEnd.FollowsTheDaemonsScheduledBackup";
    SettingsKeyTable::reset();
    PrivateSessionBus bus;
    const QString address = bus.start();
    ASSERT_FALSE(address.isEmpty()) << "no private session bus";
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    FakeNotificationService notifications;
    ASSERT_TRUE(notifications.serveOn(service));
    DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));

    RecordingChannelClient channel;
    ScriptedAlertAsker asker;
    SolvaneMonitorController controller(&channel, &asker, &notifier);
    ScheduleProgressWindow window(&controller);
    QObject::connect(&controller, &SolvaneMonitorController::progressWindowRequested, &window, [&window](bool show) {
        if (!show) {
            window.hide();
            return;
        }
        window.refresh();
        window.show();
    });
    QList<QJsonObject> heard;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { heard << f; });
    auto steps = [&] { return progressSteps(heard).join(QLatin1Char(' ')).toStdString(); };
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(kProfile).toString() == kAccount; }, 20000))
        << "not registered; connected " << channel.isConnected();

    // The daily job starts at 09:00 (status 1 in the archive) and its
    // progress fills the window.
    const ScheduleProgressModel &progress = controller.progress();
    ASSERT_TRUE(waitFor([&] {
        return controller.scheduleBackupRunning() && !progress.percentageText.isEmpty() && !progress.fileText.isEmpty()
               && progress.elapsedText != QLatin1String("Elapsed Time: 00:00:00");
    }, 120000)) << "heard " << steps() << " status " << progress.statusText.toStdString();
    const auto running = controller.scheduler().getRunningSchedule();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->solvaneUserName(), kAccount);
    EXPECT_TRUE(progress.fileText.contains(QStringLiteral("/docs/"))) << progress.fileText.toStdString();
    EXPECT_TRUE(progress.percentageText.endsWith(QStringLiteral(" %"))) << progress.percentageText.toStdString();

    // "Show Progress" opens the window.
    controller.menuWillOpen();
    ASSERT_NE(controller.menu().item(MenuTag::ShowProgress), nullptr);
    EXPECT_TRUE(controller.menu().item(MenuTag::ShowProgress)->enabled);
    controller.triggerMenuItem(MenuTag::ShowProgress);
    EXPECT_TRUE(progress.visible);
    EXPECT_TRUE(window.isVisible());
    // It raises the scheduler-progress flag, which lies in root's folder:
    // the daemon writes it for this user's running job and says so.
    ASSERT_TRUE(waitFor([&] { return !flagAnswers(heard).isEmpty(); }, 30000)) << "no answer to the flag request";
    EXPECT_EQ(flagAnswers(heard), QStringList{QStringLiteral("sj@example.com:true")});
    saveShot(window, QStringLiteral("monitor-scheduled-job-running.png"));

    // The bandwidth control shows the setting the backup runs at; moved as
    // the user would (dragged, let go), the daemon stores it and the
    // running backup's throttle file follows, and back again.
    EXPECT_TRUE(progress.bandwidthVisible);
    EXPECT_EQ(progress.bandwidthKey, QStringLiteral("BandwidthThrottleKey"));
    EXPECT_EQ(progress.bandwidthPercent, 100);
    EXPECT_EQ(controller.getBandwidthThrottleVale(), QStringLiteral("100"));
    QSlider *slider = window.bandwidthSlider();
    ASSERT_TRUE(slider->isVisible());
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 100);
    const QString throttleFile = qEnvironmentVariable("SOLVANE_ROOT")
                                 + QStringLiteral("/var/lib/solvane/core-runs/%1/%2/Backup/HVThrottle").arg(kProfile, kAccount);
    const QString prefs = files::path(QStringLiteral("DeamonPreferencePath"));
    auto storedThrottle = [&] {
        return PropertyList::readDictionary(prefs).value(kAccount).toMap().value(QStringLiteral("BandwidthThrottleKey")).toInt();
    };
    for (int percent : {40, 100}) {
        slider->setSliderDown(true);
        slider->setSliderPosition(percent);
        slider->setSliderDown(false);
        EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
        EXPECT_TRUE(waitFor([&] { return storedThrottle() == percent; }, 30000))
            << percent << ": the daemon stored " << storedThrottle();
        EXPECT_TRUE(waitFor([&] { return files::readText(throttleFile) == QString::number(percent); }, 30000))
            << percent << ": the throttle file reads " << files::readText(throttleFile).toStdString();
        EXPECT_EQ(controller.getBandwidthThrottleVale(), QString::number(percent));
        EXPECT_EQ(progress.bandwidthPercent, percent);
        if (percent == 40) {
            window.refresh();
            saveShot(window, QStringLiteral("monitor-scheduled-job-bandwidth-40.png"));
        }
    }

    // Another account's progress leaves the window and the menu alone.
    const QString shownFile = progress.fileText;
    controller.didReceiveDaemonFrame(QJsonObject{
        {"type", "operationProgress"}, {"userName", "other@example.com"}, {"profileName", kProfile},
        {"progressType", 1}, {"operationType", 0}, {"operationDetailedType", 0}, {"operationStartType", 1},
        {"operationData", QJsonObject{{"progressData", QJsonObject{{"filename", "/elsewhere/x"}, {"percentage", "99"}}}}}});
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "operationProgress"}, {"userName", "other@example.com"},
                                                 {"profileName", kProfile}, {"progressType", 6}, {"operationType", 0}, {"operationDetailedType", 0},
                                                 {"operationStartType", 1}, {"operationData", QJsonObject{}}});
    EXPECT_TRUE(controller.scheduleBackupRunning());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(progress.fileText.contains(QStringLiteral("/elsewhere/")));

    // The application pauses the job in the daemon; the monitor follows.
    const std::optional<quint16> port = DaemonChannelClient::trustedPort(HVLocalizedString(QStringLiteral("TCPPortFile")));
    ASSERT_TRUE(port.has_value());
    ChannelTestClient application(*port);
    ASSERT_TRUE(application.connected);
    application.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kAccount}});
    application.send("clientCoreOperation",
                     QVariantMap{{"userName", kAccount}, {"profileName", kProfile}, {"operationType", 0},
                                 {"operationDetailedType", 0}, {"operationStartType", 1}, {"actionType", 1},
                                 {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] { return controller.isSchedulePaused(); }, 30000)) << "heard " << steps();
    controller.menuWillOpen();
    // The pause itself says "Your scheduled job is paused."; the tray's
    // refresh (every 10 s) then reads the pause file.
    EXPECT_TRUE(waitFor([&] { return controller.menu().toolTip() == QLatin1String("Your Scheduled job is paused."); }, 30000))
        << controller.menu().toolTip().toStdString();
    ASSERT_NE(controller.menu().item(MenuTag::PauseResume), nullptr);
    EXPECT_EQ(controller.menu().item(MenuTag::PauseResume)->title, QStringLiteral("Resume the scheduled job"));
    const QString pauseFile = controller.pauseFilePath();
    EXPECT_EQ(pauseFile, qEnvironmentVariable("HOME")
                             + QStringLiteral("/.local/share/Solvane/Root/%1/pause.txt").arg(kAccount));
    EXPECT_EQ(files::readText(pauseFile), QStringLiteral("1"));
    window.refresh();
    saveShot(window, QStringLiteral("monitor-scheduled-job-paused.png"));

    // Choosing "Resume the scheduled job" resumes it in the daemon.
    const qsizetype before = progressSteps(heard).size();
    controller.triggerMenuItem(MenuTag::PauseResume);
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).mid(before).contains(QStringLiteral("5:1")); }, 30000))
        << "the daemon did not resume; heard " << steps();
    EXPECT_FALSE(controller.isSchedulePaused());
    EXPECT_EQ(controller.menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));
    EXPECT_TRUE(waitFor([&] { return files::readText(pauseFile) == QLatin1String("0"); }, 10000))
        << files::readText(pauseFile).toStdString();

    // The job ends: the window closes, and its result is one notification.
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).contains(QStringLiteral("6:1")); }, 180000)) << "heard " << steps();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(controller.scheduleBackupRunning());
    ASSERT_TRUE(waitFor([&] { return !notifications.calls.isEmpty(); }, 20000)) << "no notification";
    waitFor([] { return false; }, 1000);
    ASSERT_EQ(notifications.calls.size(), 1);
    EXPECT_EQ(notifications.calls.first().summary, QStringLiteral("Backup status"));
    EXPECT_TRUE(notifications.calls.first().body.contains(QStringLiteral("Files backed up now: %1").arg(kFileCount)))
        << notifications.calls.first().body.toStdString();

    // With no job of the account running the daemon leaves the flag alone
    // and says so.
    ASSERT_TRUE(waitFor([&] { return !daemonListsJobsOf(kAccount) && !controller.isBackupInProgress(); }, 60000));
    SchedulerProgressFlagMessage flagRequest;
    flagRequest.profileName = kProfile;
    flagRequest.solvaneUserName = kAccount;
    ASSERT_TRUE(channel.send(flagRequest.toFrame()));
    ASSERT_TRUE(waitFor([&] { return flagAnswers(heard).size() == 2; }, 30000)) << "no answer to the flag request";
    EXPECT_EQ(flagAnswers(heard).last(), QStringLiteral("sj@example.com:false"));

    // "Backup Now" asks the daemon to start the backup at once; no
    // immediate schedule is added.
    auto immediates = [&] {
        int n = 0;
        for (const SolvaneScheduleItem &item : controller.scheduler().solvaneSchedulerDetailsForAllUsers())
            n += item.frequency() == ScheduleFrequency::Immediate;
        return n;
    };
    auto starts = [&] { return channel.coreOperations(0); };
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(immediates(), 0);
    const QString statePath = MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState);
    EXPECT_NE(files::readText(statePath), QStringLiteral("2"));
    // Asked again before it ended: said so, nothing sent.
    controller.triggerMenuItem(MenuTag::BackupNow);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message,
              QStringLiteral("The backup has already been asked for. Please try after it completes."));
    EXPECT_EQ(starts(), 1);
    asker.asked.clear();
    // The daemon's log notices tell the tray the run started and ended.
    ASSERT_TRUE(waitFor([&] { return controller.trayBackupAccount().isEmpty(); }, 120000))
        << "the tray's backup did not run; heard " << steps();
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();

    // Once it has run, "Backup Now" starts the next one.
    ASSERT_TRUE(waitFor([&] { return !daemonListsJobsOf(kAccount) && !controller.isBackupInProgress(); }, 60000));
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(immediates(), 0);
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class MonitorScheduledJobEndToEnd : public WindowEndToEndFixture {};

TEST_F(MonitorScheduledJobEndToEnd, FollowsTheDaemonsScheduledBackup)
{
    if (!PrivateSessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed";

    // Enough files, sent slowly enough, for the job to be paused part way.
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(writeSampleFiles(docs, kFileCount, 20000));
    const QDateTime nine = QDateTime::fromString(QStringLiteral("2027-01-05 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // With the last sign-in on this computer.
    const QString staged =
        stageWindowAccount(kAccount, {docs}, {waitingOnlineBackup(kProfile, kAccount, ScheduleFrequency::Daily, nine)});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();

    // Desktop notifications on.
    const QString share = home + QStringLiteral("/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + QStringLiteral("/NotificationDetails.plist"),
                                        QVariantMap{{"desktopNotfnState", true}}));
    const QString shots = home + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(shots));
    const QString handed = handHomeToUser();
    ASSERT_TRUE(handed.isEmpty()) << handed.toStdString();

    const QDateTime clockStart = nine.addSecs(-30);
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(handStoreToOwner());
    ASSERT_TRUE(startDaemonOnFastClock(daemon, root.path(), kProfile, clockStart, QStringLiteral("40000")));

    // The monitor's clock runs with the daemon's.
    const NobodyRun run = runChildOnDaemonClock(QStringLiteral("MonitorScheduledJobAsNobody.Child"),
                                                QStringLiteral("scheduled"), root.path(), home, shots, clockStart,
                                                sinceStart, 400000);
    if (run.exitCode == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    expectChildPassed(run, root.path());

    // The job's pause state is the user's own file, in the user's own
    // folder, so that the monitor can write it as well.
    const QString pauseFolder = share + QStringLiteral("/Root/") + kAccount;
    for (const QString &path : {pauseFolder, pauseFolder + QStringLiteral("/pause.txt")}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, kNobody) << path.toStdString();
        EXPECT_EQ(st.st_mode & 022, 0u) << path.toStdString();
    }

    // The flag the tray's Show Progress raised: root's, in root's folder.
    const QString flag = root.path() + QStringLiteral("/var/lib/solvane/SchedulerProgress.plist");
    QFile flagFile(flag);
    ASSERT_TRUE(flagFile.open(QIODevice::ReadOnly)) << flag.toStdString();
    EXPECT_EQ(flagFile.readAll(), QByteArray("1"));
    struct stat flagStat {};
    ASSERT_EQ(::lstat(QFile::encodeName(flag).constData(), &flagStat), 0);
    EXPECT_EQ(flagStat.st_uid, 0u);

    collectScreenshots(shots);
    EXPECT_EQ(daemon.process.state(), QProcess::Running) << "the daemon ended";
}
#endif

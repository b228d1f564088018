// The console while the in-daemon job runner's scheduled backup runs:
// logind (a stand-in on a private bus) announces sessions and seat
// switches, the seat and session files say who is there. Another user
// taking the console is told of the running job; the job's user logging
// out releases the job's pause, the runner's and the scheduler's own.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "LogindStandin.h"
#include "OlderJobFrames.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"
#include "FixtureMountTable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("console@example.com");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

class ConsoleUserChangeEndToEnd : public DaemonEndToEndFixture {
protected:
    ConsoleUserChangeEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Files large enough, on a slow link, for the run to last.
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 20; ++i) {
            QFile f(docs + QStringLiteral("/f%1.bin").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(64 * 1024, char('a' + i)));
        }
        const QString staged = prepareStage(
            stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(handHomeToOwner(false));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
        logind.stop();
    }

    // The daemon on a fast clock (one fake minute a real second) beside
    // logind's stand-in, the seat held by the set's owner, so the console
    // user comes from the seat; with runner, the job runner's path.
    void startDaemonOnTheSeat(bool runner, const QMap<QString, QString> &more = {})
    {
        ASSERT_TRUE(startLogindStandin());
        ASSERT_TRUE(seatHeldBy(kOwner));
        if (runner) {
            ASSERT_TRUE(writeJobRunnerSetting(root.path(), true));
            ASSERT_TRUE(handHomeToOwner(true));
            ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        }
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "60"},
                                           {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"},
                                           {"SVVORN_LINK_RATE", "1500"},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", logind.address()},
                                           {"SOLVANE_CONSOLE_USER", QString()}};
        environment.insert(more);
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
    }

    void signInMonitor()
    {
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    void signInApplication()
    {
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    // The profile's entry in the daemon's logout-state file.
    QVariantMap logoutEntry() const
    {
        for (const QVariant &e : PropertyList::readFile(root.file("/var/lib/solvane/LogoutState.plist")).toList())
            if (e.toMap().value("UserName").toString() == kProfile)
                return e.toMap();
        return QVariantMap();
    }

    bool startLogindStandin() { return logind.start(root.file("/logind-bus")); }

    // seat0's active user, as logind keeps it in its seat file.
    bool seatHeldBy(uid_t uid) const { return writeSeatHeldBy(root.path(), uid); }

    void announceSession() const { logind.announceSession(QStringLiteral("c9")); }
    void announceSeatSwitch() const { logind.announceSeatSwitch(); }

    // The progress types of the core operation frames the monitor heard.
    QList<int> progress() const
    {
        QList<int> out;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("operationProgress"))
                out << f.value("progressType").toInt();
        return out;
    }

    // The messages of the frames of type that the monitor heard.
    QStringList heard(const QString &type) const
    {
        QStringList out;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == type)
                out << f.value("data").toMap().value("message").toString();
        return out;
    }

    ScheduledBackupStage stage;
    LogindStandin logind;
    std::unique_ptr<ChannelTestClient> monitor, application;
};

TEST_F(ConsoleUserChangeEndToEnd, AnotherConsoleUserDuringTheRunnersScheduledRunIsShownTheRunningJob)
{
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(true));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_NO_FATAL_FAILURE(signInApplication());
    ASSERT_TRUE(waitFor([&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).contains("InProgress"); },
                        120000))
        << "the scheduled run did not start";
    const qsizetype before = heard("ScheduledBackupStatus").size();

    // root takes the seat; logind tells the daemon (again, until it has
    // subscribed).
    ASSERT_TRUE(seatHeldBy(0));
    EXPECT_TRUE(waitFor([&] {
        announceSession();
        return heard("ScheduledBackupStatus").size() > before && !heard("SetToolTip").isEmpty();
    }, 30000)) << "the monitors were not told of the running job";
    EXPECT_EQ(heard("ScheduledBackupStatus").mid(before), QStringList{"Start"});
    EXPECT_TRUE(heard("SetToolTip").contains("Scheduled Backup is in progress."));
    const QList<QVariantMap> progress = OlderJobFrames::progressFrames(*application, 0);
    EXPECT_TRUE(std::none_of(progress.cbegin(), progress.cend(), OlderJobFrames::isFinal)) << "the run ended before the console changed; the notice proves nothing";
}

// The drive that holds the scheduled run's set goes away while the run
// transfers: the daemon notes it, and the run's session log and upload say
// that files on disconnected drives may not have been considered, however
// the run ends.
TEST_F(ConsoleUserChangeEndToEnd, ADriveOfTheSetUnmountedDuringTheRunnersRunIsToldInItsLog)
{
    const QString docs = home + QStringLiteral("/docs");
    const QString mountInfo = root.writeFile("/fixture/mountinfo", fixtureMountTable(docs));
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(true, {{"SOLVANE_MOUNTINFO", mountInfo}}));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_NO_FATAL_FAILURE(signInApplication());
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 120000)) << "the scheduled run did not start";

    {
        QFile f(mountInfo + ".new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fixtureMountTable(QString()));
    }
    ASSERT_EQ(::rename(QFile::encodeName(mountInfo + ".new").constData(), QFile::encodeName(mountInfo).constData()), 0);
    const auto daemonTrace = [&] {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains("Volume UnMounted observed during schedule backup: " + docs); }, 60000))
        << daemonTrace().toStdString();
    ASSERT_FALSE(states().contains("Cancel")) << "the run ended before the drive went; the note proves nothing";

    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                     {"actionType", 3}, {"operationType", 0}, {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] { return states().contains("Cancel"); }, 240000)) << states().join(' ').toStdString();

    // The run's session log (under the profile's session logs) says it.
    const QString note = QStringLiteral("NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
    const auto logsSayIt = [&] {
        QDirIterator it(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(note))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(logsSayIt, 60000)) << "no session log tells of the disconnected drive";
    EXPECT_EQ(daemonTrace().count("Volume UnMounted observed during schedule backup: "), 1);
}

// The switch from a local backup to an online one, asked while the
// runner's scheduled online backup of the account runs: that run is
// stopped and the account's schedules go from every profile that has
// them; another account's stay.
TEST_F(ConsoleUserChangeEndToEnd, TheSwitchToAnOnlineBackupStopsTheScheduledRunAndTheAccountsSchedulesEverywhere)
{
    const QString other = QStringLiteral("other@example.com");
    const QDateTime later = QDateTime::currentDateTime().addDays(2);
    const QString rootHome = root.makeDir("/home/root");
    const QString written = writeProfileScheduleArchive(
        rootHome, 0,
        {waitingOnlineBackup("root", kUser, ScheduleFrequency::Daily, later), waitingOnlineBackup("root", other, ScheduleFrequency::Daily, later)});
    ASSERT_TRUE(written.isEmpty()) << written.toStdString();
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(true));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_NO_FATAL_FAILURE(signInApplication());
    // The other profile is one the daemon knows: an application runs there.
    ChannelTestClient rootApplication(daemon.port);
    ASSERT_TRUE(rootApplication.connected);
    rootApplication.send("PingMessage", QVariantMap{{"profileName", "root"}, {"solvaneUserName", other}});
    ASSERT_TRUE(rootApplication.waitForType("RemoteManage"));
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 120000)) << "the scheduled run did not start";

    monitor->send("StopLocalBackupAndRestartOnlineBackup", QVariantMap{{"UserName", kUser}, {"Profile", kProfile}});
    ASSERT_TRUE(waitFor([&] { return states().contains("Cancel"); }, 120000)) << states().join(' ').toStdString();
    const auto accountsOf = [](const QString &archive, uid_t owner, const QString &profile) {
        QStringList out;
        for (const SolvaneScheduleItem &item : readScheduleArchive(archive, owner, profile).items)
            out << item.solvaneUserName();
        return out;
    };
    const QString ownArchive = home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
    const QString rootArchive = rootHome + QStringLiteral("/.local/share/Solvane/Schedules.archive");
    EXPECT_TRUE(waitFor([&] { return accountsOf(ownArchive, kOwner, kProfile).isEmpty(); }, 30000))
        << accountsOf(ownArchive, kOwner, kProfile).join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return accountsOf(rootArchive, 0, "root") == QStringList{other}; }, 30000))
        << accountsOf(rootArchive, 0, "root").join(' ').toStdString();
}

// The console user's desktop session is gone (a logout) while the runner's
// scheduled backup of that user is paused from the user's monitor: the
// user's logout-state entry says a backup was in progress, so the job's
// pause file is cleared and the run goes on, as nobody is left to resume
// it; the job's end takes the flag back.
TEST_F(ConsoleUserChangeEndToEnd, ALogoutDuringAPausedScheduledRunReleasesItsPause)
{
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(true));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_NO_FATAL_FAILURE(signInApplication());
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 120000)) << "the scheduled run did not start";

    // The flag is written beside the run's start, not before it.
    EXPECT_TRUE(waitFor([&] { return logoutEntry().value("BackupProgressState").toBool(); }, 60000))
        << "the running scheduled backup is not in the user's logout state";

    // The monitor's pause: its pause file and its request.
    const QString pauseFile = home + QStringLiteral("/.local/share/Solvane/Root/%1/pause.txt").arg(kUser);
    ASSERT_TRUE(QFileInfo(QFileInfo(pauseFile).path()).isDir());
    {
        QFile f(pauseFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("1");
    }
    ASSERT_EQ(::chown(QFile::encodeName(pauseFile).constData(), kOwner, kOwner), 0);
    auto heardType = [&](const char *type) {
        return std::count_if(monitor->frames.cbegin(), monitor->frames.cend(),
                             [&](const QVariantMap &f) { return f.value("type").toString() == QLatin1String(type); });
    };
    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                     {"actionType", 1}, {"operationType", 0}, {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] { return heardType("SetPauseState") > 0; }, 60000)) << "the run was not paused";

    // No session of the user is left (no session files): the next switch
    // is the user's logout.
    auto pauseText = [&] {
        QFile f(pauseFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Told again, now and then, until the daemon has subscribed; each
    // switch is real work for it, so not at every poll.
    auto released = [&] { return pauseText() == "0" && states().contains("Resume"); };
    bool done = false;
    for (int attempt = 0; attempt < 12 && !done; ++attempt) {
        announceSeatSwitch();
        done = waitFor(released, 10000);
    }
    EXPECT_TRUE(done) << "pause file: " << pauseText().toStdString();
    EXPECT_TRUE(logoutEntry().value("LogoutState").toBool());
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("checkForShowProgress: Backup in progress and user logged out"));
    EXPECT_FALSE(states().contains("Cancel")) << "the run ended before the logout; the release proves nothing";

    // The job's end: no backup is in progress any more. (A monitor of the
    // user's next session stops it.)
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                     {"actionType", 3}, {"operationType", 0}, {"serverType", 0}});
    // The engines' stop can take a while on a loaded machine.
    ASSERT_TRUE(waitFor([&] { return states().contains("Cancel"); }, 240000)) << states().join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !logoutEntry().value("BackupProgressState").toBool(); }, 30000));
}

// The same logout while the scheduler's own (core path) backup of that
// user is paused: the job is resumed as the monitor would resume it, and
// its pause file says so.
TEST_F(ConsoleUserChangeEndToEnd, ALogoutDuringAPausedCoreScheduledBackupResumesIt)
{
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(false));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_TRUE(waitFor([&] { return progress().contains(0); }, 120000)) << "the scheduled backup did not start";
    ASSERT_TRUE(waitFor([&] { return logoutEntry().value("BackupProgressState").toBool(); }, 60000))
        << "the running scheduled backup is not in the user's logout state";

    auto backupAction = [&](int action) {
        monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                         {"actionType", action}, {"operationType", 0},
                                                         {"operationDetailedType", 0}, {"serverType", 0}});
    };
    const QString pauseFile = home + QStringLiteral("/.local/share/Solvane/Root/%1/pause.txt").arg(kUser);
    auto pauseText = [&] {
        QFile f(pauseFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    backupAction(1);
    ASSERT_TRUE(waitFor([&] { return progress().contains(4) && pauseText() == "1"; }, 60000))
        << "the backup was not paused; pause file: " << pauseText().toStdString();

    bool done = false;
    for (int attempt = 0; attempt < 12 && !done; ++attempt) {
        announceSeatSwitch();
        done = waitFor([&] { return progress().contains(5); }, 10000);
    }
    EXPECT_TRUE(done) << "the paused backup was not resumed at the logout";
    EXPECT_EQ(pauseText(), "0");
    const QList<int> seen = progress();
    EXPECT_LT(seen.lastIndexOf(4), seen.indexOf(5));
    EXPECT_FALSE(seen.contains(6)) << "the backup ended before the logout; the resume proves nothing";

    // The job's end takes the flag back.
    backupAction(3);
    ASSERT_TRUE(waitFor([&] { return progress().contains(6); }, 240000));
    EXPECT_TRUE(waitFor([&] { return !logoutEntry().value("BackupProgressState").toBool(); }, 30000));
}

// The user goes idle while the scheduler's backup runs, and comes back:
// the backup takes the idle throttle at once and the usual one again, and
// the idle marker is there (empty) exactly while the user is away.
TEST_F(ConsoleUserChangeEndToEnd, TheRunningBackupTakesTheIdleThrottleWhenTheUserGoesIdleAndBack)
{
    ASSERT_TRUE(QDir().mkpath(root.file("/var/lib/solvane")));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/DaemonPreferences.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"EnableBandwidthThrottleKey", true},
                                                                        {"BandwidthThrottleAutoPauseKey", 70},
                                                                        {"BandwidthThrottleForIdleKey", 30}}}}));
    ASSERT_NO_FATAL_FAILURE(startDaemonOnTheSeat(false));
    ASSERT_NO_FATAL_FAILURE(signInMonitor());
    ASSERT_TRUE(waitFor([&] { return progress().contains(0); }, 120000)) << "the scheduled backup did not start";
    // The running backup's throttle file, wherever its operation folder is.
    const auto throttle = [&] {
        QDirIterator it(root.path(), {QStringLiteral("HVThrottle")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                return f.readAll().trimmed();
        }
        return QByteArray();
    };
    const QString marker = root.file("/run/solvane/SystemIdleState");
    ASSERT_TRUE(waitFor([&] { return throttle() == "70"; }, 60000)) << throttle().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));

    logind.setIdle(true);
    EXPECT_TRUE(waitFor([&] { return throttle() == "30"; }, 60000)) << "still " << throttle().toStdString();
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    logind.setIdle(false);
    EXPECT_TRUE(waitFor([&] { return throttle() == "70"; }, 60000)) << "still " << throttle().toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(marker); }, 30000));
    EXPECT_FALSE(progress().contains(6)) << "the backup ended before the user came back; the throttle proves nothing";

    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                     {"actionType", 3}, {"operationType", 0}, {"operationDetailedType", 0},
                                                     {"serverType", 0}});
    EXPECT_TRUE(waitFor([&] { return progress().contains(6); }, 240000));
}

#endif

} // namespace

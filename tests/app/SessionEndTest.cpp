// The account leaving the window: which jobs of the current-jobs file a
// sign-out stops and which ones closing the window asks about, the
// sign-out's marker and "Logout", and the shell's own hooks.
#include "AppTestSupport.h"

#include "BackupSetLocks.h"
#include "SessionJobs.h"
#include "ShellAppHooks.h"
#include "ScriptedAlertAsker.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Builds one entry of the current-jobs file. In the tables below, operation 0 is an online backup,
// 1 a local backup, and 2 and 3 are restores; start 0 is interactive, 1 scheduled and 2
// continuous.
QVariantMap job(int operation, int start, const char *profile)
{
    return QVariantMap{{"operationType", operation}, {"operationDetailedType", 0}, {"operationStartType", start},
                       {"profileName", QString::fromLatin1(profile)}};
}

class SessionEndTest : public ApplicationFixture {
protected:
    QString jobsFile() const { return Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))); }
    // Replaces the whole file, so rows do not add up. The second account always has an interactive
    // job of alice's, which would make the counts one too high if the reader ignored the account.
    // A failed ASSERT leaves this helper only; the calling test goes on.
    void writeJobs(const QVariantList &jobs)
    {
        QDir().mkpath(QFileInfo(jobsFile()).path());
        ASSERT_TRUE(PropertyList::writeFile(jobsFile(), QVariantMap{{"demo@example.com", jobs}, {"other@example.com", QVariantList{job(0, 0, "alice")}}},
                                            PropertyList::Format::Xml, 0644));
    }
    RecordedViews recorded;
};

} // namespace

TEST_F(SessionEndTest, JobStopAndCloseQuestionOverTheCurrentJobs)
{
    EXPECT_TRUE(SessionJobs::read(jobsFile(), "demo@example.com").isEmpty()); // no file

    struct Case {
        const char *name;
        QVariantList jobs;
        int stopped;      // jobs the sign-out stops
        const char *word; // the close question's operation word
        int poweredOff;   // jobs a power-off stops
    };
    // The three answers differ most for jobs that were not started by hand. A continuous online
    // backup is left alone by a sign-out and not asked about, yet a power-off stops it; a
    // continuous restore or local backup is asked about as well. Of the scheduled jobs, the
    // restore is stopped at power-off and the two backups are not.
    const QList<Case> cases{
        {"interactive backup", {job(0, 0, "alice")}, 1, "Backup", 1},
        {"scheduled backup", {job(0, 1, "alice")}, 0, "", 0},
        {"continuous backup", {job(0, 2, "alice")}, 0, "", 1},
        {"start type 3 backup", {job(0, 3, "alice")}, 1, "Backup", 1},
        {"continuous restore", {job(2, 2, "alice")}, 0, "Restore", 1},
        {"continuous local backup", {job(1, 2, "alice")}, 0, "Backup", 1},
        {"scheduled restore", {job(3, 1, "alice")}, 0, "", 1},
        {"scheduled local backup", {job(1, 1, "alice")}, 0, "", 0},
        {"another profile", {job(0, 0, "bob"), job(2, 0, "bob")}, 0, "", 0},
        {"restore and local backup", {job(3, 0, "alice"), job(1, 0, "alice")}, 2, "Backup/Restore", 2},
        {"restore alone", {job(2, 0, "alice")}, 1, "Restore", 1},
    };
    for (const Case &c : cases) {
        writeJobs(c.jobs);
        const QList<SessionJobs::Job> jobs = SessionJobs::read(jobsFile(), "demo@example.com");
        // Reading picks the account but not the profile: both of bob's jobs are in the list, and
        // it is the three functions below that pass over them.
        EXPECT_EQ(jobs.size(), c.jobs.size()) << c.name;
        EXPECT_EQ(SessionJobs::jobsToStop(jobs, "alice").size(), c.stopped) << c.name;
        // The word joins the kinds found, with the backup first even though the file lists the
        // restore first. An empty word means there is nothing to ask about.
        EXPECT_EQ(SessionJobs::runningAtClose(jobs, "alice").word(), QString::fromLatin1(c.word)) << c.name;
        EXPECT_EQ(SessionJobs::jobsToStopAtPowerOff(jobs, "alice").size(), c.poweredOff) << c.name;
    }

    // An entry without its operation or start type (or with one that is no
    // number) is a run of unknown kind: the window neither stops it nor
    // asks about it, where the monitor reads the same entry as type 0.
    writeJobs({QVariantMap{{"profileName", "alice"}, {"operationType", 0}},
               QVariantMap{{"profileName", "alice"}, {"operationStartType", 0}},
               QVariantMap{{"profileName", "alice"}, {"operationType", "online"}, {"operationStartType", 0}},
               job(2, 0, "alice")});
    const QList<SessionJobs::Job> typed = SessionJobs::read(jobsFile(), "demo@example.com");
    // Three of the four entries are dropped: one lacks the start type, one the operation, and one
    // has text for a number. The size is asserted because front() on an empty list is undefined.
    ASSERT_EQ(typed.size(), 1);
    EXPECT_EQ(typed.front().operationType, CoreOperationType::OnlineRestore);
    EXPECT_EQ(SessionJobs::runningAtClose(typed, "alice").word(), QStringLiteral("Restore"));
}

// Continuous protection by start type and the account's deduplication
// setting, for both account kinds; the file's older shape has no jobs.
TEST_F(SessionEndTest, ContinuousProtectionChecksOverTheCurrentJobs)
{
    struct Case {
        const char *name;
        QVariantList jobs;
        bool deduplicationOn;
        bool ofDedup;
        bool ofNonDedupOnDedupServer;
    };
    // Start type 2 is the one that counts as continuous protection here; type 3 does not. The last
    // row shows that the search goes past the first job.
    const QList<Case> cases{
        {"protection, deduplication on", {job(0, 2, "alice")}, true, true, true},
        {"protection, deduplication off", {job(0, 2, "alice")}, false, false, true},
        {"start type 3", {job(0, 3, "alice")}, true, false, false},
        {"interactive backup", {job(0, 0, "alice")}, true, false, false},
        {"second job protects", {job(0, 0, "alice"), job(0, 2, "alice")}, true, true, true},
    };
    for (const Case &c : cases) {
        writeJobs(c.jobs);
        const QList<SessionJobs::Job> jobs = SessionJobs::read(jobsFile(), "demo@example.com");
        EXPECT_EQ(SessionJobs::isCDPOfDedup(jobs, c.deduplicationOn), c.ofDedup) << c.name;
        // This check is given the server's value and not the account's setting, so it is true for
        // a protecting job whether deduplication is on or off. With 0 for the server the same jobs
        // give false.
        EXPECT_EQ(SessionJobs::isCDPOfNonDedup(jobs, 2), c.ofNonDedupOnDedupServer) << c.name;
        EXPECT_FALSE(SessionJobs::isCDPOfNonDedup(jobs, 0)) << c.name << ": not a deduplicating server";
    }
    // The older shape: a dictionary of job kinds under the account.
    ASSERT_TRUE(PropertyList::writeFile(jobsFile(), QVariantMap{{"demo@example.com", QVariantMap{{"Backup", job(0, 2, "alice")}}}}));
    // The nested job has start type 2 and would satisfy both checks in a list. Under a dictionary
    // it is not seen as a job, so both are false.
    const QList<SessionJobs::Job> older = SessionJobs::read(jobsFile(), "demo@example.com");
    EXPECT_FALSE(SessionJobs::isCDPOfDedup(older, true));
    EXPECT_FALSE(SessionJobs::isCDPOfNonDedup(older, 2));
}

TEST_F(SessionEndTest, SignOutWritesTheMarkerStopsInteractiveJobsAndSendsLogout)
{
    User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
    // Declared before the controller, which keeps a pointer to it, so that it is destroyed after
    // it.
    RecordingChannel channel;
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    controller.setChannel(&channel);
    // The sign-out compares each job's profile with this name, so the jobs are written under the
    // name the controller itself reports.
    const QString profile = controller.loggedInProfileName();
    // Holds the UTF-8 bytes for as long as the pointers passed to job() are used; a temporary
    // would be gone too early.
    const QByteArray p = profile.toUtf8();
    // Of the four jobs, the scheduled one and the other profile's restore are left running. The
    // online backup and the local backup were started by hand, so two stops go out in file order,
    // for operations 0 and 1, and then the logout.
    writeJobs({job(0, 0, p.constData()), job(0, 1, p.constData()), job(2, 0, "someone-else"), job(1, 0, p.constData())});
    controller.setLoginCompleted(true);
    // Frames and view calls from the setup are dropped so that the checks below see the sign-out
    // alone.
    channel.sent.clear();
    recorded.log.clear();

    controller.signOut();

    // The path has a placeholder for the account name, so each account gets a marker of its own.
    const QString marker = Paths::standardize(
        HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), "demo@example.com"));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1"));
    // The marker must not be readable by the group or by others.
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);

    // Each running job is a core operation: it gets the core stop, for its
    // own kind, and the panes stay as they are until the daemon reports the
    // run's end.
    ASSERT_EQ(channel.sentTypes(), (QStringList{"clientCoreOperation", "clientCoreOperation", "Logout"}));
    // The stops come before the logout, and each carries the profile and the account, so the
    // daemon can tell whose run is meant.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject data = channel.sent.at(i).value("data").toObject();
        EXPECT_EQ(data.value("actionType").toInt(), int(CoreOperationActionType::EStopAction));
        EXPECT_EQ(data.value("operationType").toInt(), i == 0 ? 0 : 1);
        EXPECT_EQ(data.value("profileName").toString(), profile);
        EXPECT_EQ(data.value("userName").toString(), QStringLiteral("demo@example.com"));
    }
    // The whole object is compared, so an extra key would fail too. The account goes under
    // "solvaneUserName" here, but under "userName" in the stops.
    EXPECT_EQ(channel.sent.at(2).value("data").toObject(),
              (QJsonObject{{"profileName", profile}, {"solvaneUserName", "demo@example.com"}}));
    EXPECT_FALSE(recorded.log.has("backup.setMBackupRunning"));
    EXPECT_FALSE(recorded.log.has("local.setMBackupRunning"));
    EXPECT_FALSE(recorded.log.has("restore.setIsRestoreRunning"));

    // Signed out already: a second sign-out tells the daemon nothing more.
    channel.sent.clear();
    controller.signOut();
    EXPECT_TRUE(channel.sent.isEmpty());
}

// The hooks do their work through functions handed in as receivers, so the test can stand in for
// the monitor and the daemon with local variables.
TEST_F(SessionEndTest, ShellHooksStartTheMonitorAndRegisterAgain)
{
    QStringList started;
    bool running = false;
    QList<QJsonObject> sent;
    // Designated initialisers have to follow the order in which Receivers declares its members.
    // The lambdas refer to the locals above, which therefore must outlive the hooks.
    ShellAppHooks hooks(ShellAppHooks::Receivers{
        .startMonitor = [&](const QString &user) {
            // Returning false tells the hooks that no new monitor was started.
            if (running)
                return false;
            started << user;
            running = true;
            return true;
        },
        .ownUser = [] { return QStringLiteral("alice"); },
        .applyLocks = {},
        .send = [&](const QJsonObject &frame) {
            sent << frame;
            return true;
        },
        .greeting = [] { return QJsonObject{{"type", "PingMessage"}}; },
    });
    hooks.launchMonitor();
    hooks.launchMonitor();
    EXPECT_EQ(started, QStringList{"alice"});
    // The counter goes by the receiver's answer: two launches, one of them refused, make one.
    EXPECT_EQ(hooks.monitorsStarted(), 1);
    hooks.applyBackupSetLocks(); // no receiver: nothing breaks

    // When the session becomes active, the frame made by the greeting receiver is passed to the
    // send receiver, once.
    hooks.sessionDidBecomeActive();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("type").toString(), QStringLiteral("PingMessage"));
}

// A frame the daemon refused is told in one alert that names it and the
// reason; refusals while that alert shows are only traced.
TEST_F(SessionEndTest, ARefusedFrameIsToldInOneAlertAtATime)
{
    ScriptedAlertAsker asker;
    // A queued answer arrives when events are processed, so the first alert is still showing when
    // the second refusal comes.
    asker.queued = true;
    // The installed asker is global and the new one is a local, so the earlier one is kept and put
    // back before this one goes out of scope.
    AlertAsker *before = AlertAsker::installed();
    AlertAsker::install(&asker);
    // Telling a refusal needs none of the receivers.
    ShellAppHooks hooks(ShellAppHooks::Receivers{});
    const QString reason = QStringLiteral("Profile \"\" is not the peer's own profile");
    hooks.showDaemonRefusal(QStringLiteral("BackupSetChanged"), reason);
    hooks.showDaemonRefusal(QStringLiteral("RemoteManage"), reason);
    ASSERT_EQ(asker.asked.size(), 1);
    // The alert still belongs to the first frame; the second refusal neither replaces its text nor
    // waits in line behind it.
    EXPECT_EQ(asker.asked.first().message, ShellAppHooks::daemonRefusalText(QStringLiteral("BackupSetChanged"), reason));
    EXPECT_TRUE(asker.asked.first().message.contains(reason));
    // Once it is answered, the next refusal is told again.
    QCoreApplication::processEvents();
    hooks.showDaemonRefusal(QStringLiteral("RemoteManage"), reason);
    EXPECT_EQ(asker.asked.size(), 2);
    // Delivers the last queued answer while the asker and the hooks still exist.
    QCoreApplication::processEvents();
    AlertAsker::install(before);
}

// Each reload waits ten seconds of its own; a second one within that time neither cancels nor
// joins the first.
TEST_F(SessionEndTest, TwoReloadsWithinTenSecondsSendTheFiveKindsTwice)
{
    Timing::FakeClock clock;
    // The fake clock is installed before the controller exists, so that its delays run on it and
    // the test waits for no real time.
    Timing::setClock(&clock);
    User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
    RecordingChannel channel;
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    controller.setChannel(&channel);
    channel.sent.clear();

    controller.reloadPreferences();
    clock.advance(4000);
    controller.reloadPreferences();
    // The time is now 4000 + 5999 = 9999 ms after the first reload, one short of the limit, so
    // nothing has been sent. The next millisecond releases the first five frames.
    clock.advance(5999);
    EXPECT_TRUE(channel.sent.isEmpty());
    clock.advance(1);
    QStringList kinds;
    for (const QJsonObject &f : channel.sent)
        kinds << f.value("data").toObject().value("ChannelType").toString();
    // The order is checked as well, and the lookups by index further down rely on it: 0 is the
    // online set, 2 the settings and 3 the scheduler.
    const QStringList five{"OnlineBackupSet", "LocalBackupSet", "Settings", "Scheduler", "archivecleanup"};
    EXPECT_EQ(kinds, five);
    // The second reload was made at 4000 ms and is due at 14000 ms, which this step reaches
    // exactly.
    clock.advance(4000);
    ASSERT_EQ(channel.sent.size(), 10);
    // This constructor makes ten copies of the one string: all the frames have the same type, and
    // the kind stands inside their data.
    EXPECT_EQ(channel.sentTypes(), QStringList(10, QStringLiteral("RemoteManage")));
    // Only the scheduler's kind names the backup type.
    EXPECT_EQ(channel.sent.at(3).value("data").toObject().value("BackupType").toString(), QStringLiteral("online"));
    EXPECT_FALSE(channel.sent.at(2).value("data").toObject().contains("BackupType"));
    EXPECT_EQ(channel.sent.at(0).value("data").toObject().value("UserName").toString(), QStringLiteral("demo@example.com"));
    // The clock is a local, so it is uninstalled before it goes out of scope.
    Timing::setClock(nullptr);
}

// The reload takes the file the console left for this account, puts its contents where the
// application reads its defaults, and removes the console's file.
TEST_F(SessionEndTest, OnlyTheUsersOwnConsoleDefaultsFileReplacesTheDefaults)
{
    User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
    SVMainController controller;
    const QString console = Paths::standardize(
        HVLocalizedString(QStringLiteral("ConsoleDefaultsSettingsFile")).replace(QStringLiteral("%@"), "demo@example.com"));
    // The file the settings are read from, whichever key names it.
    const QString own = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
    // The application code and the string key must name the same file, or the checks on it below
    // would prove nothing.
    ASSERT_EQ(own, Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationDefaultsFile"))));
    ASSERT_TRUE(own.endsWith(QStringLiteral("/AppDefaultSettings.plist"))) << own.toStdString();
    QDir().mkpath(QFileInfo(console).path());
    // Both folders exist from the start, so a missing defaults file after the first reload is not
    // due to a missing folder.
    QDir().mkpath(QFileInfo(own).path());

    // A link is left where it is, and the defaults stay.
    const QString elsewhere = root.writeFile("/elsewhere.plist", "x");
    ASSERT_TRUE(QFile::link(elsewhere, console));
    controller.reloadRemoteDetailsClient();
    EXPECT_FALSE(QFileInfo::exists(own));
    // Removes the link and not its target, so that the next write creates an ordinary file at this
    // path.
    QFile::remove(console);

    ASSERT_TRUE(PropertyList::writeFile(console, QVariantMap{{"Theme", "Light"}}));
    controller.reloadRemoteDetailsClient();
    EXPECT_FALSE(QFileInfo::exists(console));
    // The value crossed over, so the console's file was taken in and not just deleted.
    EXPECT_EQ(PropertyList::readDictionary(own).value("Theme").toString(), QStringLiteral("Light"));
    // The new defaults file must not be readable by the group or by others, whatever mode the
    // console's file had.
    EXPECT_EQ(QFileInfo(own).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(SessionEndTest, BackupSetLocksFromTheLockDetailsFile)
{
    const QString path = root.file("/home/alice/LockDetails.plist");
    QDir().mkpath(QFileInfo(path).path());
    struct Case {
        const char *name;
        QVariantMap file; // empty: no file
        bool online;
        bool local;
    };
    // "Default BackupSet" stands for the online lock and "LocalBackupSet" for the local one. A
    // missing file, a missing key and a key set to false all read as unlocked.
    const QList<Case> cases{
        {"no file", {}, false, false},
        {"LocalBackupSet only", {{"LocalBackupSet", true}}, false, true},
        {"a key NO", {{"Default BackupSet", false}, {"LocalBackupSet", true}}, false, true},
        {"both", {{"Default BackupSet", true}, {"LocalBackupSet", true}}, true, true},
    };
    for (const Case &c : cases) {
        // Clears the previous row's file. For the first row there is none, and remove() then just
        // returns false.
        QFile::remove(path);
        if (!c.file.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(path, c.file));
        const BackupSetLocks locks = BackupSetLocks::read(path);
        EXPECT_EQ(locks.online, c.online) << c.name;
        EXPECT_EQ(locks.local, c.local) << c.name;
    }
}

// The console's changes reach the views that show them: the table of kinds
// (lock changes by their tab) and the calls made through the receivers.
TEST_F(SessionEndTest, ConsoleChangesReachTheViewsShowingThem)
{
    // The list of receivers is compared with its order. The tab matters for lock changes: "set",
    // "exc" and "periodic_Cleanup" all lead to the settings, and an empty tab leads nowhere, as
    // does an unknown kind.
    struct Case {
        const char *kind;
        const char *tab;
        QStringList receivers;
    } cases[] = {
        {"Settings", "", {"consoleDefaults", "settings"}},
        {"archivecleanup", "", {"settings"}},
        {"LogChannel", "", {"localDestination"}},
        {"RestoreChannel", "", {"restoreDestination"}},
        {"RefreshRestoreTreeView", "", {"restoreTree"}},
        {"UpdateLockDetails", "AllTabs", {"locks", "scheduler", "settings"}},
        {"UpdateLockDetails", "bck", {"locks"}},
        {"UpdateLockDetails", "sch", {"scheduler"}},
        {"UpdateLockDetails", "set", {"settings"}},
        {"UpdateLockDetails", "exc", {"settings"}},
        {"UpdateLockDetails", "periodic_Cleanup", {"settings"}},
        {"UpdateLockDetails", "", {}},
        {"StartStop", "", {}},
        {"SomethingNew", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShellAppHooks::consoleReceivers(QString::fromLatin1(c.kind), {{"tabType", QString::fromLatin1(c.tab)}}), c.receivers)
            << c.kind << " " << c.tab;

    QStringList calls;
    // Each receiver leaves a word in the list, so one comparison at the end covers both which ones
    // ran and in what order.
    ShellAppHooks hooks(ShellAppHooks::Receivers{
        .applyLocks = [&] { calls << "locks"; },
        .reloadSettings = [&](bool defaults) { calls << (defaults ? "settings with the console defaults" : "settings"); },
        .reloadScheduler = [&] { calls << "scheduler"; },
        .reloadLocalDestination = [&] { calls << "local destination"; },
        .reloadRestoreDestination = [&] { calls << "restore destination"; },
        .refreshRestoreTree = [&](const QString &device) { calls << "restore tree " + device; },
    });
    // The table names two receivers for this kind, but they arrive as a single call with the flag
    // set. The lock change for all tabs reloads the settings with the flag off.
    hooks.consoleChange("Settings", {});
    hooks.consoleChange("UpdateLockDetails", {{"tabType", "AllTabs"}});
    hooks.consoleChange("LogChannel", {});
    hooks.consoleChange("RestoreChannel", {});
    // The tree is refreshed by the device's id; the nickname sent along is not passed on.
    hooks.consoleChange("RefreshRestoreTreeView", {{"device_id", "D1"}, {"nick_name", "Den"}});
    EXPECT_EQ(calls, (QStringList{"settings with the console defaults", "locks", "scheduler", "settings", "local destination",
                                  "restore destination", "restore tree D1"}));
    // No receiver: the change is only traced.
    ShellAppHooks bare(ShellAppHooks::Receivers{});
    // Nothing is expected afterwards: the test passes if the call returns.
    bare.consoleChange("Settings", {});
}

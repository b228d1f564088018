// The scheduler's rules: where a schedule's time moves, when it is due,
// why a due schedule is skipped, and when a running scheduled job is
// stopped. Ticks are driven by hand on a fake clock against real archives
// in the test root, with the daemon's operations recorded.
#include "foundation/ClientOnlineLogController.h"
#include "foundation/SystemIdleMarker.h"
#include "scheduler/ScheduleTimes.h"
#include "scheduler/SchedulerOperations.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "scheduler/SolvaneOperationLogsController.h"

#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/Program.h"

#include "ChannelTestSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The profile is root because the fixture runs only as uid 0 and puts this profile's home under
// /home/root of the test root. knownProfiles() hands the scheduler this one name, so archives are
// looked for in that home alone. Recorded requests and archive records are compared with both
// constants.
const QString kProfile = QStringLiteral("root");
const QString kUser = QStringLiteral("sch@example.com");

// The text is read as local time in exactly this pattern. A text that does not fit gives an
// invalid QDateTime and no error, so a mistyped time in a case shows up only in a later
// comparison.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Starts from a waiting online backup and then overwrites the two kinds, so the setters have to
// come after waitingOnlineBackup(). A restore is built with ScheduleBackupType::None together with
// ScheduleType::Restore; changing the schedule type alone would leave it an online one.
SolvaneScheduleItem schedule(ScheduleFrequency frequency, const QDateTime &time,
                             ScheduleBackupType backupType = ScheduleBackupType::Online,
                             ScheduleType type = ScheduleType::Backup)
{
    SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, frequency, time);
    item.setBackupType(backupType);
    item.setScheduleType(type);
    return item;
}

// ---- Next times ------------------------------------------------------------------

struct NextTimeCase {
    const char *name;
    ScheduleFrequency frequency;
    // Week days count from Monday as 1, as in QDate: {1} moves on from Tuesday 5 January to Monday
    // 11 January, and {2, 4} moves on to Thursday 7 January.
    QList<int> days;
    const char *time;
    const char *now;
    bool afterRun; // else: the time passed unrun
    const char *expected;
};

TEST(ScheduleTimes, NextTimesAfterARunAndAfterAMissedWindow)
{
    // 2027-01-05 is a Tuesday (week day 2).
    const NextTimeCase cases[] = {
        {"daily after its run", ScheduleFrequency::Daily, {}, "2027-01-05 09:00:00", "2027-01-05 09:10:00", true,
         "2027-01-06 09:00:00"},
        {"daily missed for two days", ScheduleFrequency::Daily, {}, "2027-01-03 09:00:00", "2027-01-05 11:00:00", false,
         "2027-01-06 09:00:00"},
        {"daily missed earlier today", ScheduleFrequency::Daily, {}, "2027-01-04 13:00:00", "2027-01-05 11:00:00", false,
         "2027-01-05 13:00:00"},
        {"selected Monday after a Tuesday run", ScheduleFrequency::SelectedDays, {1}, "2027-01-05 09:00:00",
         "2027-01-05 09:10:00", true, "2027-01-11 09:00:00"},
        {"selected Tuesday and Thursday", ScheduleFrequency::SelectedDays, {2, 4}, "2027-01-05 09:00:00",
         "2027-01-05 09:10:00", true, "2027-01-07 09:00:00"},
        {"selected days, none listed", ScheduleFrequency::SelectedDays, {}, "2027-01-05 09:00:00", "2027-01-05 09:10:00",
         true, "2027-01-13 09:00:00"},
        {"hourly after its run", ScheduleFrequency::Hourly, {}, "2027-01-05 09:00:00", "2027-01-05 09:10:00", true,
         "2027-01-05 10:00:00"},
        {"hourly two hours late", ScheduleFrequency::Hourly, {}, "2027-01-05 07:00:00", "2027-01-05 09:00:30", false,
         "2027-01-05 10:00:00"},
        {"monthly from 31 January", ScheduleFrequency::Monthly, {}, "2027-01-31 09:00:00", "2027-01-31 09:10:00", true,
         "2027-02-28 09:00:00"},
        {"monthly from 31 January missed until March", ScheduleFrequency::Monthly, {}, "2027-01-31 09:00:00",
         "2027-03-05 09:00:00", false, "2027-03-31 09:00:00"},
    };
    // The time of day is kept and the date moves past now. A daily 09:00 missed since 3 January
    // goes to the 6th when it is already 11:00 on the 5th, while a daily 13:00 still gets the 5th.
    // A month without the day is cut to its last day, 31 January to 28 February, but a schedule
    // missed until 5 March lands on 31 March, so the cut day does not stick. An empty day list
    // moves eight days on, from the 5th to the 13th.
    for (const NextTimeCase &c : cases) {
        SolvaneScheduleItem item = schedule(c.frequency, at(c.time));
        item.setSelectedDaysForSchedule(c.days);
        // The two routes answer differently: after a run there is a next time to return, after a
        // missed window there may be none. value_or() turns that none into an invalid time, which
        // cannot equal the valid time a case expects, so a schedule wrongly dropped fails here.
        const QDateTime next = c.afterRun ? ScheduleTimes::setScheduleTimeForItem(item, at(c.now))
                                          : ScheduleTimes::timeAfterMissedWindow(item, at(c.now)).value_or(QDateTime());
        EXPECT_EQ(next, at(c.expected)) << c.name << ": got " << next.toString().toStdString();
    }
    // A missed immediate schedule goes; one-shots end completed.
    const SolvaneScheduleItem immediate = schedule(ScheduleFrequency::Immediate, at("2027-01-05 09:00:00"));
    EXPECT_FALSE(ScheduleTimes::timeAfterMissedWindow(immediate, at("2027-01-05 11:00:00")));
    EXPECT_EQ(ScheduleTimes::statusAfterRun(immediate), ScheduleStatus::Completed);
    // A frequency that repeats goes back to Waiting after its run, in contrast to the immediate
    // one above, so the watcher can pick it up again at its new time.
    EXPECT_EQ(ScheduleTimes::statusAfterRun(schedule(ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))),
              ScheduleStatus::Waiting);
}

TEST(ScheduleTimes, TheWindowRunsFromTheTimeTo60Minutes59SecondsLater)
{
    // Both ends belong to the window. For 09:00:00 the last second inside is 3659 s later,
    // 10:00:59, and 3660 s later, 10:01:00, is outside. The start tests below use the same two
    // numbers, so a change of the limit has to be made in both places.
    const QDateTime t = at("2027-01-05 09:00:00");
    EXPECT_FALSE(ScheduleTimes::isInWindow(t, t.addSecs(-1)));
    EXPECT_TRUE(ScheduleTimes::isInWindow(t, t));
    EXPECT_TRUE(ScheduleTimes::isInWindow(t, t.addSecs(60 * 60 + 59)));
    EXPECT_FALSE(ScheduleTimes::isInWindow(t, t.addSecs(61 * 60)));
}

TEST(ScheduleTimes, OlderArchivesAreUpgraded)
{
    // A Weekdays record holds no day list, so the upgrade takes the day from the record's own
    // time: 7 January 2027 is a Thursday and the list becomes {4}.
    SolvaneScheduleItem weekly = schedule(ScheduleFrequency::Weekdays, at("2027-01-07 09:00:00")); // a Thursday
    EXPECT_TRUE(ScheduleTimes::upgradeOldSchedule(weekly));
    EXPECT_EQ(weekly.frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(weekly.selectedDaysForSchedule(), (QList<int>{4}));
    // A SelectedDays record without days becomes Monday to Friday. Without the upgrade an empty
    // list would go through the eight-day step of the next-time rule instead of running on working
    // days.
    SolvaneScheduleItem noDays = schedule(ScheduleFrequency::SelectedDays, at("2027-01-07 09:00:00"));
    EXPECT_TRUE(ScheduleTimes::upgradeOldSchedule(noDays));
    EXPECT_EQ(noDays.selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
    SolvaneScheduleItem daily = schedule(ScheduleFrequency::Daily, at("2027-01-07 09:00:00"));
    // The result tells whether the record was changed; a daily record needs nothing and gives
    // false.
    EXPECT_FALSE(ScheduleTimes::upgradeOldSchedule(daily));
}

TEST(ScheduleTimes, TheCutoffIsTheFirstOneAfterTheStart)
{
    // The date comes from the start and the clock time from the setting. A job begun at 22:50 ends
    // the same evening at 23:00; one begun at 23:30 has already passed that day's cut-off and gets
    // the next day's, so it is not stopped the moment it starts.
    EXPECT_EQ(ScheduleTimes::firstCutoffAfter(at("2027-01-05 22:50:00"), QTime(23, 0)), at("2027-01-05 23:00:00"));
    EXPECT_EQ(ScheduleTimes::firstCutoffAfter(at("2027-01-05 23:30:00"), QTime(23, 0)), at("2027-01-06 23:00:00"));
}

// ---- The controller ------------------------------------------------------------------

class RecordingOperations : public SchedulerOperations {
public:
    QStringList knownProfiles() override { return {kProfile}; }
    QString consoleUserName() override { return console; }
    // Lets a test choose the account type; the two quota cases set it to 3 next to their quota
    // file. The arguments are ignored, so each account asked about gets the same type.
    int typeOfUser(const QString &, const QString &) override { return accountType; }
    // Records the request and runs nothing. No completion follows by itself, so a test that wants
    // the job to end has to call the scheduler's reset methods.
    void startScheduleOperationWithDetails(const CoreOperationRequest &request) override { starts << request.toMap(); }
    void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &lastLogin, const QString &) override
    {
        remoteChanges << lastLogin;
    }
    void updateRemotePostScheduleOperation(const QString &, const QString &) override {}
    bool isDaemonStartedWithin5mins() override { return false; }
    // The request and its cancellation type go into two lists at the same index, so stops.first()
    // and cancellations.first() belong to the same stop.
    void stopOperationForOpDetails(const CoreOperationRequest &request, int cancellationType) override
    {
        stops << request.toMap();
        cancellations << cancellationType;
    }
    // Operation type 0 is a backup and 2 a restore. The job it reports has startType 0, an
    // interactive one, where the scheduler's own requests carry operationStartType 1. An empty
    // answer means that nothing of that type is running.
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &, int operationType) override
    {
        if (operationType == 0 && backupRunning)
            return QVariantMap{{"profile", kProfile}, {"startType", 0}, {"detailedType", 0}};
        if (operationType == 2 && restoreRunning)
            return QVariantMap{{"profile", kProfile}, {"startType", 0}, {"detailedType", 2}};
        return std::nullopt;
    }
    // Each answer in turn (done, not ready, reason); then done.
    struct SuspendAnswer {
        bool done;
        bool notReady;
        QString reason;
    };
    // Taken from the front, one for each sleep request. Two entries therefore describe a first
    // request and its retry, and an empty list means that the request succeeds.
    QList<SuspendAnswer> suspendAnswers;
    bool suspendSystem(QString *reason, bool *notReady) override
    {
        // Counted before the answer is chosen, so a refused or unready request counts as well. The
        // retry tests depend on that: not ready and then done gives 2.
        ++suspends;
        const SuspendAnswer answer = suspendAnswers.isEmpty() ? SuspendAnswer{true, false, {}} : suspendAnswers.takeFirst();
        *notReady = answer.notReady;
        *reason = answer.reason;
        return answer.done;
    }
    bool powerOffSystem(QString *) override
    {
        ++powerOffs;
        return true;
    }
    bool isVornCDPBackupRunning(const CoreOperationRequest &) override { return false; }
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &) override {}

    int accountType = 0;
    bool backupRunning = false;
    bool restoreRunning = false;
    void deduplicationCheckMethodWithDetails(const QVariantMap &details) override { dedupChanges << details; }
    QList<QVariantMap> starts;
    QList<QVariantMap> remoteChanges;
    QList<QVariantMap> stops;
    QList<QVariantMap> dedupChanges;
    QList<int> cancellations;
    int suspends = 0;
    int powerOffs = 0;
    // The tests use "loginwindow" here for a machine with nobody at the console; "root" is a
    // logged-in user.
    QString console = QStringLiteral("root");
};

// What the skip writer was handed, kept for comparison. The update type is stored as its plain
// number, so the expected values in the tests follow the order of SolvaneLogsDataModel::UpdateType
// and change with it.
struct Skip {
    QString error;
    bool withDetails = false;
    int logsUpdateType = 0;
};

// Gives each test its own file root, fake clock, recorder and scheduler. Nothing runs by itself
// unless a test starts the watcher: a test sets the clock, writes the archive, calls tick() and
// reads the archive back.
class Scheduler : public ::testing::Test {
protected:
    // GTEST_SKIP returns from this method alone. The test body is then not run, but TearDown()
    // still is, and a derived SetUp() goes on after calling this one; that is why the derived
    // fixtures ask IsSkipped() before they touch the paths set here.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the schedules archive of profile root is root's own";
        // The clock is installed for the whole process, not for this fixture's scheduler, so code
        // that asks Timing for the time sees the fake one from here on.
        Timing::setClock(&clock);
        clock.setNow(at("2027-01-05 09:00:00"));
        // makeDir() takes a path as the program knows it and gives back the real one inside the
        // test root. The three members hold real paths, which PropertyList and QFile need, while
        // root.writeFile() wants the path without the root in front.
        home = root.makeDir("/home/root");
        app = root.makeDir("/home/root/.local/share/Solvane");
        accounts = root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + kUser);
        // Takes the place of the scheduler's own way of reporting a skip. The failure-day notices
        // arrive through the same writer, told apart by details being false and by their update
        // type.
        scheduler.setSkipWriter([this](const SolvaneScheduleItem &, const QString &error, bool details,
                                      SolvaneLogsDataModel::UpdateType type) {
            skips << Skip{error, details, int(type)};
        });
        // The daily account call goes nowhere here: no test of the watcher
        // waits on a network lookup of the built-in host, or leaves one
        // running into the process's end.
        scheduler.setAccountScriptPoster([](const QByteArray &) -> std::optional<QByteArray> { return std::nullopt; });
    }
    // Has to run before the members are destroyed: the installed pointer refers to the clock
    // member and would dangle for the next test in this process.
    void TearDown() override { Timing::setClock(nullptr); }

    // Replaces the whole archive, so earlier records are gone. The helper is void because
    // ASSERT_TRUE returns from its function; a failure here is recorded but does not end the
    // calling test.
    void writeSchedules(const QList<SolvaneScheduleItem> &items)
    {
        QString error;
        ASSERT_TRUE(writeScheduleArchive(app + "/Schedules.archive", items, 0, &error)) << error.toStdString();
    }
    // Reads the file anew at each call. The scheduler rewrites the archive as it works, so a list
    // fetched before a tick is out of date after it. Records under another profile's name are left
    // out.
    QList<SolvaneScheduleItem> schedules() const
    {
        return readScheduleArchive(app + "/Schedules.archive", 0, kProfile).items;
    }
    void setStartMissed(bool on)
    {
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist",
                                            QVariantMap{{"startMissedJobState", on}}));
    }
    // Lays out the files as the kernel's power supply class does, one value a line. The mains
    // supply is planted beside the battery, so the reader has to go by the type file and not take
    // the first entry it finds.
    void plantBattery(int capacity, const char *status)
    {
        root.writeFile("/sys/class/power_supply/AC/type", "Mains\n");
        root.writeFile("/sys/class/power_supply/BAT0/type", "Battery\n");
        root.writeFile("/sys/class/power_supply/BAT0/capacity", QByteArray::number(capacity) + '\n');
        root.writeFile("/sys/class/power_supply/BAT0/status", QByteArray(status) + '\n');
    }
    // The settings are kept under the account name. The file is written whole, so this replaces
    // what allowWaking() wrote and the other way round.
    void batteryRule(int percent)
    {
        ASSERT_TRUE(PropertyList::writeFile(app + "/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"batteryButtonStatus", 1},
                                                                            {"batteryPercent", percent}}}}));
    }
    // One tick; the start request it sent, if any.
    std::optional<QVariantMap> tick()
    {
        // Compares the recorder's length before and after instead of testing for emptiness, so
        // requests of earlier ticks do not count as this tick's. The call works on the test's own
        // thread, and its effects on archive and recorder are complete when it returns.
        const qsizetype before = ops.starts.size();
        scheduler.readSchedulerSettingPlist();
        return ops.starts.size() > before ? std::optional<QVariantMap>(ops.starts.last()) : std::nullopt;
    }

    // The order of the members matters: the scheduler holds a pointer to ops, so ops is declared
    // first and destroyed last. Tests that want an empty recorder assign to ops rather than
    // replace it, which keeps that address valid.
    TestRoot root;
    Timing::FakeClock clock;
    RecordingOperations ops;
    SolvaneSchedulerController scheduler{&ops};
    QList<Skip> skips;
    QString home, app, accounts;
};

TEST_F(Scheduler, DueSchedulesStartAndMissedOnesMoveOnUnlessStartMissedIsOn)
{
    struct Case {
        const char *name;
        // Added to the schedule's time to get the clock of the tick; negative means that the tick
        // comes before the time.
        qint64 lateSeconds;
        bool startMissed;
        bool started;
    };
    const Case cases[] = {
        {"on time", 0, false, true},
        {"30 s early", -30, false, false},
        {"60:59 late", 60 * 60 + 59, false, true},
        {"61:00 late", 61 * 60, false, false},
        {"61:00 late, start-missed on", 61 * 60, true, true},
        {"two days late, start-missed on", 2 * 86400, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, also when off, because the file stays from one case to the next
        // and a leftover true would start the 61:00 case.
        setStartMissed(c.startMissed);
        const QDateTime time = at("2027-01-05 09:00:00");
        clock.setNow(time.addSecs(c.lateSeconds));
        writeSchedules({schedule(ScheduleFrequency::Daily, time)});
        const auto start = tick();
        EXPECT_EQ(start.has_value(), c.started);
        const QList<SolvaneScheduleItem> after = schedules();
        ASSERT_EQ(after.size(), 1);
        if (c.started) {
            EXPECT_EQ(start->value("operationStartType").toInt(), 1);
            EXPECT_EQ(start->value("operationType").toInt(), 0);
            EXPECT_EQ(start->value("operationDetailedType").toInt(), 0);
            EXPECT_EQ(start->value("userName").toString(), kUser);
            EXPECT_EQ(start->value("profileName").toString(), kProfile);
            EXPECT_EQ(after.first().status(), ScheduleStatus::InProgress);
            // A started record is InProgress in the archive and also held as running in the
            // scheduler. The next tick must find the scheduler busy even though the clock has not
            // moved.
            EXPECT_TRUE(scheduler.isOnlineScheduleBackupRunningForUSer(kUser, kProfile));
            // Ticks while it runs start nothing else; its end moves it on.
            EXPECT_FALSE(tick());
            scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap());
            scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
            EXPECT_EQ(schedules().first().status(), ScheduleStatus::Waiting);
            // The next time lies after the clock, not just after the old time. For the case two
            // days late the clock stands at 7 January 09:00, so stepping a single day to the 6th
            // would not do; the 09:00 itself stays.
            EXPECT_GT(schedules().first().scheduleTime(), clock.now());
            EXPECT_EQ(schedules().first().scheduleTime().time(), QTime(9, 0));
        } else if (c.lateSeconds > 0) {
            // The day's window passed: tomorrow at 09:00.
            EXPECT_EQ(after.first().status(), ScheduleStatus::Waiting);
            // 61:00 late is 10:01:00 on the 5th, one second past the window.
            EXPECT_EQ(after.first().scheduleTime(), at("2027-01-06 09:00:00"));
        } else {
            // An early tick must leave the record's time alone, or a watcher that looks often
            // would push a schedule away before it came due.
            EXPECT_EQ(after.first().scheduleTime(), time);
        }
    }
    // Moving on after a missed window is silent: none of the cases reports a skip, also not the
    // one that was passed over.
    EXPECT_TRUE(skips.isEmpty());
}

// A schedule whose window passed takes its account's login session out of
// the logout-state records; other accounts' records, and a record without
// a session, stay as they were.
TEST_F(Scheduler, APassedScheduleTakesItsAccountsSessionOutOfTheLogoutState)
{
    const QString path = root.file("/var/lib/solvane/LogoutState.plist");
    QDir().mkpath(QFileInfo(path).path());
    // The two records that must survive test one condition each: bob's belongs to another account,
    // and carol's names the same account but has no session to take out.
    const QVariantMap other{{"UserName", "bob"}, {"SolvaneUser", "b@example.com"}, {"Session", "/b.log"}};
    const QVariantMap sessionless{{"UserName", "carol"}, {"SolvaneUser", kUser}};
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantList{QVariantMap{{"UserName", kProfile},
                                                                       {"SolvaneUser", kUser},
                                                                       {"Session", "/x/y.log"},
                                                                       {"BackupProgressState", false}},
                                                           other, sessionless}));
    const QDateTime time = at("2027-01-05 09:00:00");
    // Start-missed was not switched on, so at 61 minutes the schedule is passed over and moved on,
    // which is what touches the logout state.
    clock.setNow(time.addSecs(61 * 60));
    writeSchedules({schedule(ScheduleFrequency::Daily, time)});
    EXPECT_FALSE(tick());
    ASSERT_EQ(schedules().first().scheduleTime(), at("2027-01-06 09:00:00"));
    const QVariantList records = PropertyList::readFile(path).toList();
    ASSERT_EQ(records.size(), 3);
    // The record itself stays, with its user and its progress state; only the account and the
    // session are taken out of it. The number and order of the records do not change.
    EXPECT_EQ(records.at(0).toMap(), (QVariantMap{{"UserName", kProfile}, {"BackupProgressState", false}}));
    EXPECT_EQ(records.at(1).toMap(), other);
    EXPECT_EQ(records.at(2).toMap(), sessionless);
}

TEST_F(Scheduler, AnImmediateScheduleGoesFirstAndARestartFlagMakesAScheduleDue)
{
    // Both records are due at the same tick, and the daily one stands first in the archive, so
    // what decides is the frequency and not the position.
    SolvaneScheduleItem daily = schedule(ScheduleFrequency::Daily, clock.now());
    SolvaneScheduleItem immediate = schedule(ScheduleFrequency::Immediate, clock.now().addSecs(-10),
                                             ScheduleBackupType::Local);
    // The local backup's destination is not a volume: the immediate
    // schedule is skipped, and it still held the daily one back.
    writeSchedules({daily, immediate});
    EXPECT_FALSE(tick());
    ASSERT_EQ(skips.size(), 1);
    EXPECT_EQ(schedules().size(), 1) << "the finished immediate schedule leaves the archive";
    EXPECT_EQ(schedules().first().frequency(), ScheduleFrequency::Daily);
    EXPECT_TRUE(tick()) << "the daily schedule runs once the immediate one is gone";

    // A restart flag: due whatever the time.
    scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
    // Five hours ahead, so the time alone would not make it due. The scheduler was freed just
    // before, because the daily job started above would otherwise hold this one back.
    SolvaneScheduleItem later = schedule(ScheduleFrequency::Daily, clock.now().addSecs(5 * 3600));
    later.setScheduleBackupWillRestart(true);
    writeSchedules({later});
    EXPECT_TRUE(tick());
    // The flag is used up by the start. If it stayed set, the schedule would be due again at each
    // tick after the job ended.
    EXPECT_FALSE(schedules().first().scheduleBackupWillRestart());
    // A job cancelled for a restart comes back with the flag.
    scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap{{"shouldRestartSchedule", 1}});
    EXPECT_EQ(schedules().first().status(), ScheduleStatus::Waiting);
    EXPECT_TRUE(schedules().first().scheduleBackupWillRestart());
}

// The tray's Backup Now sets its job 45 s ahead; the watcher looks every
// 30 s and also on the time of a schedule due before its next look, so the
// job starts on its time rather than up to a look later.
TEST_F(Scheduler, TheWatcherStartsAScheduleOnItsTimeBetweenTwoLooks)
{
    // Times from the start of the watching: looks fall at 30 s and 60 s, the job is set for 45 s.
    // The steps below stop at 30, 44 and 46 s, so a start seen at 46 s can only come from the
    // extra look set for the schedule's own time.
    writeSchedules({schedule(ScheduleFrequency::Immediate, clock.now().addSecs(45))});
    scheduler.startScheduleWatching();
    // The watcher's looks run on its thread: each step waits until that
    // thread ran what the step queued (its timers first).
    const auto settle = [this] { QMetaObject::invokeMethod(&scheduler, [] {}, Qt::BlockingQueuedConnection); };
    // Moving the clock and settling belong together, or the check would race with the watcher's
    // thread. settle() blocks until the scheduler's thread has run an empty call, so it may be
    // used only while that thread is another one; a blocking queued call to an object of the
    // calling thread deadlocks.
    const auto step = [&](qint64 ms) {
        clock.advance(ms);
        settle();
    };
    // Lets the first look finish, so that its timers are set against the starting time before the
    // clock moves.
    settle();
    step(30 * 1000);
    EXPECT_TRUE(ops.starts.isEmpty()) << "started before its time";
    step(14 * 1000);
    EXPECT_TRUE(ops.starts.isEmpty()) << "started before its time";
    step(2 * 1000);
    ASSERT_EQ(ops.starts.size(), 1) << "not started on its time";
    EXPECT_EQ(schedules().first().status(), ScheduleStatus::InProgress);
    // The next look starts nothing more.
    step(30 * 1000);
    EXPECT_EQ(ops.starts.size(), 1);
    // The watcher's thread uses the recorder, the clock and the archive of this fixture, so it is
    // stopped before they go.
    scheduler.stopScheduleWatching();
}

TEST_F(Scheduler, StartChecksSkipWithTheirReason)
{
    const QString interactive = QStringLiteral("Scheduled backup has been skipped because Interactive backup is in "
                                               "progress. The scheduled backup may reinitiate at the next scheduled "
                                               "frequency.");
    const QString ejected = QStringLiteral("Unable to perform scheduled local backup as destination volume has been "
                                           "ejected or lack proper permissions. Please choose another volume.");
    struct Case {
        const char *name;
        // Run inside the loop after the previous case's files are removed, not while the table is
        // built. The functions capture the fixture by reference and act on its state at that
        // moment.
        std::function<void()> arrange;
        SolvaneScheduleItem item;
        QString error; // empty: the job starts
        bool withDetails;
        int updateType;
    };
    // The clock stands still for the whole test, so this one value is the due time of each case
    // and the base for the next time of a skipped one.
    const QDateTime now = clock.now();
    const auto online = schedule(ScheduleFrequency::Daily, now);
    // Paired with the mobile-only plan and with a running backup, both of which stop an online
    // backup, to show that these two checks concern backups and let a restore through.
    const auto restore = schedule(ScheduleFrequency::Daily, now, ScheduleBackupType::None, ScheduleType::Restore);
    const Case cases[] = {
        {"all disabled", [&] { root.writeFile("/home/root/.local/share/Solvane/SchedulerStatus.txt", "0"); }, online,
         "You have disabled all scheduled jobs.", false, 5},
        {"drive unmounted while re-indexing",
         [&] {
             root.writeFile("/home/root/.local/share/Solvane/ReIndexingStatus.plist", "x");
             root.makeDir("/media/root/Drive");
             root.writeFile(QStringLiteral("/home/root/.local/share/Solvane/Accounts/%1/DestinationDrive.txt").arg(kUser),
                            root.file("/media/root/Drive").toUtf8());
         },
         schedule(ScheduleFrequency::Daily, now, ScheduleBackupType::Local), ejected, true, 5},
        {"a plan for mobiles only",
         [&] { PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"plan_type", "MobileOnly"}}); }, online,
         "Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers and "
         "devices.",
         true, 5},
        {"a plan for mobiles only and a restore", [&] {
             PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"plan_type", "MobileOnly"}});
         },
         restore, QString(), false, 0},
        {"interactive backup running", [&] { ops.backupRunning = true; }, online, interactive, true, 1},
        {"a restore schedule while a backup runs", [&] { ops.backupRunning = true; }, restore, QString(), false, 0},
        {"classic quota equal", [&] {
             // The limit itself is allowed: 100 of 100 used still starts, and 101 of 100 is
             // skipped.
             ops.accountType = 3;
             PropertyList::writeFile(accounts + "/UserDetails.plist",
                                     QVariantMap{{"TOTALQUOTASIZE", 100}, {"USEDQUOTASIZE", 100}});
         },
         online, QString(), false, 0},
        {"classic quota over", [&] {
             ops.accountType = 3;
             PropertyList::writeFile(accounts + "/UserDetails.plist",
                                     QVariantMap{{"TOTALQUOTASIZE", 100}, {"USEDQUOTASIZE", 101}});
         },
         online, "Quota exceeded. For further backups, upgrade your account.", true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away what earlier cases planted. The drive case's DestinationDrive.txt stays,
        // which does no harm because none of the cases after it is a local backup; a new local
        // case would have to write its own.
        QFile::remove(root.file("/home/root/.local/share/Solvane/SchedulerStatus.txt"));
        QFile::remove(root.file("/home/root/.local/share/Solvane/ReIndexingStatus.plist"));
        QFile::remove(accounts + "/UserDetails.plist");
        QFile::remove(accounts + "/UserInfo.plist");
        // Assigns into the object the scheduler points to. This empties the lists and also sets
        // accountType and backupRunning back to their defaults, which an earlier case may have
        // changed.
        ops = RecordingOperations();
        skips.clear();
        // A case that started its job leaves the scheduler busy, since nothing ends that job.
        // Without this call the next case would start nothing, whatever its checks said.
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        c.arrange();
        writeSchedules({c.item});
        const auto start = tick();
        if (c.error.isEmpty()) {
            EXPECT_TRUE(start);
            EXPECT_TRUE(skips.isEmpty());
            if (c.item.scheduleType() == ScheduleType::Restore && start) {
                // A restore is sent as type 2 with detailed type 2, where an online backup goes
                // out as 0 and 0.
                EXPECT_EQ(start->value("operationType").toInt(), 2);
                EXPECT_EQ(start->value("operationDetailedType").toInt(), 2);
            }
            continue;
        }
        EXPECT_FALSE(start);
        ASSERT_EQ(skips.size(), 1);
        EXPECT_EQ(skips.first().error, c.error);
        EXPECT_EQ(skips.first().withDetails, c.withDetails);
        EXPECT_EQ(skips.first().logsUpdateType, c.updateType);
        // A skipped schedule waits for its next time.
        EXPECT_EQ(schedules().first().status(), ScheduleStatus::Waiting);
        // The tick ran exactly on the due time, so a daily schedule's next time is one day on. A
        // skip that left the old time would be due again at the next tick and be reported over and
        // over.
        EXPECT_EQ(schedules().first().scheduleTime(), now.addDays(1));
        // A skip must leave the scheduler free, or later schedules would wait for a job that was
        // never started.
        EXPECT_FALSE(scheduler.isAnyScheduleOperationInProgress());
    }
}

TEST_F(Scheduler, TheBatteryRuleSkipsDailyBackupsOnlyOnAMachineWithABattery)
{
    // A limit of 50 percent. The cases put 40 and 50 under it, so the limit itself counts as low;
    // the status Full lets a backup run even at 40.
    batteryRule(50);
    struct Case {
        const char *name;
        int capacity; // 0: no battery at all
        const char *status;
        SolvaneScheduleItem item;
        bool skipped;
    };
    const QDateTime now = clock.now();
    const Case cases[] = {
        {"daily backup, low battery", 40, "Discharging", schedule(ScheduleFrequency::Daily, now), true},
        {"daily backup, at the limit", 50, "Discharging", schedule(ScheduleFrequency::Daily, now), true},
        {"daily backup, full", 40, "Full", schedule(ScheduleFrequency::Daily, now), false},
        {"hourly backup, low battery", 40, "Discharging", schedule(ScheduleFrequency::Hourly, now), false},
        {"daily restore, low battery", 40, "Discharging",
         schedule(ScheduleFrequency::Daily, now, ScheduleBackupType::None, ScheduleType::Restore), false},
        {"no battery", 0, "", schedule(ScheduleFrequency::Daily, now), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole folder goes, the mains entry too, so the last case has no trace of the
        // batteries planted before it.
        QDir(root.file("/sys/class/power_supply")).removeRecursively();
        if (c.capacity > 0)
            plantBattery(c.capacity, c.status);
        // Called after the battery is planted and before the tick, so that the tick decides by
        // this case's battery and not by the state of the case before.
        scheduler.checkForBatteryPower();
        skips.clear();
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        writeSchedules({c.item});
        const auto start = tick();
        // The hourly backup and the daily restore meet the same low battery as the first case and
        // still start: the rule holds for neither of them.
        EXPECT_EQ(!start, c.skipped);
        if (c.skipped) {
            ASSERT_EQ(skips.size(), 1);
            EXPECT_EQ(skips.first().error, "Backup has been skipped due to low battery.");
        }
    }
}

TEST_F(Scheduler, TheCutoffTheUserSetInTheApplicationStopsTheJob)
{
    // The daemon's own copy says no cut-off; the user's settings say 23:00.
    root.writeFile(QStringLiteral("/var/lib/solvane/Accounts/%1/.keep").arg(kUser), "");
    // Written next to the user's file with the opposite answer. The stop below can happen only if
    // the cut-off is taken from the account's settings in the profile's home.
    ASSERT_TRUE(PropertyList::writeFile(root.file(QStringLiteral("/var/lib/solvane/Accounts/%1/NotificationDetails.plist").arg(kUser)),
                                        QVariantMap{{"EnableCutoffTimeKey", false}}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"EnableCutoffTimeKey", true},
                                                    {"CutoffTimeKey", at("2020-06-01 23:00:00")}}));
    // The stored cut-off carries a date in 2020; only its 23:00 counts. From a start at 22:50 on 5
    // January 2027 the job's cut-off is 23:00 the same evening.
    clock.setNow(at("2027-01-05 22:50:00"));
    writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
    ASSERT_TRUE(tick());
    clock.setNow(at("2027-01-05 23:01:10"));
    tick();
    ASSERT_EQ(ops.stops.size(), 1);
    // A stop at the cut-off is sent with cancellation type 1.
    EXPECT_EQ(ops.cancellations.first(), 1);
}

TEST_F(Scheduler, ARunningJobStopsAtItsCutoffEvenWhenTheTickSlippedPastTheMinute)
{
    // The user's own settings file, where the scheduler windows write the cut-off.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"EnableCutoffTimeKey", true},
                                                    {"CutoffTimeKey", at("2020-06-01 23:00:00")}}));
    clock.setNow(at("2027-01-05 22:50:00"));
    writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
    ASSERT_TRUE(tick());
    // Ten seconds short of the cut-off, the job must still be left alone.
    clock.setNow(at("2027-01-05 22:59:50"));
    tick();
    EXPECT_TRUE(ops.stops.isEmpty()) << "stopped before the cut-off";
    // No tick fell within the minute 23:00. A check that compared hour and minute for equality
    // would miss the cut-off and let the job run on; the test wants any tick at or after it to
    // stop the job.
    clock.setNow(at("2027-01-05 23:01:10"));
    tick();
    ASSERT_EQ(ops.stops.size(), 1);
    EXPECT_EQ(ops.cancellations.first(), 1);
    // The stop request is compared whole, because it has to name the same job that was started:
    // the same account, profile, start type 1 and operation types 0 and 0.
    EXPECT_EQ(ops.stops.first(), (QVariantMap{{"userName", kUser},
                                              {"profileName", kProfile},
                                              {"operationStartType", 1},
                                              {"serverType", 0},
                                              {"operationType", 0},
                                              {"operationDetailedType", 0},
                                              {"actionType", 0},
                                              {"operationData", QVariantMap()}}));
}

TEST_F(Scheduler, TheMonitorsStopRequestStopsTheRunningJobOnce)
{
    const QString state = app + "/SchedulerState.plist";
    struct Case {
        // The request is a plain digit in a file that is named as a property list, so it is
        // written as text. "5" ends the job with cancellation type 1, "3" with type 0.
        const char *written;
        int cancellation;
    };
    for (const Case c : {Case{"5", 1}, Case{"3", 0}}) {
        SCOPED_TRACE(c.written);
        ops = RecordingOperations();
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        ASSERT_TRUE(tick());
        root.writeFile("/home/root/.local/share/Solvane/SchedulerState.plist", c.written);
        tick();
        ASSERT_EQ(ops.cancellations, (QList<int>{c.cancellation}));
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The tick that obeys a request writes 0 over it. That is what makes the request count
        // once: the third tick finds no request, although the recorder ends no job and the
        // scheduler still holds it as running.
        EXPECT_EQ(f.readAll(), "0");
        tick();
        EXPECT_EQ(ops.cancellations.size(), 1) << "stopped twice";
    }
}

TEST_F(Scheduler, StartUpSetsInterruptedJobsWaitingAndDropsPassedImmediateOnes)
{
    // InProgress at start-up can only be left over from an earlier run, as this scheduler has
    // started nothing. If it kept that status, the schedule would never come due again.
    SolvaneScheduleItem running = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
    running.setStatus(ScheduleStatus::InProgress);
    SolvaneScheduleItem oldWeekly = schedule(ScheduleFrequency::Weekdays, at("2027-01-07 10:00:00"));
    // Passed by one minute, so a tick would still find it inside its window. At start-up that does
    // not save it: an immediate schedule whose time has gone is dropped.
    const SolvaneScheduleItem passedImmediate = schedule(ScheduleFrequency::Immediate, clock.now().addSecs(-60));
    writeSchedules({running, passedImmediate, oldWeekly});
    scheduler.inititalizeScheduler();
    const QList<SolvaneScheduleItem> after = schedules();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0).status(), ScheduleStatus::Waiting);
    // Only the status is mended. The time lies an hour ahead and has to stay, because the
    // interrupted run is no reason to skip the coming one.
    EXPECT_EQ(after.at(0).scheduleTime(), running.scheduleTime());
    EXPECT_EQ(after.at(1).frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(after.at(1).selectedDaysForSchedule(), (QList<int>{4}));
}

// Older records: a reference file relative to the home, a username without
// its profile, no profile at all. Start-up makes them the profile's own.
TEST_F(Scheduler, StartUpMendsOlderRecordsWithinTheirProfilesOwnHome)
{
    root.writeFile("/home/root/Ref/x.txt", "set\n");
    // A link placed inside the profile's home that leads out of it. It has the right folder and it
    // exists, so only a check for links can turn it away.
    ASSERT_TRUE(QFile::link("/etc/passwd", home + "/Ref/link.txt"));
    // Builds a record with both old forms at once, a bare account name and a relative reference
    // path, so the cases differ only in the file they name.
    const auto older = [&](const QString &reference) {
        SolvaneScheduleItem item = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
        item.setUsername(kUser);
        item.setProcessReferenceFile(reference);
        return item;
    };
    SolvaneScheduleItem profileless = schedule(ScheduleFrequency::Daily, clock.now().addSecs(7200));
    profileless.setProfileName(QString());
    // Already in the present form, with an absolute path. It is compared field by field below, to
    // show that start-up leaves such a record as it was.
    SolvaneScheduleItem current = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
    current.setProcessReferenceFile(home + "/Ref/x.txt");
    SolvaneScheduleItem another = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
    another.setProfileName("bob");
    writeSchedules({older("Ref/x.txt"), older("Ref/gone.txt"), older("Ref/link.txt"), profileless, current, another});
    scheduler.inititalizeScheduler();

    const QList<SolvaneScheduleItem> after = schedules();
    // Six were written and five come back: the record of bob is not this profile's. It stands last
    // in the archive, so the indexes below follow the order of writing.
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after.at(0).processReferenceFile(), home + "/Ref/x.txt");
    // Where the file is missing or is a link the old text stays, instead of being emptied or
    // joined to the home. The username is mended in the same record regardless.
    EXPECT_EQ(after.at(1).processReferenceFile(), "Ref/gone.txt") << "a file not there is not taken";
    EXPECT_EQ(after.at(2).processReferenceFile(), "Ref/link.txt") << "a link is not a reference file";
    for (int i : {0, 1, 2})
        EXPECT_EQ(after.at(i).username(), kUser + ": root") << i;
    EXPECT_EQ(after.at(3).profileName(), kProfile);
    EXPECT_EQ(after.at(3).scheduleTime(), profileless.scheduleTime());
    EXPECT_EQ(after.at(4).toMap(), current.toMap());
    // Another profile's record stays in the file, unread.
    const ScheduleArchiveEntriesResult entries = readScheduleArchiveEntries(app + "/Schedules.archive", 0);
    // The entries are read without a profile, so this counts everything in the file. Rewriting the
    // archive from the filtered list of five would lose bob's record.
    ASSERT_EQ(entries.entries.size(), 6);
    EXPECT_EQ(entries.entries.at(5).record->profileName(), "bob");
}

TEST_F(Scheduler, StoppingAllOfAnAccountsWorkRemovesItsSchedulesInThatProfileOnly)
{
    SolvaneScheduleItem running = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
    running.setStatus(ScheduleStatus::InProgress);
    SolvaneScheduleItem fixedUp = schedule(ScheduleFrequency::Monthly, clock.now().addSecs(7200));
    fixedUp.setSolvaneUserName(kUser + QStringLiteral(": root"));
    SolvaneScheduleItem other = schedule(ScheduleFrequency::Daily, clock.now().addSecs(60));
    other.setSolvaneUserName(QStringLiteral("other@example.com"));
    writeSchedules({running, other, fixedUp});

    // Returns how many records were removed. An empty profile is not taken to mean all profiles;
    // it removes nothing.
    EXPECT_EQ(scheduler.removeAllSchJobFromAllProfileForAUserFromPlist(kUser, QString()), 0);
    EXPECT_EQ(schedules().size(), 3) << "no profile, nothing removed";
    // Two go: the one in progress and the one with the suffixed name. The status of a record does
    // not protect it.
    EXPECT_EQ(scheduler.removeAllSchJobFromAllProfileForAUserFromPlist(kUser, kProfile), 2);
    const QList<SolvaneScheduleItem> after = schedules();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().solvaneUserName(), "other@example.com");
}

TEST_F(Scheduler, ARefusedStartFreesTheSchedulerAndMovesTheScheduleOn)
{
    writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
    const auto start = tick();
    ASSERT_TRUE(start);
    // The recorded map is turned back into a request, as the scheduler gets the refused one from
    // outside. The archive is already InProgress by then, so the refusal has to undo both the
    // status and the busy state; the schedule then moves a day on just like a skipped one.
    scheduler.scheduleOperationRefused(CoreOperationRequest::fromMap(*start));
    EXPECT_FALSE(scheduler.isAnyScheduleOperationInProgress());
    EXPECT_EQ(schedules().first().status(), ScheduleStatus::Waiting);
    EXPECT_EQ(schedules().first().scheduleTime(), clock.now().addDays(1));
}

// ---- Failure-day notice -------------------------------------------------------------

TEST_F(Scheduler, FailingScheduledBackupsAreNoticedEveryFewDaysWhileSomeoneIsAtTheConsole)
{
    const QDateTime now = clock.now();
    const auto daysAgo = [&](int d) { return QVariant(now.addDays(-d)); };
    struct Case {
        const char *name;
        QVariantMap record;
        QString console;
        ScheduleBackupType backupType;
        QString notice; // empty: none
    };
    const QString three = QStringLiteral("The scheduled backup has been unsuccessful for the past 3 day(s) for the "
                                         "account '%1'.").arg(kUser);
    // The record that leads to a notice; the other cases change one thing in it. The 3 in the text
    // is the age of BackupFailTime: setting PoupNotifyTime to four days instead of two leaves the
    // text the same.
    const QVariantMap base{{"BackupFailUser", kUser},  {"PoupNotifyTime", daysAgo(2)}, {"BackupFailTime", daysAgo(3)},
                           {"BackupSuccessTime", daysAgo(5)}, {"IsPopShown", false}, {"BackupFailureMsg", "Disk full"}};
    // An invalid value takes the key out of the record, which is how the case without a recorded
    // success is made.
    const auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap m = base;
        if (value.isValid())
            m.insert(key, value);
        else
            m.remove(key);
        return m;
    };
    // With the failure three days old, a last notice two or four days ago lets a new one through
    // and one three days ago does not. A login failure puts the blank lines before the text and
    // leaves the reason off.
    const Case cases[] = {
        {"two days since the last notice", base, "root", ScheduleBackupType::Online, three + "\n\nDisk full"},
        {"four days since the last notice", with("PoupNotifyTime", daysAgo(4)), "root", ScheduleBackupType::Online,
         three + "\n\nDisk full"},
        {"three days since the last notice", with("PoupNotifyTime", daysAgo(3)), "root", ScheduleBackupType::Online, ""},
        {"another account's record", with("BackupFailUser", "x@example.com"), "root", ScheduleBackupType::Online, ""},
        {"no success recorded", with("BackupSuccessTime", QVariant()), "root", ScheduleBackupType::Online, ""},
        {"nobody at the console", base, "loginwindow", ScheduleBackupType::Online, ""},
        {"a login failure", with("BackupFailureMsg", "Login Failure"), "root", ScheduleBackupType::Online, "\n\n" + three},
        {"a local backup", base, "root", ScheduleBackupType::Local, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        skips.clear();
        ops.console = c.console;
        // Writes the record afresh, with IsPopShown false, because the case before may have set it
        // to true.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/BackupFailCount.plist", c.record));
        // An hour ahead, so that the tick starts nothing. Whatever reaches the skip writer is then
        // the notice and not a skipped job; the schedule is there only to give the account a
        // backup of this kind.
        writeSchedules({schedule(ScheduleFrequency::Daily, now.addSecs(3600), c.backupType)});
        EXPECT_FALSE(tick());
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(skips.isEmpty());
            continue;
        }
        ASSERT_EQ(skips.size(), 1);
        EXPECT_EQ(skips.first().error, c.notice);
        EXPECT_FALSE(skips.first().withDetails) << "a notice only";
        EXPECT_EQ(skips.first().logsUpdateType, 4);
        const QVariantMap after = PropertyList::readDictionary(accounts + "/BackupFailCount.plist");
        // This mark in the file, not a memory in the scheduler, is what silences the next tick.
        EXPECT_TRUE(after.value("IsPopShown").toBool());
        // Shown once until the logs record the next failure.
        skips.clear();
        tick();
        EXPECT_TRUE(skips.isEmpty());
    }
    // A cancelled account with any other reason.
    skips.clear();
    // The marker replaces the whole notice, the day count and the stored reason included. The last
    // case left the console at "root", which this part and the next one need for a notice to be
    // possible at all.
    root.writeFile(QStringLiteral("/home/root/.local/share/Solvane/Accounts/%1/AccountCancelled.txt").arg(kUser), "1");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/BackupFailCount.plist", base));
    writeSchedules({schedule(ScheduleFrequency::Daily, now.addSecs(3600))});
    tick();
    ASSERT_EQ(skips.size(), 1);
    EXPECT_EQ(skips.first().error, "Your account has been cancelled");

    // Blocked by the administrator: no reminder, and the record does not
    // count one as shown.
    skips.clear();
    // makeDir() gives back the path it made, so a size above zero shows that the folder is there
    // for the file written next.
    ASSERT_TRUE(root.makeDir("/var/lib/solvane/Accounts/" + kUser).size());
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/Accounts/" + kUser + "/NotificationDetails.plist"),
                                        QVariantMap{{"adminNotificationEnableState", true}}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/BackupFailCount.plist", base));
    writeSchedules({schedule(ScheduleFrequency::Daily, now.addSecs(3600))});
    tick();
    EXPECT_TRUE(skips.isEmpty());
    // Left false on purpose: were it set while notices are blocked, the reminder would be lost
    // once they are allowed again.
    EXPECT_FALSE(PropertyList::readDictionary(accounts + "/BackupFailCount.plist").value("IsPopShown").toBool());
}

// ---- Sleep, wake and shut-down ------------------------------------------------------

class Power : public Scheduler {
protected:
    // The skip in the base SetUp() does not end this one, so it asks before it writes.
    void SetUp() override
    {
        Scheduler::SetUp();
        if (IsSkipped())
            return;
        // An empty file is an alarm that is not set. The path is kept so that armed() reads the
        // same file the scheduler writes to.
        alarm = root.writeFile("/sys/class/rtc/rtc0/wakealarm", "");
    }
    // Names only kUser, so any other account in an archive has no entry and no permission to wake
    // the machine. The file is replaced whole at each call.
    void allowWaking(bool on)
    {
        ASSERT_TRUE(PropertyList::writeFile(app + "/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"SleepWakeupModeKey", on}}}}));
    }
    // Gives an empty value both when no alarm is set and when the file cannot be opened.
    QByteArray armed() const
    {
        QFile f(alarm);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    QString alarm;
};

TEST_F(Power, TheIdleMarkerFollowsTheIdleAnswerAndStaysWithoutOne)
{
    const QString marker = root.file("/run/solvane/SystemIdleState");
    ASSERT_EQ(SystemIdleMarker::path(), marker);
    ASSERT_TRUE(SystemIdleMarker::update(true));
    QFileInfo info(marker);
    ASSERT_TRUE(info.exists());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(marker).constData(), &st), 0);
    // Owned by root and writable by root alone, yet readable by others: 0644 exactly, whatever the
    // umask of the process.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Three answers are possible: true makes the marker, false removes it, and no answer leaves it
    // as it stands. Treating no answer as false would remove a marker that may still hold.
    EXPECT_TRUE(SystemIdleMarker::update(std::nullopt));
    EXPECT_TRUE(QFileInfo::exists(marker)) << "no answer changes nothing";
    EXPECT_TRUE(SystemIdleMarker::update(false));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(Power, ASleepDuringAScheduledJobArmsTheAlarm40SecondsAheadWhenTheAccountAllowsIt)
{
    writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
    ASSERT_TRUE(tick());
    allowWaking(false);
    // The job runs in both halves; only the setting differs. It is read at each call, so the
    // change to true below works on the same running job.
    EXPECT_FALSE(scheduler.shouldPreventSystemSleepForOngoingScheduleOperation());
    EXPECT_TRUE(armed().isEmpty());
    allowWaking(true);
    EXPECT_TRUE(scheduler.shouldPreventSystemSleepForOngoingScheduleOperation());
    // At 09:00:00 the alarm is set for 09:00:40, written as seconds since the epoch, which is the
    // form the clock's wakealarm file takes.
    EXPECT_EQ(armed(), QByteArray::number(clock.now().addSecs(40).toSecsSinceEpoch()));
    // The scheduler also remembers that this sleep broke into a job, which later decides whether
    // the machine may be put back to sleep.
    EXPECT_TRUE(scheduler.didWakeUpSystemFromSleepDuringBackup());
}

TEST_F(Power, WithNoJobRunningTheAlarmIsArmedForTheEarliestScheduleThatMayWake)
{
    allowWaking(true);
    // The archive holds 14:00, 10:00 and 11:00 in that order. The 10:00 one belongs to an account
    // that may not wake the machine, so the alarm is for 11:00: neither the first record nor the
    // earliest of all.
    const QDateTime later = clock.now().addSecs(5 * 3600);
    const QDateTime sooner = clock.now().addSecs(2 * 3600);
    SolvaneScheduleItem other = schedule(ScheduleFrequency::Daily, clock.now().addSecs(3600));
    other.setSolvaneUserName("other@example.com"); // its account does not allow waking
    writeSchedules({schedule(ScheduleFrequency::Daily, later), other, schedule(ScheduleFrequency::Daily, sooner)});
    scheduler.wakeSystemForUpcomingScheduleOperation();
    EXPECT_EQ(armed(), QByteArray::number(sooner.toSecsSinceEpoch()));
    EXPECT_EQ(scheduler.scheduledSystemWakeDate(), sooner);
    // Woken early by the user: the machine is not put back to sleep.
    scheduler.resetScheduledSleep();
    EXPECT_FALSE(scheduler.didWakeUpSystemFromSleepDuringBackup());
}

TEST_F(Power, BackToSleepOnlyWhenIdleAndNeverBefore60SecondsAndTheShutDownChoiceWins)
{
    allowWaking(true);
    struct Case {
        const char *name;
        bool idle;
        bool shutDown;
        int suspends, powerOffs;
    };
    for (const Case c : {Case{"idle", true, false, 1, 0}, Case{"not idle", false, false, 0, 0},
                         Case{"shut-down chosen", true, true, 0, 1}}) {
        SCOPED_TRACE(c.name);
        // The cases share one scheduler and one clock that keeps running, so each begins with an
        // empty recorder, a freed scheduler and the marker removed.
        ops = RecordingOperations();
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        QFile::remove(root.file("/run/solvane/SystemIdleState"));
        if (c.idle)
            root.writeFile("/run/solvane/SystemIdleState", "");
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        ASSERT_TRUE(tick());
        // Has to come while the job runs: it marks the job as one that was interrupted by sleep.
        // Without the mark there would be no sleep to return to after the job.
        ASSERT_TRUE(scheduler.shouldPreventSystemSleepForOngoingScheduleOperation());
        scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap());
        // The steps follow the end of a real job: the archive first, then the completion with the
        // user's choice, then the freeing of the scheduler. The 60 seconds start within these
        // calls.
        scheduler.scheduleOperationCompletedWithDetails(QVariantMap{{"shouldShutDown", c.shutDown}});
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        // Advancing the fake clock runs the timers that fall due, so 59 s shows that nothing fires
        // early and the further 5 s carry it past 60. With shut-down chosen the machine is powered
        // off and no sleep request is made, though the idle marker is there.
        clock.advance(59 * 1000);
        EXPECT_EQ(ops.suspends, 0) << "asleep before 60 s";
        clock.advance(5 * 1000);
        EXPECT_EQ(ops.suspends, c.suspends);
        EXPECT_EQ(ops.powerOffs, c.powerOffs);
        EXPECT_FALSE(scheduler.didWakeUpSystemFromSleepDuringBackup());
    }
}

// What the login manager answers to the sleep request after a job, as the
// schedule trace tells it.
TEST_F(Power, EachAnswerToTheSleepRequestIsTracedAsItCame)
{
    allowWaking(true);
    using Answer = RecordingOperations::SuspendAnswer;
    // These answers all come back with done false and not-ready false or true; refused and
    // unanswered differ in the reason text alone. An error name from the login manager counts as a
    // refusal, a text without one as an unknown error.
    const QString refused = QStringLiteral("org.freedesktop.login1.AccessDenied: no");
    const QString inProgress = QStringLiteral("org.freedesktop.login1.OperationInProgress: busy");
    const QString noBus = QStringLiteral("no system bus");
    struct Case {
        const char *name;
        QList<Answer> answers;
        int suspends;
        const char *line;   // as the trace writes it after the time
    } const cases[] = {
        {"done", {}, 1, ": Putting system into sleep mode sucessfully"},
        {"refused", {{false, false, refused}}, 1, ": Putting system into sleep mode failed \n"},
        {"unanswered", {{false, false, noBus}}, 1, ": Putting system into sleep mode failed due to unknown error"},
        {"not ready, then done", {{false, true, inProgress}}, 2, ": Retry:Putting system into sleep mode sucessfully"},
        {"not ready twice", {{false, true, inProgress}, {false, true, inProgress}}, 2,
         ": Retry:Putting system into sleep mode not ready failed"},
        {"not ready, then refused", {{false, true, inProgress}, {false, false, refused}}, 2,
         ": Retry:Putting system into sleep mode failed \n"},
        {"not ready, then unanswered", {{false, true, inProgress}, {false, false, noBus}}, 2,
         ": Retry:Putting system into sleep mode failed due to unknown error"},
    };
    const QString tracePath = Paths::standardize(HVLocalizedString(QStringLiteral("ScheduleTraceFilePath")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tracePath).path()));
    // Needed for any sleep request at all, and it stays in place for all the cases.
    root.writeFile("/run/solvane/SystemIdleState", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        ops.suspendAnswers = c.answers;
        // The trace file grows across the cases, so its length is noted and only the part added
        // after it is searched. Otherwise the line of an earlier case could satisfy a later one. A
        // file that does not exist yet counts as 0.
        const qint64 before = QFileInfo(tracePath).size();
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        ASSERT_TRUE(tick());
        ASSERT_TRUE(scheduler.shouldPreventSystemSleepForOngoingScheduleOperation());
        scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap());
        scheduler.scheduleOperationCompletedWithDetails(QVariantMap{{"shouldShutDown", false}});
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
        // Long enough for the request at 60 s and for its retry. Not ready is tried once more and
        // no further: two such answers still end at two requests.
        clock.advance(80 * 1000);
        EXPECT_EQ(ops.suspends, c.suspends);
        QFile trace(tracePath);
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << tracePath.toStdString();
        const QByteArray text = trace.readAll().mid(before);
        EXPECT_TRUE(text.contains("sleep preference info ")) << text.constData();
        EXPECT_TRUE(text.contains(c.line)) << text.constData();
        EXPECT_FALSE(scheduler.didWakeUpSystemFromSleepDuringBackup());
    }
}

// ---- The daily account-details call ------------------------------------------------

class AccountCall : public Scheduler {
protected:
    void SetUp() override
    {
        Scheduler::SetUp();
        if (IsSkipped())
            return;
        // Written in the form the sign-in leaves, scrambled under both keys, so that the call has
        // to unscramble the password before it can send it.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser},
                                                        {"Password", HavrelExtension::encryptedString("p&w=1%+x")},
                                                        {"SolvanePassword", HavrelExtension::encryptedString("p&w=1%+x")}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"accstat", "Y"}}));
        // Takes the place of the base fixture's poster, which answers nothing. The function reads
        // the member at the time of the call, so a test can change the reply between two jobs
        // without setting the poster again.
        scheduler.setAccountScriptPoster([this](const QByteArray &body) -> std::optional<QByteArray> {
            bodies << body;
            return reply;
        });
    }
    // Runs one daily job from its due tick to its end.
    void runJob()
    {
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        ASSERT_TRUE(tick());
        scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap());
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
    }
    QVariantMap info() const { return PropertyList::readDictionary(accounts + "/UserInfo.plist"); }

    // A reply that accepts the account. The used quota is negative on purpose, and the quota is a
    // value that divides evenly, for the check of the stored sizes.
    QByteArray reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" "
                       "vornsrvr=\"store2.example\" vornsrvrip=\"127.0.0.2\" vornwebsrvr=\"web.example\" "
                       "vornwebsrvrip=\"127.0.0.3\" dedup_enabled=\"0\" quota=\"2097152\" quota_used=\"-5\"/></root>";
    QList<QByteArray> bodies;
};

// An active account's cancellation marker goes; with the account's folder
// swapped for the user's link, the file the link leads to stays.
TEST_F(AccountCall, TheCancellationMarkerGoesButNeverThroughALink)
{
    const QString marker = accounts + "/AccountCancelled.txt";
    // writeFile() puts the test root in front by itself, so the root is cut off the absolute path
    // first.
    root.writeFile(marker.mid(root.path().size()), "1");
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(marker));

    const QString elsewhere = root.makeDir("/elsewhere") + "/" + kUser;
    // The account's folder is moved away and a link of the same name put in its place. The login
    // details are still reachable through it, so the call itself can go ahead.
    ASSERT_TRUE(QDir().rename(accounts, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, accounts));
    root.writeFile(QStringLiteral("/elsewhere/%1/AccountCancelled.txt").arg(kUser), "root's");
    // Past the once-a-day limit; without the step the second job would make no call and the marker
    // would stay for the wrong reason. The count of 2 below guards against just that.
    clock.setNow(clock.now().addSecs(25 * 3600));
    runJob();
    ASSERT_EQ(bodies.size(), 2) << "the account was not asked again";
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/AccountCancelled.txt"));
    EXPECT_TRUE(QFileInfo(accounts).isSymLink());
}

// The login details hold the scrambled password: after the call the
// account's folder and the accounts folder are the profile user's alone,
// also when they were open to others before; a link in the account
// folder's place is not followed.
TEST_F(AccountCall, TheFoldersAboveTheLoginDetailsBecomeTheUsersAlone)
{
    const QString above = QFileInfo(accounts).path();
    for (const QString &folder : {accounts, above})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    for (const QString &folder : {accounts, above}) {
        struct stat st {};
        // lstat() looks at the entry itself, so a link in the folder's place would not pass for a
        // folder.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be 0700 and
        // nothing more.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << qPrintable(folder);
        EXPECT_EQ(st.st_uid, 0u) << qPrintable(folder);
    }

    const QString elsewhere = root.makeDir("/elsewhere") + "/" + kUser;
    ASSERT_TRUE(QDir().rename(accounts, elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(elsewhere, accounts));
    clock.setNow(clock.now().addSecs(25 * 3600));
    runJob();
    ASSERT_EQ(bodies.size(), 2);
    struct stat st {};
    // Looks at the folder the link leads to. It was opened to 0755 before the call and must still
    // be so, for the tightening may act on the account folder only where it is a real one.
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "changed through the link";
}

// The password is stored scrambled under both keys, as the sign-in stores
// it: the form carries it unscrambled.
TEST_F(AccountCall, OnceADayPerAccountWithEachFormValueEncodedOnItsOwn)
{
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    // The characters that part a form are encoded inside the values: & as %26, = as %3D, % as %25
    // and + as %2B. Encoding the finished text instead would also change the separators, and a
    // bare + would be read as a space.
    EXPECT_EQ(QString::fromUtf8(bodies.first()).toStdString(), "username=sch%40example.com&password=p%26w%3D1%25%2Bx");
    // The job itself runs each time; only the call is left out. At 23 hours there is still one
    // body, and the 2 hours added next make 25 and a second.
    clock.setNow(clock.now().addSecs(23 * 3600));
    runJob();
    EXPECT_EQ(bodies.size(), 1) << "called again within the day";
    clock.setNow(clock.now().addSecs(2 * 3600));
    runJob();
    EXPECT_EQ(bodies.size(), 2) << "not called again after 25 hours";

    // What the reply said reached the account's files and its schedules.
    const QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
    EXPECT_EQ(login.value("serverName").toString(), "store2.example");
    EXPECT_EQ(login.value("serverIP").toString(), "127.0.0.2");
    EXPECT_EQ(login.value("UserAtServer").toString(), kUser + "@store2.example::havrel");
    EXPECT_EQ(schedules().first().serverName(), "store2.example");
    const QVariantMap quota = PropertyList::readDictionary(accounts + "/UserDetails.plist");
    // The sizes are stored scrambled and in units of 1048576: 2097152 becomes 2.000000. The used
    // size of -5 is stored as zero, so a negative count from the server does not reach the quota
    // check.
    EXPECT_EQ(HavrelExtension::decryptedString(quota.value("TOTALQUOTASIZE").toString()), "2.000000");
    EXPECT_EQ(HavrelExtension::decryptedString(quota.value("USEDQUOTASIZE").toString()), "0.000000");
}

// The reply names the account, its servers and its keys: the schedule
// trace keeps its status and the names of its fields, no value that could
// be read back from it (encoded or not); a status that is no plain word is
// not traced either.
TEST_F(AccountCall, TheTraceKeepsTheRepliesStatusAndFieldNamesOnly)
{
    const QString tracePath = Paths::standardize(HVLocalizedString(QStringLiteral("ScheduleTraceFilePath")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tracePath).path()));
    reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y%0Ainjected\" "
            "vornsrvr=\"store2.example\" vornsrvrip=\"127.0.0.2\" enc_key=\"k3y+s3cr3t\" email=\"sch@example.com\" "
            "dedup_enabled=\"0\"/></root>";
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    QFile trace(tracePath);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    // Inside this test the name hides the helper at() and is an offset in the trace.
    const qsizetype at = text.indexOf("User details script reply: ");
    ASSERT_GE(at, 0) << text.toStdString();
    // Cuts out the one line of the reply. Where no line break follows, the length comes out
    // negative and mid() gives the rest of the text.
    const QString line = text.mid(at, text.indexOf(u'\n', at) - at);
    EXPECT_TRUE(line.startsWith("User details script reply: message=SUCCESS accstat=Y cnfgstatus=(not traced) (fields: "))
        << line.toStdString();
    EXPECT_TRUE(line.contains("enc_key") && line.contains("vornsrvrip")) << "the field names are traced";
    // The account's values are looked for in the reply's line only, the two parts of the key in
    // the whole trace. The name is tried both plain and percent-encoded, since a decoded check
    // alone would miss the second form.
    for (const char *value : {"store2", "127.0.0.2", "sch@example", "sch%40example", "HVSYNC", "injected"})
        EXPECT_FALSE(line.contains(QLatin1String(value))) << value;
    for (const char *secret : {"k3y", "s3cr3t"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
}

// The call's answer names the account: each of its records carries the
// account's own name afterwards, and an older record in the archive is
// mended on the way.
TEST_F(AccountCall, TheAccountsRecordsCarryItsNameAfterTheCall)
{
    // Belongs to the account under an older spelling of its name, so it is found as the account's
    // record and then given the plain name.
    SolvaneScheduleItem due = schedule(ScheduleFrequency::Daily, clock.now());
    due.setSolvaneUserName(kUser + ": older");
    SolvaneScheduleItem older = schedule(ScheduleFrequency::Daily, clock.now().addSecs(7200));
    older.setSolvaneUserName("other@example.com");
    older.setUsername("other@example.com");
    writeSchedules({due, older});
    // Only the start is needed: the call is made within the due tick, and the archive is rewritten
    // before tick() returns.
    ASSERT_TRUE(tick());
    ASSERT_EQ(bodies.size(), 1);
    const QList<SolvaneScheduleItem> after = schedules();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(1).solvaneUserName(), kUser) << "the due record went to the end";
    EXPECT_EQ(after.at(1).serverName(), "store2.example");
    // The other account's record gets its username completed with the profile, as older records
    // are, but neither the name nor the server from a reply that was not about it.
    EXPECT_EQ(after.at(0).solvaneUserName(), "other@example.com");
    EXPECT_EQ(after.at(0).username(), "other@example.com: root");
    EXPECT_TRUE(after.at(0).serverName().isEmpty());
}

// Legacy web hosts: the WebDAV host serves no quota (its web host does),
// and a web host paired with a storage host names the account's server
// under that partner too.
TEST_F(AccountCall, LegacyWebHostsGiveTheirQuotaServerAndTheirPartners)
{
    struct Case {
        const char *web;
        const char *quotaServer;                           // the schedule's
        // The entries form a chain where the host has a partner. For web1 the account's name leads
        // to store1.solvane.invalid, and that key leads to store2.example, the server of the
        // reply. For a plain address the account's name leads to the server directly.
        QList<std::pair<QString, QString>> loginEntries;   // key, value
    } const cases[] = {
        {"webdav.solvane.invalid", "web.solvane.invalid",
         {{kUser, "store2.example"}, {"store2.solvane.invalid", "store2.example"}}},
        {"web1.solvane.invalid", "web1.solvane.invalid",
         {{kUser, "store1.solvane.invalid"}, {"store1.solvane.invalid", "store2.example"}}},
        {"127.0.0.3", "127.0.0.3", {{kUser, "store2.example"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.web);
        reply = QByteArray("<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" "
                           "vornsrvr=\"store2.example\" vornsrvrip=\"127.0.0.2\" vornwebsrvr=\"web.example\" "
                           "vornwebsrvrip=\"") + c.web + "\" dedup_enabled=\"0\" quota=\"1\" quota_used=\"0\"/></root>";
        // Written anew for each case, so that the partner entries of the case before are gone and
        // cannot satisfy this one.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser},
                                                        {"Password", HavrelExtension::encryptedString("pw")}}));
        // A day and more after the last call: called again.
        clock.setNow(clock.now().addSecs(25 * 3600));
        runJob();
        EXPECT_EQ(schedules().first().quotaServername(), c.quotaServer);
        const QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
        for (const auto &[key, value] : c.loginEntries)
            EXPECT_EQ(login.value(key).toString(), value) << key.toStdString();
        EXPECT_FALSE(login.contains("store3.solvane.invalid"));
    }
}

TEST_F(AccountCall, RepliesThatRefuseOrHoldOddHostsChangeOnlyWhatTheyMay)
{
    struct Case {
        const char *name;
        QByteArray reply;
        QString accstat, cnfgstatus;
        // True for the three refusals. The odd host is no refusal: there the rest of the reply
        // applies, and only the host that is a path is kept out.
        bool keepsServer; // the refusal applied nothing else
        // The refusal the scheduler noted ("" : none).
        const char *refusal;
    };
    const Case cases[] = {
        {"maintenance", "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"M\" "
                        "vornsrvr=\"m.example\"/></root>",
         "M", "M", true, "the account is under maintenance"},
        {"cancelled", "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"C\" vornsrvr=\"c.example\"/></root>",
         "C", QString(), true, "the account has been cancelled"},
        {"a wrong password", "<root><login message=\"FAILURE\" desc=\"passwords do not match\"/></root>", "Y", QString(),
         true, "the account's password does not match"},
        {"a host that is a path", "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" "
                                  "vornsrvr=\"a/../b\" vornsrvrip=\"127.0.0.9\"/></root>",
         "Y", QString(), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"accstat", "Y"}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"Password", "pw"}, {"serverName", "old.example"}}));
        root.writeFile(QStringLiteral("/home/root/.local/share/Solvane/Accounts/%1/AccountCancelled.txt").arg(kUser), "1");
        // A machine the account trusts, as the application records it.
        root.makeDir("/var/lib/solvane");
        ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/MachineInfo.plist"),
                                            QVariantMap{{"machineId", "0123456789abcdef0123456789abcdef"}}));
        // The trust record is written as the application would write it. The kind is set for the
        // whole process, so it goes back to Daemon before the scheduler runs, and again after the
        // check at the end.
        Program::setKind(ProgramKind::Application);
        HVUtility::updateTrustInfoForUser(kUser, QVariantMap{{"twofaType", "1"}});
        ASSERT_EQ(HVUtility::readTrustInfoForUser(kUser), 1);
        Program::setKind(ProgramKind::Daemon);
        reply = c.reply;
        // A new controller for each case: it has made no call yet, so the once-a-day limit does
        // not hold it back although the clock stands still. It also has no job running from the
        // case before.
        SolvaneSchedulerController fresh(&ops);
        fresh.setAccountScriptPoster([this](const QByteArray &) -> std::optional<QByteArray> { return reply; });
        QStringList ended;
        fresh.setSkipWriter([&](const SolvaneScheduleItem &, const QString &why, bool, SolvaneLogsDataModel::UpdateType) { ended << why; });
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        const qsizetype before = ops.starts.size();
        fresh.readSchedulerSettingPlist();
        // Whatever the server answered, the job starts: the run itself
        // meets a refused account and reports it as its own error.
        EXPECT_EQ(ops.starts.size(), before + 1) << "the job did not start";
        EXPECT_TRUE(ended.isEmpty()) << ended.join(", ").toStdString();
        EXPECT_EQ(fresh.accountRefusal().contains(QLatin1String(c.refusal)), true) << fresh.accountRefusal().toStdString();
        // The check above passes for an empty refusal whatever the text is, since any text
        // contains the empty one. This line closes that gap: an empty case must leave no refusal
        // at all.
        EXPECT_EQ(fresh.accountRefusal().isEmpty(), !*c.refusal);
        // For maintenance the reply says accstat Y and cnfgstatus M, and M is stored under both. A
        // wrong password leaves the stored Y alone.
        EXPECT_EQ(info().value("accstat").toString(), c.accstat);
        EXPECT_EQ(info().value("cnfgstatus").toString(), c.cnfgstatus);
        const QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
        EXPECT_NE(login.value("serverName").toString(), "a/../b");
        if (c.keepsServer)
            EXPECT_EQ(login.value("serverName").toString(), "old.example");
        // Hosts are used as keys too, so both sides of each entry are checked for pieces of the
        // path.
        for (auto it = login.begin(); it != login.end(); ++it)
            EXPECT_FALSE(it.key().contains('/') || it.value().toString().contains("..")) << it.key().toStdString();
        // A refused sign-in tells nothing of the account's state: its
        // marker stays as it was.
        EXPECT_EQ(QFile::exists(accounts + "/AccountCancelled.txt"), QString(c.accstat) == "C" || c.reply.contains("FAILURE"));
        // A cancelled account no longer trusts this machine; the others do.
        Program::setKind(ProgramKind::Application);
        EXPECT_EQ(HVUtility::readTrustInfoForUser(kUser), QString(c.accstat) == "C" ? 0 : 1);
        Program::setKind(ProgramKind::Daemon);
        const QFileInfo record(accounts + "/" + kUser + "_sec");
        // Masks away the owner's reading and writing; what is left would be a right of the group,
        // of others or to execute, and must be nothing.
        if (QString(c.accstat) == "C")
            EXPECT_EQ(record.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                      QFile::Permissions()) << "the record is the profile's alone";
    }
}

// The application's override file decides the deduplication setting over
// the server's word; the change goes to the daemon with the schedule's own
// profile (the daemon's side adds the account's device, and drops a change
// without one).
TEST_F(AccountCall, TheOverrideFileDecidesDeduplicationAndTheChangeNamesTheDevice)
{
    const QString settings = accounts + "/DeduplicationSettings.plist";
    struct Case {
        const char *name;
        const char *override; // nullptr: no file
        bool device;
        bool wanted;
        // The setting on file is off in each case, so the daemon is told only where the override
        // turns it on. An override that agrees with the file changes nothing and is not passed on.
        bool told;
    };
    const Case cases[] = {
        {"the server's word", nullptr, true, false, false},
        {"override on", "1\n", true, true, true},
        {"override on, no device", "1", false, true, true},
        {"override off", "0", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back to off for each case; the cases that turn it on leave true behind, and the next
        // one would then see a change in the other direction.
        ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"deduplicationEnabled", false}, {"OptimizeCpu", false}}));
        QFile::remove(accounts + "/DedupFlowOverride.txt");
        if (c.override)
            root.writeFile(QStringLiteral("/home/root/.local/share/Solvane/Accounts/%1/DedupFlowOverride.txt").arg(kUser), c.override);
        QFile::remove(accounts + "/DeviceInfo.plist");
        if (c.device)
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-42"}}));
        ops.dedupChanges.clear();
        bodies.clear();
        reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" vornsrvr=\"s.example\" "
                "dedup_enabled=\"0\"/></root>";
        // A fresh controller asks the server again at once, without moving the clock a day between
        // the cases.
        SolvaneSchedulerController fresh(&ops);
        fresh.setAccountScriptPoster([this](const QByteArray &) -> std::optional<QByteArray> { return reply; });
        fresh.setSkipWriter([](const SolvaneScheduleItem &, const QString &, bool, SolvaneLogsDataModel::UpdateType) {});
        writeSchedules({schedule(ScheduleFrequency::Daily, clock.now())});
        fresh.readSchedulerSettingPlist();
        EXPECT_EQ(PropertyList::readDictionary(settings).value("deduplicationEnabled").toBool(), c.wanted);
        ASSERT_EQ(ops.dedupChanges.size(), c.told ? 1 : 0);
        if (c.told)
            EXPECT_EQ(ops.dedupChanges.first(),
                      (QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"Deduplication", true}}));
    }
}

TEST_F(AccountCall, RemoteManagementAddressesArriveOnlyWhenChangedAndPlain)
{
    const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    // Holds an older address for the account that signed in last; the change is measured against
    // it.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", kUser}, {"remote_manage_server_https", "old.example"}}));
    reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" "
            "vornsrvr=\"store2.example\" remote_manage_server_https=\"rm.example\" "
            "remote_manage_websock_server=\"yes\" remote_manage_server=\"rm-plain.example\" "
            "parent_remote_manage_server_https=\"prm.example\" parent_remote_manage_server=\"a/../b\"/></root>";
    root.makeDir("/var/log/solvane");
    // The logger is flushed first, so that lines it still holds are in the file. The text before
    // the phrase is cut off, which leaves lines that can be compared whole. Lines of earlier jobs
    // stay in the file and come back at each call.
    const auto changeLines = [this] {
        HVBackupProgressLogger::progressLogger()->flushAll();
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        QStringList out;
        if (trace.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(trace.readAll()).split(u'\n'))
                if (line.contains("Changes Found In"))
                    out << line.mid(line.indexOf("Changes Found In"));
        return out;
    };
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    // Both addresses changed: the first change copies the parent's too, so
    // only the first is told.
    EXPECT_EQ(changeLines(), QStringList{"Changes Found In Remote Manage Ip for User = " + kUser + " Profile = " + kProfile});
    const QVariantMap l = PropertyList::readDictionary(last);
    const QVariantMap a = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
    const QVariantMap i = info();
    // One reply goes to three files, and the path given as the parent's plain address may not
    // appear in any of them under any key.
    for (const QVariantMap &d : {l, a, i}) {
        EXPECT_EQ(d.value("remote_manage_server_https").toString(), "rm.example");
        EXPECT_EQ(d.value("remote_manage_websock_server").toString(), "yes");
        for (auto it = d.begin(); it != d.end(); ++it)
            EXPECT_NE(it.value().toString(), "a/../b") << it.key().toStdString();
    }
    // The same address has two spellings of its key: remotemanageServer in the two login files and
    // remote_manage_server in the account's info.
    EXPECT_EQ(l.value("remotemanageServer").toString(), "rm-plain.example");
    EXPECT_EQ(a.value("remotemanageServer").toString(), "rm-plain.example");
    EXPECT_EQ(i.value("remote_manage_server").toString(), "rm-plain.example");
    ASSERT_EQ(ops.remoteChanges.size(), 1);
    EXPECT_EQ(ops.remoteChanges.first().value("remote_manage_server_https").toString(), "rm.example");

    // The same addresses a day later: nothing to change, nobody told.
    clock.setNow(clock.now().addSecs(25 * 3600));
    runJob();
    ASSERT_EQ(bodies.size(), 2);
    // The comparison is with what the first call stored, so a daily repeat of the same reply must
    // not tell the daemon again.
    EXPECT_EQ(ops.remoteChanges.size(), 1);

    // Only the parent's address changed: its own line.
    reply.replace("prm.example", "prm2.example");
    clock.setNow(clock.now().addSecs(25 * 3600));
    runJob();
    ASSERT_EQ(bodies.size(), 3);
    // Two lines in all: the one from the first job and the parent's new one. The second job, whose
    // reply changed nothing, added none.
    EXPECT_EQ(changeLines(),
              (QStringList{"Changes Found In Remote Manage Ip for User = " + kUser + " Profile = " + kProfile,
                           "Changes Found In Parent Remote Manage Ip for User = " + kUser + " Profile = " + kProfile}));
    EXPECT_EQ(PropertyList::readDictionary(last).value("parent_remote_manage_server_https").toString(), "prm2.example");
}

TEST(DesktopReport, TheDashboardGetsSOnlyForSuccessAndFOnlyForFailure)
{
    EXPECT_EQ(SolvaneOperationLogsController::dashboardStatusLetter("Success"), "S");
    EXPECT_EQ(SolvaneOperationLogsController::dashboardStatusLetter("Failure"), "F");
    // The whole word counts, not its beginning: "Success*" is neither a success nor a failure and
    // falls to C with the rest.
    EXPECT_EQ(SolvaneOperationLogsController::dashboardStatusLetter("Success*"), "C");
    EXPECT_EQ(SolvaneOperationLogsController::dashboardStatusLetter("Cancelled"), "C");
}

#if defined(ACCOUNTSVC_STANDIN)
// The summary counts as delivered only when the dashboard answers 200: a
// refused sign-in is a failure.
TEST(DesktopReport, ADashboardPostThatIsRefusedIsAFailure)
{
    TestRoot root;
    const QString store = root.makeDir(QStringLiteral("/standin-store"));
    ASSERT_TRUE(QDir().mkpath(store + "/store1.example/" + kUser));
    // The service knows the account with this password only, so the two posts below differ in
    // nothing but whether the sign-in holds.
    ASSERT_TRUE(PropertyList::writeFile(store + "/store1.example/" + kUser + "/account.plist",
                                        QVariantMap{{"password", "right"}}));
    AccountServiceUnderTest service;
    ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file(QStringLiteral("/standin.port"))));
    // Starts from the built-in table and changes one entry, so the other settings stay usable
    // while the dashboard host points to the service started above.
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    table.insert(QStringLiteral("DashboardServerHost"), service.host());
    const QString tablePath = root.file(QStringLiteral("/settings-table.plist"));
    ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    ClientOnlineLogController writer;
    const auto post = [&](const QString &password) {
        return writer.sendDashboardInfoforUser(kUser, password, 2, "S", "Backup", "1 KB", "2027-01-05 09:00:00", "pc", 1,
                                               1, 0, 0);
    };
    // Both results are taken before the table is reset and checked after it. The table is shared
    // by the whole process, and a later test must not find the service's address in it.
    const bool accepted = post("right");
    const bool refused = post("wrong");
    SettingsKeyTable::reset();
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(refused);
}
#endif

TEST(SchedulerHosts, OnlyPlainHostNamesAndAddressesAreKept)
{
    // Colons are allowed as part of an IPv6 address such as ::1, while host:22, a name with a
    // port, is turned away below.
    for (const char *ok : {"store1.example", "127.0.0.1", "::1", "a-b.c"})
        EXPECT_TRUE(SolvaneSchedulerController::isPlainHost(QLatin1String(ok))) << ok;
    // Hosts end up as keys and values in the account's files, so the empty text, separators,
    // blanks, line breaks, double dots and a leading hyphen are each tried on their own.
    for (const char *bad : {"", "a/../b", "a b", "-a.example", "a..b", "host:22", "a\nb", "x@y"})
        EXPECT_FALSE(SolvaneSchedulerController::isPlainHost(QLatin1String(bad))) << bad;
}

} // namespace

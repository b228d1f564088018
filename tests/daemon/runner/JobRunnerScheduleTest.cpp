// When the job runner's own scheduler finds a record due, and where a
// record moves on to.
#include "runner/RunnerSchedulePoll.h"
#include "platform/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// A text that does not fit the format gives an invalid QDateTime and no error. The tables below
// use a default QDateTime() for "the record is removed", so a mistyped expected time could pass
// for a removal; write each literal with its seconds.
QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Schedule type, account, profile and reference file stay at the item's defaults. The fixture's
// backup() and the tests add what they need on top, and the session log test below relies on an
// untyped record being filed under Backup.
SolvaneScheduleItem record(ScheduleFrequency frequency, const char *time, ScheduleStatus status = ScheduleStatus::Waiting)
{
    SolvaneScheduleItem item;
    item.setFrequency(frequency);
    item.setScheduleTime(at(time));
    item.setStatus(status);
    return item;
}

TEST(JobRunnerSchedule, ARecordIsDueInItsFifteenMinutesOrLaterWhenMissedRunsStart)
{
    // The window is counted in whole minutes. Seen from 09:10:00, a time of 08:54:01 lies 15
    // minutes 59 seconds back and still counts, while 08:54:00 is a full 16 minutes back and does
    // not.
    const QDateTime now = at("2027-01-05 09:10:00");
    struct Case {
        const char *what, *time;
        ScheduleStatus status;
        // startMissed lifts the limit on how far back a time may lie and nothing else: a time
        // still ahead, or a record already running, is refused with it on.
        bool startMissed, due;
    };
    // The future and the running record are tried with startMissed on, so that the lateness limit
    // cannot be what refuses them. The cancelled one lies one minute back, well inside the window,
    // so its status decides.
    const Case cases[] = {
        {"at its time", "2027-01-05 09:10:00", ScheduleStatus::Waiting, false, true},
        {"15 minutes back", "2027-01-05 08:55:00", ScheduleStatus::Waiting, false, true},
        {"15 minutes 59 back", "2027-01-05 08:54:01", ScheduleStatus::Waiting, false, true},
        {"16 minutes back", "2027-01-05 08:54:00", ScheduleStatus::Waiting, false, false},
        {"16 minutes back, missed runs start", "2027-01-05 08:54:00", ScheduleStatus::Waiting, true, true},
        {"a second ahead", "2027-01-05 09:10:01", ScheduleStatus::Waiting, true, false},
        {"already running", "2027-01-05 09:09:00", ScheduleStatus::InProgress, true, false},
        {"cancelled", "2027-01-05 09:09:00", ScheduleStatus::Cancelled, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunnerSchedule::isDue(record(ScheduleFrequency::Daily, c.time, c.status), now, c.startMissed), c.due);
    }
}

TEST(JobRunnerSchedule, ARecordMovesOnByItsOwnFrequency)
{
    const QDateTime now = at("2027-01-05 09:10:00"); // a Tuesday
    SolvaneScheduleItem days = record(ScheduleFrequency::SelectedDays, "2027-01-05 09:00:00");
    // Days are numbered from Sunday as 0. Counting on from Tuesday the 5th, the first listed day
    // is Friday the 8th, which is the date the table expects, at the record's own 09:00.
    days.setSelectedDaysForSchedule({0, 5}); // Sunday, Friday
    struct Case {
        const char *what;
        SolvaneScheduleItem item;
        // A default QDateTime here means that the record has no next time and leaves the archive.
        QDateTime next;
    };
    // The result is the first step of the record's own rhythm that lies after now, with its minute
    // kept: 05:30 steps by hours to 09:30, since 08:30 is before 09:10. A daily record of the 1st
    // lands on the 6th because 09:00 on the 5th has passed. Weekdays moves by seven days, from the
    // 5th to the 12th. With no day listed, the 5th gives 5 + 1 + 7 = 13, and the 2nd, lying days
    // back, gives 5 + 7 = 12.
    const Case cases[] = {
        // An hourly record stays hourly, however late its run.
        {"hourly", record(ScheduleFrequency::Hourly, "2027-01-05 09:00:00"), at("2027-01-05 10:00:00")},
        {"hourly, hours late", record(ScheduleFrequency::Hourly, "2027-01-05 05:30:00"), at("2027-01-05 09:30:00")},
        {"daily", record(ScheduleFrequency::Daily, "2027-01-05 09:00:00"), at("2027-01-06 09:00:00")},
        {"daily, days late", record(ScheduleFrequency::Daily, "2027-01-01 09:00:00"), at("2027-01-06 09:00:00")},
        {"weekly", record(ScheduleFrequency::Weekdays, "2027-01-05 09:00:00"), at("2027-01-12 09:00:00")},
        {"monthly, at a month's end", record(ScheduleFrequency::Monthly, "2026-12-31 09:00:00"), at("2027-01-31 09:00:00")},
        {"selected days", days, at("2027-01-08 09:00:00")},
        // No day listed: a week after the day after its time, or after
        // today's time when it lies days back.
        {"selected days, none listed", record(ScheduleFrequency::SelectedDays, "2027-01-05 09:00:00"), at("2027-01-13 09:00:00")},
        {"selected days, none listed, days back", record(ScheduleFrequency::SelectedDays, "2027-01-02 09:00:00"),
         at("2027-01-12 09:00:00")},
        {"immediate is removed", record(ScheduleFrequency::Immediate, "2027-01-05 09:00:00"), QDateTime()},
        {"a code without a frequency runs once", record(ScheduleFrequency(6), "2027-01-05 09:00:00"), QDateTime()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunnerSchedule::nextTime(c.item, now), c.next);
    }
}

// A record whose time passed without a run: an hourly one takes this
// hour's time at its own minute, even when that lies a few minutes back
// (the next poll then finds it due); a code without a frequency keeps its
// time; the others move on as a run's record does.
TEST(JobRunnerSchedule, AMissedRecordMovesByTheMissedRunRule)
{
    // Ten minutes before the full hour, so that an hourly minute of 45 has just passed in this
    // hour and a minute of 55 is still to come.
    const QDateTime now = at("2027-01-05 12:50:00");
    struct Case {
        const char *what;
        SolvaneScheduleItem item;
        // There are three outcomes to keep apart: std::nullopt leaves the record as it is, an
        // invalid QDateTime removes it, and a valid one is its new time.
        std::optional<QDateTime> next;
    };
    // For an hourly record the current hour is joined to the record's own minute and second, so
    // 10:55:30 becomes 12:55:30. The one from yesterday at 23:10 becomes 12:10 today, 40 minutes
    // back and so outside the due window. This differs from nextTime, which would go on to a time
    // after now.
    const Case cases[] = {
        {"hourly, this hour's minute passed", record(ScheduleFrequency::Hourly, "2027-01-05 10:45:00"), at("2027-01-05 12:45:00")},
        {"hourly, this hour's minute ahead", record(ScheduleFrequency::Hourly, "2027-01-05 10:55:30"), at("2027-01-05 12:55:30")},
        {"hourly, from yesterday", record(ScheduleFrequency::Hourly, "2027-01-04 23:10:00"), at("2027-01-05 12:10:00")},
        {"daily", record(ScheduleFrequency::Daily, "2027-01-03 09:00:00"), at("2027-01-06 09:00:00")},
        {"immediate is removed", record(ScheduleFrequency::Immediate, "2027-01-05 09:00:00"), QDateTime()},
        {"a code without a frequency keeps its time", record(ScheduleFrequency(6), "2027-01-05 09:00:00"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison is between optionals, so a result of "keep the time" does not match an
        // expected "remove", although neither holds a valid time.
        EXPECT_EQ(RunnerSchedule::missedTime(c.item, now), c.next);
    }
}

// A scheduled run's session log is named by the daemon's clock, its name
// beginning with a blank, in its kind's folder, with its errors twin.
TEST(JobRunnerSchedule, TheSessionLogOfAScheduledRunIsNamedByItsStart)
{
    SolvaneScheduleItem restore = record(ScheduleFrequency::Daily, "2027-01-05 09:00:00");
    restore.setScheduleType(ScheduleType::Restore);
    // The last argument is the moment of the start, two seconds after the record's 09:00:00. The
    // expected name carries those two seconds, which shows that the record's own time is not used
    // for it.
    const RunnerSchedule::SessionLogPaths paths =
        RunnerSchedule::sessionLogFor(restore, "/home/ann/logs", at("2027-01-05 09:00:02"));
    // The name is month-day-year and then the time, with the blank directly after the folder's
    // slash. The errors file has the same path with "_error" added, so the two can be paired by
    // name.
    EXPECT_EQ(paths.session, "/home/ann/logs/Restore/ 01-05-2027-09-00-02");
    EXPECT_EQ(paths.errors, "/home/ann/logs/Restore/ 01-05-2027-09-00-02_error");
    // This record was given no schedule type and is filed under Backup. The last second of the
    // year checks that month, day and hour each land in their own place.
    EXPECT_EQ(RunnerSchedule::sessionLogFor(record(ScheduleFrequency::Daily, "2027-01-05 09:00:00"), "/l",
                                            at("2027-12-31 23:59:59"))
                  .session,
              "/l/Backup/ 12-31-2027-23-59-59");
    // With no logs folder the session path is empty, not a path that would start at the file
    // system's root.
    EXPECT_TRUE(RunnerSchedule::sessionLogFor(restore, "", at("2027-01-05 09:00:02")).session.isEmpty());
}

// Any runner run's own log is named by its start on the daemon's clock, as
// its records are dated: a scheduled run's with the leading blank, any
// other's (a folder-watch run's) without.
TEST(JobRunnerSchedule, ARunsSessionLogIsNamedByTheDaemonsClock)
{
    // The year lies far from the other tests' dates, so a name taken from the machine's real clock
    // would not match by chance.
    Timing::FakeClock clock(at("2031-07-09 21:04:05"));
    Timing::setClock(&clock);
    EXPECT_EQ(RunnerSchedule::runSessionLogName(true), " 07-09-2031-21-04-05");
    EXPECT_EQ(RunnerSchedule::runSessionLogName(false), "07-09-2031-21-04-05");
    // The fake clock is a local of this test, so it must be taken out before the scope ends. The
    // checks above are EXPECT, not ASSERT, so a failed one still reaches this line.
    Timing::setClock(nullptr);
}

} // namespace

// ---- The poll over a real archive ---------------------------------------------

#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QDir>

#include <unistd.h>
#include <sys/stat.h>

namespace {

// Runs the poll against a real archive file below a temporary root, with a clock that stands still
// until a test moves it. Hooks take the place of the daemon's own parts: they name the profiles,
// say whether a run is active and answer a start. A test writes the archive, polls, and then reads
// the file back to see what was claimed, moved or removed.
class JobRunnerPoll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test's body but TearDown still runs, so TearDown may not
        // rely on anything that is set up after this point.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the archive is root's own here";
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        // Most tests lean on this time: records of 09:00 and 09:01 are inside the 15-minute
        // window, one of 07:00 is long past it, and one of 12:00 is still ahead.
        clock.setNow(at("2027-01-05 09:05:00"));
        Timing::setClock(&clock);
        home = root.makeDir("/home/root");
        archive = home + "/.local/share/Solvane/Schedules.archive";
        // This makes the folder alone. The archive file itself appears when a test writes its
        // records.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(archive).path()));
    }
    void TearDown() override
    {
        // Timing was handed the address of the fixture's clock, so it has to let go of it before
        // the fixture is destroyed.
        Timing::setClock(nullptr);
        SettingsKeyTable::reset();
    }
    SolvaneScheduleItem backup(const QString &account, ScheduleFrequency frequency, const char *time) const
    {
        SolvaneScheduleItem item = record(frequency, time);
        item.setScheduleType(ScheduleType::Backup);
        // The profile name matches the one the hooks' profiles map gives for this home. The
        // account is left to the caller because the tests tell their records apart by it.
        item.setProfileName("root");
        item.setSolvaneUserName(account);
        return item;
    }
    // Reads the file anew at each call, so a check sees what was really stored and not a copy in
    // memory. A list kept in a variable goes stale with the next poll.
    QList<SolvaneScheduleItem> items() const { return readScheduleArchive(archive, 0, "root").items; }
    // Hooks of one profile's archive that record each start, a start
    // making a run active.
    RunnerSchedulePoll::Hooks recording(QStringList &started, bool &active) const
    {
        // Hooks that are not assigned stay empty, and the poll works without them; a test adds the
        // few that its rule needs, such as continuousRun.
        RunnerSchedulePoll::Hooks hooks;
        hooks.profiles = [this] { return QMap<QString, QString>{{home, "root"}}; };
        hooks.runActive = [&active] { return active; };
        // The caller's two variables are captured by reference, so they must outlive any poll
        // built from these hooks. A test ends the "run" by setting active back to false.
        hooks.startRun = [&started, &active](const SolvaneScheduleItem &item) {
            started << item.solvaneUserName();
            active = true;
            return RunnerSchedulePoll::StartResult::Started;
        };
        return hooks;
    }
    SolvaneScheduleItem of(const QString &account) const
    {
        // Returns the first record of the account, so it suits archives that hold one record for
        // each account. Looking up by account also spares the tests from depending on positions,
        // which change when a record is claimed.
        for (const SolvaneScheduleItem &item : items())
            if (item.solvaneUserName() == account)
                return item;
        // A missing record fails the test without ending it. The caller gets a default item, so
        // its next checks may fail as well; the failure reported here is the one to read first.
        ADD_FAILURE() << "no record of " << account.toStdString();
        return SolvaneScheduleItem();
    }

    TestRoot root;
    // Declared as a member because Timing uses it by address from SetUp until TearDown.
    Timing::FakeClock clock;
    QString home, archive;
};

TEST_F(JobRunnerPoll, ADueRecordRunsOnceAndMovesOnAnInvalidAccountMovesOnWithoutARun)
{
    // At 09:05 the first two are five and four minutes back and both due, while the third is over
    // two hours back and so missed. One poll therefore has to choose between two due records and
    // deal with a missed one as well.
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     {backup("ann@example.com", ScheduleFrequency::Hourly, "2027-01-05 09:00:00"),
                                      backup("bob@example.com", ScheduleFrequency::Daily, "2027-01-05 09:01:00"),
                                      backup("old@example.com", ScheduleFrequency::Daily, "2027-01-05 07:00:00")},
                                     0));
    QStringList started;
    bool active = false;
    RunnerSchedulePoll::Hooks hooks;
    hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
    hooks.runActive = [&] { return active; };
    hooks.startRun = [&](const SolvaneScheduleItem &item) {
        started << item.solvaneUserName();
        // The start of bob's record is recorded before it is refused, and active stays false, so
        // the poll is told of no run. A test can thus see that the start was tried and came to
        // nothing.
        if (item.solvaneUserName() == "bob@example.com")
            return RunnerSchedulePoll::StartResult::InvalidAccount;
        active = true;
        return RunnerSchedulePoll::StartResult::Started;
    };
    RunnerSchedulePoll poll(hooks);

    // The first due record runs: it is claimed, running at the archive's
    // end at its own time; the second waits; the one long past moves on
    // without a run.
    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, QStringList{"ann@example.com"});
    // Positions matter from here: the claimed record has gone from first to last, so bob's is at
    // 0, the missed one at 1 and ann's at 2.
    QList<SolvaneScheduleItem> now = items();
    ASSERT_EQ(now.size(), 3);
    EXPECT_EQ(now[0].solvaneUserName(), "bob@example.com");
    EXPECT_EQ(now[0].scheduleTime(), at("2027-01-05 09:01:00"));
    // The missed record moved in the same poll that started ann's run. Daily from 07:00 on the 5th
    // gives 07:00 on the 6th.
    EXPECT_EQ(now[1].scheduleTime(), at("2027-01-06 07:00:00"));
    EXPECT_EQ(now[2].solvaneUserName(), "ann@example.com");
    EXPECT_EQ(now[2].status(), ScheduleStatus::InProgress);
    EXPECT_EQ(now[2].scheduleTime(), at("2027-01-05 09:00:00"));

    // No poll while the run is active.
    EXPECT_FALSE(poll.pollOnce());
    // The count of starts shows that the hook was not even asked, which a false result alone would
    // not tell.
    EXPECT_EQ(started.size(), 1);
    // The run ends: its record moves on and waits again, hourly still.
    active = false;
    // The minute passed makes no difference to the next time: from 09:00, the first hourly step
    // after 09:06 is 10:00.
    clock.setNow(at("2027-01-05 09:06:00"));
    // The record passed in is built afresh and says Waiting while the stored one is InProgress.
    // The stored record is found all the same, so its status takes no part in the match.
    EXPECT_TRUE(RunnerSchedule::advanceAfterRun(home, "root", backup("ann@example.com", ScheduleFrequency::Hourly,
                                                                     "2027-01-05 09:00:00"), Timing::now()));
    EXPECT_EQ(of("ann@example.com").scheduleTime(), at("2027-01-05 10:00:00"));
    EXPECT_EQ(of("ann@example.com").status(), ScheduleStatus::Waiting);
    // Then the waiting one: its account is not valid, so it moves on at
    // once and nothing runs; the first does not run again.
    EXPECT_FALSE(poll.pollOnce());
    EXPECT_EQ(started, (QStringList{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(of("bob@example.com").scheduleTime(), at("2027-01-06 09:01:00"));
    EXPECT_EQ(of("bob@example.com").status(), ScheduleStatus::Waiting);
    // Nothing is due any more: ann's record waits for 10:00 and bob's for the next morning, so no
    // hook is called.
    EXPECT_FALSE(poll.pollOnce());
    EXPECT_EQ(started.size(), 2);
}

// A start that waits for its account's login holds its claimed record,
// and no other record starts meanwhile; a refused login moves the record
// on with its trace, a passed one leaves it running.
TEST_F(JobRunnerPoll, APendingStartHoldsItsRecordTillTheLoginCheckEnds)
{
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     {backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00"),
                                      backup("bob@example.com", ScheduleFrequency::Daily, "2027-01-05 09:01:00")},
                                     0));
    QStringList started, movedOn;
    bool checking = false;
    RunnerSchedulePoll::Hooks hooks;
    hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
    // Being checked counts as an active run. This is what keeps bob's due record from starting
    // while ann's login is open.
    hooks.runActive = [&] { return checking; };
    hooks.startRun = [&](const SolvaneScheduleItem &item) {
        started << item.solvaneUserName();
        checking = true;
        // Pending is a start without a final answer. The poll counts it as started and keeps the
        // record claimed until startEnded brings the outcome.
        return RunnerSchedulePoll::StartResult::Pending;
    };
    hooks.movedOn = [&](const SolvaneScheduleItem &item, const QString &) { movedOn << item.solvaneUserName(); };
    RunnerSchedulePoll poll(hooks);

    EXPECT_TRUE(poll.pollOnce());
    EXPECT_FALSE(poll.pollOnce()) << "a poll ran while a login was checked";
    EXPECT_EQ(started, QStringList{"ann@example.com"});
    EXPECT_EQ(of("ann@example.com").status(), ScheduleStatus::InProgress);

    checking = false;
    // The outcome comes with the record, its home and its profile, and the check must be over
    // first: while checking stays true, the next poll below would start nothing.
    poll.startEnded(backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00"), home, "root",
                    RunnerSchedulePoll::StartResult::LoginRefused);
    EXPECT_EQ(movedOn, QStringList{"ann@example.com"});
    // The movedOn hook has been called by the time startEnded returns, but the change to the
    // archive is waited for, up to a limit. Reading the file straight away could still find the
    // record InProgress.
    ASSERT_TRUE(waitFor([&] { return of("ann@example.com").status() == ScheduleStatus::Waiting; }, 20000));
    EXPECT_EQ(of("ann@example.com").scheduleTime(), at("2027-01-06 09:00:00"));

    // The next one's login passes: its run goes on, its record claimed.
    EXPECT_TRUE(poll.pollOnce());
    // For a passed login there is nothing to move: the record was claimed when its start was
    // pending and stays so. The list of moved records still holds ann's alone.
    poll.startEnded(backup("bob@example.com", ScheduleFrequency::Daily, "2027-01-05 09:01:00"), home, "root",
                    RunnerSchedulePoll::StartResult::Started);
    EXPECT_EQ(movedOn, QStringList{"ann@example.com"});
    EXPECT_EQ(of("bob@example.com").status(), ScheduleStatus::InProgress);
}

// A due record stops a continuous (folder-watch) run, once, with its
// session line; it waits, untouched, until the run has ended and then runs
// at the next poll, and no continuous run is let start in between. Any
// other run only delays it.
TEST_F(JobRunnerPoll, ADueRecordStopsAContinuousRunAndStartsOnceItEnded)
{
    // The session log is written below this folder, so it must be there before the first poll.
    root.makeDir("/var/log/solvane");
    ASSERT_TRUE(writeScheduleArchive(archive, {backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00")}, 0));
    QStringList started;
    bool active = true, continuous = true;
    int cancels = 0;
    RunnerSchedulePoll::Hooks hooks = recording(started, active);
    // Two separate questions are put to the daemon: whether any run is active, and whether that
    // run is a continuous one. Both are true at first, which is the case where the poll may cancel
    // it.
    hooks.continuousRun = [&] { return continuous; };
    // Counts and does nothing else, so the run seems to go on after the cancel, as a real one does
    // until it has wound down.
    hooks.cancelContinuous = [&] { ++cancels; };
    RunnerSchedulePoll poll(hooks);
    // Opens the log at each call to see lines added since. A log that does not exist yet reads as
    // empty, so the check on its text fails and the test does not stop.
    const auto session = [&] {
        QFile log(root.file("/var/log/solvane/ScheduledBackupSession.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };

    EXPECT_FALSE(poll.pollOnce());
    EXPECT_FALSE(poll.pollOnce()) << "the run has not ended yet";
    // Two polls met the same due record and the same run, yet asked for one cancel. Without the
    // poll remembering its request, each poll would cancel again and add another line to the log.
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(poll.holdsContinuous());
    EXPECT_EQ(session().count("Continuous Backup operation is canceled due the occurence of schedule job----"), 1)
        << session().toStdString();
    EXPECT_TRUE(started.isEmpty());
    // The record is not claimed while it waits for the run to end. Its status and time are as
    // written, so it is simply found due again at the next poll.
    EXPECT_EQ(items()[0].status(), ScheduleStatus::Waiting);

    // continuous stays true on purpose or not; the start depends on runActive alone, so clearing
    // this one flag is enough to let the record run.
    active = false;
    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, QStringList{"ann@example.com"});
    EXPECT_FALSE(poll.holdsContinuous());

    // Another kind of run: the record waits for it, with its line.
    RunnerSchedule::advanceAfterRun(home, "root", backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00"),
                                    Timing::now());
    // The finished run moved the record to 09:00 on the 6th. One minute after that it is due
    // again, this time against a run that is not continuous.
    clock.setNow(at("2027-01-06 09:01:00"));
    active = true;
    continuous = false;
    EXPECT_FALSE(poll.pollOnce());
    // Still the one cancel from the first part: a run of another kind is left to finish, and
    // continuous runs are not held back for it.
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(poll.holdsContinuous());
    EXPECT_TRUE(session().contains("if( self.mIsRunning ) 1: Schedule job is in progress"));
    EXPECT_TRUE(session().contains("if( self.mIsRunning ) 2: Schedule job is in progress"));
}

// A backup stopped because its set changed starts again: its record waits
// again at its own time and the next poll starts it; past its window it
// moves on as a missed one.
TEST_F(JobRunnerPoll, ABackupStoppedForAChangedSetStartsAgainWithinItsWindow)
{
    // The same item is written to the archive and later handed to releaseForRestart, so the record
    // can be found again by the values it was stored with.
    const SolvaneScheduleItem due = backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00");
    ASSERT_TRUE(writeScheduleArchive(archive, {due}, 0));
    QStringList started;
    bool active = false;
    RunnerSchedulePoll poll(recording(started, active));
    ASSERT_TRUE(poll.pollOnce());
    active = false;
    // Releasing puts the status back to Waiting and leaves the time as it is. advanceAfterRun
    // would instead move it to the next day, and the interrupted backup would not run again today.
    EXPECT_TRUE(RunnerSchedule::releaseForRestart(home, "root", due));
    EXPECT_EQ(items()[0].status(), ScheduleStatus::Waiting);
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-05 09:00:00"));
    // The clock still stands at 09:05, so the released 09:00 record is five minutes back and
    // counts as due like any other.
    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started.size(), 2);

    active = false;
    EXPECT_TRUE(RunnerSchedule::releaseForRestart(home, "root", due));
    // Now the record is 20 minutes back, outside the window, so the poll moves it to the next day
    // and starts nothing.
    clock.setNow(at("2027-01-05 09:20:00"));
    EXPECT_FALSE(poll.pollOnce());
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-06 09:00:00"));
    // The poll above left the record Waiting. A release needs a claimed record to work on and
    // reports false when it finds none.
    EXPECT_FALSE(RunnerSchedule::releaseForRestart(home, "root", due)) << "nothing claimed";
}

// A record a daemon left running when it ended during the run moves on as
// a missed one at the next start, and runs no more for that time.
TEST_F(JobRunnerPoll, ARecordLeftRunningByAnEndedDaemonMovesOnAtTheNextStart)
{
    SolvaneScheduleItem left = backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00");
    left.setStatus(ScheduleStatus::InProgress);
    SolvaneScheduleItem once = backup("one@example.com", ScheduleFrequency::Immediate, "2027-01-05 09:01:00");
    once.setStatus(ScheduleStatus::InProgress);
    const SolvaneScheduleItem waiting = backup("bob@example.com", ScheduleFrequency::Daily, "2027-01-05 12:00:00");
    // The waiting record comes first and is not due until 12:00, so it shows that records without
    // a claim are passed over and keep their place.
    ASSERT_TRUE(writeScheduleArchive(archive, {waiting, left, once}, 0));
    // The count covers each claim that was let go, the removed immediate record included: one
    // moved and one removed make 2, while the list shrinks by one.
    EXPECT_EQ(RunnerSchedule::releaseClaims(home, "root", Timing::now()), 2);
    const QList<SolvaneScheduleItem> now = items();
    ASSERT_EQ(now.size(), 2) << "the immediate record left running leaves";
    EXPECT_EQ(now[0].scheduleTime(), at("2027-01-05 12:00:00"));
    EXPECT_EQ(now[1].status(), ScheduleStatus::Waiting);
    EXPECT_EQ(now[1].scheduleTime(), at("2027-01-06 09:00:00"));
    // Running it again changes nothing, since no record is InProgress after the first call.
    EXPECT_EQ(RunnerSchedule::releaseClaims(home, "root", Timing::now()), 0);
}

// A record of a code without a frequency of its own runs once and goes,
// as an immediate one does; a missed hourly record takes this hour's time
// and runs at the next poll while that lies within its due window.
TEST_F(JobRunnerPoll, ARecordWithoutAFrequencyRunsOnceAndAMissedHourlyOneRunsThisHour)
{
    // At 12:50 the first record is five minutes back and due. The hourly one of 10:45 is over two
    // hours back and is handled as missed.
    clock.setNow(at("2027-01-05 12:50:00"));
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     {backup("once@example.com", ScheduleFrequency(6), "2027-01-05 12:45:00"),
                                      backup("hour@example.com", ScheduleFrequency::Hourly, "2027-01-05 10:45:00")},
                                     0));
    QStringList started;
    // runActive is left unset here, so no active run holds the poll back. What keeps a started
    // record from starting again is its claim in the archive.
    RunnerSchedulePoll::Hooks hooks;
    hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
    hooks.startRun = [&](const SolvaneScheduleItem &item) {
        started << item.solvaneUserName();
        return RunnerSchedulePoll::StartResult::Started;
    };
    RunnerSchedulePoll poll(hooks);

    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, QStringList{"once@example.com"});
    // The missed record gets its new time in the poll that starts the other one. 12:45 is already
    // due by then, but it waits for the next poll, as one poll starts one record.
    EXPECT_EQ(of("hour@example.com").scheduleTime(), at("2027-01-05 12:45:00"));
    // Its run ends: it goes.
    EXPECT_TRUE(RunnerSchedule::advanceAfterRun(home, "root", backup("once@example.com", ScheduleFrequency(6),
                                                                     "2027-01-05 12:45:00"), Timing::now()));
    QList<SolvaneScheduleItem> now = items();
    ASSERT_EQ(now.size(), 1) << "the record without a frequency stayed to run again";
    EXPECT_EQ(now[0].solvaneUserName(), "hour@example.com");

    clock.setNow(at("2027-01-05 12:51:00"));
    // Six minutes after 12:45, so still within the window.
    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, (QStringList{"once@example.com", "hour@example.com"}));
    clock.setNow(at("2027-01-05 12:52:00"));
    // 12:45 is still within the window and no active run is reported, so the InProgress status
    // alone prevents the second start.
    EXPECT_FALSE(poll.pollOnce()) << "a record ran twice";
    RunnerSchedule::advanceAfterRun(home, "root", backup("hour@example.com", ScheduleFrequency::Hourly, "2027-01-05 12:45:00"),
                                    Timing::now());
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-05 13:45:00"));
}

// Each case starts a record at 09:05, lets its run end later, and checks that the new time lies
// after the end of the run and not just one step after the old time. Otherwise a long run would
// find its own record due again as soon as it ended.
TEST_F(JobRunnerPoll, ARunThatOutlastsItsRecordsNextTimeMovesItPastTheRunsEnd)
{
    struct Case {
        const char *what;
        ScheduleFrequency frequency;
        const char *time, *ended;
        // With missed runs starting, even a time far back would be due. A record left on a time
        // before the end of its run would then start again at once, however late that end is.
        bool startMissed;
        const char *next;         // the record's time after the run's end
        bool otherRuns = false;   // a record of another time fell due meanwhile
    };
    // In the first case one step from 09:00 is 10:00, which at 10:10 is ten minutes back and
    // within the window, so the record has to go on to 11:00. The run ending at 09:50 keeps 10:00,
    // as that is still ahead. The daily one, ending at 09:05 on the 6th, skips that day and takes
    // the 7th.
    const Case cases[] = {
        {"hourly, ended 10 minutes past its next hour", ScheduleFrequency::Hourly, "2027-01-05 09:00:00",
         "2027-01-05 10:10:00", false, "2027-01-05 11:00:00"},
        {"hourly, ended hours late, missed runs start", ScheduleFrequency::Hourly, "2027-01-05 09:00:00",
         "2027-01-05 12:30:00", true, "2027-01-05 13:00:00"},
        {"hourly, ended before its next hour", ScheduleFrequency::Hourly, "2027-01-05 09:00:00",
         "2027-01-05 09:50:00", false, "2027-01-05 10:00:00"},
        {"daily, ended past the next day's time", ScheduleFrequency::Daily, "2027-01-05 09:00:00",
         "2027-01-06 09:05:00", false, "2027-01-07 09:00:00"},
        {"weekly, ended the same day", ScheduleFrequency::Weekdays, "2027-01-05 09:00:00", "2027-01-05 11:00:00", true,
         "2027-01-12 09:00:00"},
        {"another record of the account keeps its chance", ScheduleFrequency::Hourly, "2027-01-05 09:00:00",
         "2027-01-05 10:10:00", false, "2027-01-05 11:00:00", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the clock at the end of its run, so it is turned back before
        // anything is written.
        clock.setNow(at("2027-01-05 09:05:00"));
        SolvaneScheduleItem due = backup("ann@example.com", c.frequency, c.time);
        // The last case has two records of one account and one profile. The reference file sets
        // them apart, for the search below and for telling which one just ran.
        due.setProcessReferenceFile(home + "/ref-a.plist");
        QList<SolvaneScheduleItem> records{due};
        if (c.otherRuns) {
            // Not due at 09:05, so the first poll can start nothing but the hourly record. At
            // 10:10 it is five minutes back and due.
            SolvaneScheduleItem other = backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 10:05:00");
            other.setProcessReferenceFile(home + "/ref-b.plist");
            records << other;
        }
        // Writing replaces the whole archive, so no record of the case before is left over.
        ASSERT_TRUE(writeScheduleArchive(archive, records, 0));
        QList<QDateTime> started;
        bool active = false;
        RunnerSchedulePoll::Hooks hooks;
        hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
        hooks.runActive = [&] { return active; };
        hooks.startMissed = [&](const QString &, const QString &) { return c.startMissed; };
        hooks.startRun = [&](const SolvaneScheduleItem &item) {
            // Times are recorded here and not accounts, since both records of the last case belong
            // to the same account.
            started << item.scheduleTime();
            active = true;
            return RunnerSchedulePoll::StartResult::Started;
        };
        RunnerSchedulePoll poll(hooks);
        ASSERT_TRUE(poll.pollOnce());
        ASSERT_EQ(started, QList<QDateTime>{at(c.time)});

        // The run ends; the poll comes after it.
        clock.setNow(at(c.ended));
        active = false;
        RunnerSchedule::advanceAfterRun(home, "root", due, Timing::now());
        const QList<SolvaneScheduleItem> after = items();
        const auto own = std::find_if(after.cbegin(), after.cend(), [&](const SolvaneScheduleItem &item) {
            return item.processReferenceFile() == due.processReferenceFile();
        });
        ASSERT_NE(own, after.cend());
        EXPECT_EQ(own->scheduleTime(), at(c.next));
        EXPECT_EQ(own->status(), ScheduleStatus::Waiting);
        // A start is expected just where another record fell due meanwhile. In the other cases the
        // finished record is the sole one in the archive and now lies ahead.
        EXPECT_EQ(poll.pollOnce(), c.otherRuns) << "the run's own record does not start again at once";
        EXPECT_EQ(started.size(), c.otherRuns ? 2 : 1);
        if (c.otherRuns)
            EXPECT_EQ(started.last(), at("2027-01-05 10:05:00"));
    }
}

// While the archive holds an immediate record, the others are left as
// they are: a due one waits, a passed one keeps its time and its account's
// interrupted session. Once the immediate record has run and gone, the due
// one runs and the passed one moves on; both accounts' sessions leave the
// logout state (and only theirs).
TEST_F(JobRunnerPoll, AnImmediateRecordGoesFirstAndAPassedRecordsSessionLeavesTheLogoutState)
{
    const QString logout = root.file("/var/lib/solvane/LogoutState.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logout).path()));
    const QVariantMap kept{{"UserName", "carol"}, {"SolvaneUser", "other@example.com"}, {"Session", "/c.log"}};
    // The second entry has another UserName than the profile's "root", but its SolvaneUser is the
    // due record's account. It is cleared in the end all the same, so the account decides and not
    // the system user.
    ASSERT_TRUE(PropertyList::writeFile(
        logout, QVariantList{QVariantMap{{"UserName", "root"}, {"SolvaneUser", "old@example.com"}, {"Session", "/x.log"}},
                             QVariantMap{{"UserName", "bob"}, {"SolvaneUser", "due@example.com"}, {"Session", "/b.log"}},
                             kept}));
    // The immediate record is last in the archive and has the latest time of the three, so neither
    // position nor time could put it first.
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     {backup("due@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00"),
                                      backup("old@example.com", ScheduleFrequency::Daily, "2027-01-05 07:00:00"),
                                      backup("now@example.com", ScheduleFrequency::Immediate, "2027-01-05 09:04:00")},
                                     0));
    QStringList started;
    bool active = false;
    RunnerSchedulePoll poll(recording(started, active));

    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, QStringList{"now@example.com"});
    EXPECT_EQ(of("due@example.com").scheduleTime(), at("2027-01-05 09:00:00"));
    EXPECT_EQ(of("old@example.com").scheduleTime(), at("2027-01-05 07:00:00"))
        << "a passed record moved while an immediate one waited";
    EXPECT_EQ(of("now@example.com").status(), ScheduleStatus::InProgress);
    // Entry 0 belongs to the passed record's account. Its session is still there because that
    // record has not been moved yet.
    EXPECT_TRUE(PropertyList::readFile(logout).toList().at(0).toMap().contains("Session"));
    // The immediate record's run ends: it leaves.
    active = false;
    EXPECT_TRUE(RunnerSchedule::advanceAfterRun(home, "root", backup("now@example.com", ScheduleFrequency::Immediate,
                                                                     "2027-01-05 09:04:00"), Timing::now()));
    // An immediate record has no next time, so ending its run takes it out and leaves the two
    // others to the next poll.
    ASSERT_EQ(items().size(), 2);

    EXPECT_TRUE(poll.pollOnce());
    EXPECT_EQ(started, (QStringList{"now@example.com", "due@example.com"}));
    EXPECT_EQ(of("due@example.com").status(), ScheduleStatus::InProgress);
    EXPECT_EQ(of("old@example.com").scheduleTime(), at("2027-01-06 07:00:00"));
    const QVariantList records = PropertyList::readFile(logout).toList();
    ASSERT_EQ(records.size(), 3);
    // An entry is not removed from the list: it loses its account and its session and keeps its
    // UserName. The list therefore still has three entries in their old order.
    EXPECT_EQ(records.at(0).toMap(), (QVariantMap{{"UserName", "root"}}));
    EXPECT_EQ(records.at(1).toMap(), (QVariantMap{{"UserName", "bob"}}));
    EXPECT_EQ(records.at(2).toMap(), kept);
}

} // namespace

// ---- Records written without their user's home ------------------------------

#include "platform/Paths.h"

#include <QFile>

namespace {

// First puts repairRecord through paths that may and may not be completed with the console user's
// home, then lets a poll do the repair on a stored record. A path is completed when it exists
// below that home without passing through a link or leaving the home.
TEST_F(JobRunnerPoll, ARecordWithoutItsHomeTakesTheConsoleUsersWhenThePathIsThere)
{
    // The path as it looks when the home in front of it is missing. With the home added it is the
    // file created just below.
    const QString present = "/.local/share/Solvane/ref.plist";
    const QString stray = home + "/.local/share/Solvane/ref.plist";
    // The repair asks whether the completed path is there, so the file must exist. Opening it
    // creates it empty, and the temporary QFile closes it at the end of the line.
    QFile(stray).open(QIODevice::WriteOnly);
    // Leads from inside the home to a folder outside it. Followed blindly, "/etc-link/passwd"
    // would be found below the home and accepted.
    ASSERT_TRUE(QFile::link("/etc", home + "/etc-link"));
    // This link points to a file inside the home and is still refused, so being a link is enough,
    // wherever it leads.
    ASSERT_TRUE(QFile::link(stray, home + "/ref-link"));
    struct Case {
        const char *what;
        QString path, username;
        // An empty repairedPath stands for "no repair", in which case the item has to keep its
        // path and its username.
        QString repairedPath, repairedUsername;
    } cases[] = {
        {"under /home/ already", "/home/other/ref.plist", "a@example.com", "", ""},
        {"under the console home already", stray, "a@example.com", "", ""},
        {"without its home, the path there", present, "a@example.com", stray, "a@example.com: root"},
        {"without its home, the username whole", present, "a@example.com: nobody", stray, "a@example.com: nobody"},
        {"without its home, nothing there", "/.local/share/Solvane/none.plist", "a@example.com", "", ""},
        {"through a link", "/etc-link/passwd", "a@example.com", "", ""},
        {"a link at the end", "/ref-link", "a@example.com", "", ""},
        {"out of the home", "/../../../etc/passwd", "a@example.com", "", ""},
        {"no path", "", "a@example.com", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SolvaneScheduleItem item = backup("a@example.com", ScheduleFrequency::Daily, "2027-01-05 12:00:00");
        item.setProcessReferenceFile(c.path);
        item.setUsername(c.username);
        // The loop derives the expected result from this one flag, so that refused rows need not
        // repeat their input as the expected output.
        const bool repaired = !c.repairedPath.isEmpty();
        EXPECT_EQ(RunnerSchedule::repairRecord(item, "root", home), repaired);
        EXPECT_EQ(item.processReferenceFile(), repaired ? c.repairedPath : c.path);
        EXPECT_EQ(item.username(), repaired ? c.repairedUsername : c.username);
    }

    // The poll writes the repair back, whether or not a record is due.
    SolvaneScheduleItem item = backup("a@example.com", ScheduleFrequency::Daily, "2027-01-05 12:00:00");
    item.setProcessReferenceFile(present);
    item.setUsername("a@example.com");
    ASSERT_TRUE(writeScheduleArchive(archive, {item}, 0));
    // The poll is given just the console user's name and has to find the home by it. If that gave
    // another folder, the checks below would fail for a reason that has nothing to do with the
    // repair.
    ASSERT_EQ(Paths::homeFolder("root"), home);
    RunnerSchedulePoll::Hooks hooks;
    hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
    hooks.consoleUser = [] { return QStringLiteral("root"); };
    RunnerSchedulePoll poll(hooks);
    // The record is due at 12:00 and the clock stands at 09:05, so nothing starts. The changed
    // path read back from the file is then due to the repair alone.
    EXPECT_FALSE(poll.pollOnce());
    ASSERT_EQ(items().size(), 1);
    EXPECT_EQ(items()[0].processReferenceFile(), stray);
    EXPECT_EQ(items()[0].username(), "a@example.com: root");
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-05 12:00:00"));
}

} // namespace

// ---- The rules that refuse a due record ----------------------------------------

#include "runner/RunnerPollRefusal.h"
#include "platform/PropertyList.h"
#include "platform/Processes.h"
#include "scheduler/SolvaneSchedulerController.h"

namespace {

// Puts reasonFor through its rules with inputs made by hand, without an archive or files. Several
// rows meet more than one rule at once, and these rows fix which rule is named.
TEST(JobRunnerSchedule, ADueRecordIsRefusedByTheRunnersRulesInTheirOrder)
{
    using R = RunnerPollRefusal::Reason;
    const auto backup = [](ScheduleBackupType type, ScheduleFrequency frequency = ScheduleFrequency::Daily) {
        SolvaneScheduleItem item = record(frequency, "2027-01-05 09:00:00");
        item.setScheduleType(ScheduleType::Backup);
        item.setBackupType(type);
        return item;
    };
    SolvaneScheduleItem restore = record(ScheduleFrequency::Daily, "2027-01-05 09:00:00");
    restore.setScheduleType(ScheduleType::Restore);
    const QVariantMap mobile{{"plan_type", "MobileOnly"}};
    const QVariantMap readOnly{{"plan_type", "Unlimited"}, {"access_type", "ReadOnly"}};
    const QVariantMap cancelled{{"accstat", "C"}};
    using Destination = SolvaneSchedulerController::LocalDestination;
    // The fields are, in order, re-indexing, path file exists, volume, volume known and usable.
    // The three values differ in just the flags they are about: gone in the last two, reIndexing
    // in the first.
    const Destination usable{false, true, "/media/d", true, true};
    const Destination gone{false, true, "/media/d", false, false};
    const Destination reIndexing{true, true, "/media/d", true, true};
    // The threshold is 50 percent and the rule is switched on. The two battery states below are
    // both at 40, under it, and differ in whether the battery is charged.
    const QVariantMap batteryRule{{"batteryButtonStatus", 1}, {"batteryPercent", 50}};
    const QVariantMap low{{"Current Capacity", 40}};
    const QVariantMap lowCharged{{"Current Capacity", 40}, {"Is Charged", true}};
    struct Case {
        const char *what;
        SolvaneScheduleItem item;
        // Filled by position: scheduler status text, account info, the account's defaults, battery
        // state, support mode and local destination. Trailing ones that a row leaves out keep
        // their defaults, so a new field placed in the middle would shift the values of these
        // rows.
        RunnerPollRefusal::Inputs in;
        R reason;
    };
    // The order shows where rules meet: the scheduler switch wins over the plan and over
    // re-indexing, and re-indexing and a missing destination win over support mode. The status
    // text may end in a line break, as "0\n" counts like "0". Low battery refuses daily and
    // selected-days backups, but not hourly ones or restores.
    const Case cases[] = {
        {"nothing stands in the way", backup(ScheduleBackupType::Online), {}, R::None},
        {"all jobs turned off", backup(ScheduleBackupType::Online), {"0\n"}, R::AllJobsDisabled},
        {"all jobs turned off beats the plan", backup(ScheduleBackupType::Online), {"0", mobile}, R::AllJobsDisabled},
        {"scheduler on", backup(ScheduleBackupType::Online), {"1"}, R::None},
        {"mobiles-only plan, online", backup(ScheduleBackupType::Online), {"", mobile}, R::MobileOnlyPlan},
        {"mobiles-only plan, local drive", backup(ScheduleBackupType::Local), {"", mobile}, R::None},
        {"mobiles-only plan, restore", restore, {"", mobile}, R::None},
        {"read-only unlimited plan, online", backup(ScheduleBackupType::Online), {"", readOnly}, R::ReadOnlyPlan},
        {"re-indexing, local", backup(ScheduleBackupType::Local), {"", {}, {}, std::nullopt, true, reIndexing}, R::ReIndexing},
        {"all jobs turned off beats the re-indexing", backup(ScheduleBackupType::Local), {"0", {}, {}, std::nullopt, false, reIndexing},
         R::AllJobsDisabled},
        {"no usable destination, local", backup(ScheduleBackupType::Local), {"", {}, {}, std::nullopt, true, gone},
         R::DestinationUnavailable},
        {"no usable destination, online", backup(ScheduleBackupType::Online), {"", {}, {}, std::nullopt, false, gone}, R::None},
        {"support mode", backup(ScheduleBackupType::Local), {"", {}, {}, std::nullopt, true, usable}, R::SupportMode},
        {"cancelled account, local daily", backup(ScheduleBackupType::Local), {"", cancelled, {}, std::nullopt, false, usable},
         R::CancelledLocalAccount},
        {"cancelled account, local hourly", backup(ScheduleBackupType::Local, ScheduleFrequency::Hourly),
         {"", cancelled, {}, std::nullopt, false, usable}, R::CancelledLocalAccountUntold},
        {"cancelled account, online", backup(ScheduleBackupType::Online), {"", cancelled}, R::None},
        {"support mode, restore", restore, {"", {}, {}, std::nullopt, true}, R::SupportMode},
        {"low battery, daily", backup(ScheduleBackupType::Online), {"", {}, batteryRule, low}, R::LowBattery},
        {"low battery, selected days, local",
         backup(ScheduleBackupType::Local, ScheduleFrequency::SelectedDays), {"", {}, batteryRule, low}, R::LowBattery},
        {"battery at the threshold", backup(ScheduleBackupType::Online), {"", {}, batteryRule, QVariantMap{{"Current Capacity", 50}}},
         R::None},
        {"low battery, hourly", backup(ScheduleBackupType::Online, ScheduleFrequency::Hourly), {"", {}, batteryRule, low}, R::None},
        {"low battery, charged", backup(ScheduleBackupType::Online), {"", {}, batteryRule, lowCharged}, R::None},
        {"low battery, rule off", backup(ScheduleBackupType::Online), {"", {}, {{"batteryPercent", 50}}, low}, R::None},
        {"low battery, restore", restore, {"", {}, batteryRule, low}, R::None},
        {"no battery", backup(ScheduleBackupType::Online), {"", {}, batteryRule, std::nullopt}, R::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunnerPollRefusal::reasonFor(c.item, c.in), c.reason);
    }
    // This wording names no account, although one is passed in; the summary checked below does put
    // it in.
    EXPECT_EQ(RunnerPollRefusal::textOf(R::LowBattery, "a@example.com"), "Backup has been skipped due to low battery");
    // The daemon's scheduler and a running job stop at the threshold itself.
    EXPECT_TRUE(SolvaneSchedulerController::batteryRuleSkips(backup(ScheduleBackupType::Online), batteryRule,
                                                              QVariantMap{{"Current Capacity", 50}}));
    EXPECT_EQ(RunnerPollRefusal::summaryOf(R::CancelledLocalAccount, "a@example.com"),
              "Unable to perform the local backup operation.\nReason: Account 'a@example.com' has been canceled.");
}

// Support mode's skip takes every record whose whole user-name field is
// the name, and no other, under the archive's lock.
TEST_F(JobRunnerPoll, SupportModeRemovesTheRecordsOfTheAccountInEitherNameForm)
{
    root.makeDir("/var/log/solvane");
    // The account field is ann's in each record, even in those whose username is bob's. The bob
    // records must stay, so the account field counts just when the username is empty.
    auto named = [&](const char *username, const char *time) {
        SolvaneScheduleItem item = backup("ann@example.com", ScheduleFrequency::Daily, time);
        item.setUsername(username);
        return item;
    };
    // The daemon's repair leaves "account: user"; an older record has the
    // account alone, or no name field at all (its account field counts).
    ASSERT_TRUE(writeScheduleArchive(archive, {named("ann@example.com", "2027-01-05 09:00:00"),
                                               named("bob@example.com", "2027-01-05 10:00:00"),
                                               named("bob@example.com: root", "2027-01-05 10:30:00"),
                                               named("ann@example.com: root", "2027-01-05 11:00:00"),
                                               named("", "2027-01-05 12:00:00"),
                                               named("ann@example.comx: root", "2027-01-05 13:00:00")}, 0));
    EXPECT_EQ(RunnerPollRefusal::removeRecordsOf(home, "root", "ann@example.com"), 3);
    ASSERT_EQ(items().size(), 3);
    EXPECT_EQ(items()[0].username(), "bob@example.com");
    EXPECT_EQ(items()[1].username(), "bob@example.com: root");
    EXPECT_EQ(items()[2].username(), "ann@example.comx: root");
    // A name that no record carries gives 0, and the archive is as it was.
    EXPECT_EQ(RunnerPollRefusal::removeRecordsOf(home, "root", "nobody-here"), 0);
    EXPECT_EQ(items().size(), 3);
}

// A refused record moves on without a run; the next record of the archive
// is not started in its place in the same poll, and the reason is traced.
TEST_F(JobRunnerPoll, ARefusedDueRecordMovesOnWithoutARunAndItsReasonIsTraced)
{
    root.makeDir("/var/log/solvane");
    ASSERT_TRUE(writeScheduleArchive(archive, {backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:00:00")}, 0));
    QStringList started, asked;
    RunnerSchedulePoll::Hooks hooks;
    hooks.profiles = [&] { return QMap<QString, QString>{{home, "root"}}; };
    hooks.startRun = [&](const SolvaneScheduleItem &item) {
        started << item.solvaneUserName();
        return RunnerSchedulePoll::StartResult::Started;
    };
    // A text returned from here refuses the record and becomes the reason in the trace. The
    // question is noted, so the test can see that it was put once, for the right account and
    // profile.
    hooks.refusal = [&](const SolvaneScheduleItem &item, const QString &, const QString &profile) {
        asked << item.solvaneUserName() + u' ' + profile;
        return QStringLiteral("Backup has been skipped due to low battery");
    };
    RunnerSchedulePoll poll(hooks);
    EXPECT_FALSE(poll.pollOnce());
    EXPECT_TRUE(started.isEmpty());
    // One entry means that the poll asked about the due record once. That startRun was not called
    // shows that the refusal is asked for before a start.
    EXPECT_EQ(asked, QStringList{"ann@example.com root"});
    ASSERT_EQ(items().size(), 1);
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-06 09:00:00"));
    EXPECT_EQ(items()[0].status(), ScheduleStatus::Waiting);
    // The path is looked up by its key, as a path in the settings, so this test follows the trace
    // file if its place changes.
    QFile trace(Paths::standardize(HVLocalizedString(QStringLiteral("ScheduleTraceFilePath"))));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
    EXPECT_EQ(trace.readAll().count("Schedule of ann@example.com moved on without a run: Backup has been skipped due to low battery"), 1);

    // A record whose account's own job runs moves on, and says so.
    SolvaneScheduleItem restore = backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:01:00");
    restore.setScheduleType(ScheduleType::Restore);
    ASSERT_TRUE(writeScheduleArchive(archive, {restore}, 0));
    // Without this the record would be refused before its start, and the Busy and Failed answers
    // below would not be reached.
    hooks.refusal = nullptr;
    hooks.startRun = [](const SolvaneScheduleItem &) { return RunnerSchedulePoll::StartResult::Busy; };
    QStringList told;
    hooks.busy = [&](const SolvaneScheduleItem &item, const QString &, const QString &profile, const QString &text) {
        told << item.solvaneUserName() + u' ' + profile + u' ' + text;
    };
    // A new poll is built for the changed hooks, since they are handed over when a poll is
    // constructed.
    RunnerSchedulePoll busy(hooks);
    EXPECT_FALSE(busy.pollOnce());
    // Its reports go out with the trace's text.
    EXPECT_EQ(told, QStringList{"ann@example.com root Schedule restore will be set to next frequency as an interactive backup "
                                "is in progress."});
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-06 09:01:00"));
    // The file was read to its end above. Opening it again starts from the top and takes in the
    // lines added since.
    trace.close();
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Schedule restore will be set to next frequency as an interactive backup is in progress."));

    // A start that failed for its own reason moves on too, but is never
    // told as an interactive job of the account.
    ASSERT_TRUE(writeScheduleArchive(archive, {backup("ann@example.com", ScheduleFrequency::Daily, "2027-01-05 09:02:00")}, 0));
    hooks.startRun = [](const SolvaneScheduleItem &) { return RunnerSchedulePoll::StartResult::Failed; };
    // The busy hook is still in place and its list is emptied, so an empty list after the poll
    // shows that a failed start did not call it.
    told.clear();
    RunnerSchedulePoll failed(hooks);
    EXPECT_FALSE(failed.pollOnce());
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(items()[0].scheduleTime(), at("2027-01-06 09:02:00"));
    trace.close();
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    // Read once into a variable because both checks need the whole text; a second readAll would
    // find the file at its end and return nothing.
    const QByteArray traced = trace.readAll();
    EXPECT_TRUE(traced.contains("Schedule of ann@example.com moved on without a run: its start failed"));
    // The earlier busy line says "restore", after its record's type. A line with "backup" could
    // come from this last record alone, so the older text in the same file does not disturb the
    // check.
    EXPECT_FALSE(traced.contains("Schedule backup will be set to next frequency"));
}

} // namespace

namespace {

// The rules read the files where the programs write them.
TEST_F(JobRunnerPoll, TheRefusalRulesReadTheProfilesOwnFilesAndTheSupportMarker)
{
    const QString account = "ann@example.com";
    // None of the files is there yet. Missing files give empty inputs and support mode off, not an
    // error.
    RunnerPollRefusal::Inputs in = RunnerPollRefusal::inputsFor(home, "root", account);
    EXPECT_TRUE(in.schedulerStatus.isEmpty());
    EXPECT_TRUE(in.userInfo.isEmpty());
    EXPECT_FALSE(in.supportMode);

    // The test root's own helpers take paths as the daemon sees them and place them below the
    // root, whereas PropertyList::writeFile gets the full path through home.
    root.writeFile("/home/root/.local/share/Solvane/SchedulerStatus.txt", "0");
    root.makeDir("/home/root/.local/share/Solvane/Accounts/" + account);
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/Accounts/" + account + "/UserInfo.plist",
                                        QVariantMap{{"plan_type", "MobileOnly"}}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{account, QVariantMap{{"batteryButtonStatus", 1}}}}));
    root.makeDir("/var/lib/solvane");
    // The marker is an empty file. Its being there is what turns support mode on, whatever it
    // holds.
    root.writeFile("/var/lib/solvane/SupportMode", "");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ReIndexingStatus.plist", QVariantMap{{"status", 1}}));
    // The line break at the end is not part of the volume: the value is expected without it below.
    root.writeFile("/home/root/.local/share/Solvane/Accounts/" + account + "/DestinationDrive.txt", "/no/such/volume\n");
    in = RunnerPollRefusal::inputsFor(home, "root", account);
    // local is an optional, so the test has to stop here if it is empty, before the lines below
    // reach into it.
    ASSERT_TRUE(in.local);
    EXPECT_TRUE(in.local->reIndexing);
    EXPECT_TRUE(in.local->pathFileExists);
    EXPECT_EQ(in.local->volume, "/no/such/volume");
    // The path file was read and names a volume, but no such folder exists. The destination is
    // therefore neither known nor usable, although pathFileExists is true.
    EXPECT_FALSE(in.local->volumeKnown);
    EXPECT_FALSE(in.local->usable);
    EXPECT_EQ(in.destinationPathFile, home + "/.local/share/Solvane/Accounts/" + account + "/DestinationDrive.txt");
    EXPECT_EQ(in.schedulerStatus, "0");
    EXPECT_EQ(in.userInfo.value("plan_type").toString(), "MobileOnly");
    // This value comes from the profile's AppDefaultSettings, as root's BatteryStatus file does
    // not exist yet.
    EXPECT_EQ(in.userDefaults.value("batteryButtonStatus").toInt(), 1);
    EXPECT_TRUE(in.supportMode);
    // Root's own battery settings of the account come first.
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/BatteryStatus.plist"),
                                        QVariantMap{{account, QVariantMap{{"batteryButtonStatus", 1}, {"batteryPercent", 35}}}}));
    // The mode is set outright, so that what is read does not depend on the umask the tests run
    // under.
    ASSERT_EQ(::chmod(QFile::encodeName(root.file("/var/lib/solvane/BatteryStatus.plist")).constData(), 0644), 0);
    // The profile's settings hold no batteryPercent, so 35 can come from root's file alone.
    EXPECT_EQ(RunnerPollRefusal::inputsFor(home, "root", account).userDefaults.value("batteryPercent").toInt(), 35);
    // Root's file exists now but has no entry for this account, and neither do the profile's
    // settings, so the result is an empty map.
    EXPECT_EQ(RunnerPollRefusal::batterySettingsFor("root", "other@example.com"), QVariantMap());
}

} // namespace

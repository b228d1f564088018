// When a profile's folder watch starts, starts again or stops: on the
// signed-in account's protection, its interval, its rewritten set, a
// change of account (which cancels that profile's folder-watch run and
// gives it five seconds to end) and whether the account deduplicates.
#include "runner/RunnerFolderWatchStart.h"

#include "platform/Timing.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class RunnerFolderWatchStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
        ASSERT_TRUE(QDir().mkpath(root.file("/home/ann/docs")));
    }
    RunnerFolderWatch::Account account(const QString &user, int frequency, const QString &stamp = "t1",
                                       bool dedup = false) const
    {
        RunnerFolderWatch::Account a;
        a.dedup = dedup;
        a.user = user;
        a.profile = "ann";
        a.folders = {root.file("/home/ann/docs")};
        a.frequency = frequency;
        a.setFileStamp = stamp;
        return a;
    }
    QByteArray trace() const
    {
        // The daemon trace is written a moment after its lines, from the
        // event loop.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    RunnerFolderWatchStart::Hooks hooks()
    {
        return {[this](const RunnerFolderWatch::Account &a) {
                    ++made;
                    return new RunnerFolderWatch(a, {}, [] { return false; }, &owner);
                },
                [this] {
                    ++cancels;
                    return runInFlight;
                }};
    }
    TestRoot root;
    QObject owner;
    int made = 0;
    int cancels = 0;
    bool runInFlight = false;
};

TEST_F(RunnerFolderWatchStartTest, TheSameAccountStartsAgainOnlyOnAnotherIntervalOrSet)
{
    RunnerFolderWatchStart start(hooks());
    start.initialize("c1", account("c1", 1));
    ASSERT_NE(start.watch(), nullptr);
    EXPECT_EQ(start.previousIntervalSeconds(), 30);
    EXPECT_TRUE(trace().contains("Starting folder watch (old CDP )for user : c1 Interval : 30 PreviousTimeInterval : 0 \n")) << trace().toStdString();

    start.initialize("c1", account("c1", 1));
    EXPECT_EQ(made, 1) << "an unchanged account started again";

    struct Step {
        const char *name;
        int frequency;
        const char *stamp;
        int made;
        const char *traced;
    } steps[] = {
        {"another interval", 5, "t1", 2, "STARTMonitoring --:300; 30 \n"},
        {"a rewritten set", 5, "t2", 3, "STARTMonitoring --:300; 300 \n"},
        // Past an hour the running watch stays as it is.
        {"an interval past an hour", 61, "t2", 3, nullptr},
    };
    for (const Step &s : steps) {
        start.initialize("c1", account("c1", s.frequency, s.stamp));
        EXPECT_EQ(made, s.made) << s.name;
        ASSERT_NE(start.watch(), nullptr) << s.name;
        EXPECT_EQ(start.watch()->account().frequency, s.frequency == 61 ? 5 : s.frequency) << s.name;
        if (s.traced)
            EXPECT_TRUE(trace().contains(s.traced)) << s.name << "\n" << trace().toStdString();
    }
    EXPECT_EQ(trace().count("stopMonitoring while switching to another a/c 1 \n"), 2);
    EXPECT_EQ(cancels, 1) << "only the first start (a new account) cancels";

    // Protection turned off: the watch stops; turned on again, it starts
    // again for the same account without a cancel.
    start.initialize("c1", std::nullopt);
    EXPECT_EQ(start.watch(), nullptr);
    EXPECT_EQ(start.previousIntervalSeconds(), 0);
    start.initialize("c1", account("c1", 5, "t2"));
    ASSERT_NE(start.watch(), nullptr);
    EXPECT_TRUE(trace().contains("STARTMonitoring --:300; 0 \n"));
    EXPECT_EQ(cancels, 1);
}

TEST_F(RunnerFolderWatchStartTest, AnotherAccountStopsTheWatchAndCancelsTheRun)
{
    RunnerFolderWatchStart start(hooks());
    start.initialize("c1", account("c1", 2));
    ASSERT_NE(start.watch(), nullptr);
    const qsizetype stopsBefore = trace().count("stopMonitoring while switching to another a/c 1 \n");

    start.initialize("c2", account("c2", 1));
    ASSERT_NE(start.watch(), nullptr);
    EXPECT_EQ(start.watch()->account().user, "c2");
    EXPECT_EQ(start.previousUser(), "c2");
    EXPECT_EQ(trace().count("stopMonitoring while switching to another a/c 1 \n"), stopsBefore + 1);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(trace().contains("Starting folder watch (old CDP )for user : c2 Interval : 30 PreviousTimeInterval : 0 \n"))
        << trace().toStdString();

    // The profile now signs in an account without protection: no watch.
    start.initialize("c3", std::nullopt);
    EXPECT_EQ(start.watch(), nullptr);
}

// A folder-watch run in flight at a change of account is given five
// seconds to end: nothing of the new account's watch starts before, the
// reads meanwhile wait, and the last of them is applied after the switch.
TEST_F(RunnerFolderWatchStartTest, ACancelledRunIsGivenFiveSecondsBeforeTheNewAccountsWatch)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RunnerFolderWatchStart start(hooks());
    start.initialize("c1", account("c1", 1));
    ASSERT_NE(start.watch(), nullptr);
    runInFlight = true;

    start.initialize("c2", account("c2", 1));
    EXPECT_EQ(start.watch(), nullptr) << "the earlier watch went on";
    EXPECT_TRUE(start.switchUnderWay());
    EXPECT_EQ(cancels, 2);
    // A read within the wait: held for after the switch.
    start.initialize("c2", account("c2", 5));
    clock.advance(RunnerFolderWatchStart::kCancelWaitMs - 1);
    EXPECT_EQ(start.watch(), nullptr) << "the new watch started before the cancelled run's time";
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(trace().contains("for user : c2")) << trace().toStdString();

    clock.advance(1);
    EXPECT_FALSE(start.switchUnderWay());
    ASSERT_NE(start.watch(), nullptr);
    EXPECT_EQ(start.previousUser(), "c2");
    EXPECT_TRUE(trace().contains("Starting folder watch (old CDP )for user : c2 Interval : 30 PreviousTimeInterval : 0 \n"))
        << trace().toStdString();
    // The held read (another interval) applied at once.
    EXPECT_EQ(start.watch()->account().frequency, 5);
    EXPECT_TRUE(trace().contains("STARTMonitoring --:300; 30 \n")) << trace().toStdString();
    EXPECT_EQ(cancels, 2) << "the held read of the same account cancelled again";

    // Without a run in flight the switch is at once.
    runInFlight = false;
    start.initialize("c3", account("c3", 1));
    EXPECT_FALSE(start.switchUnderWay());
    ASSERT_NE(start.watch(), nullptr);
    EXPECT_EQ(start.watch()->account().user, "c3");
}

// A deduplicating account's changes go through continuous protection's
// own driver: the switch to one stops the earlier watch and cancels its
// run, but starts none, neither then nor at a later read of it.
TEST_F(RunnerFolderWatchStartTest, ADeduplicatingAccountGetsNoWatch)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RunnerFolderWatchStart start(hooks());
    start.initialize("c1", account("c1", 1));
    ASSERT_NE(start.watch(), nullptr);

    for (bool inFlight : {false, true}) {
        runInFlight = inFlight;
        const QString user = inFlight ? "d2" : "d1";
        const int cancelsBefore = cancels;
        start.initialize(user, account(user, 1, "t1", true));
        clock.advance(RunnerFolderWatchStart::kCancelWaitMs);
        EXPECT_EQ(start.watch(), nullptr) << user.toStdString();
        EXPECT_EQ(start.previousUser(), user) << "the account was not remembered";
        EXPECT_EQ(cancels, cancelsBefore + 1) << user.toStdString();
        // The same account again, with another interval or set.
        start.initialize(user, account(user, 5, "t2", true));
        EXPECT_EQ(start.watch(), nullptr) << user.toStdString();
    }
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(trace().contains("for user : d")) << trace().toStdString();
    EXPECT_FALSE(trace().contains("STARTMonitoring")) << trace().toStdString();

    // An account watched before it became a deduplicating one loses its
    // watch at the next read.
    runInFlight = false;
    start.initialize("c1", account("c1", 1));
    ASSERT_NE(start.watch(), nullptr);
    start.initialize("c1", account("c1", 1, "t1", true));
    EXPECT_EQ(start.watch(), nullptr);
    EXPECT_EQ(start.previousIntervalSeconds(), 0);
}

} // namespace

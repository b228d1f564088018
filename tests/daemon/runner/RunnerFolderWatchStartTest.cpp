// When a profile's folder watch starts, starts again or stops: on the
// signed-in account's protection, its interval, its rewritten set and a
// change of account (which cancels that profile's folder-watch run).
#include "runner/RunnerFolderWatchStart.h"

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
    RunnerFolderWatch::Account account(const QString &user, int frequency, const QString &stamp = "t1") const
    {
        RunnerFolderWatch::Account a;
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
                [this] { ++cancels; }};
    }
    TestRoot root;
    QObject owner;
    int made = 0;
    int cancels = 0;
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

} // namespace

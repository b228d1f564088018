// The job runner's window without a display: its labels through a run's
// frames, a retry of each engine, a success and a failure.
#include "runner/RunnerProgressModel.h"

#include <gtest/gtest.h>

namespace {

QVariantMap frame(const QString &state, const QVariantMap &data = {}, const QString &operation = "IntBackup")
{
    return {{"type", "Progress"}, {"operation", operation}, {"State", state}, {"data", data}};
}

QVariantMap line(const QString &name, const QString &percent, qint64 done)
{
    return {{"filename", name},
            {"filesize", "600 bytes"},
            {"tansferMode", "[Full Backup]"},
            {"percentage", percent},
            {"RemoteCumulativeSize", QString::number(done)},
            {"transferSpeed", "300 bytes out of 1000 bytes"},
            {"RemoteTransferSpeed", "12.00kB/s"},
            {"estimatedTime", "00:00:23"},
            {"elapsedtime", "00:00:10"}};
}

TEST(RunnerProgressModel, TheLabelsThroughARetryAndASuccess)
{
    RunnerProgressModel m;
    m.take(frame("Start"));
    EXPECT_TRUE(m.open);
    EXPECT_EQ(m.tabIndex, 0);
    EXPECT_EQ(m.title, "Backup in progress");
    EXPECT_EQ(m.estimatedTime, "—");

    m.take(frame("InProgress", line("/docs/a", "0", 0)));
    EXPECT_EQ(m.tabIndex, 1);
    EXPECT_EQ(m.estimatedTime, "—") << "nothing moved yet: no estimate to tell";
    m.take(frame("InProgress", line("/docs/a", "30", 300)));
    EXPECT_EQ(m.fileName, "/docs/a");
    EXPECT_EQ(m.transferMode, "[Full Backup]");
    EXPECT_EQ(m.percentText, "30%");
    EXPECT_EQ(m.level, 30);
    EXPECT_EQ(m.statusText, "300 bytes out of 1000 bytes (12.00kB/s)");
    EXPECT_EQ(m.estimatedTime, "00:00:23");
    EXPECT_FALSE(m.retryPending());

    // Engine one is marked for a retry, then engine two as well.
    m.retryMarks(true, false);
    EXPECT_EQ(m.retryLabel, "Retrying...");
    EXPECT_TRUE(m.engineOneRetrying());
    EXPECT_FALSE(m.engineTwoRetrying());
    EXPECT_TRUE(m.retryPending());
    EXPECT_EQ(m.fileName, "/docs/a") << "one engine still shows its file";
    m.take(frame("Retry", {{"Engine", 1}}));
    EXPECT_EQ(m.estimatedTime, "—");
    m.retryMarks(true, true);
    EXPECT_EQ(m.engineTwoFileLabel, "Retrying....");
    EXPECT_FALSE(m.fileLineVisible);
    EXPECT_EQ(m.fileName, "Retrying...");

    // A line of another engine's is no sign of health: the marks stay
    // until the driver clears them.
    m.take(frame("InProgress", line("/docs/b", "60", 600)));
    EXPECT_TRUE(m.engineOneRetrying());
    EXPECT_TRUE(m.engineTwoRetrying());
    m.retryMarks(false, false);
    EXPECT_FALSE(m.retryPending());
    EXPECT_EQ(m.retryLabel, "");
    EXPECT_EQ(m.engineTwoFileLabel, "");
    EXPECT_EQ(m.fileName, "/docs/b");
    EXPECT_TRUE(m.fileLineVisible);

    m.take(frame("Success", {{"TotalCount", "2"}}));
    EXPECT_FALSE(m.open);
    EXPECT_EQ(m.endState, "Success");
    EXPECT_EQ(m.endText, "Backup completed successfully");
    EXPECT_EQ(m.percentText, "100%");
    // A frame of another type changes nothing.
    m.take({{"type", "SetPauseState"}});
    EXPECT_EQ(m.endState, "Success");
}

TEST(RunnerProgressModel, AFailureDuringARetryEndsTheRetryAndSaysWhy)
{
    RunnerProgressModel m;
    m.take(frame("Start", {}, "IntRestore"));
    EXPECT_EQ(m.title, "Restore in progress");
    m.take(frame("Retry")); // no engine named: engine one
    m.retryMarks(true, false);
    EXPECT_TRUE(m.engineOneRetrying());
    const QString why = "Unable to continue restore operation. Reason: Connection to the server failed. Try later.";
    m.take(frame("FailWithError", {{"ErrorString", why}}, "IntRestore"));
    EXPECT_FALSE(m.open);
    EXPECT_FALSE(m.retryPending());
    EXPECT_EQ(m.endState, "FailWithError");
    EXPECT_EQ(m.endText, why);

    // The next run starts from a clean window.
    m.take(frame("Start"));
    EXPECT_TRUE(m.open);
    EXPECT_EQ(m.endText, "");
    EXPECT_EQ(m.title, "Backup in progress");
}

} // namespace

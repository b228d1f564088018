// The once-a-day account-details call of storage-service accounts before
// their scheduled jobs: once per job, more than 1440 minutes apart, none in
// the daemon's first five minutes, none for an account without a call of
// its own once its servers were looked up by location; the decision's
// traces reach the daemon trace.
#include "runner/RunnerDailyAccountCall.h"

#include "logging/HVBackupProgressLogger.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(RunnerDailyAccountCallTest, OneCallAJobAndADayWithTheDecisionTraced)
{
    TestRoot root;
    ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
    HVBackupProgressLogger &logger = *HVBackupProgressLogger::progressLogger();
    const QDateTime start(QDate(2027, 1, 5), QTime(9, 0));
    RunnerDailyAccountCall daily;
    struct Step {
        const char *name;
        bool newJob;
        QString account;
        qint64 minutes;  // after start
        bool early = false;
        bool lookup = false;
        bool call;
        bool fails = false;
    } steps[] = {
        {"an account's first check", true, "a", 0, false, false, true},
        {"a second check of the same job", false, "a", 0, false, false, false},
        {"1440 minutes on", true, "a", 1440, false, false, false},
        {"1441 minutes on", true, "a", 1441, false, false, true, true},
        {"a failed call is tried at the next job", true, "a", 1442, false, false, true},
        {"servers looked up by location, no call of its own", true, "b", 1442, false, true, false},
        {"the daemon's first five minutes", true, "b", 1443, true, false, false},
        {"no lookup, no call so far", true, "b", 1444, false, false, true},
        {"a lookup does not hold back a call that is due", true, "b", 1444 + 1441, false, true, true},
    };
    for (const Step &s : steps) {
        if (s.newJob)
            daily.jobStarted();
        const QString key = "nobody/" + s.account;
        EXPECT_EQ(daily.take({key, s.account, start.addSecs(s.minutes * 60), s.early, s.lookup}, logger), s.call) << s.name;
        if (s.fails)
            daily.callFailed(key);
    }
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(text.contains("makeScriptCallPerDay mScriptCalledUserDictPerday {\"nobody/a\":\"2027-01-05T09:00:00\"} userName: a"))
        << text.right(3000).toStdString();
    EXPECT_TRUE(text.contains("makeScriptCallPerDay a calenderDate 2027-01-05T09:00:00")) << text.right(3000).toStdString();
    // Both accounts' dates once b had a call of its own.
    EXPECT_TRUE(text.contains("mScriptCalledUserDictPerday {\"nobody/a\":\"2027-01-06T09:02:00\",\"nobody/b\":\"2027-01-06T09:04:00\"} "
                              "userName: b"))
        << text.right(3000).toStdString();
}

} // namespace

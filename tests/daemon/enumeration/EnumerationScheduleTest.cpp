// When a scheduled enumeration is due, for each unit of the settings.
#include "enumeration/EnumerationRequests.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// The month is fixed and no zone is passed, so each time is local time in March 2026 and a case
// differs from its neighbours by day and clock time alone.
QDateTime at(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second));
}

// The count comes before the two times, and the scheduled time before the last run. Both times are
// QDateTime, so swapping them would still compile.
QVariantMap entry(const char *unit, int n, const QDateTime &time, const QDateTime &last)
{
    return QVariantMap{{"EnumerationFrequency", unit}, {"VerifySelection", n}, {"EnumerationTime", time},
                       {"LastEnumeratedTime", last}};
}

TEST(EnumerationSchedule, DueTimesForEachUnit)
{
    // Most units get a pair of rows, one just short of the due moment and one on it. For "Days"
    // the scheduled entry gives the clock time and the last run gives the day to count from: 02:00
    // with a last run on the 10th at 03:00 and a count of 3 is not due on the 12th at 02:00, but
    // is on the 13th at 02:00.
    struct Case {
        QVariantMap entry;
        QDateTime now;
        bool due;
        const char *what;
    } cases[] = {
        {entry("Days", 1, at(1, 2), at(10, 1)), at(10, 1, 59, 59), false, "02:00 today is not there yet"},
        {entry("Days", 1, at(1, 2), at(10, 1)), at(10, 2), true, "the first check from 02:00 on"},
        {entry("Days", 1, at(1, 2), at(10, 3)), at(11, 1, 59), false, "after 03:00 the next run is tomorrow"},
        {entry("Days", 1, at(1, 2), at(10, 3)), at(11, 2), true, "02:00 tomorrow"},
        {entry("Days", 3, at(1, 2), at(10, 3)), at(12, 2), false, "three days on"},
        {entry("Days", 3, at(1, 2), at(10, 3)), at(13, 2), true, "three days on"},
        {entry("Minutes", 0, at(1, 0), at(10, 12)), at(10, 12, 0, 59), false, "0 minutes counts as one"},
        {entry("Minutes", 0, at(1, 0), at(10, 12)), at(10, 12, 1), true, "0 minutes counts as one"},
        {entry("Hours", 2, at(1, 0), at(10, 12)), at(10, 13, 59, 59), false, "two hours"},
        {entry("Hours", 2, at(1, 0), at(10, 12)), at(10, 14), true, "two hours"},
        {entry("Weeks", 1, at(1, 0), at(10, 12)), at(10, 12, 0, 1), true, "an unknown unit is due once time passed"},
        {QVariantMap{{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 1}}, at(10, 12), false, "no times, never due"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the text tells
    // which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(EnumerationRequests::isEnumerationDue(c.entry, c.now), c.due) << c.what;
}

// A due enumeration of a deduplicating account is traced in the schedule
// trace: in the daily settings' words, or in the shorter intervals' words.
TEST(EnumerationSchedule, ADueCheckIsTracedInTheWordsOfItsUnit)
{
    TestRoot root;
    const QString profile = QStringLiteral("schedprofile");
    const QString user = QStringLiteral("sched@example.com");
    const QString home = root.makeDir("/home/" + profile);
    root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + user);
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"Username", user}, {"isVorn", true}}));
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, profile);
    const QString settings = home + "/.local/share/Solvane/Accounts/" + user + "/EnumerationVerifySelection.plist";
    const QString scheduleTrace = HVLocalizedString(QStringLiteral("ScheduleTraceFilePath"));
    root.makeDir("/var/log/solvane");
    // Read once, so the times written for each unit and the bound checked at the end share one
    // reference.
    const QDateTime now = Timing::now();
    const struct {
        const char *unit;
        const char *line;
    } cases[] = {
        {"Hours", "Scheduled Enumeration isAnyBackupRunning:0 isAnyOnlineScheduleBackupRunning:0"},
        {"Minutes", "Scheduled Enumeration isAnyBackupRunning:0 isAnyOnlineScheduleBackupRunning:0"},
        {"Days", "Scheduled enumeration isAnyOnlineBackupRunning:0 isAnyOnlineScheduleBackupRunning:0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        // Written anew for each unit, because the check stamps LastEnumeratedTime and the next
        // unit would otherwise find a recent run. Three days since the last run exceeds one hour,
        // one minute and one day alike.
        ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{user, QVariantMap{{"EnumerationTime", now.addSecs(-3600)},
                                                                                    {"LastEnumeratedTime", now.addDays(-3)},
                                                                                    {"VerifySelection", 1},
                                                                                    {"EnumerationFrequency", c.unit}}}}));
        // "Hours" and "Minutes" expect the same line, so a trace left from the round before would
        // spoil the count of one.
        QFile::remove(scheduleTrace);
        EnumerationRequests::checkForEnumeration({{home, profile}});
        // Flushed before the file is opened, so that the lines of this check can be read from it.
        HVBackupProgressLogger::progressLogger()->flushAll();
        QFile f(scheduleTrace);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << scheduleTrace.toStdString();
        const QByteArray text = f.readAll();
        // The match is case-sensitive and the two wordings differ, so a line in the other unit's
        // words does not count.
        EXPECT_EQ(text.count(c.line), 1) << text.toStdString();
        // The check stamps the entry, due or not started.
        EXPECT_GT(PropertyList::readDictionary(settings).value(user).toMap().value("LastEnumeratedTime").toDateTime(),
                  now.addDays(-1));
    }
}

} // namespace

namespace {

// Work queued once a key: while one user's request waits behind a busy
// queue, more of that user's requests add nothing, another user's still
// gets its place, and a request made while the waiting one runs is queued
// again and runs after it.
TEST(EnumerationRequestQueue, AWaitingRequestOfAKeyServesTheSameKeysLaterOnesOnly)
{
    // The shared future can be copied into the blocking job, which a plain future cannot.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    EnumerationRequests::inRequestQueue([&holding, released] {
        holding.set_value();
        released.wait();
    });
    // Waits until the blocker is really running, so that everything asked below has to queue
    // behind it.
    holding.get_future().wait();

    // The jobs append to the list outside the test's own flow, so writes and the final read take
    // the same lock.
    std::mutex lock;
    QStringList ran;
    const auto note = [&](const QString &what) {
        std::lock_guard<std::mutex> guard(lock);
        ran << what;
    };
    bool askedAgain = false;
    std::promise<void> lastRan;
    for (int i = 0; i < 50; ++i)
        EnumerationRequests::inRequestQueueOnce("counts a", [&] {
            note("a");
            // Asked while it runs: queued behind it (and behind b).
            if (!askedAgain) {
                // Set before asking again, so the inner request is made once; a second set_value
                // on the promise would throw.
                askedAgain = true;
                EnumerationRequests::inRequestQueueOnce("counts a", [&] {
                    note("a again");
                    lastRan.set_value();
                });
            }
        });
    EnumerationRequests::inRequestQueueOnce("counts b", [&] { note("b"); });
    release.set_value();
    // The inner job notes its text before it fulfils the promise, so the list is complete once
    // this wait succeeds.
    ASSERT_EQ(lastRan.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard<std::mutex> guard(lock);
    // Fifty requests leave one "a"; "b" was queued before the release, and "a again" only while
    // "a" ran, so it comes last.
    EXPECT_EQ(ran, QStringList({"a", "b", "a again"}));
}

} // namespace

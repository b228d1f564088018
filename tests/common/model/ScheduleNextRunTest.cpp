// When a schedule set in the Scheduler tab is first due, and the evening
// start offered for an account's first schedule.
#include "model/ScheduleNextRun.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Reads a local date and time to the second. A text that does not fit the format gives an invalid
// QDateTime.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Sets the fields these cases depend on and leaves the rest at their defaults. The date inside
// time matters to the monthly rows, which are tied to a day of the month; the daily and hourly
// rows use an unrelated date in 2020 to show that it has no influence.
SolvaneScheduleItem schedule(ScheduleFrequency frequency, const char *time, QList<int> days = {})
{
    SolvaneScheduleItem item;
    item.setFrequency(frequency);
    item.setScheduleTime(at(time));
    item.setSelectedDaysForSchedule(days);
    return item;
}

} // namespace

TEST(ScheduleNextRun, FirstDueTimeOfEachFrequency)
{
    // 2027-03-01 is a Monday.
    struct Case {
        const char *what;
        // Selected days count from 0 for Sunday to 6, so {1} is Monday, and {1, 3} asked on
        // Tuesday 2 March leads to Wednesday 3 March. When no listed day is usable the answer lies
        // a week ahead, even though 07:00 is still before 08:00.
        SolvaneScheduleItem item;
        // An hourly schedule uses just the minute of its time: 03:15 gives 14:15 when asked at
        // 14:10 and 15:15 when asked at 14:20. A daily time equal to now is still due today. A
        // selected day stays due for its whole minute, so 08:00:40 still answers 08:00:00.
        const char *now;
        // A passed weekly time moves on by seven days. A monthly schedule for the 31st lands on
        // the last day of a shorter month, here 28 February 2027. An immediate one keeps its time
        // today even when that has passed.
        const char *due;
    } cases[] = {
        {"daily, a second before", schedule(ScheduleFrequency::Daily, "2020-05-05 09:00:00"), "2027-03-01 08:59:59",
         "2027-03-01 09:00:00"},
        {"daily, a second after", schedule(ScheduleFrequency::Daily, "2020-05-05 09:00:00"), "2027-03-01 09:00:01",
         "2027-03-02 09:00:00"},
        {"daily, at the time itself", schedule(ScheduleFrequency::Daily, "2020-05-05 09:00:00"), "2027-03-01 09:00:00",
         "2027-03-01 09:00:00"},
        {"hourly, before the minute", schedule(ScheduleFrequency::Hourly, "2020-05-05 03:15:00"), "2027-03-01 14:10:00",
         "2027-03-01 14:15:00"},
        {"hourly, after the minute", schedule(ScheduleFrequency::Hourly, "2020-05-05 03:15:00"), "2027-03-01 14:20:00",
         "2027-03-01 15:15:00"},
        {"Monday, 40 s after its time", schedule(ScheduleFrequency::SelectedDays, "2020-05-05 08:00:00", {1}),
         "2027-03-01 08:00:40", "2027-03-01 08:00:00"},
        {"Monday, a whole minute after", schedule(ScheduleFrequency::SelectedDays, "2020-05-05 08:00:00", {1}),
         "2027-03-01 08:01:00", "2027-03-08 08:00:00"},
        {"Monday and Wednesday on Tuesday", schedule(ScheduleFrequency::SelectedDays, "2020-05-05 08:00:00", {1, 3}),
         "2027-03-02 12:00:00", "2027-03-03 08:00:00"},
        {"no day listed", schedule(ScheduleFrequency::SelectedDays, "2020-05-05 08:00:00"), "2027-03-01 07:00:00",
         "2027-03-08 08:00:00"},
        {"days out of range", schedule(ScheduleFrequency::SelectedDays, "2020-05-05 08:00:00", {7, -1}),
         "2027-03-01 07:00:00", "2027-03-08 08:00:00"},
        {"immediate keeps today", schedule(ScheduleFrequency::Immediate, "2020-05-05 09:00:00"), "2027-03-01 17:30:00",
         "2027-03-01 09:00:00"},
        {"weekly, past", schedule(ScheduleFrequency::Weekdays, "2020-05-05 09:00:00"), "2027-03-01 10:00:00",
         "2027-03-08 09:00:00"},
        {"monthly on 31 January", schedule(ScheduleFrequency::Monthly, "2027-01-31 09:00:00"), "2027-01-31 10:00:00",
         "2027-02-28 09:00:00"},
        {"monthly, not yet", schedule(ScheduleFrequency::Monthly, "2027-01-31 09:00:00"), "2027-01-31 08:00:00",
         "2027-01-31 09:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScheduleNextRun::nextTransferDate(c.item, at(c.now)), at(c.due)) << c.what;
}

TEST(ScheduleNextRun, RecommendedStartIsAnEveningTimeFixedByTheMinute)
{
    // Thirteen consecutive minutes cover every starting value.
    const QDateTime base = at("2027-03-01 12:00:00");
    // now runs from 12:00 to 12:12. The results lie between 18:01 and 23:59, later than all of
    // these moments, so the date must not change.
    for (int i = 0; i < 13; ++i) {
        const QDateTime now = base.addSecs(60 * i);
        const QDateTime start = ScheduleNextRun::recommendedStartTime(now);
        EXPECT_GE(start.time(), QTime(18, 1)) << i;
        EXPECT_LE(start.time(), QTime(23, 59)) << i;
        EXPECT_EQ(start.time().second(), 0);
        EXPECT_EQ(start.date(), now.date()) << "still ahead today";
        EXPECT_EQ(ScheduleNextRun::recommendedStartTime(now), start) << "the same minute gives the same time";
        // The same starting value thirteen minutes later gives the same time of day.
        EXPECT_EQ(ScheduleNextRun::recommendedStartTime(now.addSecs(13 * 60)).time(), start.time());
    }
    // Once the evening time has passed it is tomorrow's.
    const QDateTime late = at("2027-03-01 23:59:30");
    // 23:59:30 is past even the latest time on offer, 23:59:00, so the answer is tomorrow
    // whichever of the thirteen values applies.
    EXPECT_EQ(ScheduleNextRun::recommendedStartTime(late).date(), QDate(2027, 3, 2));
}

TEST(ScheduleNextRun, DefaultStartIsTheRecommendedTimeOrThreeHoursAheadAtTheMonthsEnd)
{
    const QDateTime noon = at("2027-03-10 12:00:00");
    EXPECT_EQ(ScheduleNextRun::defaultScheduleStart(noon), ScheduleNextRun::recommendedStartTime(noon));
    // Late on the last day of a month the recommended day is the 1st of the
    // next month: three hours from now instead.
    const QDateTime monthEnd = at("2027-03-31 23:59:30");
    // 23:59:30 plus 10800 seconds is 02:59:30 on 1 April. This start is in the new month too, but
    // it comes hours from now rather than the next evening.
    EXPECT_EQ(ScheduleNextRun::defaultScheduleStart(monthEnd), monthEnd.addSecs(3 * 3600));
    // Within a month a passed evening time moves to tomorrow.
    const QDateTime lateMidMonth = at("2027-03-10 23:59:30");
    EXPECT_EQ(ScheduleNextRun::defaultScheduleStart(lateMidMonth).date(), QDate(2027, 3, 11));
}

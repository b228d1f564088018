#include "model/ScheduleNextRun.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <cstdlib>

namespace ScheduleNextRun {

namespace {

QTime wholeSecondsOf(const QTime &time)
{
    return QTime(time.hour(), time.minute(), time.second());
}

// A date at a time of day in now's zone; a local "now" keeps local time.
QDateTime on(const QDate &date, const QTime &time, const QDateTime &now)
{
    if (now.timeSpec() == Qt::LocalTime)
        return QDateTime(date, time);
    return QDateTime(date, time, now.timeZone());
}

QDateTime wholeSeconds(const QDateTime &t)
{
    return on(t.date(), wholeSecondsOf(t.time()), t);
}

// Today (of now, in now's zone) at the schedule's time of day read in that
// zone.
QDateTime todayAt(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QTime at = item.scheduleTime().isValid()
                         ? wholeSecondsOf(item.scheduleTime().toTimeZone(now.timeZone()).time())
                         : QTime(0, 0);
    return on(now.date(), at, now);
}

} // namespace

int weekDay(const QDateTime &when)
{
    return when.date().dayOfWeek() % 7;
}

qint64 minutesBetween(const QDateTime &from, const QDateTime &to)
{
    return from.secsTo(to) / 60;
}

QDateTime getDefault5AMDateValue(const QDateTime &now)
{
    return on(now.date(), QTime(5, 0, 0), now);
}

QDateTime nextTransferDate(const SolvaneScheduleItem &item, const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    const QDateTime today = todayAt(item, now);
    switch (item.frequency()) {
    case ScheduleFrequency::Hourly: {
        const QTime at = today.time();
        const QDateTime thisHour = on(now.date(), QTime(now.time().hour(), at.minute(), at.second()), now);
        return thisHour < now ? thisHour.addSecs(3600) : thisHour;
    }
    case ScheduleFrequency::Daily:
        return today < now ? today.addDays(1) : today;
    case ScheduleFrequency::Weekdays:
        return today < now ? today.addDays(7) : today;
    case ScheduleFrequency::Monthly:
        return today < now ? on(today.date().addMonths(1), today.time(), now) : today;
    case ScheduleFrequency::SelectedDays:
        return nextScheduleDateForSelectedDays(item, now);
    case ScheduleFrequency::Immediate:
        break;
    }
    return today;
}

QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    QDateTime day = todayAt(item, now);
    const QList<int> selected = item.selectedDaysForSchedule();
    for (int pass = 0; pass < 7; ++pass) {
        for (int wanted : selected) {
            // Today counts while less than a whole minute has passed.
            if (weekDay(day) == wanted && minutesBetween(day, now) < 1)
                return day;
        }
        day = on(day.date().addDays(1), day.time(), now);
    }
    return day;
}

int RepeatableDraws::next()
{
    mState = mState * 1103515245u + 12345u;
    return int((mState >> 16) & 0x7fff);
}

QDateTime recommendedStartTime(const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    const QDateTime epoch = on(QDate(2000, 1, 1), QTime(1, 1, 1), now);
    const qint64 minutes = minutesBetween(epoch, now);
    const quint32 start = quint32(std::llabs(minutes) % 13);

    RepeatableDraws first(start);
    int minute = first.next() % 60;
    if (minute == 0)
        minute = 10;
    RepeatableDraws second(start);
    int hour = second.next() % 24;
    // Every starting value reaches an evening hour within a few draws; the bound only
    // guards the loop.
    for (int guard = 0; hour < 18 && guard < 10000; ++guard)
        hour = second.next() % 24;
    if (hour < 18)
        hour = 18;
    const QDateTime candidate = on(now.date(), QTime(hour, minute, 0), now);
    return candidate < now ? candidate.addDays(1) : candidate;
}

QDateTime defaultScheduleStart(const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    const QDateTime recommended = recommendedStartTime(now);
    const QDate day(now.date().year(), now.date().month(), recommended.date().day());
    const QDateTime start = on(day, recommended.time(), now);
    if (!day.isValid() || start < now)
        return now.addSecs(3 * 3600);
    return start;
}

} // namespace ScheduleNextRun

#include "model/ScheduleNextRun.h"

#include <QDate>
#include <QTime>

#include <cstdlib>

namespace ScheduleNextRun {

namespace {

QDateTime wholeSeconds(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    const QTime time = local.time();
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second()));
}

// Today (of now) at the schedule's time of day.
QDateTime todayAt(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QTime at = item.scheduleTime().isValid() ? item.scheduleTime().toLocalTime().time() : QTime(0, 0);
    return QDateTime(now.toLocalTime().date(), QTime(at.hour(), at.minute(), at.second()));
}

int weekDay(const QDate &date)
{
    return date.dayOfWeek() % 7;
}

} // namespace

QDateTime nextTransferDate(const SolvaneScheduleItem &item, const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    const QDateTime today = todayAt(item, now);
    switch (item.frequency()) {
    case ScheduleFrequency::Hourly: {
        const QTime at = today.time();
        const QDateTime thisHour(now.date(), QTime(now.time().hour(), at.minute(), at.second()));
        return thisHour < now ? thisHour.addSecs(3600) : thisHour;
    }
    case ScheduleFrequency::Daily:
        return today < now ? today.addDays(1) : today;
    case ScheduleFrequency::Weekdays:
        return today < now ? today.addDays(7) : today;
    case ScheduleFrequency::Monthly:
        return today < now ? QDateTime(today.date().addMonths(1), today.time()) : today;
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
            // Whole minutes from the candidate to now, seconds dropped.
            const qint64 minutes = day.secsTo(now) / 60;
            if (weekDay(day.date()) == wanted && minutes <= 0)
                return day;
        }
        day = day.addDays(1);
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
    const QDateTime epoch(QDate(2000, 1, 1), QTime(1, 1, 1));
    const qint64 minutes = epoch.secsTo(now) / 60;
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
    const QDateTime candidate(now.date(), QTime(hour, minute, 0));
    return candidate < now ? candidate.addDays(1) : candidate;
}

QDateTime defaultScheduleStart(const QDateTime &nowIn)
{
    const QDateTime now = wholeSeconds(nowIn);
    const QDateTime recommended = recommendedStartTime(now);
    const QDate day(now.date().year(), now.date().month(), recommended.date().day());
    const QDateTime start(day, recommended.time());
    if (!day.isValid() || start < now)
        return now.addSecs(3 * 3600);
    return start;
}

} // namespace ScheduleNextRun

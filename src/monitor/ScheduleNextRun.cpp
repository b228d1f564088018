#include "monitor/ScheduleNextRun.h"

#include <QTime>
#include <QTimeZone>

#include <cstdint>
#include <random>

namespace monitor::NextRun {

namespace {

// The record's clock time (whole seconds) read in now's zone.
QTime clockTime(const QDateTime &t, const QDateTime &now)
{
    const QTime local = t.toTimeZone(now.timeZone()).time();
    return QTime(local.hour(), local.minute(), local.second());
}

QDateTime at(const QDate &date, const QTime &time, const QDateTime &now)
{
    return QDateTime(date, time, now.timeZone());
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

QDateTime nextTransferDate(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QTime time = item.scheduleTime().isValid() ? clockTime(item.scheduleTime(), now) : QTime(0, 0);
    const QDateTime base = at(now.date(), time, now);
    switch (item.frequency()) {
    case ScheduleFrequency::Hourly: {
        const QDateTime hour = at(now.date(), QTime(now.time().hour(), time.minute(), time.second()), now);
        return hour >= now ? hour : hour.addSecs(3600);
    }
    case ScheduleFrequency::Daily: return base >= now ? base : base.addDays(1);
    case ScheduleFrequency::Weekdays: return base >= now ? base : base.addDays(7);
    case ScheduleFrequency::Monthly: return base >= now ? base : base.addMonths(1);
    case ScheduleFrequency::SelectedDays: return nextScheduleDateForSelectedDays(item, now);
    default: return base;
    }
}

QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QTime time = item.scheduleTime().isValid() ? clockTime(item.scheduleTime(), now) : QTime(0, 0);
    QDateTime candidate = at(now.date(), time, now);
    const QList<int> days = item.selectedDaysForSchedule();
    for (int step = 0; step < 7; ++step) {
        for (int day : days)
            if (minutesBetween(candidate, now) < 1 && weekDay(candidate) == day)
                return candidate;
        candidate = at(candidate.date().addDays(1), time, now);
    }
    return candidate;
}

QDateTime getDefault5AMDateValue(const QDateTime &now)
{
    return at(now.date(), QTime(5, 0, 0), now);
}

QDateTime recommendedCalendarDateForSchedule(const QDateTime &now)
{
    const QDateTime epoch = at(QDate(2000, 1, 1), QTime(1, 1, 1), now);
    const auto minutes = static_cast<std::int32_t>(minutesBetween(epoch, now));
    const std::int64_t n = minutes < 0 ? -std::int64_t(minutes) : minutes;
    const unsigned start = unsigned(n % 13);
    // Our own generator, started the same way for the minute and the hour,
    // so that equal starting values give equal times on every platform.
    std::minstd_rand minuteDraws(start + 1);
    int minute = int(minuteDraws() % 60);
    if (minute == 0)
        minute = 10;
    std::minstd_rand hourDraws(start + 1);
    int hour = int(hourDraws() % 24);
    while (hour < 18)
        hour = int(hourDraws() % 24);
    const QDateTime evening = at(now.date(), QTime(hour, minute, 0), now);
    return evening >= now ? evening : evening.addDays(1);
}

} // namespace monitor::NextRun

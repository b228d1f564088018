/*
 * Works out whether a schedule is due and where its time moves next, from the record and the
 * caller's "now". Hourly, daily and monthly steps start from the stored time in local time, cut to
 * whole seconds, while selected days are searched one by one. A missed window and a finished run
 * have separate functions because their daily rules differ.
 */
#include "scheduler/ScheduleTimes.h"

#include <QDate>
#include <QTime>

namespace ScheduleTimes {

namespace {

// The stored time with whole seconds, in local time.
QDateTime rebuilt(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    const QTime time = local.time();
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second()));
}

// Whole hours added, at least one, until after now.
QDateTime nextHour(const QDateTime &from, const QDateTime &now)
{
    // Jumps most of the way at once, then steps. From 10:00 with now 13:30 the jump is 3 hours to
    // 13:00, and the loop gives 14:00.
    qint64 hours = 1;
    if (from < now)
        hours = std::max<qint64>(1, from.secsTo(now) / 3600);
    QDateTime next = from.addSecs(hours * 3600);
    while (next <= now)
        next = next.addSecs(3600);
    return next;
}

// Whole months added from the stored day, at least one, until after now.
QDateTime nextMonth(const QDateTime &from, const QDateTime &now)
{
    // Each try counts from the stored date, so a short month does not shift later ones: 31 January
    // with now 5 March tries 28 February, then 31 March.
    for (int months = 1;; ++months) {
        const QDateTime next(from.date().addMonths(months), from.time());
        if (next > now)
            return next;
    }
}

QDateTime nextDay(const QDateTime &from, const QDateTime &now)
{
    QDateTime next = from.addDays(1);
    while (next <= now)
        next = next.addDays(1);
    return next;
}

} // namespace

int weekDayNumber(const QDateTime &when)
{
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0.
    return when.date().dayOfWeek() % 7;
}

bool isInWindow(const QDateTime &scheduleTime, const QDateTime &now)
{
    if (!scheduleTime.isValid())
        return false;
    // Before the time the remainder is negative, so 30 seconds early fails. 3659 seconds after is
    // minute 60 and passes; 3660 is minute 61 and fails.
    const qint64 secs = scheduleTime.secsTo(now);
    const qint64 minutes = secs / 60;
    const qint64 seconds = secs % 60;
    return (minutes >= 1 && minutes <= 60) || (minutes == 0 && seconds >= 0);
}

bool isDue(const SolvaneScheduleItem &item, const QDateTime &now, bool startMissed)
{
    if (item.status() != ScheduleStatus::Waiting)
        return false;
    return item.scheduleBackupWillRestart() || isInWindow(item.scheduleTime(), now)
           || (startMissed && item.scheduleTime().isValid() && item.scheduleTime() < now);
}

QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QDateTime time = item.scheduleTime();
    if (!time.isValid())
        return QDateTime();
    // Less than a full day since the stored time starts the search on the following day. Stored
    // Monday 09:00, now Monday 09:05, days Monday and Wednesday: Tuesday is passed over and
    // Wednesday 09:00 returned.
    const qint64 days = time.secsTo(now) / 86400;
    const QDateTime first = days < 1 ? time.addDays(1) : QDateTime(now.date(), time.time());
    const QList<int> selected = item.selectedDaysForSchedule();
    QDateTime candidate = first;
    for (int i = 0; i < 7; ++i) {
        if (selected.contains(weekDayNumber(candidate)) && candidate.secsTo(now) / 60 <= 0)
            return candidate;
        candidate = candidate.addDays(1);
    }
    // Also serves a single selected day that is today but already past: the same weekday next
    // week.
    return first.addDays(7);
}

std::optional<QDateTime> timeAfterMissedWindow(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QDateTime time = item.scheduleTime();
    switch (int(item.frequency())) {
    case 0:
        return std::nullopt;
    case 1:
        return nextHour(rebuilt(time), now);
    case 2: {
        // Today still counts if its time lies ahead, unlike after a run, where nextDay moves at
        // least one day on.
        QDateTime today(now.date(), rebuilt(time).time());
        return today < now ? today.addDays(1) : today;
    }
    case 4:
        return nextMonth(rebuilt(time), now);
    case 5:
        return nextScheduleDateForSelectedDays(item, now);
    default:
        return time;
    }
}

QDateTime setScheduleTimeForItem(const SolvaneScheduleItem &item, const QDateTime &now)
{
    const QDateTime time = rebuilt(item.scheduleTime());
    switch (int(item.frequency())) {
    case 1:
        return nextHour(time, now);
    case 2:
        return nextDay(time, now);
    case 4:
        return nextMonth(time, now);
    case 5:
        return nextScheduleDateForSelectedDays(item, now);
    default:
        return time;
    }
}

bool isOneShot(const SolvaneScheduleItem &item)
{
    return item.frequency() == ScheduleFrequency::Immediate || int(item.frequency()) == 6;
}

ScheduleStatus statusAfterRun(const SolvaneScheduleItem &item)
{
    // Completed fails isDue's test for Waiting, so a one-shot schedule does not start again.
    return isOneShot(item) ? ScheduleStatus::Completed : ScheduleStatus::Waiting;
}

bool upgradeOldSchedule(SolvaneScheduleItem &item)
{
    if (item.frequency() == ScheduleFrequency::Weekdays) {
        item.setFrequency(ScheduleFrequency::SelectedDays);
        // With a day now listed, a second pass over the record changes nothing.
        item.setSelectedDaysForSchedule({weekDayNumber(item.scheduleTime())});
        return true;
    }
    if (item.frequency() == ScheduleFrequency::SelectedDays && item.selectedDaysForSchedule().isEmpty()) {
        item.setSelectedDaysForSchedule({1, 2, 3, 4, 5});
        return true;
    }
    return false;
}

QDateTime firstCutoffAfter(const QDateTime &start, const QTime &cutoff)
{
    // Start 22:00 with cut-off 06:00 gives 06:00 the next day; a cut-off equal to the start also
    // moves on.
    QDateTime at(start.date(), cutoff);
    if (at <= start)
        at = at.addDays(1);
    return at;
}

} // namespace ScheduleTimes

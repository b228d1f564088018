#pragma once
// When a schedule the user sets is first due, and the evening start time
// offered for an account's first schedule. Pure functions of a record and
// "now" (whole seconds): every result is in now's time zone and "today" is
// now's date there, so the rules are tested on any clock and in any zone.
// The application's Scheduler tab and the monitor's scheduler window use
// the same rules. They keep a stored time less than a minute past as "now",
// while the daemon moves a schedule on after its runs by rules of its own.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>

namespace ScheduleNextRun {

// Week day of a time as the day lists number it: 0 Sunday ... 6 Saturday.
int weekDay(const QDateTime &when);

// Whole minutes from `from` to `to`, truncated toward zero (negative when
// `to` lies before `from`).
qint64 minutesBetween(const QDateTime &from, const QDateTime &to);

// Today at 05:00:00, the cut-off shown when none is set.
QDateTime getDefault5AMDateValue(const QDateTime &now);

// The first moment at which the schedule is due, from today at the time of
// day of its scheduleTime: hourly at this hour (one hour on when past),
// daily one day on when past, weekly seven days, monthly one calendar
// month (the day clamped to a shorter month's end), selected days by
// nextScheduleDateForSelectedDays, any other frequency (immediate) today
// even when that is past. "Past" means strictly before now.
QDateTime nextTransferDate(const SolvaneScheduleItem &item, const QDateTime &now);

// The next of the listed week days (0 Sunday ... 6 Saturday) at the
// schedule's time of day. Today counts while less than a whole minute has
// passed since that time; with no day that matches, today plus seven days.
QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &now);

// A small generator of repeatable draws: the same starting value always
// gives the same draws.
class RepeatableDraws {
public:
    explicit RepeatableDraws(quint32 start) : mState(start) {}
    // 0 ... 32767.
    int next();

private:
    quint32 mState;
};

// The evening start offered for a first schedule: drawn from the minutes
// since 2000-01-01 01:01:01 (mod 13), a minute of 1-59 (0 becomes 10) and
// an hour of 18-23, today or, when that has passed, tomorrow.
QDateTime recommendedStartTime(const QDateTime &now);

// The start of an account's first schedule: the recommended time's day,
// hour and minute in the present month; when that lies before now (the
// recommended day is in the next month), three hours from now.
QDateTime defaultScheduleStart(const QDateTime &now);

} // namespace ScheduleNextRun

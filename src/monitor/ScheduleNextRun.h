#pragma once
// When a schedule edited in the scheduler window runs next. Pure functions
// of a record and "now": every result is in now's time zone, and "today" is
// now's date there, so the rules are tested with any clock and zone.
//
// These are the window's own rules and differ from the daemon's on
// purpose: the window keeps a stored time that is less than a minute past
// as "now", while the daemon moves a run on once its window has passed.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>

namespace monitor::NextRun {

// Week day of a time as the day lists number it: 0 Sunday ... 6 Saturday.
int weekDay(const QDateTime &when);

// Whole minutes from `from` to `to`, truncated toward zero (negative when
// `to` lies before `from`).
qint64 minutesBetween(const QDateTime &from, const QDateTime &to);

// The next start of a record by its frequency: today at the record's clock
// time, moved on by an hour (hourly uses the current hour), a day, a week
// or a calendar month (clamped to a shorter month's end) when that lies
// before now. A time equal to now is kept. Selected days go by
// nextScheduleDateForSelectedDays; any other frequency, immediate
// included, gives today at the record's clock time even when it has
// passed.
QDateTime nextTransferDate(const SolvaneScheduleItem &item, const QDateTime &now);

// The first of the next seven days, from today, that is one of the
// record's days, at the record's clock time; a time less than a whole
// minute past still counts as today. Without a matching day: today plus
// seven days.
QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &now);

// Today at 05:00:00, the cut-off the window shows when none is set.
QDateTime getDefault5AMDateValue(const QDateTime &now);

// An evening start that spreads new schedules over the evening: one of 13
// starting values taken from the minutes since 2000-01-01 01:01:01 chooses an hour
// from 18 and a minute from 1 to 59; today when that is still ahead,
// otherwise tomorrow.
QDateTime recommendedCalendarDateForSchedule(const QDateTime &now);

} // namespace monitor::NextRun

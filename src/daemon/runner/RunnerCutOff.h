#pragma once
// The cut-off time of the job runner's scheduled backups: the account's
// own setting for its online backups ("EnableCutoffTimeKey" and
// "CutoffTimeKey" of its notification details file), looked at every 3 s
// while the run goes. The first cut-off after the run began stops it, even
// when a tick slipped past the cut-off minute; the run's session record and
// its notice tell the cut-off, and the schedule's failure-day record is the
// one whose notice adds no reason ("Login Failure").
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

class QObject;
class SolvaneScheduleItem;

namespace RunnerCutOff {

constexpr qint64 kCheckMs = 3000;
// How early a check may stop the run, never before the cut-off's minute.
constexpr int kEarlySeconds = 30;

// The account's cut-off time of day, when it is on.
std::optional<QTime> cutOffFor(const QString &home, const QString &account);

// Whether a run begun at start is at its first cut-off at now: from
// kEarlySeconds before it (within its minute, so 10:15:45 from 10:15:15,
// 10:15:10 from 10:15:00) on. A check that slipped past the cut-off's
// minute still stops the run: it never runs on past its cut-off.
bool due(const QDateTime &start, const QTime &cutOff, const QDateTime &now);

// The cut-off as the user reads it ("10:15:45 PM").
QString display(const QTime &cutOff);

// Whether the scheduled backup item is timed at the very second of its
// account's cut-off, turned on (the local drive's own for a local backup):
// such a run would be stopped as it begins, so it does not start. Any
// other time, earlier or later, lets it start.
bool startsAtCutOff(const QString &home, const SolvaneScheduleItem &item);

// Watches the runner's active scheduled backup of account (whose profile
// lives in home) until it ends; scheduleTime is the schedule's own time.
void watch(QObject *context, const QString &home, const QString &account, const QString &profile,
           const QDateTime &scheduleTime);

} // namespace RunnerCutOff

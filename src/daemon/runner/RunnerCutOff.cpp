#include "runner/RunnerCutOff.h"

#include "foundation/ProfileFileReads.h"
#include "runner/RunnerFailureDays.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "runner/RunnerRun.h"
#include "scheduler/ScheduleTimes.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <memory>

namespace RunnerCutOff {

std::optional<QTime> cutOffFor(const QString &home, const QString &account)
{
    const QString path = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), home, {account});
    if (path.isEmpty())
        return std::nullopt;
    const QVariantMap details = ProfileFileReads::readDictionaryAt(path);
    if (!details.value(QStringLiteral("EnableCutoffTimeKey")).toBool())
        return std::nullopt;
    const QDateTime at = details.value(QStringLiteral("CutoffTimeKey")).toDateTime();
    if (!at.isValid())
        return std::nullopt;
    const QTime time = at.toLocalTime().time();
    return QTime(time.hour(), time.minute(), time.second());
}

bool due(const QDateTime &start, const QTime &cutOff, const QDateTime &now)
{
    if (!start.isValid())
        return false;
    // Up to 30 s early, within the cut-off's own minute: a check every 3 s
    // stops the run at the cut-off, not a tick after it.
    const int early = std::min(kEarlySeconds, cutOff.second());
    return now >= ScheduleTimes::firstCutoffAfter(start, cutOff).addSecs(-early);
}

QString display(const QTime &cutOff) { return QLocale::c().toString(cutOff, QStringLiteral("hh:mm:ss AP")); }

bool startsAtCutOff(const QString &home, const SolvaneScheduleItem &item)
{
    if (item.scheduleType() != ScheduleType::Backup || !item.scheduleTime().isValid())
        return false;
    const bool local = item.backupType() == ScheduleBackupType::Local;
    if (!local && item.backupType() != ScheduleBackupType::Online)
        return false;
    const QString path =
        SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), home, {SolvaneSchedulerController::accountUserOf(item)});
    if (path.isEmpty())
        return false;
    const QVariantMap details = ProfileFileReads::readDictionaryAt(path);
    if (!details.value(local ? QStringLiteral("LocalEnableCutoffTimeKey") : QStringLiteral("EnableCutoffTimeKey")).toBool())
        return false;
    const QDateTime cutOff = details.value(local ? QStringLiteral("LocalCutoffTimeKey") : QStringLiteral("CutoffTimeKey")).toDateTime();
    if (!cutOff.isValid())
        return false;
    // The stored cut-off is a time of day (its date is the day it was
    // set): the second of the day is what is compared.
    const QTime at = item.scheduleTime().toLocalTime().time(), off = cutOff.toLocalTime().time();
    return at.hour() == off.hour() && at.minute() == off.minute() && at.second() == off.second();
}

void reached(Timing::Timer *timer, const QString &account, const QString &profile, const QDateTime &scheduleTime,
             const QTime &cutOff);

void watch(QObject *context, const QString &home, const QString &account, const QString &profile,
           const QDateTime &scheduleTime)
{
    const QDateTime start = Timing::now();
    auto *timer = new Timing::Timer(context);
    timer->setInterval(kCheckMs);
    // The setting lies below the home: each check reads it on a worker
    // counted against the profile's user, one read at a time.
    auto reading = std::make_shared<bool>(false);
    const auto stillRuns = [account, profile] {
        RunnerRun &run = RunnerRun::shared();
        const std::optional<RunnerRun::Job> job = run.job();
        return job && job->account == account && job->profile == profile && !run.isCancelled();
    };
    QObject::connect(timer, &Timing::Timer::timeout, timer, [=] {
        if (!stillRuns()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        const std::optional<uid_t> owner = Processes::uidForUserName(profile);
        if (*reading || !owner)
            return;
        *reading = true;
        ProfileFileReads::later(*owner, timer, [home, account] { return cutOffFor(home, account); },
                                std::function<void(std::optional<std::optional<QTime>>)>(
                                    [=](std::optional<std::optional<QTime>> read) {
            *reading = false;
            if (!read || !*read || !timer->isActive() || !stillRuns() || !due(start, **read, Timing::now()))
                return;
            reached(timer, account, profile, scheduleTime, **read);
        }));
    });
    timer->start();
}

void reached(Timing::Timer *timer, const QString &account, const QString &profile, const QDateTime &scheduleTime,
             const QTime &cutOff)
{
    {
        RunnerRun &run = RunnerRun::shared();
        timer->stop();
        timer->deleteLater();
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
            QStringLiteral("The scheduled backup of %1 reached its cut-off time").arg(account), true);
        // The schedule's failure-day record is the one whose notice gives
        // no reason of its own (the run's end notice tells the cut-off). It is
        // rewritten under a lock file in the user's folder, which the user
        // can hold: on a worker of the profile's uid, not on this thread.
        if (const std::optional<uid_t> owner = Processes::uidForUserName(profile))
            ProfileFileReads::later(
                *owner, QCoreApplication::instance(),
                [account, profile, scheduleTime] {
                    RunnerFailureDays::record(account, profile, false, QStringLiteral("Login Failure"),
                                              scheduleTime);
                    return true;
                },
                std::function<void(std::optional<bool>)>([profile](std::optional<bool> written) {
                    if (!written)
                        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
                            QStringLiteral("The cut-off's failure day of %1 not written in time: its home did not answer")
                                .arg(profile),
                            true);
                }));
        run.stopAtCutOff(display(cutOff));
    }
}

} // namespace RunnerCutOff

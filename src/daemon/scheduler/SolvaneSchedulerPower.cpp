// Sleep, wake and shut-down around scheduled jobs: the real-time clock's
// alarm wakes the machine for a job, logind suspends it again afterwards or
// switches it off when the user chose that.
#include "scheduler/SolvaneSchedulerController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>
#include <QMutexLocker>

// Wake, suspend and power-off requests leave the controller through these three calls, which pass
// straight to PowerEvents and return its answer. Before a job the controller looks for the
// earliest wanted start and arms the clock's alarm for it; while a job runs it arms a nearer one.
// After the job two timers in a row lead to a suspend request, which is made only if the idle
// marker file exists. The planned wake date and the flag that an alarm was armed are shared state,
// read and written under mLock.
bool SchedulerOperations::scheduleWakeAt(const QDateTime &when, QString *reason)
{
    return PowerEvents::scheduleWakeAt(when, reason);
}

bool SchedulerOperations::suspendSystem(QString *reason, bool *notReady)
{
    return PowerEvents::requestSuspend(reason, notReady);
}

bool SchedulerOperations::powerOffSystem(QString *reason)
{
    return PowerEvents::requestPowerOff(reason);
}

bool SolvaneSchedulerController::didWakeUpSystemFromSleepDuringBackup() const
{
    QMutexLocker lock(&mLock);
    return mDidWakeUpSystemFromSleepDuringBackup;
}

QDateTime SolvaneSchedulerController::scheduledSystemWakeDate() const
{
    QMutexLocker lock(&mLock);
    return mScheduledSystemWakeDate;
}

// Needs both a home folder and a safe profile name, because the home is put into the path of the
// defaults file that is read next. The wish is stored per account: a missing file, account entry
// or key ends as false, so no wake is made unless it was asked for.
bool SolvaneSchedulerController::shouldWakeForUser(const QString &user, const QString &profile) const
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(profile))
        return false;
    const QString defaults = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationUserDefault")).replace(QLatin1String("%@"), home));
    return ProfileFileReads::readDictionaryAt(defaults).value(user).toMap().value(QStringLiteral("SleepWakeupModeKey")).toBool();
}

// This query has a side effect: each call that passes the checks arms the alarm again, counted
// from the current time, so the alarm moves forward with repeated calls. The result says that a
// job is running for a user who wants wake-ups; whether the alarm was really set goes into the
// flag and the trace.
bool SolvaneSchedulerController::shouldPreventSystemSleepForOngoingScheduleOperation()
{
    if (!isAnyScheduleOperationInProgress() || !mOperations
        || !shouldWakeForUser(userConsideredForSchedule(), profileConsideredForSchedule()))
        return false;
    QString reason;
    const bool armed = mOperations->scheduleWakeAt(Timing::now().addSecs(kWakeDuringJobSeconds), &reason);
    {
        QMutexLocker lock(&mLock);
        mDidWakeUpSystemFromSleepDuringBackup = armed;
    }
    trace(QStringLiteral("Waking system due to ongoing schedule backup operation %1%2")
              .arg(armed ? 1 : 0)
              .arg(armed ? QString() : QStringLiteral(" (") + reason + u')'));
    return true;
}

void SolvaneSchedulerController::wakeSystemForUpcomingScheduleOperation()
{
    // Starts as an upper limit and shrinks to the earliest start found. With starts at 02:00,
    // 01:30 and 03:00 it ends at 01:30. An item ten or more years ahead is not considered.
    QDateTime bound = Timing::now().addYears(10);
    bool found = false;
    // The scan covers the items of all known archives, not just the account now under
    // consideration, since the clock is given a single time. The wake setting is tested last
    // because it reads a file.
    for (const ProfileArchive &archive : knownArchives())
        for (const SolvaneScheduleItem &item : readArchive(archive))
            if (item.scheduleTime().isValid() && item.scheduleTime() < bound
                && shouldWakeForUser(item.solvaneUserName(), archive.profile)) {
                bound = item.scheduleTime();
                found = true;
            }
    if (!found || !mOperations) {
        QMutexLocker lock(&mLock);
        mDidWakeUpSystemFromSleepDuringBackup = false;
        return;
    }
    QString reason;
    const bool armed = mOperations->scheduleWakeAt(bound, &reason);
    {
        QMutexLocker lock(&mLock);
        mScheduledSystemWakeDate = bound;
        mDidWakeUpSystemFromSleepDuringBackup = armed;
    }
    trace(QStringLiteral("Scheduling waking system for scheduled backup operation %1%2")
              .arg(armed ? 1 : 0)
              .arg(armed ? QString() : QStringLiteral(" (") + reason + u')'));
}

// A planned wake that is still ahead means the machine is already up for another reason. With a
// wake planned for 02:00, a call at 01:10 clears date and flag, while one at 02:01 leaves both as
// they are.
void SolvaneSchedulerController::resetScheduledSleep()
{
    QMutexLocker lock(&mLock);
    if (mScheduledSystemWakeDate.isValid() && mScheduledSystemWakeDate > Timing::now()) {
        trace(QStringLiteral("Resetting scheduled wake, system removed from sleep before schedule wake"));
        mScheduledSystemWakeDate = QDateTime();
        mDidWakeUpSystemFromSleepDuringBackup = false;
    }
}

void SolvaneSchedulerController::putSystemToSleepPostScheduleOperation()
{
    {
        QMutexLocker lock(&mLock);
        mScheduledSystemWakeDate = QDateTime();
    }
    // Never before 60 s after the job: a timer, not a sleep of this thread.
    Timing::singleShot(kBackToSleepWaitMs, this, [this] {
        // The machine keeps no sleep preferences of ours: the fixed delays
        // stand for them.
        trace(QStringLiteral("sleep preference info %1").arg(QString()));
        // Looked up when the timer fires, not when the job ends, so a user who came back in
        // between keeps the machine awake.
        const QString idle = Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")));
        if (idle.isEmpty() || !QFileInfo::exists(idle)) {
            trace(QStringLiteral("Skipping putting System to sleep after schedule operation as system currently not in "
                                 "idle state"));
            QMutexLocker lock(&mLock);
            mDidWakeUpSystemFromSleepDuringBackup = false;
            return;
        }
        trace(QStringLiteral("Putting System to sleep after schedule operation due to force wake as system in idle state"));
        Timing::singleShot(kSleepDelayMs, this, [this] { trySuspend(false); });
    });
}

// Asks for the suspend at most twice: a first "not ready" starts one timer for the retry, and a
// second is reported as a failure. Without mOperations the request counts as failed with an empty
// reason.
void SolvaneSchedulerController::trySuspend(bool isRetry)
{
    QString reason;
    bool notReady = false;
    const bool ok = mOperations && mOperations->suspendSystem(&reason, &notReady);
    const QString prefix = isRetry ? QStringLiteral("Retry:") : QString();
    if (ok)
        trace(prefix + QStringLiteral("Putting system into sleep mode sucessfully"));
    else if (notReady && !isRetry) {
        // Returns with the wake flag still set, because the attempt is not over; the retry clears
        // it on whichever way it ends.
        Timing::singleShot(kSleepRetryDelayMs, this, [this] { trySuspend(true); });
        return;
    } else {
        // The login manager's own refusal is a failure; no answer from it
        // (no bus, no such service, no reply) is an unknown error.
        const bool unanswered = reason == QLatin1String("no system bus")
                                || reason.startsWith(QLatin1String("org.freedesktop.DBus.Error.NoReply"))
                                || reason.startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                                || reason.startsWith(QLatin1String("org.freedesktop.DBus.Error.Timeout"))
                                || reason.startsWith(QLatin1String("org.freedesktop.DBus.Error.Disconnected"));
        trace(prefix + (notReady ? QStringLiteral("Putting system into sleep mode not ready failed")
                        : unanswered ? QStringLiteral("Putting system into sleep mode failed due to unknown error")
                                     : QStringLiteral("Putting system into sleep mode failed")));
        if (!reason.isEmpty())
            trace(QStringLiteral("The login manager's answer to the sleep request: %1").arg(reason));
    }
    QMutexLocker lock(&mLock);
    mDidWakeUpSystemFromSleepDuringBackup = false;
}

// The wake flag is cleared before the request, as the process may not live to do it afterwards.
void SolvaneSchedulerController::shutDownSystem()
{
    trace(QStringLiteral("You have selected full power shutdown option, now Mac is shutting down."));
    {
        QMutexLocker lock(&mLock);
        mDidWakeUpSystemFromSleepDuringBackup = false;
    }
    QString reason;
    if (!mOperations || !mOperations->powerOffSystem(&reason))
        trace(QStringLiteral("The machine could not be switched off: %1").arg(reason));
}

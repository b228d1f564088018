#include "runner/RunnerSchedulePoll.h"

#include "runner/RunnerNoScheduleNotice.h"
#include "runner/RunnerPollRefusal.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

} // namespace

namespace RunnerSchedule {

bool isDue(const SolvaneScheduleItem &item, const QDateTime &now, bool startMissed)
{
    if (item.status() != ScheduleStatus::Waiting || !item.scheduleTime().isValid())
        return false;
    const qint64 minutes = item.scheduleTime().secsTo(now) / 60;
    if (item.scheduleTime() > now)
        return false;
    return minutes <= 15 || startMissed;
}

QDateTime nextTime(const SolvaneScheduleItem &item, const QDateTime &now)
{
    QDateTime next = item.scheduleTime();
    if (!next.isValid())
        return next;
    switch (item.frequency()) {
    case ScheduleFrequency::Immediate: return QDateTime();
    case ScheduleFrequency::Hourly:
        while (next <= now)
            next = next.addSecs(3600);
        return next;
    case ScheduleFrequency::Daily:
        while (next <= now)
            next = next.addDays(1);
        return next;
    case ScheduleFrequency::Weekdays:
        while (next <= now)
            next = next.addDays(7);
        return next;
    case ScheduleFrequency::Monthly: {
        int months = 1;
        const QDateTime first = next;
        while (next <= now)
            next = first.addMonths(months++);
        return next;
    }
    case ScheduleFrequency::SelectedDays: {
        const QList<int> days = item.selectedDaysForSchedule();
        // Without a day listed: a week after the first day it could run,
        // the day after its time when that lies less than a day back.
        if (days.isEmpty()) {
            const QDateTime first = next.secsTo(now) / 86400 <= 0
                                        ? next.addDays(1)
                                        : QDateTime(now.date(), next.time(), now.timeZone());
            return first.addDays(7);
        }
        // The schedule's time of day on the days after its last time.
        QDateTime day(now.date(), item.scheduleTime().time(), now.timeZone());
        if (day <= now)
            day = day.addDays(1);
        for (int i = 0; i < 7; ++i, day = day.addDays(1))
            if (days.contains(day.date().dayOfWeek() % 7))
                return day;
        return QDateTime(now.date(), item.scheduleTime().time(), now.timeZone()).addDays(7);
    }
    }
    // A code without a frequency of its own runs once, as an immediate
    // record does: left where it was, it would be due again at every poll.
    return QDateTime();
}

std::optional<QDateTime> missedTime(const SolvaneScheduleItem &item, const QDateTime &now)
{
    switch (item.frequency()) {
    case ScheduleFrequency::Immediate: return QDateTime();
    // This hour's run of the record: when its minute passed only moments
    // ago, the next poll still finds it due.
    case ScheduleFrequency::Hourly: {
        const QTime time = item.scheduleTime().time();
        return QDateTime(now.date(), QTime(now.time().hour(), time.minute(), time.second()), now.timeZone());
    }
    case ScheduleFrequency::Daily:
    case ScheduleFrequency::Weekdays:
    case ScheduleFrequency::Monthly:
    case ScheduleFrequency::SelectedDays: return nextTime(item, now);
    }
    // A code without a frequency of its own keeps its time.
    return std::nullopt;
}

QString archiveFor(const QString &home)
{
    QString path = HVLocalizedString(QStringLiteral("SchedulerSettingsFile"));
    if (path.startsWith(u'~'))
        path = home + path.mid(1);
    return QDir::cleanPath(path);
}

bool repairRecord(SolvaneScheduleItem &item, const QString &consoleUser, const QString &consoleHome)
{
    if (consoleUser.isEmpty())
        return false;
    const auto joined = SolvaneSchedulerController::legacyReferencePath(item.processReferenceFile(), consoleHome);
    if (!joined)
        return false;
    item.setProcessReferenceFile(*joined);
    if (!item.username().contains(QLatin1String(": ")))
        item.setUsername(item.username() + QStringLiteral(": ") + consoleUser);
    return true;
}

namespace {

// The record claimed for a run of the record as it was due: the same job
// at the same time, running (status 1), or set waiting again meanwhile
// (an account-level error of its run resets its account's records).
bool isClaimOf(const SolvaneScheduleItem &item, const SolvaneScheduleItem &record)
{
    return item.username() == record.username() && item.scheduleType() == record.scheduleType()
           && item.backupType() == record.backupType() && item.frequency() == record.frequency()
           && item.processReferenceFile() == record.processReferenceFile()
           && item.scheduleTime() == record.scheduleTime()
           && (item.status() == ScheduleStatus::InProgress || item.status() == ScheduleStatus::Waiting);
}

} // namespace

bool advanceAfterRun(const QString &home, const QString &profile, const SolvaneScheduleItem &record, const QDateTime &now)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const QString archive = archiveFor(home);
    if (!owner || !record.scheduleTime().isValid() || !QFileInfo::exists(archive))
        return false;
    logger()->logScheduleTrace(QStringLiteral("Start of postScheduleSettings SolvaneDaemonController"), true);
    logger()->logDaemonTrace(QStringLiteral("Calling postScheduleSettings for Schedule"), true);
    bool moved = false;
    QString error;
    const bool written = updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            SolvaneScheduleItem &item = items[i];
            if (!isClaimOf(item, record))
                continue;
            moved = true;
            // Its first time after the run's end: a run that outlasted its
            // next time does not start again the moment it ends.
            const QDateTime next = nextTime(item, now);
            if (!next.isValid()) {
                items.removeAt(i--);
                continue;
            }
            item.setScheduleTime(next);
            item.setStatus(ScheduleStatus::Waiting);
        }
    }, &error);
    if (!written && !error.isEmpty())
        logger()->logScheduleTrace(QStringLiteral("Schedules of %1 not moved on after the run: %2").arg(profile, error), true);
    logger()->logScheduleTrace(QStringLiteral("End of postScheduleSettings SolvaneDaemonController"), true);
    return written && moved;
}

QString sessionLogName(const QDateTime &now)
{
    return QLocale::c().toString(now.toLocalTime(), QStringLiteral(" MM-dd-yyyy-HH-mm-ss"));
}

QString runSessionLogName(bool scheduled)
{
    // The daemon's clock, as every date the run's records carry.
    const QDateTime now = Timing::now();
    return scheduled ? sessionLogName(now) : QLocale::c().toString(now.toLocalTime(), QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
}

SessionLogPaths sessionLogFor(const SolvaneScheduleItem &item, const QString &sessionLogsFolder, const QDateTime &now)
{
    if (sessionLogsFolder.isEmpty())
        return {};
    const QString kind = item.scheduleType() == ScheduleType::Restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    const QString session = sessionLogsFolder + u'/' + kind + u'/' + sessionLogName(now);
    return {session, session + QStringLiteral("_error")};
}

bool releaseForRestart(const QString &home, const QString &profile, const SolvaneScheduleItem &record)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const QString archive = archiveFor(home);
    if (!owner || !QFileInfo::exists(archive))
        return false;
    bool released = false;
    updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
        for (SolvaneScheduleItem &item : items)
            if (isClaimOf(item, record) && item.status() == ScheduleStatus::InProgress) {
                item.setStatus(ScheduleStatus::Waiting);
                released = true;
            }
    });
    if (released)
        logger()->logScheduleTrace(
            QStringLiteral("The schedule of %1 starts again with its changed backup set").arg(record.solvaneUserName()), true);
    return released;
}

int releaseClaims(const QString &home, const QString &profile, const QDateTime &now)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const QString archive = archiveFor(home);
    if (!owner || !QFileInfo::exists(archive))
        return 0;
    int released = 0;
    QString error;
    updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            SolvaneScheduleItem &item = items[i];
            if (item.status() != ScheduleStatus::InProgress)
                continue;
            ++released;
            item.setStatus(ScheduleStatus::Waiting);
            const std::optional<QDateTime> next = missedTime(item, now);
            if (next && !next->isValid())
                items.removeAt(i--);
            else if (next)
                item.setScheduleTime(*next);
        }
    }, &error);
    if (!error.isEmpty())
        logger()->logScheduleTrace(QStringLiteral("Schedules of %1 not released: %2").arg(profile, error), true);
    else if (released > 0)
        logger()->logScheduleTrace(
            QStringLiteral("%1 schedule record(s) of %2 left running by an earlier daemon moved on").arg(released).arg(profile),
            true);
    return released;
}

} // namespace RunnerSchedule

RunnerSchedulePoll::RunnerSchedulePoll(Hooks hooks, QObject *parent)
    : QObject(parent)
    , mHooks(std::move(hooks))
{
}

void RunnerSchedulePoll::start()
{
    // A record left running by a daemon that ended during its run runs no
    // more: it moves on as a missed one.
    const QMap<QString, QString> profiles = mHooks.profiles ? mHooks.profiles() : QMap<QString, QString>();
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it)
        if (const std::optional<uid_t> uid = Processes::uidForUserName(it.value()))
            ProfileFileReads::later(
                *uid, this, [home = it.key(), profile = it.value()] {
                    return RunnerSchedule::releaseClaims(home, profile, Timing::now());
                },
                std::function<void(std::optional<int>)>([](std::optional<int>) {}));
    auto *timer = new Timing::Timer(this);
    timer->setInterval(kPollMs);
    connect(timer, &Timing::Timer::timeout, this, [this] { pollInTurn(); });
    timer->start();
}

RunnerSchedulePoll::Scan RunnerSchedulePoll::scan(const QString &home, const QString &profile, uid_t owner,
                                                  const QString &consoleUser, const QString &consoleHome,
                                                  const std::function<bool(const QString &, const QString &)> &startMissed)
{
    Scan result;
    const QString archive = RunnerSchedule::archiveFor(home);
    if (!QFileInfo::exists(archive))
        return result;
    result.archive = true;
    const QDateTime now = Timing::now();
    // The records move on under the archive's lock; the run starts
    // after the lock is let go.
    result.written = updateScheduleArchive(archive, owner, profile, [&](QList<SolvaneScheduleItem> &items) {
        // An immediate record goes first: while the archive holds one, the
        // others are left as they are for a later poll.
        const bool anyImmediate = std::any_of(items.cbegin(), items.cend(), [](const SolvaneScheduleItem &item) {
            return item.frequency() == ScheduleFrequency::Immediate;
        });
        qsizetype claimed = -1;
        for (qsizetype i = 0; i < items.size(); ++i) {
            SolvaneScheduleItem &item = items[i];
            // The repair is written back with the records' moves.
            if (RunnerSchedule::repairRecord(item, consoleUser, consoleHome))
                logger()->logScheduleTrace(
                    QStringLiteral("A schedule record of %1 repaired to the console user's home").arg(profile), true);
            if (anyImmediate && item.frequency() != ScheduleFrequency::Immediate)
                continue;
            if (item.status() == ScheduleStatus::Waiting && item.scheduleTime() > now
                && item.scheduleType() == ScheduleType::Backup)
                result.ahead << item;
            if (item.status() != ScheduleStatus::Waiting || item.scheduleTime() > now)
                continue;
            const bool missed = startMissed && startMissed(home, item.solvaneUserName());
            const bool isDue = RunnerSchedule::isDue(item, now, missed);
            if (isDue && !result.due) {
                result.due = item;
                claimed = i;
                continue;
            }
            if (isDue)
                continue; // left for a later poll
            // A passed record's account: its interrupted session is not
            // continued by a later run.
            result.passedAccounts << item.solvaneUserName();
            // A record whose time passed without a run moves on by the
            // missed-run rule.
            const std::optional<QDateTime> next = RunnerSchedule::missedTime(item, now);
            if (!next)
                continue;
            if (!next->isValid()) {
                if (claimed > i)
                    --claimed;
                items.removeAt(i--);
                continue;
            }
            item.setScheduleTime(*next);
            if (item.frequency() == ScheduleFrequency::Hourly)
                logger()->logScheduleTrace(QStringLiteral("\nSEETING222(%1)\n").arg(next->toString(Qt::ISODate)), true);
        }
        // The due record is claimed: it runs (status 1) at the archive's end
        // and moves on to its next time once its run ended, or at once when
        // it does not run.
        if (claimed >= 0) {
            SolvaneScheduleItem item = items.takeAt(claimed);
            item.setStatus(ScheduleStatus::InProgress);
            items.append(item);
        }
        result.read = items;
    }, &result.error);
    return result;
}

std::optional<SolvaneScheduleItem> RunnerSchedulePoll::take(const QString &home, const QString &profile, const Scan &scanned)
{
    if (!scanned.archive) {
        if (mHooks.records)
            mHooks.records(home, profile, {});
        return std::nullopt;
    }
    if (!scanned.written) {
        if (!scanned.error.isEmpty())
            logger()->logScheduleTrace(QStringLiteral("Schedules of %1 not read: %2").arg(profile, scanned.error), true);
        return std::nullopt;
    }
    // The logout state is root's own file: cleared here, on the daemon's
    // thread, not on the worker that read the profile's archive.
    for (const QString &account : scanned.passedAccounts)
        SolvaneSchedulerController::removeSessionFromLogoutState(account);
    if (mHooks.records)
        mHooks.records(home, profile, scanned.read);
    if (!scanned.due && mHooks.waitingBackup)
        for (const SolvaneScheduleItem &item : scanned.ahead)
            mHooks.waitingBackup(item, home, profile);
    return scanned.due;
}

bool RunnerSchedulePoll::startDue(const SolvaneScheduleItem &due, const QString &home, const QString &profile)
{
    const QString accountUser = SolvaneSchedulerController::accountUserOf(due);
    if (RunnerPollRefusal::noticesBlocked(home, accountUser))
        logger()->logScheduleTrace(QStringLiteral("Desktop notification is blocked by Administrator for user %1").arg(accountUser),
                                   true);
    if (const QString refused = mHooks.refusal ? mHooks.refusal(due, home, profile) : QString(); !refused.isEmpty()) {
        logger()->logScheduleTrace(QStringLiteral("Schedule of %1 moved on without a run: %2")
                                       .arg(due.solvaneUserName(), refused.trimmed()),
                                   true);
        if (mHooks.movedOn)
            mHooks.movedOn(due, profile);
        return false;
    }
    // A job of the account starts: its no-schedule count starts again.
    RunnerNoScheduleNotice::removeMarker(SolvaneSchedulerController::accountUserOf(due));
    logger()->logScheduleTrace(
        QStringLiteral("In  readReferenceFiles of SolvaneDaemonController -- Initiating a configured schedule (%1)")
            .arg(due.scheduleTime().toString(Qt::ISODate)),
        true);
    logger()->logScheduleTrace(QStringLiteral("BSP1:%1").arg(due.processReferenceFile()), true);
    // A session its account's user left while a run went on is not
    // carried into this run's records.
    SolvaneSchedulerController::removeSessionFromLogoutState(due.solvaneUserName());
    const StartResult result = mHooks.startRun ? mHooks.startRun(due) : StartResult::Failed;
    if (result == StartResult::Started || result == StartResult::Pending)
        return true;
    notStarted(due, home, profile, result);
    return false;
}

void RunnerSchedulePoll::notStarted(const SolvaneScheduleItem &due, const QString &home, const QString &profile,
                                    StartResult result)
{
    if (result == StartResult::InvalidAccount)
        logger()->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: the account is not valid").arg(due.solvaneUserName()),
            true);
    if (result == StartResult::Failed)
        logger()->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: its start failed").arg(due.solvaneUserName()), true);
    if (result == StartResult::LoginRefused)
        logger()->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: the account did not log in").arg(due.solvaneUserName()),
            true);
    // Busy: an interactive job of the account runs (the poll does not run
    // while the runner has one). The record has moved on; it is not
    // started a second time within its own window.
    if (mHooks.movedOn)
        mHooks.movedOn(due, profile);
    if (result == StartResult::Busy) {
        const QString text =
            due.scheduleType() == ScheduleType::Restore
                ? QStringLiteral("Schedule restore will be set to next frequency as an interactive backup is in progress.")
                : QStringLiteral("Schedule backup will be set to next frequency as an interactive backup is in progress.");
        logger()->logScheduleTrace(text, true);
        if (mHooks.busy)
            mHooks.busy(due, home, profile, text);
    }
}

void RunnerSchedulePoll::startEnded(const SolvaneScheduleItem &due, const QString &home, const QString &profile,
                                    StartResult result)
{
    if (result == StartResult::Started || result == StartResult::Pending)
        return;
    notStarted(due, home, profile, result);
    moveOnLater(due, home, profile);
}

void RunnerSchedulePoll::moveOnLater(const SolvaneScheduleItem &due, const QString &home, const QString &profile)
{
    if (const std::optional<uid_t> uid = Processes::uidForUserName(profile))
        ProfileFileReads::later(
            *uid, this, [home, profile, due] { return RunnerSchedule::advanceAfterRun(home, profile, due, Timing::now()); },
            std::function<void(std::optional<bool>)>([profile](std::optional<bool> done) {
                if (!done)
                    logger()->logScheduleTrace(
                        QStringLiteral("Schedules of %1 not moved on: its home did not answer").arg(profile), true);
            }));
}

bool RunnerSchedulePoll::anyDue(const QString &home, const QString &profile, uid_t owner,
                                const std::function<bool(const QString &, const QString &)> &startMissed)
{
    const QString archive = RunnerSchedule::archiveFor(home);
    if (!QFileInfo::exists(archive))
        return false;
    const QList<SolvaneScheduleItem> items = readScheduleArchive(archive, owner, profile).items;
    const QDateTime now = Timing::now();
    const bool anyImmediate = std::any_of(items.cbegin(), items.cend(), [](const SolvaneScheduleItem &item) {
        return item.frequency() == ScheduleFrequency::Immediate;
    });
    return std::any_of(items.cbegin(), items.cend(), [&](const SolvaneScheduleItem &item) {
        return (!anyImmediate || item.frequency() == ScheduleFrequency::Immediate)
               && RunnerSchedule::isDue(item, now, startMissed && startMissed(home, item.solvaneUserName()));
    });
}

void RunnerSchedulePoll::dueDuringRun(bool due)
{
    if (!due)
        return;
    if (!mHooks.continuousRun || !mHooks.continuousRun()) {
        logger()->logDaemonSession(QStringLiteral("if( self.mIsRunning ) 1: Schedule job is in progress"), true);
        return;
    }
    if (mPreempting)
        return;
    // A scheduled record goes before continuous protection: its run is
    // stopped, and the record starts once it has ended.
    mPreempting = true;
    logger()->logDaemonSession(
        QStringLiteral("Continuous Backup operation is canceled due the occurence of schedule job----"), true);
    if (mHooks.cancelContinuous)
        mHooks.cancelContinuous();
}

void RunnerSchedulePoll::runInProgress()
{
    logger()->logDaemonSession(QStringLiteral("if( self.mIsRunning ) 2: Schedule job is in progress"), true);
}

bool RunnerSchedulePoll::pollOnce()
{
    if (mHooks.runActive && mHooks.runActive()) {
        const QMap<QString, QString> profiles = mHooks.profiles ? mHooks.profiles() : QMap<QString, QString>();
        bool due = false;
        for (auto it = profiles.cbegin(); it != profiles.cend() && !due; ++it)
            if (const std::optional<uid_t> owner = Processes::uidForUserName(it.value()))
                due = anyDue(it.key(), it.value(), *owner, mHooks.startMissed);
        dueDuringRun(due);
        runInProgress();
        return false;
    }
    // The stopped continuous run has ended: this poll starts the record.
    const struct Release {
        bool &preempting;
        ~Release() { preempting = false; }
    } release{mPreempting};
    const QMap<QString, QString> profiles = mHooks.profiles ? mHooks.profiles() : QMap<QString, QString>();
    const QString consoleUser = mHooks.consoleUser ? mHooks.consoleUser() : QString();
    const QString consoleHome = consoleUser.isEmpty() ? QString() : Paths::homeFolder(consoleUser);
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
        const QString home = it.key();
        const QString profile = it.value();
        const std::optional<uid_t> owner = Processes::uidForUserName(profile);
        if (!owner)
            continue;
        const std::optional<SolvaneScheduleItem> due =
            take(home, profile, scan(home, profile, *owner, consoleUser, consoleHome, mHooks.startMissed));
        if (!due)
            continue;
        if (startDue(*due, home, profile))
            return true;
        // Not run: the claimed record moves on now.
        RunnerSchedule::advanceAfterRun(home, profile, *due, Timing::now());
    }
    return false;
}

void RunnerSchedulePoll::pollInTurn()
{
    if (mPolling)
        return;
    if (mHooks.runActive && mHooks.runActive()) {
        // The archives lie below the homes: read on workers.
        const QMap<QString, QString> profiles = mHooks.profiles ? mHooks.profiles() : QMap<QString, QString>();
        for (auto it = profiles.cbegin(); it != profiles.cend(); ++it)
            if (const std::optional<uid_t> owner = Processes::uidForUserName(it.value()))
                ProfileFileReads::later(
                    *owner, this,
                    [home = it.key(), profile = it.value(), owner = *owner, startMissed = mHooks.startMissed] {
                        return anyDue(home, profile, owner, startMissed);
                    },
                    std::function<void(std::optional<bool>)>([self = QPointer<RunnerSchedulePoll>(this)](std::optional<bool> due) {
                        if (self && due && self->mHooks.runActive && self->mHooks.runActive())
                            self->dueDuringRun(*due);
                    }));
        runInProgress();
        return;
    }
    const QMap<QString, QString> profiles = mHooks.profiles ? mHooks.profiles() : QMap<QString, QString>();
    mWaiting.clear();
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it)
        mWaiting.append({it.key(), it.value()});
    mConsoleUser = mHooks.consoleUser ? mHooks.consoleUser() : QString();
    mConsoleHome = mConsoleUser.isEmpty() ? QString() : Paths::homeFolder(mConsoleUser);
    mPolling = true;
    pollNextProfile();
}

void RunnerSchedulePoll::pollNextProfile()
{
    while (!mWaiting.isEmpty()) {
        const auto [home, profile] = mWaiting.takeFirst();
        const std::optional<uid_t> owner = Processes::uidForUserName(profile);
        if (!owner)
            continue;
        QPointer<RunnerSchedulePoll> self(this);
        // The archive and the missed-jobs setting lie below the home: read
        // (and the archive rewritten) on a worker, which holds no state of
        // the poll's, as it may outlive it.
        ProfileFileReads::later(
            *owner, this,
            [home, profile, owner = *owner, consoleUser = mConsoleUser, consoleHome = mConsoleHome,
             startMissed = mHooks.startMissed] {
                return scan(home, profile, owner, consoleUser, consoleHome, startMissed);
            },
            std::function<void(std::optional<Scan>)>([self, home, profile](std::optional<Scan> scanned) {
                if (!self)
                    return;
                if (!scanned) {
                    logger()->logScheduleTrace(
                        QStringLiteral("Schedules of %1 not read: its home did not answer").arg(profile), true);
                    self->pollNextProfile();
                    return;
                }
                const std::optional<SolvaneScheduleItem> due = self->take(home, profile, *scanned);
                if (!due) {
                    self->pollNextProfile();
                    return;
                }
                // The due record's rules and start read the account's own
                // files: read ahead first, off this thread.
                ProfileFileReads::runOnFilesReadAhead(
                    self, profile, SolvaneSchedulerController::accountUserOf(*due), [self, home, profile, due = *due] {
                        if (!self)
                            return;
                        if (self->startDue(due, home, profile)) {
                            self->mWaiting.clear();
                            self->mPolling = false;
                            self->mPreempting = false;
                            return;
                        }
                        // Not run: the claimed record moves on now.
                        self->moveOnLater(due, home, profile);
                        self->pollNextProfile();
                    });
            }));
        return;
    }
    mPolling = false;
    mPreempting = false;
}

#include "runner/RunnerSchedulePoll.h"

#include "runner/RunnerNoScheduleNotice.h"
#include "foundation/ProfileFileReads.h"
#include "scheduler/SolvaneSchedulerController.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QTimeZone>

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

bool advanceAfterRun(const QString &home, const QString &profile, const SolvaneScheduleItem &record, const QDateTime &now)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const QString archive = archiveFor(home);
    if (!owner || !record.scheduleTime().isValid() || !QFileInfo::exists(archive))
        return false;
    bool moved = false;
    QString error;
    const bool written = updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
        for (SolvaneScheduleItem &item : items) {
            // The run's own record: the same job, moved on from the run's
            // time to a time that has passed by now.
            if (item.username() != record.username() || item.scheduleType() != record.scheduleType()
                || item.backupType() != record.backupType() || item.frequency() != record.frequency()
                || item.processReferenceFile() != record.processReferenceFile()
                || item.status() != ScheduleStatus::Waiting || item.scheduleTime() <= record.scheduleTime()
                || item.scheduleTime() > now)
                continue;
            const QDateTime next = nextTime(item, now);
            if (!next.isValid())
                continue;
            item.setScheduleTime(next);
            moved = true;
        }
    }, &error);
    if (!written && !error.isEmpty())
        logger()->logScheduleTrace(QStringLiteral("Schedules of %1 not moved on after the run: %2").arg(profile, error), true);
    return written && moved;
}

} // namespace RunnerSchedule

RunnerSchedulePoll::RunnerSchedulePoll(Hooks hooks, QObject *parent)
    : QObject(parent)
    , mHooks(std::move(hooks))
{
}

void RunnerSchedulePoll::start()
{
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
        for (qsizetype i = 0; i < items.size(); ++i) {
            SolvaneScheduleItem &item = items[i];
            // The repair is written back with the records' moves.
            if (RunnerSchedule::repairRecord(item, consoleUser, consoleHome))
                logger()->logScheduleTrace(
                    QStringLiteral("A schedule record of %1 repaired to the console user's home").arg(profile), true);
            if (item.status() == ScheduleStatus::Waiting && item.scheduleTime() > now
                && item.scheduleType() == ScheduleType::Backup)
                result.ahead << item;
            if (item.status() != ScheduleStatus::Waiting || item.scheduleTime() > now)
                continue;
            const bool missed = startMissed && startMissed(home, item.solvaneUserName());
            const bool isDue = RunnerSchedule::isDue(item, now, missed);
            if (isDue && !result.due)
                result.due = item;
            else if (isDue)
                continue; // left for a later poll
            // The due record moves on past its run; one whose time passed
            // without a run moves on by the missed-run rule.
            const std::optional<QDateTime> next =
                isDue ? RunnerSchedule::nextTime(item, now) : RunnerSchedule::missedTime(item, now);
            if (!next)
                continue;
            if (!next->isValid()) {
                items.removeAt(i--);
                continue;
            }
            item.setScheduleTime(*next);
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
    if (mHooks.records)
        mHooks.records(home, profile, scanned.read);
    if (!scanned.due && mHooks.waitingBackup)
        for (const SolvaneScheduleItem &item : scanned.ahead)
            mHooks.waitingBackup(item, home, profile);
    return scanned.due;
}

bool RunnerSchedulePoll::startDue(const SolvaneScheduleItem &due, const QString &home, const QString &profile)
{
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
    const StartResult result = mHooks.startRun ? mHooks.startRun(due) : StartResult::Busy;
    if (result == StartResult::Started)
        return true;
    if (result == StartResult::InvalidAccount)
        logger()->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: the account is not valid").arg(due.solvaneUserName()),
            true);
    // Busy: a job of the account runs already (the poll does not run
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
    return false;
}

bool RunnerSchedulePoll::pollOnce()
{
    if (mHooks.runActive && mHooks.runActive())
        return false;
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
        if (due && startDue(*due, home, profile))
            return true;
    }
    return false;
}

void RunnerSchedulePoll::pollInTurn()
{
    if (mPolling || (mHooks.runActive && mHooks.runActive()))
        return;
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
                            return;
                        }
                        self->pollNextProfile();
                    });
            }));
        return;
    }
    mPolling = false;
}

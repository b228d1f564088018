#include "scheduler/SolvaneSchedulerController.h"
#include "utility/HVUtility.h"

#include "foundation/ProfileFileReads.h"
#include "scheduler/ScheduleTimes.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneOperationLogsController.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>
#include <exception>


SolvaneSchedulerController::SolvaneSchedulerController(SchedulerOperations *operations, QObject *parent)
    : QObject(parent), mOperations(operations)
{
}

SolvaneSchedulerController::~SolvaneSchedulerController()
{
    stopScheduleWatching();
}

void SolvaneSchedulerController::trace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logScheduleTrace(text, true);
}

QString SolvaneSchedulerController::accountUserOf(const SolvaneScheduleItem &item)
{
    return accountPartOf(item.solvaneUserName());
}

QString SolvaneSchedulerController::accountPartOf(const QString &name)
{
    const qsizetype at = name.indexOf(QStringLiteral(": "));
    return at < 0 ? name : name.left(at);
}

bool SolvaneSchedulerController::hasLegacyReferencePath(const QString &path, const QString &home)
{
    return !path.contains(QLatin1String("/home/")) && (home.isEmpty() || (path != home && !path.startsWith(home + u'/')));
}

std::optional<QString> SolvaneSchedulerController::legacyReferencePath(const QString &path, const QString &home)
{
    if (path.isEmpty() || home.isEmpty() || !hasLegacyReferencePath(path, home))
        return std::nullopt;
    const QString joined = QDir::cleanPath(home + u'/' + path);
    if (!joined.startsWith(home + u'/'))
        return std::nullopt;
    // Every folder below the home is opened without following a link, and
    // a link at the end counts as missing: a link a user planted does not
    // make a path.
    const QFileInfo entry(joined);
    const SafeFs::Fd folder = SafeFs::openFolder(home, entry.path());
    if (!folder || !SafeFs::existsAt(folder.get(), entry.fileName()) || !SafeFs::refuseLinkAt(folder.get(), entry.fileName()))
        return std::nullopt;
    return joined;
}

bool SolvaneSchedulerController::setUserNameAndProcessReferenceFile(SolvaneScheduleItem &item, const QString &profile,
                                                                    const QString &home)
{
    if (profile.isEmpty() || !hasLegacyReferencePath(item.processReferenceFile(), home))
        return false;
    bool changed = false;
    if (const auto joined = legacyReferencePath(item.processReferenceFile(), home)) {
        item.setProcessReferenceFile(*joined);
        changed = true;
    }
    if (!item.username().contains(QLatin1String(": "))) {
        item.setUsername(item.username() + QStringLiteral(": ") + profile);
        changed = true;
    }
    return changed;
}

// ---- Archives ------------------------------------------------------------------

std::optional<SolvaneSchedulerController::ProfileArchive> SolvaneSchedulerController::archiveOf(const QString &profile) const
{
    if (profile.isEmpty() || !Paths::isSafeName(profile))
        return std::nullopt;
    const QString home = Paths::homeFolder(profile);
    const auto owner = Processes::uidForUserName(profile);
    if (home.isEmpty() || !owner || !QFileInfo(home).isDir())
        return std::nullopt;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const QString path = files.pathForApplicationFile(DaemonFileCode::SchedulerSettingsFile);
    if (path.isEmpty())
        return std::nullopt;
    return ProfileArchive{profile, home, path, *owner};
}

QList<SolvaneSchedulerController::ProfileArchive> SolvaneSchedulerController::knownArchives() const
{
    QList<ProfileArchive> out;
    QStringList seen;
    for (const QString &profile : mOperations ? mOperations->knownProfiles() : QStringList()) {
        if (seen.contains(profile))
            continue;
        seen << profile;
        if (auto archive = archiveOf(profile))
            out << *archive;
    }
    return out;
}

QList<SolvaneScheduleItem> SolvaneSchedulerController::readArchive(const ProfileArchive &archive) const
{
    const ScheduleArchiveReadResult read = readScheduleArchive(archive.path, archive.owner, archive.profile);
    if (read.status == ScheduleArchiveReadResult::Status::Refused
        || read.status == ScheduleArchiveReadResult::Status::Unreadable)
        trace(QStringLiteral("Schedules of profile %1 not read: %2").arg(archive.profile, read.reason));
    return read.items;
}

bool SolvaneSchedulerController::editArchive(const ProfileArchive &archive,
                                             const std::function<bool(QList<SolvaneScheduleItem> &)> &edit)
{
    // A dry run first: a tick that changes nothing writes nothing.
    QList<SolvaneScheduleItem> copy = readArchive(archive);
    if (!edit(copy))
        return false;
    QString error;
    bool changed = false;
    const bool ok = updateScheduleArchive(
        archive.path, archive.owner, archive.profile,
        [&](QList<SolvaneScheduleItem> &items) { changed = edit(items); }, &error);
    if (!ok)
        trace(QStringLiteral("Schedules of profile %1 not written: %2").arg(archive.profile, error));
    return ok && changed;
}

// ---- Start-up ------------------------------------------------------------------

void SolvaneSchedulerController::inititalizeScheduler(bool keepRunningRecords)
{
    trace(QStringLiteral("Initializing scheduler for the first time"));
    {
        QMutexLocker lock(&mLock);
        mIsAnyScheduleOperationInProgress = false;
    }
    for (const ProfileArchive &archive : knownArchives()) {
        configureProfilelessItems(archive);
        resettingOldSchedules(archive);
        configureScheduledItems(archive, keepRunningRecords);
    }
    checkForBatteryPower();
}

void SolvaneSchedulerController::resettingOldSchedules(const ProfileArchive &archive)
{
    editArchive(archive, [&](QList<SolvaneScheduleItem> &items) {
        bool changed = false;
        for (SolvaneScheduleItem &item : items) {
            changed |= setUserNameAndProcessReferenceFile(item, archive.profile, archive.home);
            changed |= ScheduleTimes::upgradeOldSchedule(item);
        }
        return changed;
    });
}

void SolvaneSchedulerController::configureProfilelessItems(const ProfileArchive &archive)
{
    // A record without a profile in a profile's own archive was written by
    // that profile's user: it is that profile's schedule. Records naming
    // another profile stay unread.
    const auto isProfileless = [](const ScheduleArchiveEntry &entry) {
        return entry.record && entry.record->profileName().isEmpty();
    };
    const ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archive.path, archive.owner);
    if (!read.isUsable() || std::none_of(read.entries.begin(), read.entries.end(), isProfileless))
        return;
    int configured = 0;
    QString error;
    const bool ok = updateScheduleArchiveEntries(
        archive.path, archive.owner,
        [&](QList<ScheduleArchiveEntry> &entries) {
            configured = 0;
            for (ScheduleArchiveEntry &entry : entries)
                if (isProfileless(entry)) {
                    entry.record->setProfileName(archive.profile);
                    ++configured;
                }
        },
        &error);
    if (!ok) {
        trace(QStringLiteral("Schedules of profile %1 not written: %2").arg(archive.profile, error));
        return;
    }
    for (int i = 0; i < configured; ++i)
        trace(QStringLiteral("Configuring item with profile name %1").arg(archive.profile));
}

void SolvaneSchedulerController::configureScheduledItems(const ProfileArchive &archive, bool keepRunningRecords)
{
    const QDateTime now = Timing::now();
    editArchive(archive, [&](QList<SolvaneScheduleItem> &items) {
        bool changed = false;
        for (qsizetype i = 0; i < items.size();) {
            SolvaneScheduleItem &item = items[i];
            if (item.status() == ScheduleStatus::InProgress && keepRunningRecords) {
                // Left for the job runner's release, which moves it on.
            } else if (item.status() == ScheduleStatus::InProgress || item.status() == ScheduleStatus::Cancelled) {
                // Running or cancelled when the daemon stopped: waiting again.
                item.setStatus(ScheduleStatus::Waiting);
                changed = true;
            } else if (item.frequency() == ScheduleFrequency::Immediate && item.scheduleTime() < now
                       && (item.status() == ScheduleStatus::Waiting || item.status() == ScheduleStatus::Completed)) {
                items.removeAt(i);
                changed = true;
                continue;
            }
            changed |= setUserNameAndProcessReferenceFile(item, archive.profile, archive.home);
            ++i;
        }
        return changed;
    });
}

// ---- The watcher -----------------------------------------------------------------

void SolvaneSchedulerController::startScheduleWatching()
{
    if (mThread)
        return;
    mThread = new QThread();
    mThread->setObjectName(QStringLiteral("SolvaneScheduler"));
    moveToThread(mThread);
    mThread->start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            mTimer = new Timing::Timer(this);
            mTimer->setInterval(kTickIntervalMs);
            connect(mTimer, &Timing::Timer::timeout, this, &SolvaneSchedulerController::readSchedulerSettingPlist);
            mTimer->start();
            mDueTimer = new Timing::Timer(this);
            mDueTimer->setSingleShot(true);
            connect(mDueTimer, &Timing::Timer::timeout, this, &SolvaneSchedulerController::readSchedulerSettingPlist);
        },
        Qt::QueuedConnection);
}

void SolvaneSchedulerController::stopScheduleWatching()
{
    if (!mThread)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete mTimer;
            mTimer = nullptr;
            delete mDueTimer;
            mDueTimer = nullptr;
            moveToThread(nullptr);
        },
        Qt::BlockingQueuedConnection);
    mThread->quit();
    mThread->wait();
    delete mThread;
    mThread = nullptr;
}

void SolvaneSchedulerController::postToWatcherThread(std::function<void()> fn)
{
    if (!mThread) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

bool SolvaneSchedulerController::shouldStartMissedScheduleJob(const ProfileArchive &archive,
                                                              const SolvaneScheduleItem &item) const
{
    const QVariantMap details = notificationDetailsForUser(archive.home, accountUserOf(item));
    using B = ScheduleBackupType;
    const B type = item.backupType();
    if (type != B::Online && type != B::Local && type != B::NetworkDrive && details.contains(QStringLiteral("restoreStartMissedJobState")))
        return details.value(QStringLiteral("restoreStartMissedJobState")).toBool();
    return details.value(QStringLiteral("startMissedJobState")).toBool();
}

QVariantMap SolvaneSchedulerController::notificationDetailsForUser(const QString &home, const QString &user) const
{
    const QString path = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), home, {user});
    return path.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
}

bool SolvaneSchedulerController::evaluate(QList<SolvaneScheduleItem> &items, const ProfileArchive &archive,
                                          const QDateTime &now, bool anyImmediate,
                                          std::optional<SolvaneScheduleItem> *due, QStringList *passedUsers,
                                          DueFlags *dueFlags) const
{
    bool changed = false;
    due->reset();
    for (qsizetype i = 0; i < items.size(); ++i) {
        SolvaneScheduleItem item = items.at(i);
        // Immediate schedules go first.
        if (anyImmediate && item.frequency() != ScheduleFrequency::Immediate)
            continue;
        const bool startMissed = shouldStartMissedScheduleJob(archive, item);
        if (ScheduleTimes::isDue(item, now, startMissed)) {
            if (dueFlags)
                *dueFlags = DueFlags{item.scheduleBackupWillRestart(), ScheduleTimes::isInWindow(item.scheduleTime(), now),
                                     startMissed};
            item.setStatus(ScheduleStatus::InProgress);
            item.setScheduleBackupWillRestart(false);
            items.removeAt(i);
            items.append(item);
            *due = item;
            return true;
        }
        if (item.scheduleTime().isValid() && item.scheduleTime() < now) {
            const std::optional<QDateTime> next = ScheduleTimes::timeAfterMissedWindow(item, now);
            if (!next) {
                items.removeAt(i--);
                changed = true;
            } else if (*next != item.scheduleTime()) {
                items[i].setScheduleTime(*next);
                changed = true;
                passedUsers->append(item.solvaneUserName());
            }
        }
    }
    return changed;
}

void SolvaneSchedulerController::armForDueTime(const QDateTime &due, const QDateTime &now)
{
    if (!mDueTimer || !mTimer || !due.isValid())
        return;
    // A moment past the stored second, so that the schedule is surely due.
    const qint64 wait = now.msecsTo(due) + 500;
    if (wait < kTickIntervalMs)
        mDueTimer->start(std::max<qint64>(wait, 1));
}

void SolvaneSchedulerController::readSchedulerSettingPlist()
{
    try {
        if (isAnyScheduleOperationInProgress()) {
            checkCancellationFlagsForCurrentScheuleOperation();
            return;
        }
        const QList<ProfileArchive> archives = knownArchives();
        bool anyImmediate = false;
        for (const ProfileArchive &archive : archives)
            for (const SolvaneScheduleItem &item : readArchive(archive))
                anyImmediate |= item.frequency() == ScheduleFrequency::Immediate;

        const QDateTime now = Timing::now();
        QDateTime nextWaiting;
        for (const ProfileArchive &archive : archives) {
            std::optional<SolvaneScheduleItem> due;
            QStringList passedUsers;
            DueFlags dueFlags;
            editArchive(archive, [&](QList<SolvaneScheduleItem> &items) {
                passedUsers.clear();
                return evaluate(items, archive, now, anyImmediate, &due, &passedUsers, &dueFlags);
            });
            for (const QString &passedUser : std::as_const(passedUsers)) {
                trace(QStringLiteral("Resetting Schedule Time As Current Time Crossed Schedule Time"));
                removeSessionFromLogoutState(passedUser);
            }
            if (!due) {
                // Backups waiting for their time: the failure-day notice.
                for (const SolvaneScheduleItem &item : readArchive(archive)) {
                    if (item.status() == ScheduleStatus::Waiting && item.scheduleTime() > now
                        && (!nextWaiting.isValid() || item.scheduleTime() < nextWaiting))
                        nextWaiting = item.scheduleTime();
                    if (item.status() == ScheduleStatus::Waiting && item.scheduleType() == ScheduleType::Backup
                        && item.scheduleTime() > now && (!anyImmediate || item.frequency() == ScheduleFrequency::Immediate)) {
                        remindOfFailureDays(item, archive.home, archive.profile);
                    }
                }
                continue;
            }

            const QString user = accountUserOf(*due);
            {
                QMutexLocker lock(&mLock);
                mUserConsideredForSchedule = user;
                mProfileConsideredForSchedule = archive.profile;
                mHomeConsideredForSchedule = archive.home;
                mCurrentConsideredScheduleItem = *due;
            }
            mShouldAddViewLogsWithDetail = false;
            mErrorMsg.clear();
            mLogsUpdateType = SolvaneLogsDataModel::UpdateType::None;
            trace(QStringLiteral("Considering Schedule operation as Schedule time occured or start missed job state "
                                 "set for schedule Backup type %1 user %2 profile %3 scheduleBackupWillRestart %4 "
                                 "fifteenMinsDiffFlag %5 StartMissedJobState %6")
                      .arg(due->backupTypeString(), user, archive.profile)
                      .arg(dueFlags.restart ? 1 : 0)
                      .arg(dueFlags.inWindow ? 1 : 0)
                      .arg(dueFlags.startMissed ? 1 : 0));
            if (due->scheduleType() == ScheduleType::Backup)
                stopVornCDPBackup();
            removeNoScheduleFile();

            if (shouldStartScheduleOperationForCurrentScheduleItem()) {
                // Neither a call that could not be made nor an account the
                // server refused holds the job back: the run itself meets
                // the refusal and reports it as the run's own error (the
                // cancelled-account notice and its e-mail count come from
                // there).
                const bool called = makeScriptCallPerDay();
                trace(QStringLiteral("------------------------------Starting Schedule operation : Login script "
                                     "result : isScriptCalledSuccessfully: %1----------------------------")
                          .arg(called ? 1 : 0));
                if (!called && !mAccountRefusal.isEmpty())
                    trace(QStringLiteral("The account server refused the account before the scheduled job: %1").arg(mAccountRefusal));
                {
                    QMutexLocker lock(&mLock);
                    mIsAnyScheduleOperationInProgress = true;
                }
                mJobStartTime = Timing::now();
                setBackupUserDetailPlist();
                startSceduleOperation();
            } else {
                trace(QStringLiteral("Skipping Schedule operation evrn after it was considered"));
                resetTimeAndSettingAfterScheduleOperation(QVariantMap());
                writeLogsForScheduleOperationSkip(*due);
            }
            // Later schedules wait for the next tick.
            return;
        }
        armForDueTime(nextWaiting, now);
    } catch (const std::exception &) {
        trace(QStringLiteral("Found Exception while reading Schedular plist"));
    }
}

// ---- After a job -------------------------------------------------------------------

void SolvaneSchedulerController::resetSchedulerPlistAfterScheduleOperationWithDetails(const QVariantMap &details)
{
    trace(QStringLiteral("Resetting Scheduler Plist After Schedule Operation With Details user : %1 profile %2")
              .arg(userConsideredForSchedule(), profileConsideredForSchedule()));
    resetTimeAndSettingAfterScheduleOperation(details);
}

void SolvaneSchedulerController::resetSchedulerFlagOnScheduleOperationCompletion()
{
    trace(QStringLiteral("------------------------------Resetting Is Any Schedule Operation In Progress After "
                         "Schedule Operation------------------------------"));
    QMutexLocker lock(&mLock);
    mIsAnyScheduleOperationInProgress = false;
}

void SolvaneSchedulerController::scheduleOperationRefused(const CoreOperationRequest &request)
{
    if (request.startType() != CoreOperationStartType::ScheduleStartType || !isAnyScheduleOperationInProgress())
        return;
    trace(QStringLiteral("Scheduled job was not started by the daemon; the schedule moves on"));
    resetTimeAndSettingAfterScheduleOperation(QVariantMap());
    resetSchedulerFlagOnScheduleOperationCompletion();
}

int SolvaneSchedulerController::removeAllSchJobFromAllProfileForAUserFromPlist(const QString &user,
                                                                             const QString &profile)
{
    if (profile.isEmpty() || user.isEmpty())
        return 0;
    const auto archive = archiveOf(profile);
    if (!archive)
        return 0;
    int removed = 0;
    editArchive(*archive, [&](QList<SolvaneScheduleItem> &items) {
        removed = int(items.removeIf([&](const SolvaneScheduleItem &item) {
            return item.profileName() == profile && accountUserOf(item) == user;
        }));
        return removed > 0;
    });
    writeSchedulerState(QStringLiteral("0"));
    trace(QStringLiteral("Removed all scheduled jobs from daemon for user:%1, beacuse this machine is adopted by other machine.")
              .arg(user));
    return removed;
}

int SolvaneSchedulerController::removeAllSchJobsOfAccountFromEveryProfile(const QString &user)
{
    if (user.isEmpty())
        return 0;
    int removed = 0;
    for (const ProfileArchive &archive : knownArchives())
        editArchive(archive, [&](QList<SolvaneScheduleItem> &items) {
            const int gone = int(items.removeIf([&](const SolvaneScheduleItem &item) { return accountUserOf(item) == user; }));
            removed += gone;
            return gone > 0;
        });
    writeSchedulerState(QStringLiteral("0"));
    trace(QStringLiteral("Removed all scheduled jobs from daemon for user:%1 in every profile (%2)").arg(user).arg(removed));
    return removed;
}

void SolvaneSchedulerController::resetTimeAndSettingAfterScheduleOperation(const QVariantMap &details)
{
    const auto archive = archiveOf(profileConsideredForSchedule());
    if (!archive)
        return;
    const QDateTime now = Timing::now();
    const QString user = userConsideredForSchedule();
    const bool restart = details.value(QStringLiteral("shouldRestartSchedule")).toInt() == 1
                         && details.contains(QStringLiteral("shouldRestartSchedule"));
    QStringList resetLines;
    editArchive(*archive, [&](QList<SolvaneScheduleItem> &items) {
        bool changed = false;
        resetLines.clear();
        for (SolvaneScheduleItem &item : items) {
            changed |= setUserNameAndProcessReferenceFile(item, archive->profile, archive->home);
            if (item.status() != ScheduleStatus::InProgress)
                continue;
            changed = true;
            resetLines << QStringLiteral("Schedule Time Before Resetting %1 ").arg(HVUtility::dateDescription(item.scheduleTime()));
            if (restart) {
                item.setStatus(ScheduleStatus::Waiting);
                item.setScheduleBackupWillRestart(true);
                resetLines << QStringLiteral("Reset Time And Status After Schedule Operation for Schedule Item with "
                                             "Inprogress : Restarting schedule due to cancellation of Previous Operation "
                                             "user : %1 profile %2 backupType %3")
                                  .arg(user, archive->profile, item.backupTypeString());
            } else {
                item.setStatus(ScheduleTimes::statusAfterRun(item));
                item.setScheduleTime(ScheduleTimes::setScheduleTimeForItem(item, now));
                resetLines << QStringLiteral("Reset Time And Status After Schedule Operation for Schedule Item with "
                                             "Inprogress user : %1 profile %2 backupType %3 Time %4")
                                  .arg(user, archive->profile, item.backupTypeString(),
                                       HVUtility::dateDescription(item.scheduleTime()));
            }
        }
        // Finished one-shot schedules leave the archive.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            const SolvaneScheduleItem &item = items.at(i);
            if ((item.status() == ScheduleStatus::Cancelled || item.status() == ScheduleStatus::Completed)
                && ScheduleTimes::isOneShot(item)) {
                items.removeAt(i);
                changed = true;
            }
        }
        return changed;
    });
    for (const QString &line : std::as_const(resetLines))
        trace(line);
    writeSchedulerState(QStringLiteral("0"));
    writeInLogoutStatePath();
}

static QString logoutStatePath() { return SchedulerFiles::logoutStatePath(); }

void SolvaneSchedulerController::markBackupInProgressInLogoutState(const QString &profile)
{
    const QString path = logoutStatePath();
    if (path.isEmpty() || profile.isEmpty())
        return;
    QVariantList records;
    if (QFileInfo::exists(path)) {
        const QVariant content = ProfileFileReads::readPropertyListAt(path);
        // Content of another shape is not ours to replace.
        if (content.typeId() != QMetaType::QVariantList)
            return;
        records = content.toList();
    }
    const QString key = QStringLiteral("BackupProgressState");
    auto found = std::find_if(records.begin(), records.end(), [&](const QVariant &record) {
        return record.toMap().value(QStringLiteral("UserName")).toString() == profile;
    });
    QVariantMap map = found != records.end()
                          ? found->toMap()
                          : QVariantMap{{QStringLiteral("UserName"), profile}, {QStringLiteral("LoginState"), false},
                                        {QStringLiteral("LogoutState"), false}, {key, false}};
    if (map.value(key).toBool())
        return;
    map.insert(key, true);
    if (found != records.end())
        *found = map;
    else
        records << map;
    AtomicFile::Options options;
    options.mode = 0644;
    PropertyList::writeFile(path, records, PropertyList::Format::Xml, options);
}

void SolvaneSchedulerController::removeSessionFromLogoutState(const QString &solvaneUser)
{
    const QString path = logoutStatePath();
    if (path.isEmpty() || solvaneUser.isEmpty() || !QFileInfo::exists(path))
        return;
    const QVariant content = ProfileFileReads::readPropertyListAt(path);
    // Content of another shape is not ours to replace.
    if (content.typeId() != QMetaType::QVariantList)
        return;
    QVariantList records = content.toList();
    for (QVariant &record : records) {
        QVariantMap map = record.toMap();
        if (map.value(QStringLiteral("SolvaneUser")).toString() != solvaneUser || !map.contains(QStringLiteral("Session")))
            continue;
        map.remove(QStringLiteral("SolvaneUser"));
        map.remove(QStringLiteral("Session"));
        record = map;
        AtomicFile::Options options;
        options.mode = 0644;
        PropertyList::writeFile(path, records, PropertyList::Format::Xml, options);
    }
}

void SolvaneSchedulerController::writeInLogoutStatePath()
{
    // Root's own file: the daemon's state folder.
    const QString path = logoutStatePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QVariantList records = ProfileFileReads::readPropertyListAt(path).toList();
    bool changed = false;
    for (QVariant &record : records) {
        QVariantMap map = record.toMap();
        if (map.value(QStringLiteral("BackupProgressState")).toBool()) {
            map.insert(QStringLiteral("BackupProgressState"), false);
            record = map;
            changed = true;
        }
    }
    if (changed) {
        AtomicFile::Options options;
        options.mode = 0644;
        PropertyList::writeFile(path, records, PropertyList::Format::Xml, options);
    }
}

QString SolvaneSchedulerController::registryPath(int code) const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profileConsideredForSchedule());
    const QString user = userConsideredForSchedule();
    if (!Paths::isSafeName(user))
        return QString();
    files.setSolvaneUserName(user);
    return files.pathForApplicationFile(code);
}

QString SolvaneSchedulerController::schedulerStateFilePath() const
{
    return registryPath(int(DaemonFileCode::SchedulerState));
}

namespace {

void writeSchedulerStateAt(const QString &path, const QString &profile, const QString &state)
{
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    SchedulerFiles::writeUserFile(path, state.toUtf8(), SchedulerFiles::ownerForProfile(profile));
}

} // namespace

void SolvaneSchedulerController::writeSchedulerState(const QString &state)
{
    writeSchedulerStateAt(schedulerStateFilePath(), profileConsideredForSchedule(), state);
}

void SolvaneSchedulerController::resetStatesAfterScheduledJob(const QString &profile, const QString &user)
{
    if (!Paths::isSafeName(user) || profile.isEmpty())
        return;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    writeSchedulerStateAt(files.pathForApplicationFile(DaemonFileCode::SchedulerState), profile, QStringLiteral("0"));
    writeInLogoutStatePath();
}

void SolvaneSchedulerController::removeNoScheduleFile()
{
    const QString root = registryPath(int(DaemonFileCode::RootUserFolder));
    if (root.isEmpty())
        return;
    const QString marker = root + QStringLiteral("/NoScheduledJobs.txt");
    QString error;
    if (QFileInfo::exists(marker) && !SafeFs::removeFile(mHomeConsideredForSchedule, marker, &error))
        trace(QStringLiteral("No-scheduled-jobs marker not removed: %1").arg(error));
}

void SolvaneSchedulerController::scheduleOperationCompletedWithDetails(const QVariantMap &details)
{
    if (mOperations)
        mOperations->updateRemotePostScheduleOperation(profileConsideredForSchedule(), userConsideredForSchedule());
    writePauseStateInFile();
    // The shut-down choice wins over going back to sleep.
    if (details.value(QStringLiteral("shouldShutDown")).toBool())
        shutDownSystem();
    else if (didWakeUpSystemFromSleepDuringBackup())
        putSystemToSleepPostScheduleOperation();
}

void SolvaneSchedulerController::writePauseStateInFile()
{
    writePauseStateFor(profileConsideredForSchedule(), userConsideredForSchedule());
}

void SolvaneSchedulerController::writePauseStateFor(const QString &profile, const QString &user)
{
    if (profile.isEmpty() || !Paths::isSafeName(user))
        return;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString root = files.pathForApplicationFile(int(DaemonFileCode::RootUserFolder));
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    SchedulerFiles::writeUserFile(QDir::cleanPath(root + QStringLiteral("/pause.txt")), "0",
                                  SchedulerFiles::ownerForProfile(profile));
}

void SolvaneSchedulerController::releaseRunningJobPause()
{
    if (isAnyScheduleOperationInProgress())
        writePauseStateInFile();
}

// ---- Queries -------------------------------------------------------------------------

bool SolvaneSchedulerController::isAnyScheduleOperationInProgress() const
{
    QMutexLocker lock(&mLock);
    return mIsAnyScheduleOperationInProgress;
}

bool SolvaneSchedulerController::isOnlineScheduleBackupRunningForUSer(const QString &user, const QString &profile) const
{
    QMutexLocker lock(&mLock);
    return mIsAnyScheduleOperationInProgress && mCurrentConsideredScheduleItem
           && mCurrentConsideredScheduleItem->backupType() == ScheduleBackupType::Online
           && user == mUserConsideredForSchedule && profile == mProfileConsideredForSchedule;
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::currentConsideredScheduleItem() const
{
    QMutexLocker lock(&mLock);
    return mCurrentConsideredScheduleItem;
}

QString SolvaneSchedulerController::userConsideredForSchedule() const
{
    QMutexLocker lock(&mLock);
    return mUserConsideredForSchedule;
}

QString SolvaneSchedulerController::profileConsideredForSchedule() const
{
    QMutexLocker lock(&mLock);
    return mProfileConsideredForSchedule;
}

void SolvaneSchedulerController::remindOfFailureDays(const SolvaneScheduleItem &item, const QString &home,
                                                     const QString &profile)
{
    QMutexLocker reminding(&mReminderLock);
    {
        QMutexLocker lock(&mLock);
        mUserConsideredForSchedule = accountUserOf(item);
        mProfileConsideredForSchedule = profile;
        mHomeConsideredForSchedule = home;
        mCurrentConsideredScheduleItem = item;
    }
    checkBackupFailurNotification(item);
}

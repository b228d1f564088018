#include "core/OlderJobPath.h"

#include "foundation/ProfileFileReads.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/JobRunnerLink.h"
#include "core/OperationStopHelpers.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "older/OlderLocalBackupController.h"
#include "older/VornOperationController.h"
#include "older/OlderRestoreOperationController.h"
#include "older/VersionRestoreController.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/FileLock.h"
#include "platform/Timing.h"
#include "records/AccountSignInProof.h"
#include "runner/RunnerRun.h"
#include "older/OlderEngineDriver.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTcpSocket>

#include <optional>
#include <thread>

namespace {

const QString kIntBackup = QStringLiteral("IntBackup");
const QString kIntLocalBackup = QStringLiteral("IntLocalBackup");
const QString kIntRestore = QStringLiteral("IntRestore");
const QString kLocalIntRestore = QStringLiteral("LocalIntRestore");
const QString kVersionRestore = QStringLiteral("VersionRestore");
// Another spelling of "LocalIntRestore" that clients send.
const QString kIntLocalRestore = QStringLiteral("IntLocalRestore");

QString pendingKey(const QString &slot, const QString &user, const QString &profile)
{
    return slot + u'\n' + user + u'\n' + profile;
}

// Changes the current-jobs file under its lock and the job lock.
bool updateCurrentJobs(const std::function<bool(QVariantMap &)> &change)
{
    const QString path = SolvaneCoreOperationsCoordinator::currentJobsFilePath();
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    std::optional<QMutexLocker<QMutex>> jobLock;
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed())
        jobLock.emplace(&daemon->jLock());
    return updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap root = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
            if (!change(root))
                return false;
            value = root;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

// The account's entry in the current-jobs file (invalid when none).
QVariant currentJobsOf(const QString &user)
{
    const QString path = SolvaneCoreOperationsCoordinator::currentJobsFilePath();
    return path.isEmpty() ? QVariant() : ProfileFileReads::readDictionaryAt(path).value(user);
}

} // namespace

OlderJobPath::OlderJobPath(const DaemonCoreContext &context)
    : mUsers(context.users)
    , mLogger(context.logger)
    , mRunEnds(context.runEnds)
    , mRunnerRun(context.runnerRun)
    , mRunnerLink(context.runnerLink)
    , mStops(context.stops)
    , mCoreEntry(context.entry)
{
}

void OlderJobPath::trace(const QString &text) const { mLogger->logDaemonTrace(text, false); }

// A job belongs to its (profile, account): the same account named under
// another profile finds none of it.

std::shared_ptr<OlderJobController> OlderJobPath::running(const QString &jobType, const QString &user,
                                                         const QString &profile) const
{
    return mUsers->controllerForOperation<OlderJobController>(jobType, user, profile);
}

QList<std::shared_ptr<OlderJobController>> OlderJobPath::registeredJobs() const
{
    QList<std::shared_ptr<OlderJobController>> jobs;
    const QHash<QString, QHash<QString, std::any>> all = mUsers->getAllBackupOperationController();
    for (const QHash<QString, std::any> &byName : all)
        for (const std::any &entry : byName)
            if (std::shared_ptr<OlderJobController> job = UserDSObjectMap::cast<OlderJobController>(entry))
                jobs << job;
    return jobs;
}

void OlderJobPath::volumeUnmounted(const QString &mountPoint) const
{
    // Collected first: a job that ends at once leaves the registry.
    for (const std::shared_ptr<OlderJobController> &job : registeredJobs())
        job->volumeUnmounted(mountPoint);
}

int OlderJobPath::stopAllForExit(const QString &reason) const
{
    mEnding = true;
    const QList<std::shared_ptr<OlderJobController>> jobs = registeredJobs();
    BackupRestoreMessage stop;
    stop.extra.insert(QStringLiteral("CancelReason"), reason);
    stop.extra.insert(QStringLiteral("DaemonEnding"), true);
    // A job asked twice stops once.
    for (const std::shared_ptr<OlderJobController> &job : jobs)
        job->stopProcess(stop);
    return int(jobs.size());
}

bool OlderJobPath::runs(const QString &jobType, const QString &user, const QString &profile) const
{
    return mUsers->doesOperation(jobType, user, profile);
}

void OlderJobPath::setFactory(const QString &jobType, Factory factory)
{
    if (factory)
        mFactories.insert(jobType, std::move(factory));
    else
        mFactories.remove(jobType);
}

OlderJobPath::Result OlderJobPath::checkForBackup(const BackupRestoreMessage &request)
{
    const QString jobType = request.jobType();
    const QString state = request.state();
    const QString user = request.userName();
    const QString profile = request.profile();
    const bool isBackup = jobType == kIntBackup || jobType == kIntLocalBackup;
    const bool isRestore =
        jobType == kIntRestore || jobType == kLocalIntRestore || jobType == kVersionRestore || jobType == kIntLocalRestore;
    if ((!isBackup && !isRestore) || user.isEmpty()) {
        trace(QStringLiteral("BackupRestore: job type \"%1\" ignored").arg(jobType));
        return Result::Ignored;
    }
    // A version restore is one kind of "IntRestore".
    const QString slot = jobType == kVersionRestore ? kIntRestore : jobType == kIntLocalRestore ? kLocalIntRestore : jobType;

    if (state == QLatin1String("Start") && mEnding) {
        refuseForEnd(request, jobType, slot);
        return Result::Refused;
    }
    if (state == QLatin1String("Start")) {
        // Where another local user's sign-in names the account too, only a
        // run whose credentials the service accepts takes the account's
        // slot. Whether that is so is asked off the main thread (it reads
        // other users' files) and before the slot is looked at, so that a
        // start that is not proven learns nothing of the account's runs:
        // the job starts, is refused as busy, or ends with the sign-in error
        // once the check has answered. Every online start asks it: even a
        // look into another user's home may not answer on the main thread.
        const bool contested = slot == kIntBackup || slot == kIntRestore;
        if (!contested && slotTaken(jobType, slot, user, profile))
            return Result::Refused;
        const Factory factory = mFactories.value(jobType == kIntLocalRestore ? kLocalIntRestore : jobType);
        if (!factory) {
            trace(QStringLiteral("BackupRestore: %1 start not served").arg(jobType));
            return Result::NotServed;
        }
        if (contested) {
            proveAndStart(request, jobType, slot);
            return Result::Started;
        }
        // Set up, as after a sign-in check, on the profile's files read
        // ahead off the main thread; a second start meanwhile is refused,
        // a stop or pause is held for the job.
        const QString key = pendingKey(slot, user, profile);
        if (mPendingStarts.contains(key)) {
            trace(QStringLiteral("BackupRestore: %1 start for %2 refused, its set-up runs already").arg(jobType, user));
            return Result::Refused;
        }
        mPendingStarts.insert(key, PendingStart{});
        startWithFilesReadAhead(request, jobType, slot, key);
        return Result::Started;
    }

    const std::shared_ptr<OlderJobController> controller = running(slot, user, profile);
    if (!controller) {
        // A start whose sign-in is being checked hears it once its job runs.
        if (const auto pending = mPendingStarts.find(pendingKey(slot, user, profile)); pending != mPendingStarts.end()) {
            if (state == QLatin1String("Stop")) {
                pending->stop = request;
                return Result::Routed;
            }
            if (isBackup && (state == QLatin1String("Pause") || state == QLatin1String("Resume"))) {
                pending->paused = state == QLatin1String("Pause");
                return Result::Routed;
            }
        }
        if (jobType == kIntBackup && state == QLatin1String("BandwidthChanged") && mCoreEntry && request.Bandwidthvalue
            && mCoreEntry->bandwidthChangedForRunningBackup(user, profile, *request.Bandwidthvalue))
            return Result::Routed;
        trace(QStringLiteral("BackupRestore: %1 %2 of %3 at profile \"%4\" ignored, no such job runs there")
                  .arg(state, jobType, user, profile));
        return Result::Ignored;
    }
    if (state == QLatin1String("Stop")) {
        // A client's stop of the runner's own job (the set changed under
        // it) cancels the run as the runner's cancel does; the job then
        // says why it stopped. The runner's own stop finds it cancelled.
        if (mRunnerRun && RunnerRun::holds(user, isRestore))
            mRunnerRun->stoppedByClient(user, profile, isRestore);
        controller->stopProcess(request);
    } else if (isBackup && state == QLatin1String("Pause"))
        controller->pauseProcess();
    else if (isBackup && state == QLatin1String("Resume"))
        controller->resumeProcess();
    else if (jobType == kIntBackup && state == QLatin1String("BandwidthChanged") && request.Bandwidthvalue)
        controller->bandwidthThrottleChange(*request.Bandwidthvalue);
    else
        return Result::Ignored;
    return Result::Routed;
}

void OlderJobPath::refuseForEnd(const BackupRestoreMessage &request, const QString &jobType, const QString &slot) const
{
    const QString user = request.userName();
    trace(QStringLiteral("BackupRestore: %1 start for %2 refused, the daemon is ending").arg(jobType, user));
    // The window that asked hears why nothing started (a start the daemon
    // made itself is answered by its caller); no other window of the
    // profile, which may follow a run of the same kind.
    auto *socket = request.asker ? qobject_cast<QTcpSocket *>(request.asker->data()) : nullptr;
    if (!socket)
        return;
    const bool backup = slot == kIntBackup || slot == kIntLocalBackup;
    const QString text = QLatin1String(backup ? SolvaneCoreOperationsCoordinator::kEndingBackupRefusal
                                              : SolvaneCoreOperationsCoordinator::kEndingRestoreRefusal);
    mUsers->sendDataTo(socket, OlderJob::endMessage(slot == kIntBackup ? kIntBackup : jobType, user,
                                                    OlderJob::endOutcome(RunStatus::Failure, text),
                                                    QVariantMap{{QStringLiteral("Profile"), request.profile()}}));
}

bool OlderJobPath::slotHeld(const QString &slot, const QString &user, const QString &profile) const
{
    // One job of a kind per account, whichever profile runs it: the
    // current-jobs file lists the account's jobs of every profile.
    const bool isBackup = slot == kIntBackup || slot == kIntLocalBackup;
    const QVariant recorded = currentJobsOf(user);
    auto recordedJob = [&](const QString &type) {
        return recorded.typeId() == QMetaType::QVariantMap && recorded.toMap().contains(type);
    };
    return isBackup ? (runs(kIntBackup, user, profile) || runs(kIntLocalBackup, user, profile)
                       || recordedJob(kIntBackup) || recordedJob(kIntLocalBackup)
                       || OperationStopHelpers::isAnyBackupRinning(user, profile))
                    : runs(slot, user, profile) || recordedJob(slot);
}

bool OlderJobPath::slotTaken(const QString &jobType, const QString &slot, const QString &user, const QString &profile) const
{
    const bool busy = slotHeld(slot, user, profile);
    // The refusal names no other profile: whose job holds the slot is not
    // the requester's business.
    if (busy)
        trace(QStringLiteral("BackupRestore: %1 start for %2 refused, a job of the account runs").arg(jobType, user));
    return busy;
}

OlderJobPath::Result OlderJobPath::startJob(const BackupRestoreMessage &request, const QString &slot, const Factory &factory)
{
    const QString user = request.userName();
    const QString profile = request.profile();
    // Recorded before the controller exists, so that a controller that
    // ends at once removes a recorded entry.
    writeDaemonJob(user, slot, profile);
    const std::shared_ptr<OlderJobController> controller = factory(request);
    if (!controller) {
        finishJob(user, slot, profile);
        return Result::Refused;
    }
    controller->setStartedAt(Timing::now());
    mUsers->addOperation<OlderJobController>(slot, controller, user, profile);
    controller->begin();
    return Result::Started;
}

void OlderJobPath::proveAndStart(const BackupRestoreMessage &request, const QString &jobType, const QString &slot)
{
    const QString user = request.userName();
    const QString profile = request.profile();
    const QString key = pendingKey(slot, user, profile);
    if (!mPendingStarts.contains(key))
        mPendingStarts.insert(key, PendingStart{});
    AccountSignInProof::checkLater(user, profile, QCoreApplication::instance(),
                                   [this, request, jobType, slot, user, profile, key](const AccountSignInProof::Result &proof) {
            // A second start while the first one's check runs: the first
            // one answers.
            if (proof.duplicate) {
                trace(QStringLiteral("BackupRestore: %1 start for %2 refused, its sign-in check runs already").arg(jobType, user));
                return;
            }
            if (AccountSignInProof::mayTakeSlot(proof)) {
                startWithFilesReadAhead(request, jobType, slot, key);
                return;
            }
            mPendingStarts.take(key);
            const QString text = AccountSignInProof::failureText(proof);
            trace(QStringLiteral("BackupRestore: %1 of %2 at profile \"%3\" not started, the account's sign-in failed: %4")
                      .arg(jobType, user, profile, proof.reason));
            const QString operation = slot == kIntBackup ? kIntBackup : jobType;
            RunOutcome outcome = OlderJob::endOutcome(RunStatus::Failure, text);
            outcome.finalFrame =
                OlderJob::endMessage(operation, user, outcome, QVariantMap{{QStringLiteral("Profile"), profile}});
            mUsers->sendData(outcome.finalFrame, 0, profile, user);
            outcome.user = user;
            outcome.job = slot;
            outcome.profile = profile;
            publishEnd(outcome);
        });
}

// Setting up the job reads the profile's own files (its sign-in, account
// type, backup set, proxy): a user's own hung mount there must hold only
// that user's start, never the main thread that serves everyone. Those
// files are read first on a worker; the set-up then runs here on what it
// read. A stop or pause that comes meanwhile is held with the start, as
// during its sign-in check.
void OlderJobPath::startWithFilesReadAhead(const BackupRestoreMessage &request, const QString &jobType, const QString &slot,
                                           const QString &key)
{
    const QString user = request.userName();
    const QString profile = request.profile();
    auto start = [this, request, jobType, slot, user, profile, key] {
        const PendingStart pending = mPendingStarts.take(key);
        const Factory factory = mFactories.value(jobType == kIntLocalRestore ? kLocalIntRestore : jobType);
        // The sign-in check or the files' read may have ended after the
        // exit's stop began: the job is then not set up.
        if (mEnding)
            refuseForEnd(request, jobType, slot);
        else if (!slotTaken(jobType, slot, user, profile) && factory) {
            if (startJob(request, slot, factory) == Result::Started) {
                if (const std::shared_ptr<OlderJobController> job = running(slot, user, profile)) {
                    if (pending.stop)
                        job->stopProcess(*pending.stop);
                    else if (pending.paused)
                        job->pauseProcess();
                }
            }
            // A start its factory refused has told its end already
            // (finishJob): once, not twice.
            return;
        }
        // Whoever waits on the start hears that it ended.
        publishEnd(endWithoutFrame(user, slot, profile));
    };
    // Files that did not answer are read as unreadable: the job is set up
    // with that, as for a missing sign-in.
    ProfileFileReads::runOnFilesReadAhead(QCoreApplication::instance(), profile, user, start);
}

bool OlderJobPath::writeDaemonJob(const QString &user, const QString &jobType, const QString &profile)
{
    return updateCurrentJobs([&](QVariantMap &root) {
        const QVariant current = root.value(user);
        if (current.isValid() && current.typeId() != QMetaType::QVariantMap) {
            // Core jobs of this user are listed; their array stays.
            trace(QStringLiteral("Current jobs of %1 hold core entries; older job entry not recorded").arg(user));
            return false;
        }
        QVariantMap jobs = current.toMap();
        // The entry is the (profile, account)'s own: another profile's
        // entry of the account is never replaced.
        const QString recorded = jobs.value(jobType).toString();
        if (!recorded.isEmpty() && recorded != profile) {
            trace(QStringLiteral("Current jobs of %1 hold %2 of profile %3; not replaced").arg(user, jobType, recorded));
            return false;
        }
        jobs.insert(jobType, profile);
        root.insert(user, jobs);
        return true;
    });
}

// A deduplicating account's files still without a checksum get them while
// its online backup runs: the pass is started as the backup's own. The
// count reads the file-state database, off the channel's thread.
void OlderJobPath::startChecksumsForBackup(const QString &user, const QString &profile) const
{
    if (mUsers->typeOfUser(user, profile) == UserAccountType::Storage || mUsers->typeOfUser(user, profile) == UserAccountType::Rsync)
        return;
    std::thread([user, profile] {
        const std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::enumeratorFor(profile, user, QStringLiteral("Online"));
        const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
        if (!enumerator || !db || enumerator->checksumCreationStatus() == 1
            || db->getEmptyChecksumTotalFileCountForProfile(profile, QStringLiteral("Online")) <= 0)
            return;
        // Every file still without a checksum, pending or not: this is
        // the backup's own pass, not continuous protection's.
        enumerator->cdpCheckSumCalculation(false);
    }).detach();
}

// After an older online backup, the account's enumerator merges what
// continuous protection queued while it ran, on a thread of its own.
void OlderJobPath::mergeQueuedChangesAfterBackup(const QString &user, const QString &profile) const
{
    if (const std::shared_ptr<EnumerationStatus> enumerator =
            mUsers->getEnumerationControllerForProfile(profile, user, QStringLiteral("Online")))
        std::thread([enumerator] { enumerator->performCDPOperationOnBackupOrEnumerationCompletion(); }).detach();
}

void OlderJobPath::finishJob(const QString &user, const QString &jobType, const QString &profile)
{
    updateCurrentJobs([&](QVariantMap &root) {
        const QVariant current = root.value(user);
        if (current.typeId() != QMetaType::QVariantMap)
            return false;
        QVariantMap jobs = current.toMap();
        // Only this profile's entry: the account's job of another profile
        // keeps its own.
        if (!jobs.contains(jobType) || jobs.value(jobType).toString() != profile)
            return false;
        jobs.remove(jobType);
        if (jobs.isEmpty())
            root.remove(user);
        else
            root.insert(user, jobs);
        return true;
    });
    const std::shared_ptr<OlderJobController> ended = running(jobType, user, profile);
    std::optional<RunOutcome> outcome = ended ? ended->outcome() : std::nullopt;
    if (!outcome) {
        outcome = endWithoutFrame(user, jobType, profile);
        if (ended)
            outcome->startedAt = ended->startedAt();
    }
    // The job's own names, whatever its frame called it.
    outcome->user = user;
    outcome->job = jobType;
    outcome->profile = profile;
    mUsers->removeOperation(jobType, user, profile);
    // A job runner's backup has its merge with the run's end reports, once.
    if (jobType == kIntBackup && !RunnerRun::holds(user, false))
        mergeQueuedChangesAfterBackup(user, profile);
    publishEnd(*outcome);
}

RunOutcome OlderJobPath::endWithoutFrame(const QString &user, const QString &jobType, const QString &profile)
{
    RunOutcome outcome;
    outcome.path = RunPath::Older;
    outcome.status = RunStatus::Failure;
    outcome.failureKind = FailureKind::Other;
    outcome.user = user;
    outcome.job = jobType;
    outcome.profile = profile;
    return outcome;
}

void OlderJobPath::publishEnd(RunOutcome outcome) const
{
    const bool restore = outcome.job == kIntRestore;
    outcome.insideRunnerRun = (restore || outcome.job == kIntBackup || outcome.job == kIntLocalBackup)
                              && RunnerRun::holds(outcome.user, restore);
    mRunEnds->publish(outcome);
}

void OlderJobPath::userPauseState(const QString &user, const QString &profile)
{
    const QStringList names = mUsers->operationsRunningForUser(user, profile).value_or(QStringList());
    for (const QString &name : names) {
        if (name == kIntRestore || name == kLocalIntRestore || name == kVersionRestore || name == kIntLocalRestore)
            continue;
        const std::shared_ptr<OlderJobController> controller = running(name, user, profile);
        if (!controller || !controller->isPaused())
            continue;
        QVariantMap message = controller->pauseStateInfo();
        // Paused before its first progress report: the run is named as
        // started, else the frame would have no type and be dropped.
        if (!message.contains(QStringLiteral("State")))
            message = OlderJob::progressMessage(name, QStringLiteral("Start"), user, QVariantMap());
        QVariantMap data = message.value(QStringLiteral("data")).toMap();
        data.insert(QStringLiteral("Pause"), QStringLiteral("pause"));
        message.insert(QStringLiteral("data"), data);
        mUsers->sendData(message, 0, profile, user);
    }
}

void OlderJobPath::userRetryState(const QString &user, const QString &profile)
{
    const QStringList names = mUsers->operationsRunningForUser(user, profile).value_or(QStringList());
    for (const QString &name : names) {
        const std::shared_ptr<OlderJobController> controller = running(name, user, profile);
        if (!controller || !controller->isRetry())
            continue;
        QVariantMap message = controller->pauseStateInfo();
        const QString operation = message.value(QStringLiteral("operation"), name).toString();
        if (!message.contains(QStringLiteral("State")))
            message = OlderJob::progressMessage(operation, QStringLiteral("Start"), user);
        mUsers->sendData(message, 0, profile, user);
        mUsers->sendData(OlderJob::progressMessage(operation, QStringLiteral("Retry"), user), 0, profile, user);
    }
}

void OlderJobPath::stopLocalBackupAndStartOnlineBackup(const QString &user, const QString &profile)
{
    if (user.isEmpty() || profile.isEmpty())
        return;
    trace(QStringLiteral("stopLocalBackupAndStartOnlineBackup %1 %2").arg(user, profile));
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    log->logDedupTrace(QStringLiteral("stopLocalBackupAndStartOnlineBackup  \n"), true);
    const QString jobsPath = SolvaneCoreOperationsCoordinator::currentJobsFilePath();
    const QVariantMap jobs = jobsPath.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(jobsPath);
    log->logDedupTrace(QStringLiteral("jobDic %1  \n").arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(jobs)).toJson(QJsonDocument::Compact))),
                       true);
    // The runner's scheduled backup of the account is a backup to a local
    // drive when that is what the older path runs for it now (the two
    // backups never run at once); seen before the stop below ends it.
    const bool localDriveRun =
        mUsers->operationsRunningForUser(user, profile).value_or(QStringList()).contains(kIntLocalBackup);
    const QVariant entry = jobs.value(user);
    if (entry.typeId() == QMetaType::QVariantMap && entry.toMap().value(kIntLocalBackup).toString() == profile) {
        const BackupRestoreMessage stop = BackupRestoreMessage::request(kIntLocalBackup, QStringLiteral("Stop"), user, profile);
        log->logDedupTrace(QStringLiteral("checkForBackup %1  \n")
                               .arg(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("JobType"), kIntLocalBackup},
                                                                                {QStringLiteral("Profile"), profile},
                                                                                {QStringLiteral("State"), QStringLiteral("Stop")},
                                                                                {QStringLiteral("UserName"), user}})
                                                          .toJson(QJsonDocument::Compact))),
                           true);
        checkForBackup(stop);
    }
    // The account's schedules go only with a scheduled backup of it that
    // runs now, online or to a network drive, which is stopped; they go
    // from every profile that has them. Without one they stay as the user
    // set them.
    RunnerRun &run = *mRunnerRun;
    const std::optional<RunnerRun::Job> job = run.job();
    if (job && job->kind == RunnerRun::Kind::Backup && job->origin == QLatin1String("Scheduled") && job->account == user
        && job->profile == profile && !localDriveRun) {
        if (!mStops->removeSchedulesOfAccount(user))
            trace(QStringLiteral("No scheduler to remove the schedules of %1").arg(user));
        run.cancel();
    }
    Timing::singleShot(kRestartOnlineDelayMs, QCoreApplication::instance(), [this, user, profile] {
        BackupRestoreMessage start = BackupRestoreMessage::request(kIntBackup, QStringLiteral("Start"), user, profile);
        start.extra.insert(QStringLiteral("RestartBackUp"), kIntBackup);
        checkForBackup(start);
    });
}

void OlderJobPath::linkRestores()
{
    // Restores of folders and files; a version restore keeps the
    // "IntRestore" slot, so only one restore of an account runs.
    for (const QString &type : {kIntRestore, kLocalIntRestore})
        setFactory(type, [this, type](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
            const QString user = request.userName();
            const QString profile = request.profile();
            auto job = std::make_shared<OlderFilesRestoreController>(
                request, [this, user, type, profile] { finishJob(user, type, profile); });
            job->setContext(OlderContext{mUsers, mLogger, mRunnerRun});
            return job;
        });
    setFactory(kVersionRestore, [this](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
        const QString user = request.userName();
        const QString profile = request.profile();
        return std::make_shared<VersionRestoreController>(OlderContext{mUsers, mLogger, mRunnerRun}, request,
                                                          [this, user, profile] { finishJob(user, kIntRestore, profile); });
    });
}

void OlderJobPath::installFactories()
{
    setFactory(kIntLocalBackup, [this](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
        const QString user = request.userName();
        const QString profile = request.profile();
        return std::make_shared<OlderLocalBackupController>(OlderContext{mUsers, mLogger, mRunnerRun}, request,
                                                            [this, user, profile] { finishJob(user, kIntLocalBackup, profile); });
    });
    setFactory(kIntBackup, [this](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
        const QString user = request.userName();
        const QString profile = request.profile();
        startChecksumsForBackup(user, profile);
        auto job = std::make_shared<VornOperationController>(request, [this, user, profile] { finishJob(user, kIntBackup, profile); });
        job->setContext(OlderContext{mUsers, mLogger, mRunnerRun});
        return job;
    });
    linkRestores();
}

void OlderJobPath::installChannelActions(ChannelDispatcher *dispatcher)
{
    if (dispatcher) {
        dispatcher->setAction(ChannelMessageType::BackupRestore, [this](const ChannelFrame &frame) {
            BackupRestoreMessage request = frame.as<BackupRestoreMessage>();
            request.asker = QPointer<QObject>(frame.socket.data());
            // A user's request is for its own profile, named or not (one it
            // names is its own already, or it would not have come this far).
            if (!frame.peer.isRoot()) {
                request.Profile = frame.peer.userName.isNull() ? QStringLiteral("") : frame.peer.userName;
                // What marks a job as the job runner's, and a restore as a
                // due record's, is the daemon's own word, never a user's.
                for (const QString &key : {OlderEngineDriver::jobRunnerKey(), QStringLiteral("RunnerOrigin"),
                                           QStringLiteral("RunnerScheduleTime"), QStringLiteral("RunnerScheduleFrequency")})
                    request.extra.remove(key);
            }
            checkForBackup(request);
        });
        dispatcher->setAction(ChannelMessageType::StopLocalBackupAndRestartOnlineBackup, [this](const ChannelFrame &frame) {
            const auto &request = frame.as<StopLocalBackupAndRestartOnlineBackupMessage>();
            stopLocalBackupAndStartOnlineBackup(request.UserName.value_or(QString()), request.Profile.value_or(QString()));
        });
        if (ClientRegistration *registration = dispatcher->registration()) {
            registration->services().UserpauseState = [this](const QString &user, const QString &profile) {
                userPauseState(user, profile);
            };
            registration->services().UserRetryState = [this](const QString &user, const QString &profile) {
                userRetryState(user, profile);
            };
            // What a late monitor or application is told of the job
            // runner's run (none while the runner does not take over).
            registration->services().legacyRunState = [link = mRunnerLink, run = mRunnerRun] {
                return JobRunnerLink::legacyRunState(*link, *run);
            };
        }
    }
}

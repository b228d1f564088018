/*
 * Turns the states of a running job into messages and decides who receives them: the application,
 * the monitor of the profile, or the observer of runner frames. keepFramesToProfile() sets the
 * flags that route() decides by, so it belongs before the first frame. Progress can go out at once
 * through sendFrame(), or be held by holdProgress() and sent at a limited pace by
 * sendPendingProgress(). The pausable controller adds pause and resume, and keeps a stop back
 * while work runs on another thread. Small helpers at the end gather and add up the figures of a
 * run.
 */
#include "older/OlderProgressController.h"

#include "foundation/ProfileFileReads.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/SchedulerFiles.h"
#include "foundation/UserDS.h"
#include "older/OlderEngineDriver.h"
#include "older/RunnerOperationType.h"
#include "utility/HVUtility.h"
#include "filestate/DataBaseController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "logging/HVBackupProgressLogger.h"

namespace {

// One observer for the whole process, made on first use and returned by reference, so that the
// setter can assign through it. The monitor gate below works the same way.
std::function<void(const QVariantMap &)> &runnerObserver()
{
    static std::function<void(const QVariantMap &)> observer;
    return observer;
}

std::function<bool()> &monitorGate()
{
    static std::function<bool()> gate;
    return gate;
}

// Without a gate nothing is withheld. The gate is asked anew at each call, so its answer may
// change between two frames of one run.
bool monitorWithholds() { return monitorGate() && monitorGate()(); }

} // namespace

void OlderProgressController::setRunnerMonitorGate(std::function<bool()> withhold) { monitorGate() = std::move(withhold); }

bool OlderProgressController::hasRunnerMonitorGate() { return bool(monitorGate()); }

void OlderProgressController::setRunnerFrameObserver(std::function<void(const QVariantMap &frame)> observer)
{
    runnerObserver() = std::move(observer);
}

bool OlderProgressController::hasRunnerFrameObserver() { return bool(runnerObserver()); }

OlderProgressController::OlderProgressController(QString operation, QString user, int tag)
    : mFrameOperation(std::move(operation)), mFrameUser(std::move(user)), mFrameTag(tag)
{
}

// Before any progress is kept, a Start message stands in for it.
QVariantMap OlderProgressController::pauseStateInfo() const
{
    return mLastProgress.isEmpty() ? OlderJob::progressMessage(mFrameOperation, QStringLiteral("Start"), mFrameUser) : mLastProgress;
}

// The map is copied before it is added to, so the caller's data stays as it was. Data that is not
// a map, and any data of other runs, passes unchanged.
QVariant OlderProgressController::runnerProgressData(const QVariant &data) const
{
    if (!mRunnerProgress || data.typeId() != QMetaType::QVariantMap)
        return data;
    QVariantMap d = data.toMap();
    d.insert(QStringLiteral("UserName"), mFrameUser);
    if (mSizeTold)
        d.insert(QStringLiteral("showPercentage"), QStringLiteral("Yes"));
    return d;
}

void OlderProgressController::sendFrame(const QString &state, const QVariant &data)
{
    // Noted before the message is built: progress from here on asks for the percentage to be
    // shown, which it does not do while the set is still being sized.
    if (state == QLatin1String("SizeCalculated"))
        mSizeTold = true;
    route(state, OlderJob::progressMessage(mFrameOperation, state, mFrameUser,
                                           state == QLatin1String("InProgress") ? runnerProgressData(data) : data,
                                           notedFailureKind()));
}

void OlderProgressController::sendEnd(const RunOutcome &end, const QVariantMap &record)
{
    route(RunOutcome::olderState(end), OlderJob::endMessage(mFrameOperation, mFrameUser, end, record));
}

// A failure kind the caller knows wins over the one noted from earlier messages.
RunOutcome OlderProgressController::endOutcome(RunStatus status, const QString &reason, FailureKind known) const
{
    RunOutcome end = OlderJob::endOutcome(status, reason, known != FailureKind::None ? known : notedFailureKind());
    end.user = mFrameUser;
    end.job = mFrameOperation;
    return end;
}

void OlderProgressController::route(const QString &state, const QVariantMap &message)
{
    noteFinal(message);
    // Kept even when the frame is not shown below, since pauseStateInfo() answers from it.
    if (state == QLatin1String("InProgress"))
        mLastProgress = message;
    // A folder watch's runs come and go with the changes it sees: their
    // progress is never shown, to the application or the monitor.
    const bool shown = !(mFolderWatchRun && state == QLatin1String("InProgress"));
    if (shown && applicationHears(state)) {
        mOlder.users->sendData(message, mFrameTag, mFrameProfile, mFrameUser);
        if (startGoesTwice(state))
            mOlder.users->sendData(message, mFrameTag, mFrameProfile, mFrameUser);
    }
    // Every frame of a run the user started but its running progress reaches
    // the monitor of the profile that owns it as well. A runner run tells the
    // monitor its start and end in its own frames: of these, its notice that
    // the set is sized and its progress.
    const bool progress = state == QLatin1String("InProgress");
    // For example, the Start of a run that is not the runner's goes to the monitor and its
    // InProgress does not; for a runner run Start stays away, SizeCalculated goes, and InProgress
    // goes unless the gate withholds it.
    const bool toMonitor = mRunnerRun ? state == QLatin1String("SizeCalculated") || (progress && !monitorWithholds())
                                      : !progress;
    if (shown && toMonitor && mOlder.users->hasMonitorAt(mFrameProfile))
        mOlder.users->sendData(message, 100, mFrameProfile);
    // Outside the test of shown, so the observer also gets the progress of a folder watch and what
    // the gate kept from the monitor.
    if (mRunnerRun && runnerObserver())
        runnerObserver()(message);
}

bool OlderProgressController::startGoesTwice(const QString &state) const
{
    // With users' logout states kept, an application that comes back from a
    // session switch may have missed a scheduled backup's start: it goes
    // once more, as the monitors' does.
    return mScheduledRunnerRun && state == QLatin1String("Start")
           && (mFrameOperation == QLatin1String("SchOnlineBackup") || mFrameOperation == QLatin1String("SchLocalBackup"))
           && SchedulerFiles::logoutStateKept();
}

bool OlderProgressController::applicationHears(const QString &state)
{
    // A yes is kept: later calls return here without asking for the console again, so an
    // application that heard the start also hears the end. After a no, an account that signs in
    // before the set is sized hears the run from SizeCalculated on.
    if (!mScheduledRunnerRun || mConsoleFollowsRun)
        return true;
    // A scheduled run is someone's at the console only when the account
    // signed in there is the run's: asked again at the start, once the set
    // is sized and at the end, never for each piece of progress.
    const bool asks = state == QLatin1String("Start") || state == QLatin1String("SizeCalculated")
                      || RunOutcome::fromOlderEnd(state, QVariant());
    if (asks) {
        const QString console = HVUtility::currentConsoleUserName();
        // With nobody at the console the name is empty, and the lookup is not made.
        mConsoleFollowsRun = !console.isEmpty() && mOlder.users->userLoggedInProfile(console) == mFrameUser;
    }
    return mConsoleFollowsRun;
}

void OlderProgressController::keepFramesToProfile(const BackupRestoreMessage &request, const QString &profile)
{
    // Never null: a null profile would mean every application of the
    // account.
    mFrameProfile = profile.isNull() ? QStringLiteral("") : profile;
    // The monitor is addressed by profile, so a runner request without one does not count as a
    // runner run here, nor as a scheduled one. The extra progress fields and the folder watch test
    // do not depend on the profile.
    mRunnerRun = OlderEngineDriver::isJobRunnerRequest(request) && !profile.isEmpty();
    mRunnerProgress = OlderEngineDriver::isJobRunnerRequest(request);
    // A scheduled run, backup or restore, is told to the application only
    // while its account is the one at the console.
    mScheduledRunnerRun =
        mRunnerRun && request.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
    mFolderWatchRun = OlderEngineDriver::isJobRunnerRequest(request)
                      && request.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch");
}

// A set of /a and /b gives an empty line, the heading, then /a and /b on lines of their own, with
// a newline at the end.
QString OlderProgressController::runnerSetContents(const QStringList &set)
{
    return QStringLiteral("\nContents of the Backup set: \n") + set.join(u'\n') + u'\n';
}

// Replaces whatever was held before, so just the newest progress waits to be sent.
void OlderProgressController::holdProgress(const QVariant &data)
{
    mLastProgress = OlderJob::progressMessage(mFrameOperation, QStringLiteral("InProgress"), mFrameUser, runnerProgressData(data));
    mProgressSent = false;
}

void OlderProgressController::sendPendingProgress(bool lowBatteryStops)
{
    // A timer that never started lets the first progress through. If one piece was sent and two
    // more are held before the interval is over, a later call sends the second of them alone;
    // nothing is sent by itself, so the caller has to call again.
    if (mProgressSent || mLastProgress.isEmpty() || (mSinceProgress.isValid() && mSinceProgress.elapsed() < kProgressIntervalMs))
        return;
    // Leaves before the progress is marked as sent, so it stays pending should the gate open
    // again.
    if (lowBatteryStops && runnerStopComing())
        return;
    if (!mFolderWatchRun && applicationHears(QStringLiteral("InProgress")))
        mOlder.users->sendData(mLastProgress, mFrameTag, mFrameProfile, mFrameUser);
    if (mRunnerRun && !mFolderWatchRun && !monitorWithholds())
        mOlder.users->sendData(mLastProgress, 100, mFrameProfile);
    if (mRunnerRun && runnerObserver())
        runnerObserver()(mLastProgress);
    // Marked as sent even when nobody was to hear it, and the interval starts anew.
    mProgressSent = true;
    mSinceProgress.start();
}

// The gate that withholds the monitor's progress is also read as the sign of a coming stop.
bool OlderProgressController::runnerStopComing() const { return mRunnerRun && monitorWithholds(); }

// Names the other engine: 1 gives 2, and any other number gives 1. Runs that are not the runner's
// get an invalid value.
QVariant OlderProgressController::retryData(int engine) const
{
    if (!mRunnerRun)
        return QVariant();
    return QVariantMap{{QStringLiteral("Engine"), engine == 1 ? 2 : 1}};
}

OlderPausableController::OlderPausableController(QString operation, const BackupRestoreMessage &request,
                                                 std::function<void()> finished)
    // A scheduled run of the job runner names its scheduled operation in
    // every frame, so that a client hears one operation from start to end.
    : OlderProgressController(RunnerOperationType::ofRequest(request, operation), request.userName(), 0)
    , mRequest(request)
    , mUser(request.userName())
    , mProfile(request.profile())
    , mFinished(std::move(finished))
{
    // Set here already, so progress carries the runner's fields even before keepFramesToProfile()
    // is called.
    mRunnerProgress = OlderEngineDriver::isJobRunnerRequest(request);
}

void OlderPausableController::pauseProcess()
{
    // A second pause, or one after the end, does nothing, so consolePaused() runs once for each
    // pause. The driver may not exist yet; the flag is set either way.
    if (mEnded || mPaused)
        return;
    mPaused = true;
    if (mDriver)
        mDriver->pause(true);
    consolePaused();
}

void OlderPausableController::onWorkerBelowHome(std::function<void()> work, std::function<void(bool answered)> done)
{
    mHoldingStops = true;
    ProfileFileReads::onWorkerBelowHome(this, mProfile, std::move(work), [this, done = std::move(done)](bool answered) {
        // Holding ends before done runs, and the held stop is delivered after it, so the stop
        // meets the state done has set up. The stop is taken out before the call, so one held
        // again meanwhile is not lost. The controller must outlive done, as its members are read
        // afterwards.
        mHoldingStops = false;
        done(answered);
        if (std::optional<BackupRestoreMessage> stop = std::exchange(mHeldStop, std::nullopt))
            stopProcess(*stop);
    });
}

bool OlderPausableController::holdsStop(const BackupRestoreMessage &request)
{
    if (!mHoldingStops)
        return false;
    // The first stop is the one kept. Later ones are dropped but still answered with true, which
    // tells the caller not to act on them now.
    if (!mHeldStop)
        mHeldStop = request;
    return true;
}

void OlderPausableController::markFailedFilesNotHeld(const QString &backupType) const
{
    if (!mDriver)
        return;
    const OlderEngineRun &run = mDriver->run();
    // Just accounts that deduplicate by settings have their failed files set to 0 in the index;
    // without failed files the database is not opened.
    if (run.userType != UserAccountType::DedupBySettings || run.failedFiles.isEmpty())
        return;
    if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(mUser, mProfile))
        db->setConsideredInHvchecksumAsValue(0, QStringList(run.failedFiles.begin(), run.failedFiles.end()), mProfile, backupType);
}

void OlderPausableController::stopOnlineEnumeration() const
{
    // Uses the account type found earlier when there is one, else looks it up. The walk of any
    // type but Storage is left running.
    const UserAccountType type = mAccountType ? *mAccountType : mOlder.users->typeOfUser(mUser, mProfile);
    if (type != UserAccountType::Storage)
        return;
    if (const auto enumerator = EnumerationRequests::enumeratorFor(mProfile, mUser, QStringLiteral("Online")))
        enumerator->stopEnumeration();
}

void OlderPausableController::noteUnmountedSetVolume(const QStringList &set, const QString &mountPoint, QSet<QString> &volumes) const
{
    if (mountPoint.isEmpty())
        return;
    // The slash keeps names with the same beginning apart: for /Volumes/Disk, the item
    // /Volumes/Disk/a matches and /Volumes/Disk2/a does not. The first match ends the search, so a
    // call logs at most one line.
    const QString below = mountPoint.endsWith(u'/') ? mountPoint : mountPoint + u'/';
    for (const QString &item : set)
        if (item == mountPoint || item.startsWith(below)) {
            volumes.insert(mountPoint);
            mOlder.logger->logInteractiveTrace(
                QStringLiteral("Volume UnMounted observed during interactive backup: %1").arg(mountPoint), false);
            return;
        }
}

void OlderPausableController::resumeProcess()
{
    if (mEnded || !mPaused)
        return;
    mPaused = false;
    if (mDriver)
        mDriver->pause(false);
    send(QStringLiteral("Resume"));
}

QVariantMap OlderProgressController::endFigures(qint64 incremental, qint64 succeeded, qint64 failed, const QString &startTime,
                                                const QString &profile, const BackupRestoreMessage &request)
{
    return QVariantMap{{QStringLiteral("incSuccessFileCount"), QString::number(incremental)},
                       {QStringLiteral("succesFileCount"), QString::number(succeeded)},
                       {QStringLiteral("failureFileCount"), QString::number(failed)},
                       {QStringLiteral("StartTime"), startTime},
                       {QStringLiteral("Profile"), profile},
                       {QStringLiteral("isRemoteStart"),
                        request.extra.value(QStringLiteral("isRemoteStart")).toBool() ? QStringLiteral("1") : QStringLiteral("0")}};
}

// The record is stored even when this returns false, and may then be one without a user name, so
// callers go by the result. The reason is written on failure alone.
bool OlderProgressController::readLoginDetails(const QString &profile, const QString &user, const QString &job,
                                               std::optional<SolvaneUserData> *account, QString *why)
{
    *account = AccountLoginDetails::accountRecord(profile, user);
    if (*account && !(*account)->userName().isEmpty())
        return true;
    *why = QStringLiteral("Unable to start the %1: the account's login details could not be read.").arg(job);
    return false;
}

// Copies the figures, so they stay valid after the run is gone.
OlderRunCounts OlderRunCounts::of(const OlderEngineRun &run)
{
    OlderRunCounts counts;
    counts.considered = run.filesConsidered;
    counts.succeeded = run.successCount;
    counts.incremental = run.incSuccessCount;
    counts.failed = run.failureCount;
    counts.bytes = run.totalBackedupSize;
    return counts;
}

// Sums field by field: 10 considered with 8 succeeded, plus 5 with 5, gives 15 with 13.
OlderRunCounts &OlderRunCounts::operator+=(const OlderRunCounts &other)
{
    considered += other.considered;
    succeeded += other.succeeded;
    incremental += other.incremental;
    failed += other.failed;
    bytes += other.bytes;
    return *this;
}

// OlderLocalBackupController's own file: the run's start once it is
// prepared, and the controls it takes while it runs (pause, resume, stop, a
// volume going away).
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunOutcome.h"
#include "older/OlderWifiSmallFiles.h"
#include "records/RemoteDashboardLink.h"
#include "runner/RunnerSchedulePoll.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QFileInfo>

#include <utility>

using namespace OlderLocalBackupControllerPrivate;

namespace {

const QString kOperation = QStringLiteral("IntLocalBackup");

} // namespace

OlderLocalBackupController::OlderLocalBackupController(const OlderContext &context, const BackupRestoreMessage &request,
                                                       std::function<void()> finished)
    : OlderPausableController(kOperation, request, std::move(finished))
    , mMpc(request.mpcName.value_or(QString()))
{
    setContext(context);
    // The run's frames go to the application of its own profile only, never
    // to the same account signed in at another profile; a job runner's run
    // tells its progress to that profile's monitor too.
    keepFramesToProfile(request, mProfile);
}

void OlderLocalBackupController::trace(const QString &text) const { mOlder.logger->logInteractiveTrace(text, false); }

void OlderLocalBackupController::daemonTrace(const QString &text) const { mOlder.logger->logDaemonTrace(text, true); }

OlderLocalBackupController::~OlderLocalBackupController()
{
    // The walker holds the drivers: it ends before they go.
    mWalkStop->store(true);
    if (mWalker.joinable())
        mWalker.join();
}

void OlderLocalBackupController::consolePaused()
{
    if (mRemote)
        mRemote->operationPaused();
}

void OlderLocalBackupController::send(const QString &state, const QVariant &data)
{
    sendFrame(state, data);
}

void OlderLocalBackupController::begin()
{
    QString why;
    if (!prepare(&why)) {
        trace(QStringLiteral("Local backup of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    // The account identity the local drive's listing signs in with lies
    // below the profile's home: written on a worker, the start going on
    // here once it is.
    onWorkerBelowHome(
        [profile = mProfile, account = *mAccount] {
            OlderOperationsLink::link().setLDBDetailsPList(profile, account, "LDBDetailsLocalFilePath");
        },
        [this](bool written) {
            if (!written)
                trace(QStringLiteral("The listing details of %1 were not written: its home did not answer").arg(mUser));
            beginRun();
        });
}

void OlderLocalBackupController::beginRun()
{
    traceExecuteStart();
    if (mWifi && !HVUtility::isSolvaneWifiDiskForProfile(mProfile)) {
        const QString line = QStringLiteral("Will not start Engine Two for Local backup");
        if (OlderEngineDriver::isJobRunnerRequest(mRequest))
            mOlder.logger->logScheduleTrace(line, true);
        else
            mOlder.logger->logInteractiveTrace(line, true);
    }
    mStarted = QDateTime::currentDateTime();
    mSessionName = RunnerSchedule::runSessionLogName(runnerScheduled());
    mStartTime = HVUtility::getSessionLogTime();
    if (runnerScheduled()) {
        if (mMultipleComputer.enabled)
            mOlder.logger->logDaemonSession(
                QStringLiteral("Multiple Mac Backup option has been enabled : %1").arg(mMultipleComputer.folderName), true);
        mOlder.logger->logDaemonSession(runnerSetContents(mSet), true);
    }
    if (OlderEngineDriver::isJobRunnerRequest(mRequest)) {
        daemonTrace(QStringLiteral("ExecuteBackup : writeBackupsetObjectsToFile backupsetCount %1").arg(mSet.size()));
        daemonTrace(QStringLiteral("Start of writeBackupsetObjectsToFile For Normal User "));
    }
    // The application opens the run's row now: the walk of a large set
    // takes a while, and the user may stop the run meanwhile.
    runStarted();
    walkInBackground();
}

void OlderLocalBackupController::traceExecuteStart()
{
    if (std::exchange(mExecuteStartTraced, true))
        return;
    trace(QStringLiteral("StartBackup : Executing Backup"));
    trace(QStringLiteral("ExecuteBackup : start"));
}

void OlderLocalBackupController::runStarted()
{
    send(QStringLiteral("Start"));
    if (!runnerScheduled())
        startSessionLog();
    postLogNotification(QStringLiteral("Inprogress"), QString());
    startRemoteLogs();
    if (mRemote)
        mRemote->operationStarted();
}

bool OlderLocalBackupController::runnerScheduled() const
{
    return OlderEngineDriver::isJobRunnerRequest(mRequest)
           && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
}

void OlderLocalBackupController::pauseProcess()
{
    // The drivers are the walker's until the walk has ended (or, for a
    // streamed walk, until the engines start): the pause is handed on then.
    if (mWalking && !mEnginesStarted) {
        if (!mEnded && !mPaused) {
            mPaused = true;
            consolePaused();
        }
        return;
    }
    OlderPausableController::pauseProcess();
}

void OlderLocalBackupController::resumeProcess()
{
    if (mWalking && !mEnginesStarted) {
        if (!mEnded && mPaused) {
            mPaused = false;
            send(QStringLiteral("Resume"));
        }
        return;
    }
    OlderPausableController::resumeProcess();
}

void OlderLocalBackupController::stopProcess(const BackupRestoreMessage &request)
{
    if (holdsStop(request) || mEnded || mStopped)
        return;
    mStopped = true;
    // The walk ends at its next file; its end concludes the run.
    mWalkStop->store(true);
    if (request.extra.contains(QStringLiteral("isDiskEjectedWhileBackupIsInProgress")))
        mEjected = true;
    // Stopped because an online backup of the account is starting.
    if (request.extra.contains(QStringLiteral("isBackupStoppedDueToTimer")))
        mStoppedForOnline = true;
    // Stopped by the daemon's end, which the user did not ask for.
    mStopReason = request.extra.value(QStringLiteral("CancelReason")).toString().trimmed();
    // An online backup starts in its place: the online walk goes on for it.
    if (!mStoppedForOnline)
        stopOnlineEnumeration();
    if (mWalking && !mEnginesStarted)
        return;
    if (stopWifi())
        return;
    if (mDriver && !mDriver->hasEnded()) {
        mDriver->cancel();
        return;
    }
    if (mEjected)
        fail(ejectedText());
    else
        finish(endOutcome(RunStatus::Cancelled));
}

bool OlderLocalBackupController::isRetry() const { return mDriver && !mEnded && (!mWalking || mEnginesStarted) && mDriver->isRetrying(); }

void OlderLocalBackupController::volumeUnmounted(const QString &mountPoint)
{
    if (!mEnded)
        noteUnmountedSetVolume(mSet, mountPoint, mEjectedVolumes);
}

QString OlderLocalBackupController::ejectedText() const
{
    return runnerScheduled() ? kRunnerEjected : kEjected;
}

bool OlderLocalBackupController::driveGone() const
{
    // A lazily unmounted drive leaves its empty mount folder behind.
    return !HVUtility::isVolume(mDrive) || !QFileInfo(mDestination).isDir();
}

// OlderRestoreOperationController's request and its run: the restore set
// it names, the start, the engine driver's signals, and a stop (the
// user's, the daemon's end, or the drive's going away). Its preparation,
// feeding, progress and end have files of their own beside this one, as
// has its Wi-Fi storage device half (OlderLocalRestoreWifi.cpp).
#include "older/OlderRestoreOperationController.h"
#include "older/OlderRestoreOperationControllerPrivate.h"

#include "older/RunnerOperationType.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/AccountKind.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderLocalRestoreSearch.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderRestoreLog.h"
#include "older/OlderRunOutcome.h"
#include "older/OlderSearchController.h"
#include "runner/RunnerAccountErrors.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "records/RemoteDashboardLink.h"
#include "remote/ConsoleUserFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>

using OlderRestoreOperationControllerPrivate::trace;

namespace {

const QString kIntRestore = QStringLiteral("IntRestore");
const QString kIntLocalRestore = QStringLiteral("IntLocalRestore");

bool isLocalRestore(const BackupRestoreMessage &request)
{
    const QString type = request.jobType();
    return type == QLatin1String("LocalIntRestore") || type == kIntLocalRestore
           || request.extra.value(QStringLiteral("isLocalRestore")).toBool();
}

} // namespace

OlderRestoreOperationController::OlderRestoreOperationController(const BackupRestoreMessage &request, std::function<void()> finished)
    // A scheduled restore of the job runner names its scheduled operation in
    // every frame; its job stays the account's "IntRestore".
    : OlderProgressController(RunnerOperationType::ofRequest(request, isLocalRestore(request) ? kIntLocalRestore : kIntRestore),
                              request.userName(), 100)
    , mRequest(request)
    , mUser(request.userName())
    , mProfile(request.profile())
    , mOperation(isLocalRestore(request) ? kIntLocalRestore : kIntRestore)
    , mFinished(std::move(finished))
    , mLocal(isLocalRestore(request))
{
    keepFramesToProfile(request, mProfile);
}

OlderRestoreOperationController::~OlderRestoreOperationController() = default;

OlderRestoreOperationController::RestoreSet OlderRestoreOperationController::restoreSetOf(const BackupRestoreMessage &request,
                                                                                          const QString &profile,
                                                                                          const QString &user)
{
    RestoreSet set;
    const QVariantMap dragDrop = request.extra.value(QStringLiteral("dragDrop")).toMap();
    set.location = dragDrop.value(QStringLiteral("restoreLocation")).toString();
    set.entries = dragDrop.value(QStringLiteral("restoreFilesSize")).toList();
    if (!set.location.isEmpty() && !set.entries.isEmpty())
        return set;
    // The saved ones lie in the profile's home: read without following a
    // link there.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    if (set.location.isEmpty())
        set.location = ConsoleUserFiles::readText(profile, files.pathForApplicationFile(DaemonFileCode::UserFolder)
                                                               + QStringLiteral("/RestorePath"))
                           .trimmed();
    if (set.entries.isEmpty()) {
        const DaemonFileCode kind = isLocalRestore(request) ? DaemonFileCode::LocalRestoreSetSizePath
                                    : request.extra.contains(QStringLiteral("isDedupTrashRestore"))
                                        ? DaemonFileCode::RestoreSetSizePathTS
                                    : request.extra.contains(QStringLiteral("isSnapShotForDedup")) ? DaemonFileCode::RestoresetSizePathSnapShot
                                                                                             : DaemonFileCode::RestoreSetSizePath;
        set.entries =
            PropertyList::fromData(ConsoleUserFiles::readText(profile, files.pathForApplicationFile(kind)).toUtf8()).toList();
    }
    return set;
}

QVariantMap OlderRestoreOperationController::framed(QVariantMap data) const
{
    data.insert(QStringLiteral("isDedupTrashRestore"), isDedupTrashRestore());
    return data;
}

void OlderRestoreOperationController::send(const QString &state, const QVariantMap &data)
{
    sendFrame(state, framed(data));
}

bool OlderRestoreOperationController::isDedup() const
{
    return AccountKind::isDedup(UserDS::userDsObject()->typeOfUser(mUser, mProfile));
}

QString OlderRestoreOperationController::executorPath() const
{
    return Paths::standardize(HVLocalizedString(isDedup() ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn")));
}

void OlderRestoreOperationController::begin()
{
    QString why;
    const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (runner)
        logger->logScheduleTrace(QStringLiteral("Start of ExecuteRestore SolvaneDaemonController"), true);
    if (!prepare(&why)) {
        trace(QStringLiteral("Restore of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    // A runner restore's schedule trace names the size of its set and the
    // logs' clean-up before it starts.
    if (runner) {
        logger->logScheduleTrace(QStringLiteral(" BSC2:%1 ").arg(mFolders.size() + mFiles.size()), true);
        logger->logScheduleTrace(QStringLiteral("cleanupLogFiles3"), true);
    }
    // The start is traced before anything is searched or listed.
    trace(QStringLiteral("In ExecuteRestore"));
    mStarted = QDateTime::currentDateTime();
    mSessionName = RunnerSchedule::runSessionLogName(runnerScheduled());
    mStartTime = HVUtility::getSessionLogTime().toUpper();
    if (mOperation == QLatin1String("IntRestore") && mAccount)
        makeUpload();
    wireDriver(mDriver);
    if (RemoteDashboardLink *link = RemoteDashboardLink::installed()) {
        RemoteOperationFacts facts;
        facts.userName = mUser;
        facts.profileName = mProfile;
        facts.operationType = mOperation == kIntLocalRestore ? CoreOperationType::LocalRestore : CoreOperationType::OnlineRestore;
        facts.olderPath = true;
        // The job runner's scheduled restore ends as a scheduled one.
        if (runnerScheduled())
            facts.stopProgressType = QStringLiteral("4");
        mRemote = link->logsForOperation(facts);
        if (mRemote)
            mRemote->operationStarted();
    }
    send(QStringLiteral("Start"));
    // The log's heading comes first; a version restore adds its file's line.
    OlderRestoreLog::started(*this);
    announceStart();
    uploadMessage(QStringLiteral("Restore set content:\n%1\n%2\n").arg((mFolders + mFiles).join(u'\n'), QString(71, u'-')));
    if (runner)
        logger->logDaemonTrace(QStringLiteral("Start of writeRestorsetObjectsToFile  "), true);
    feed();
    if (runner)
        logger->logScheduleTrace(QStringLiteral("Exit of ExecuteRestore  "), true);
}

void OlderRestoreOperationController::wireDriver(OlderEngineDriver *driver)
{
    connect(driver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) { takeProgress(d); });
    connect(driver, &OlderEngineDriver::fileError, this, [this](const QString &error, const QString &path) {
        // The file as the user knows it, not the drive's stored name.
        QString message = error;
        if (const QString shown = withOneSlash(shownName(path)); !path.isEmpty() && shown != path)
            message.replace(path, shown);
        OlderRestoreLog::line(*this, message);
        uploadMessage(message);
    });
    connect(driver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { OlderRestoreLog::line(*this, line); });
    // The job runner tells the account's clients of its engines'
    // account-level errors.
    connect(driver, &OlderEngineDriver::accountStopped, this, [this](const QString &text) {
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->engineStopped(text, mUser, mProfile, true, false, false);
    });
    connect(driver, &OlderEngineDriver::retrying, this, [this](int engine) {
        // No retry brings back a drive that was pulled.
        if (stopIfDriveGone())
            return;
        mRetry = true;
        send(QStringLiteral("Retry"), retryData(engine).toMap());
    });
    connect(driver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { driverEnded(outcome); });
}

void OlderRestoreOperationController::driverEnded(const OlderRunOutcome &outcome)
{
    if (mSmallDriver && outcome.kind == OlderRunOutcome::Kind::Success && !mStopped) {
        // The larger files are back: the ones fetched from the device follow.
        mFirstRun = mDriver->run();
        releasePiece(mDriver);
        mDriver = std::exchange(mSmallDriver, nullptr);
        wireDriver(mDriver);
        mDriver->setSmallFilesStagePause();
        mDriver->followsDriveRun();
        mDriver->start();
        return;
    }
    runEnded(outcome);
}

void OlderRestoreOperationController::stopProcess(const BackupRestoreMessage &request)
{
    if (mEnded || mStopped)
        return;
    mStopped = true;
    mDaemonEnding = request.extra.value(QStringLiteral("DaemonEnding")).toBool();
    if (mSearch && mSearch->isRunning()) {
        mSearch->cancel();
        if (mStartedBeforeLists && mDriver && !mDriver->hasEnded())
            mDriver->cancel();
        return;
    }
    if (mLocalSearch && mLocalSearch->isRunning()) {
        mLocalSearch->cancel();
        return;
    }
    if (mDeviceCopy && !mDeviceCopy->isDone()) {
        mDeviceCopy->stop(); // its end ends the restore
        return;
    }
    if (mDriver && !mDriver->hasEnded()) {
        mDriver->cancel();
        return;
    }
    finish(endOutcome(RunStatus::Cancelled));
}

bool OlderRestoreOperationController::driveGone() const
{
    return mLocal && !mDrive.isEmpty() && !HVUtility::isVolume(mDrive);
}

bool OlderRestoreOperationController::stopIfDriveGone()
{
    if (mEnded || !driveGone())
        return false;
    trace(QStringLiteral("The source drive %1 of the restore of %2 went away").arg(mDrive, mUser));
    mEjected = true;
    if (mStopped) {
        // A stop asked for already ends the run; its end tells the ejection.
        return true;
    }
    stopProcess({});
    return true;
}

void OlderRestoreOperationController::volumeUnmounted(const QString &mountPoint)
{
    if (mLocal && QDir::cleanPath(mountPoint) == mDrive)
        stopIfDriveGone();
}

// The ending half of OlderLocalBackupController: the drive's catalogue
// brought up to date, the end record and final frame, the console's end,
// the run's logs, the marker and Time Machine attributes of a success.
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "foundation/SchedulerFiles.h"
#include "older/OlderOperationsLink.h"
#include "platform/Processes.h"
#include "records/EngineArgumentTable.h"
#include "records/RemoteDashboardLink.h"
#include "runner/RunnerSchedulePoll.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <unistd.h>

using namespace OlderLocalBackupControllerPrivate;

QVariantMap OlderLocalBackupController::endRecord(const RunOutcome &end) const
{
    QVariantMap record =
        endFigures(mCounts.incremental, mCounts.succeeded, mCounts.failed, mStartTime, mProfile, mRequest);
    record.insert(QStringLiteral("TotalBackedupSize"), QString::number(mCounts.bytes));
    // A failure tells the files the run considered; the job runner's end
    // notice counts them from every end.
    if (end.failed() || OlderEngineDriver::isJobRunnerRequest(mRequest))
        record.insert(QStringLiteral("filesConsideredForBackup"), QString::number(mCounts.considered));
    return record;
}

void OlderLocalBackupController::finish(RunOutcome end)
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mTimer->stop();
    // What reached the drive is in its catalogue whatever failed beside it:
    // a file the catalogue does not list cannot be restored from it.
    if (mIndex && (end.status == RunStatus::Success || (end.failed() && !mEjected))) {
        mIndex->addFilesToDB();
        // A file the catalogue refused is on the drive, yet no restore
        // from it finds the file: it is a failed file, named with why.
        const QMap<QString, QString> refused = mIndex->refusedFiles();
        // Listed as failed only: its sent line goes.
        QList<qsizetype> sentLines;
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            if (const auto at = mSentLineAt.constFind(it.key()); at != mSentLineAt.cend())
                sentLines << *at;
        std::sort(sentLines.begin(), sentLines.end(), std::greater<>());
        for (const qsizetype at : std::as_const(sentLines))
            if (at < mSessionLines.size())
                mSessionLines.removeAt(at);
        for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
            trace(QStringLiteral("%1 is stored but the drive's catalogue refused it: %2").arg(it.key(), it.value()));
            mSessionLines << QStringLiteral("Error Info: [%1] %2 %3")
                                 .arg(HVUtility::getSessionLogTime().toUpper(), it.key(),
                                      LocalSolvaneDBManager::refusalReason(it.value()));
            ++mCounts.failed;
            if (mCounts.succeeded > 0)
                --mCounts.succeeded;
            mCounts.bytes = std::max<qint64>(0, qint64(mCounts.bytes) - mIndex->refusedFileSize(it.key()));
        }
        // They made the run a failure; without another reason they are its
        // reason.
        if (!refused.isEmpty() && (end.status == RunStatus::Success || end.reason.isEmpty()))
            end = endOutcome(RunStatus::Failure, kFilesFailed);
    }
    const QString state = RunOutcome::olderState(end);
    QVariantMap record = endRecord(end);
    // A stop the user did not ask for (the daemon's end) tells the window
    // its reason, as the summary does: without one a window reads a cancel
    // as the user's. The run's own records keep the end as it was.
    RunOutcome told = end;
    if (end.status == RunStatus::Cancelled && !mEjected && !mStoppedForOnline && !mStopReason.isEmpty()
        && end.reason.isNull())
        told.reason = mStopReason;
    // A local backup given up for an online one says so, so that the
    // application starts over with the online backup's progress.
    if (mStoppedForOnline && end.status == RunStatus::Cancelled)
        record.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    sendEnd(told, record);
    // The console's progress ends and the dashboard shows the outcome.
    if (!mRemote)
        startRemoteLogs();
    if (mRemote) {
        mRemote->operationCompleted(state == QLatin1String("Success") ? 0 : state == QLatin1String("Cancel") ? 2 : 1, true);
        mRemote.reset();
    }
    // Every scheduled run keeps its records, one refused before it began too.
    if (mStartTime.isEmpty() && runnerScheduled()) {
        mStarted = QDateTime::currentDateTime();
        mSessionName = RunnerSchedule::runSessionLogName(true);
        mStartTime = HVUtility::getSessionLogTime();
    }
    if (!mStartTime.isEmpty())
        writeLogs(state, end.reason);
    if (state == QLatin1String("Success") && !mMarker.isEmpty())
        SchedulerFiles::writeUserFile(mMarker, QByteArray(), SchedulerFiles::ownerForProfile(mProfile));
    if (state == QLatin1String("Success") && !mUserFolder.isEmpty()) {
        OlderTimeMachineSetup attributes;
        attributes.set = mSet;
        attributes.workArea = mUserFolder + QStringLiteral("/TimeMachine");
        // The user can change every folder below the home, never the home.
        attributes.workBase = mHome;
        attributes.reader = mRunAs;
        attributes.drive = mDrive;
        attributes.destination = mDestination;
        if (::geteuid() == 0)
            attributes.owner = Processes::uidForUserName(mProfile);
        QString error;
        OlderOperationsLink &operations = OlderOperationsLink::link();
        if (operations.backUpTimeMachineStores(attributes, &error) < operations.timeMachineStoreCount(mSet))
            trace(QStringLiteral("Could not save the attributes of a Time Machine store: %1").arg(error));
    }
    mOlder.logger->logInteractiveTrace(
        QStringLiteral("Local backup of %1 ended: %2 %3").arg(mUser, state, told.reason), true);
    mPasswordFile.reset();
    mKeyFile.reset();
    releasePiece(mDriver);
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

void OlderLocalBackupController::fail(const QString &text)
{
    finish(endOutcome(RunStatus::Failure, text));
}

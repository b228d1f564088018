// The end of a restore of OlderRestoreOperationController: the outcome of
// its run or its search, the last frame, the session logs and their
// upload, the job runner's records and the restored attributes.
#include "older/OlderRestoreOperationController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "foundation/UserDSStatusNotice.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderLocalRestoreSearch.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderRestoreFeed.h"
#include "older/OlderRestoreLog.h"
#include "older/OlderRunOutcome.h"
#include "older/OlderSearchController.h"
#include "older/RestoredAttributes.h"
#include "records/RemoteDashboardLink.h"
#include "runner/RunnerSchedulePoll.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>

QVariantMap OlderRestoreOperationController::endRecord() const
{
    QVariantMap record =
        endFigures(mCounts.incremental, mCounts.succeeded, mCounts.failed, mStartTime, mProfile, mRequest);
    record.insert(QStringLiteral("restoreSize"), QString::number(mCounts.bytes));
    return record;
}

void OlderRestoreOperationController::runEnded(const OlderRunOutcome &outcome)
{
    if (mEnded)
        return;
    // A run that ended while its folders were still searched searches no
    // further.
    if (mSearch && mSearch->isRunning()) {
        mSearch->disconnect(this);
        mSearch->cancel();
    }
    mCounts = OlderRunCounts::of(mDriver->run());
    addWifiRestoreCounts();
    mCounts.considered += mMissingFolders.size();
    mCounts.failed += mMissingFolders.size();
    // A run that gave up on an engine's lists once its retries were spent
    // did not fetch their files: they count as failed.
    if (outcome.kind == OlderRunOutcome::Kind::FailWithError && mDriver->retriesExhausted())
        mCounts.failed = std::max(mCounts.failed, mCounts.considered - mCounts.succeeded - mCounts.incremental);
    // A run that broke off because its drive went away was ejected, whatever
    // the utility made of the missing files.
    if (mLocal && outcome.kind != OlderRunOutcome::Kind::Success && (mEjected || driveGone())) {
        mEjected = true;
        finish(endOutcome(RunStatus::Cancelled));
        return;
    }
    switch (outcome.kind) {
    case OlderRunOutcome::Kind::Success:
        // A file that did not arrive fails the restore, as one the utility
        // could not write does: the user must not take it for restored.
        if (const QString missing = wifiCopyFailure(); !missing.isEmpty())
            fail(missing);
        else if (!mSearchFailure.isEmpty())
            fail(mSearchFailure);
        else if (!mMissingFolders.isEmpty())
            fail(QString()); // as a chosen file the account lacks: its line names it
        else if (const QString reason = failureOfSuccessfulRun(); !reason.isEmpty())
            fail(reason);
        else
            finish(endOutcome(RunStatus::Success));
        return;
    case OlderRunOutcome::Kind::Cancel:
        finish(endOutcome(RunStatus::Cancelled));
        return;
    case OlderRunOutcome::Kind::FailWithOverQuota:
        finish(endOutcome(RunStatus::Failure, outcome.text, FailureKind::QuotaExceeded));
        return;
    case OlderRunOutcome::Kind::FailWithError:
        fail(outcome.text);
        return;
    }
}

void OlderRestoreOperationController::endAtSearchFailure(const QString &text)
{
    // Engines already under way have fetched files: the end counts them, as
    // a run's end does.
    if (mStartedBeforeLists && mDriver) {
        mCounts = OlderRunCounts::of(mDriver->run());
        addWifiRestoreCounts();
    }
    traceRunnerListsAtSearchEnd();
    traceRunnerEmptyEnd();
    fail(text);
    // Engines already under way stop with the run (which has ended with
    // this failure: their end reports nothing more).
    if (mStartedBeforeLists && mDriver && !mDriver->hasEnded())
        mDriver->cancel();
}

void OlderRestoreOperationController::refusedBySearch(const OlderRestoreFeed::SearchRefusal &refusal, const QString &error)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logDaemonTrace(QStringLiteral("Encounterd error while searching for restore is : %1").arg(error.trimmed()), true);
    logger->logDaemonTrace(QStringLiteral("searchDidFailWithError...Failed to search IN SolvaneDaemonController"), true);
    logger->logDaemonSession(refusal.daemonLine, true);
    mSearchRefusalLine = refusal.sessionLine;
    endAtSearchFailure(refusal.failure);
}

void OlderRestoreOperationController::traceRunnerListsAtSearchEnd() const
{
    // A runner restore that a failed search ends says in the daemon's trace
    // how many lists it had written by then (none when nothing was found).
    if (OlderEngineDriver::isJobRunnerRequest(mRequest))
        HVLogger::logDaemonTrace(QStringLiteral("mBackupsetFileCount is (%1)").arg(mDriver ? mDriver->lists().count() : 0));
}

void OlderRestoreOperationController::traceRunnerEmptyEnd() const
{
    // A runner restore that found nothing to fetch closes its window and
    // reports before any engine has run.
    if (!OlderEngineDriver::isJobRunnerRequest(mRequest))
        return;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logDaemonTrace(QStringLiteral("Close Progress window.7"), true);
    logger->logDaemonTrace(QStringLiteral("sendNotificationReports 9"), true);
}

void OlderRestoreOperationController::fail(const QString &text)
{
    finish(endOutcome(RunStatus::Failure, text),
           QVariantMap{{QStringLiteral("filesConsideredForBackup"), QString::number(mCounts.considered)}});
}

void OlderRestoreOperationController::finish(const RunOutcome &end, const QVariantMap &extra)
{
    if (mEnded)
        return;
    mEnded = true;
    // The end's records (the session log and its upload, the last login's
    // port, the proxy) read the profile's own files: read ahead off the
    // main thread, so that a user's hung mount holds only this restore's
    // end.
    QPointer<OlderRestoreOperationController> self(this);
    ProfileFileReads::runOnFilesReadAhead(this, mProfile, mUser, [self, end, extra] {
        if (self)
            self->recordEnd(end, extra);
    });
}

void OlderRestoreOperationController::recordEnd(const RunOutcome &end, const QVariantMap &extra)
{
    const QString state = RunOutcome::olderState(end);
    QVariantMap record = endRecord();
    record.insert(extra);
    // A restore the daemon's end stopped tells its windows so, as its
    // records do: without a reason a window reads a cancel as the user's.
    // The run's own records keep the end as it was.
    RunOutcome told = end;
    if (end.status == RunStatus::Cancelled && mDaemonEnding && !mEjected && end.reason.isNull())
        told.reason = OlderRestoreLog::cancelText(*this);
    sendEnd(told, framed(record));
    announceEnd(state);
    if (mRemote) {
        mRemote->operationCompleted(state == QLatin1String("Success") ? 0 : state == QLatin1String("Cancel") ? 2 : 1, false);
        mRemote.reset();
    }
    const QString errorText = end.reason;
    const bool runner = runnerScheduled();
    // Every scheduled restore keeps its records, one refused before it began
    // too; so does any runner restore refused for its location or its set.
    if ((runner || !mRefusalLine.isEmpty()) && !mStarted.isValid()) {
        mStarted = QDateTime::currentDateTime();
        mSessionName = RunnerSchedule::runSessionLogName(runner);
        mStartTime = HVUtility::getSessionLogTime().toUpper();
    }
    // The upload goes first: the day's record names the session file it
    // sent.
    if (!runner)
        uploadSession(end);
    QStringList written;
    if (mStarted.isValid())
        OlderRestoreLog::ended(*this, state, errorText, !runner, &written);
    if (runner)
        endRunnerRecord(state, errorText, written);
    if (!mRefusalLine.isEmpty())
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(QStringLiteral("sendNotificationReports 6"), true);
    // A running upload finishes on a thread of its own.
    mUpload.reset();
    // A sub-account's console hears of each restore it ran, whatever the
    // outcome; other accounts' restores post nothing.
    if (mAccount && mAccount->isSubAccount())
        emit UserDS::userDsObject()->logOperationStatus(OperationStatusNotice::lastActivity(mUser, mProfile));
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Restore of %1 ended: %2 %3").arg(mUser, state, told.reason), true);
    releasePiece(mSearch);
    releasePiece(mLocalSearch);
    releasePiece(mDriver);
    endWifiRestore();
    mPasswordFile = {};
    mKeyFile = {};
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

bool OlderRestoreOperationController::runnerScheduled() const
{
    return mOperation == QLatin1String("IntRestore")
           && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
}

void OlderRestoreOperationController::makeUpload()
{
    OlderOnlineSessionLog::Setup upload;
    upload.operation = QStringLiteral("Restore");
    upload.context = mOlder;
    upload.user = mUser;
    upload.profile = mProfile;
    // A deduplicating account keeps its logs under the device's name.
    if (mAccount)
        upload.computer = isDedup() ? mRequest.extra.value(QStringLiteral("nick_name"), mAccount->nickName()).toString()
                                    : mAccount->mpcName();
    upload.account = mAccount;
    upload.type = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
    mUpload = std::make_unique<OlderOnlineSessionLog>(upload);
    mUpload->setStartTime(mStartTime);
}

void OlderRestoreOperationController::endRunnerRecord(const QString &state, const QString &errorText, const QStringList &written)
{
    if (!mUpload)
        makeUpload();
    mUpload->setSessionPath(OlderRestoreLog::sessionLogPath(*this));
    if (written.size() == 2)
        mUpload->takeWrittenLogs(written.at(0), written.at(1));
    OlderOnlineSessionLog::RunnerEnd end;
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");
    end.message = success     ? QStringLiteral("Completed Successfully")
                  : cancelled ? OlderRestoreLog::cancelText(*this)
                              : errorText;
    end.operationStatus = success ? (mCounts.failed ? 1 : 0) : 2;
    mCounts.into(end);
    end.cancelled = cancelled;
    mUpload->endRunnerJob(end);
    // A running upload finishes on a thread of its own.
    mUpload.reset();
    // The saved attributes of restored Time Machine folders go back on, as
    // the profile's user, on a thread of their own.
    const RestoreXattrs::Kind kind = mLocal ? RestoreXattrs::Kind::LocalVorn
                                     : mAccount && mAccount->serverType() == AccountServerType::Rsync ? RestoreXattrs::Kind::Classic
                                                                                                      : RestoreXattrs::Kind::OnlineVorn;
    // The restored items need no handing over: the engines that wrote them
    // ran as the profile's user. A root pass that gave them to the user
    // after the end could not tell them from a root file the user moved in
    // meanwhile, and would give that away too.
    std::thread([identity = mIdentity, destination = mDestination, paths = mFiles + mFolders, kind] {
        QString error;
        if (!destination.isEmpty() && !RestoredAttributes::reapply(identity, destination, paths, kind, &error))
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("The restored attributes below %1 were not put back: %2").arg(destination, error), true);
    }).detach();
}

void OlderRestoreOperationController::uploadMessage(const QString &text)
{
    if (mUpload)
        mUpload->addUploadMessage(text);
}

void OlderRestoreOperationController::uploadSession(const RunOutcome &end)
{
    if (!mUpload)
        return;
    // A cancelled restore or one over quota queues nothing.
    const bool success = end.status == RunStatus::Success;
    if (success || (end.failed() && end.failureKind != FailureKind::QuotaExceeded)) {
        if (success) {
            uploadMessage(QStringLiteral("Restored successfully,\n%1\nFiles considered for restore :%2\nFiles already present in the "
                                         "restore location :%3\nFiles restored now :%4")
                              .arg(QString(50, u'-'))
                              .arg(mCounts.considered)
                              .arg(mCounts.incremental)
                              .arg(mCounts.succeeded));
        } else if (const QString reason = OlderRestoreLog::failureReason(end.reason).trimmed(); !reason.isEmpty()) {
            // The account's copy of a failed restore says why it failed, as
            // the session log on this computer does: its record says only
            // "Failure".
            uploadMessage(reason);
        }
        mUpload->uploadSessionLogs(QVariantMap{{QStringLiteral("opType"), QStringLiteral("Restore")},
                                               {QStringLiteral("FileCount"), QString::number(mCounts.considered)},
                                               {QStringLiteral("totalSize"), HVUtility::formatedFileSizeAsString(mCounts.bytes)}},
                                   success ? QStringLiteral("Success") : QStringLiteral("Failure"));
    }
}

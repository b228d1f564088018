// The traces of a run's end: each engine's end and the run's state then,
// the way the run takes to its end, the engines' errors summed up and the
// outcome.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include <utility>

using namespace OlderEngineDriverPrivate;

void OlderEngineDriver::traceSuccess(const QString &line) const
{
    if (mHoldSuccess)
        mHeldSuccess = line;
    else
        trace(line);
}

void OlderEngineDriver::traceHeldSuccess()
{
    if (const QString line = std::exchange(mHeldSuccess, {}); !line.isEmpty())
        trace(line);
}

void OlderEngineDriver::traceRunnerEngineEnd(int e) const
{
    // The runner's schedule trace reads each engine's end by its number and
    // the run's state at that moment.
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logScheduleTrace(QStringLiteral("ProcessFinishedOfEngine :  %1").arg(e + 1), false);
    logger->logScheduleTrace(QStringLiteral("ProcessFinishedOfEngine Flags"), false);
    logger->logScheduleTrace(
        QStringLiteral("mEngineOne isRunning:%1 | Engine two Status:%2 | mBackupsetCountOnTheFly : (%3) | mBackupsetFileCount : (%4) | "
                       "mIsBackupCancel : (%5) | mEngineOneRetryFlag : (%6) | mRetryCountEngine1 : (%7) | mEngineTwoRetryFlag : (%8) | "
                       "mRetryCountEngine2 : (%9) | mIsBackupRunning : (%10) | mIsCutoffBackup : (%11) | mFilesEnumerationDone : (%12)")
            .arg(int(engineRunning(0)))
            .arg(int(engineRunning(1)))
            .arg(mListsOnTheFly)
            .arg(mLists.count())
            .arg(int(mRun.cancelling))
            .arg(int(mRun.retryFlag[0]))
            .arg(mRun.retryCount[0])
            .arg(int(mRun.retryFlag[1]))
            .arg(mRun.retryCount[1])
            .arg(int(!mEnded))
            .arg(int(!mCutOffAt.isEmpty()))
            .arg(int(mFeedingDone)),
        false);
}

void OlderEngineDriver::traceFlags(int e) const
{
    trace(QStringLiteral("-----------------------------ProcessFinished Engine %1 Flags----------------------------").arg(e + 1));
    trace(QStringLiteral("mRetryCountEngine1 = %1 | mRetryCountEngine2 = %2 | mEngineOne isRunning:%3 | Engine two Status:%4 | "
                         "mIsBackupCancel: %5 | mIsBackupRunning: %6 | mAccountUnderMaintananceErrFlag: %7 | isRestore: %8 | "
                         "mEngineOneRetryFlag: %9 | mEngineTwoRetryFlag: %10")
              .arg(mRun.retryCount[0])
              .arg(mRun.retryCount[1])
              .arg(int(engineRunning(0)))
              .arg(int(engineRunning(1)))
              .arg(int(mRun.cancelling))
              .arg(int(!mRun.isRestore() && !mEnded))
              .arg(int(mRun.underMaintenance))
              .arg(int(mRun.isRestore()))
              .arg(int(mRun.retryFlag[0]))
              .arg(int(mRun.retryFlag[1])));
    trace(QStringLiteral("mBackupsetFileCount: %1 | mBackupsetCountOnTheFly: %2 | mFilesEnumerationDone: %3 | isRestoreSearchRunning: %4")
              .arg(mLists.count())
              .arg(mListsOnTheFly)
              .arg(int(mFeedingDone))
              .arg(int(mRun.isRestore() && !mFeedingDone)));
}

void OlderEngineDriver::traceNoNextList(bool marked) const
{
    // A run whose job may end elsewhere holds its normal end's lines: they
    // are the job's only when the job ends here.
    const auto trace = [this](const QString &text) {
        if (mJobEndElsewhere)
            mHeldEndLines << text;
        else
            ::trace(text);
    };
    const bool overTen = mRun.retryCount[0] > 10 || mRun.retryCount[1] > 10;
    if (mRun.isRestore()) {
        // The device's files' run follows: that run traces the end.
        if (mDeviceStage == DeviceStage::Follows)
            return;
        if (!marked)
            trace(mSetup.smallFilesStage || mDeviceStage == DeviceStage::Last
                      ? QStringLiteral("CleanUpSection Normal 1(shouldStartBackupForLessThan3MB)")
                      : QStringLiteral("CleanUpSection Normal 2"));
        else if (overTen)
            trace(QStringLiteral("CleanUpSection Normal 10"));
        return;
    }
    if (mSetup.smallFilesStage) {
        trace(QStringLiteral("Start of checkForOperationFinish Normal"));
        return;
    }
    // The backup goes on with its small files: that run traces its end.
    // A job with no small file ends here, with these lines.
    if (mSetup.smallFilesStageFollows && mJobEndElsewhere)
        return;
    const bool dedup = mRun.userType == UserAccountType::DedupBySettings || mRun.userType == UserAccountType::Dedup;
    if (mRun.isLocalBackup()) {
        if (!marked)
            trace(QStringLiteral("CleanUpSection Normal 5"));
    } else if (!marked) {
        trace(dedup ? QStringLiteral("CleanUpSection Normal 3") : QStringLiteral("CleanUpSection Normal 4"));
    } else if (overTen) {
        trace(dedup ? QStringLiteral("CleanUpSection Normal 8 when one or both engines have exceeded count , but there are "
                                     "still files to process")
                    : QStringLiteral("CleanUpSection Normal 9 when both engines has exceeded count , but there are still "
                                     "files to process"));
    }
    if (!marked)
        trace(dedup && !mRun.isLocalBackup() ? QStringLiteral("CleanUpSection Normal 7") : QStringLiteral("CleanUpSection Normal 6"));
}

// At an engine's end its run's error text is traced once more whole, the
// utility's own name in it replaced by the path it ran from. Its texts were
// classified as they came, so this pass only traces.

void OlderEngineDriver::traceErrorsAtEnd(int e) const
{
    QString text = mEngines[e].errorsOfRun.trimmed();
    if (text.isEmpty())
        return;
    text.replace(QStringLiteral("svvorn"), mSetup.pieces.executable, Qt::CaseInsensitive);
    trace(text);
    if (mRun.cancelling)
        return;
    const QString engine = e == 0 ? QStringLiteral("one") : QStringLiteral("two");
    if (mRun.isOnlineBackup()) {
        if (mRun.retryFlag[e])
            trace(QStringLiteral("Engine %1 encountered an error in parseErrorFileForOnlineBackup  - (%2) ").arg(engine, text));
        trace(QStringLiteral("Engine %1 encountered an error  - (%2)").arg(engine, text));
    }
    trace(QStringLiteral("End of parseErrorFileforEngine  "));
}

void OlderEngineDriver::traceRunnerErrorReport() const
{
    // A job runner's drive run or restore sums its engines' errors up at
    // its end: the whole text, then the counts it leaves. Skipped files
    // left the counts as their errors were read, so the counts before and
    // after the report agree.
    QStringList texts;
    for (const Engine &engine : mEngines)
        if (!engine.errorsOfAllRuns.trimmed().isEmpty())
            texts << engine.errorsOfAllRuns;
    if (texts.isEmpty())
        return;
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    log->logScheduleTrace(QStringLiteral("ParseError :Complete error string %1").arg(texts.join(u'\n')), false);
    const QString counts = QStringLiteral("mTempCount:%1 mFailureCount:%2 mTotalFileCount:%3")
                               .arg(mRun.tempFileCount)
                               .arg(mRun.failureCount)
                               .arg(mRun.filesConsidered);
    log->logDaemonTrace(QStringLiteral("Before parseError ") + counts, false);
    log->logDaemonTrace(QStringLiteral("After parseError ") + counts, true);
}

void OlderEngineDriver::traceEnding() const
{
    const bool marked = mRun.retryFlag[0] || mRun.retryFlag[1];
    const bool oneSpent = mRun.retryCount[0] >= 10 || mRun.retryCount[1] >= 10;
    // A run that wrote lists and still has an engine free of a retry mark
    // ends where its engines found no next list.
    if (mLists.count() > 0 && !(mRun.retryFlag[0] && mRun.retryFlag[1])) {
        traceNoNextList(marked);
        return;
    }
    if ((mSetup.smallFilesStage || mSetup.smallFilesStageFollows) && !mRun.isRestore() && mFeedingDone) {
        trace(QStringLiteral("Start of checkForOperationFinish Normal : Engine Stopped"));
        return;
    }
    if (!mFeedingDone) {
        if (oneSpent)
            trace(QStringLiteral("Calling clean up section because retryCountEngine has exceeded for either of the engines and "
                                 "enumeration is not completed yet"));
        return;
    }
    trace(QStringLiteral("Entered : Engines Not running && Enumeration Completed"));
    if (!mRun.cancelling && !mRun.underMaintenance && mRun.retryCount[0] >= 10 && mRun.retryCount[1] >= 10) {
        trace(QStringLiteral("Stop operation: Both retry counts above 10."));
        return;
    }
    if (mRun.isRestore() && !marked) {
        trace(QStringLiteral("Entered Restore successful part."));
        return;
    }
    trace(QStringLiteral(" Empty ---1"));
    if (!mRun.isRestore() && !marked) {
        trace(QStringLiteral("Entered Backup successful part."));
        return;
    }
    trace(QStringLiteral(" Empty  --- 2"));
    if (oneSpent)
        trace(QStringLiteral("Stopping both the engines since oneengine count>10 and one engine encounterd retry."));
}

void OlderEngineDriver::traceOutcome(const OlderRunOutcome &outcome) const
{
    // A run no engine took part in concludes on its own.
    const bool formally = !mEngines[0].started && !mEngines[1].started;
    if (outcome.kind == OlderRunOutcome::Kind::Success) {
        traceSuccess(formally          ? QStringLiteral("Successfully operationDidFinishSuccessfully 3")
              : mRun.isRestore() ? QStringLiteral("Successfully operationDidFinishSuccessfully 1")
                                 : QStringLiteral("Successfully operationDidFinishSuccessfully 2"));
        return;
    }
    if (formally && mRun.failureCount > 0 && !mRun.cancelling)
        trace(QStringLiteral("operationDidFailWithError 3"));
    if (mRun.isRestore() || outcome.kind != OlderRunOutcome::Kind::FailWithError)
        return;
    if (outcome.text == OlderRunOutcome::connectionFailedText() && mRetriesExhausted) {
        trace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"));
        trace(QStringLiteral("Unable to continue backup operation. Reason: Connection Failed. Unable to connect to the server. Try later."));
    } else if (mRun.underMaintenance && outcome.text == QLatin1String("Account is under maintenance")) {
        trace(outcome.text);
    }
}

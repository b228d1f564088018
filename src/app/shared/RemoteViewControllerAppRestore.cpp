// The Restore tab's restores that the application runs itself: with the
// deployment setting "ApplicationTransferDrivers" at "1", an online restore
// of the account's set goes to AppRestoreRun instead of the daemon, and its records are shown through the same progress handlers as
// the daemon's frames, so the panel and the summary look the same.
#include "RemoteViewController.h"

#include "AppRestoreRun.h"
#include "protocol/OperationProgressMessage.h"
#include "utility/HVBackupProgressLogger.h"

bool RemoteViewController::startApplicationRestore(int kind, const RestoreRequestContext &c)
{
    // The set restores (the ticked rows, rows restored into a folder of
    // their own, the rows found by a search of the account: the search
    // saves them as the tab's set); versions, snapshots and the trash stay
    // the daemon's.
    const bool setKind = kind == 3 || kind == 8 || ((kind == 6 || kind == 7) && !c.isLocalSearch);
    if (!ApplicationTransfers::enabled() || mIsLocalDiskRestore || !setKind || (c.isDedup && c.snapshotView))
        return false;
    const QVariantList sizes = kind == 8 ? c.restoreSetSize : RestoreSetFiles(currentSource()).readSizes();
    const QString target = kind == 8 ? c.dragDropRestoreLocation : mDestination.current();
    AppRestoreRun::Sink sink;
    sink.started = [this] {
        applicationRestoreProgress(OperationProgressType::Started);
        applicationRestoreProgress(OperationProgressType::EngineListsWritten);
    };
    sink.data = [this](const QVariantMap &record) { applicationRestoreProgress(OperationProgressType::FileProgress, record); };
    sink.retrying = [this] { applicationRestoreProgress(OperationProgressType::RetryStarted); };
    sink.elapsed = [this](const QString &t) { mProgress.setElapsedTime(t); };
    sink.ended = [this](int status, const QVariantMap &stats) {
        applicationRestoreProgress(OperationProgressType::Completed, stats, status);
    };
    delete mAppRestore;
    mAppRestore = new AppRestoreRun(sink, this);
    // The ticked rows' and the search's restores name no session log of
    // their own before here.
    if (kind != 8)
        startRestoreSessionLog();
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    if (!mAppRestore->start(sizes, target, &why)) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(why, false);
        alert(why);
        resetRestoreControls();
    }
    emit changed();
    return true;
}

void RemoteViewController::applicationRestoreProgress(OperationProgressType type, const QVariantMap &data, int status)
{
    OperationProgressMessage m =
        OperationProgressMessage::initializeOpProgressDict(2, 2, 0, mHooks->userName(), mHooks->loggedInProfileName());
    m = m.withProgressType(type);
    if (type == OperationProgressType::FileProgress)
        m.progressData = OperationProgressDetails::fromMap(data);
    if (type == OperationProgressType::EngineListsWritten)
        m.enumCompleted = true;
    if (type == OperationProgressType::Completed) {
        m.completionStatus = OperationCompletionStatus(status);
        m.statsData = data;
        m.shouldShowDisplaySummary = QStringLiteral("1");
    }
    didReceiveOperationProgress(m);
}

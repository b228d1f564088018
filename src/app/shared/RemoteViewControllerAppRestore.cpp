// The Restore tab's restores that the application runs itself: with the
// deployment setting "ApplicationTransferDrivers" at "1", an online restore
// of the account's set goes to AppRestoreRun instead of the daemon, and its records are shown through the same progress handlers as
// the daemon's frames, so the panel and the summary look the same.
#include "RemoteViewController.h"

#include "AppRestoreRun.h"
#include "RestoreSummary.h"
#include "protocol/OperationProgressMessage.h"
#include "utility/HVBackupProgressLogger.h"

bool RemoteViewController::startApplicationRestore(int kind, const RestoreRequestContext &c)
{
    // The set restores (the ticked rows, rows restored into a folder of
    // their own, the rows found by a search of the account: the search
    // saves them as the tab's set); versions, snapshots and the trash stay
    // the daemon's.
    // A local drive's set restores too, for storage-service accounts
    // (a classic account has no drive); its searches and a deduplicating
    // account's device catalogues stay the daemon's.
    const bool setKind = kind == 3 || kind == 8 || ((kind == 6 || kind == 7) && !c.isLocalSearch);
    if (!ApplicationTransfers::enabled() || !setKind || (c.isDedup && c.snapshotView)
        || (mIsLocalDiskRestore && (!mHooks->isVornUser() || c.isDedup)))
        return false;
    const QVariantList sizes = kind == 8 ? c.restoreSetSize : RestoreSetFiles(currentSource()).readSizes();
    const QString target = kind == 8 ? c.dragDropRestoreLocation : mDestination.current();
    newApplicationRestore(2, 0);
    // The ticked rows' and the search's restores name no session log of
    // their own before here.
    if (kind != 8)
        startRestoreSessionLog();
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    const bool started = mIsLocalDiskRestore ? mAppRestore->startLocal(sizes, mLocalVolume, target, &why)
                                             : mAppRestore->start(sizes, target, &why);
    if (!started) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(why, false);
        alert(why);
        resetRestoreControls();
    }
    emit changed();
    return true;
}

bool RemoteViewController::startApplicationVersionRestore(const QVariantMap &details)
{
    const int detailed = details.value(QStringLiteral("operationDetailedType")).toInt();
    const QVariantMap data = details.value(QStringLiteral("operationData")).toMap();
    // Online versions of one file of a storage-service account; a folder's
    // version, a drive's and a classic account's stay the daemon's.
    if (!ApplicationTransfers::enabled() || mIsLocalDiskRestore || !mHooks->isVornUser()
        || details.value(QStringLiteral("operationType")).toInt() != 2 || (detailed != 6 && detailed != 7)
        || data.value(QStringLiteral("versionRestoreType")).toInt() != 1)
        return false;
    const QString file = data.value(QStringLiteral("versionRestoreFileName")).toString();
    bool numbered = false;
    const qint64 version = data.value(QStringLiteral("versionForRestore")).toLongLong(&numbered);
    newApplicationRestore(detailed, 1);
    startRestoreSessionLog();
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    if (!numbered || file.isEmpty())
        why = QStringLiteral("The version chosen cannot be restored");
    if (!why.isEmpty() || !mAppRestore->startVersion(file, version, detailed == 7, mDestination.current(), &why)) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(why, false);
        alert(why);
        resetRestoreControls();
    }
    emit changed();
    return true;
}

void RemoteViewController::newApplicationRestore(int detailed, int versionRestoreType)
{
    mAppRestoreDetailed = detailed;
    mAppRestoreVersionType = versionRestoreType;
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
}

void RemoteViewController::applicationRestoreProgress(OperationProgressType type, const QVariantMap &data, int status)
{
    OperationProgressMessage m = OperationProgressMessage::initializeOpProgressDict(
        2, mAppRestoreDetailed, 0, mHooks->userName(), mHooks->loggedInProfileName(), mAppRestoreVersionType);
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
    if (mAppRestoreVersionType == 1) {
        // The completion names where the file went, as the daemon's does.
        if (type == OperationProgressType::Completed)
            m.restoreLocation = mDestination.current();
        didReceiveOperationProgressForVersion(m);
        // The completion's question asks only after a success: a failed
        // run says so rather than ending in silence.
        if (type == OperationProgressType::Completed && status == 1) {
            const QString reason = data.value(QStringLiteral("errorString")).toString().trimmed();
            alert(RestoreSummary::outcome(1, m.statsObject()) + (reason.isEmpty() ? QString() : u' ' + reason));
        }
    } else {
        didReceiveOperationProgress(m);
    }
}

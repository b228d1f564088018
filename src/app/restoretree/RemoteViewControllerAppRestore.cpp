// The Restore tab's restores that the application runs itself: with the
// deployment setting "ApplicationTransferDrivers" at "1", an online restore
// of the account's set goes to AppRestoreRun instead of the daemon, and its records are shown through the same progress handlers as
// the daemon's frames, so the panel and the summary look the same.
#include "RemoteViewController.h"

#include "AppRestoreRun.h"
#include "protocol/OperationProgressMessage.h"
#include "logging/HVBackupProgressLogger.h"

bool RemoteViewController::startApplicationRestore(int kind, const RestoreRequestContext &c)
{
    // The set restores (the ticked rows, rows restored into a folder of
    // their own, the rows found by a search of the account: the request
    // carries those two), a deduplicating account's snapshot set included.
    // The trash's ticked rows (kind 4, carried as the search's are; kind 5,
    // the deduplicating trash tree's own files) come from the account's
    // trash.
    // A local drive's set restores too, for storage-service accounts
    // (a classic account has no drive); its searches and a deduplicating
    // account's device catalogues stay the daemon's.
    const bool trash = kind == 4 || kind == 5;
    const bool setKind = kind == 3 || kind == 8 || trash || ((kind == 6 || kind == 7) && !c.isLocalSearch);
    if (!ApplicationTransfers::enabled() || !setKind || (trash && !mHooks->isVornUser())
        || (mIsLocalDiskRestore && (trash || !mHooks->isVornUser() || c.isDedup)))
        return false;
    const bool snapshot = !trash && c.isDedup && c.snapshotView;
    const RestoreSetSource source = kind == 5 ? RestoreSetSource::trashTree() : currentSource();
    const bool carried = kind == 8 || kind == 4 || kind == 6 || kind == 7;
    const QVariantList sizes = carried ? c.restoreSetSize : RestoreSetFiles(source).readSizes();
    const QString target = kind == 8 ? c.dragDropRestoreLocation : mDestination.current();
    newApplicationRestore(trash      ? CoreOperationDetailedType::OnlineRestoreTrashOp
                          : snapshot ? CoreOperationDetailedType::OnlineRestoreSnapShotOp
                                     : CoreOperationDetailedType::OnlineRestoreOp,
                          VersionRestoreKind::Folder);
    // The ticked rows' and the search's restores name no session log of
    // their own before here.
    if (kind != 8)
        startRestoreSessionLog();
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    const bool started = mIsLocalDiskRestore ? mAppRestore->startLocal(sizes, mLocalVolume, target, &why)
                         : snapshot            ? mAppRestore->startSnapshot(sizes, endDate, mRestoreDeviceId(), target, &why)
                                               : mAppRestore->start(sizes, target, &why, trash);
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
    const auto detailed = CoreOperationDetailedType(details.value(QStringLiteral("operationDetailedType")).toInt());
    const QVariantMap data = details.value(QStringLiteral("operationData")).toMap();
    // Online versions of a storage-service account: one file's, or a
    // folder's (the Restore tab's row); a drive's and a classic account's
    // stay the daemon's.
    if (!ApplicationTransfers::enabled() || mIsLocalDiskRestore || !mHooks->isVornUser()
        || CoreOperationType(details.value(QStringLiteral("operationType")).toInt()) != CoreOperationType::OnlineRestore
        || (detailed != CoreOperationDetailedType::ERestoreVersionOp && detailed != CoreOperationDetailedType::ERestoreVersionTrashOp))
        return false;
    const VersionRestoreKind kind = versionRestoreKind(data);
    if (kind == VersionRestoreKind::Folder && detailed == CoreOperationDetailedType::ERestoreVersionOp && isFolderVersionRestore)
        return startApplicationFolderVersionRestore(data.value(QStringLiteral("versionForRestore")).toLongLong());
    if (kind != VersionRestoreKind::File)
        return false;
    const QString file = data.value(QStringLiteral("versionRestoreFileName")).toString();
    bool numbered = false;
    const qint64 version = data.value(QStringLiteral("versionForRestore")).toLongLong(&numbered);
    newApplicationRestore(detailed, VersionRestoreKind::File);
    startRestoreSessionLog();
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    if (!numbered || file.isEmpty())
        why = QStringLiteral("The version chosen cannot be restored");
    if (!why.isEmpty() || !mAppRestore->startVersion(file, version, detailed == CoreOperationDetailedType::ERestoreVersionTrashOp, mDestination.current(), &why)) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(why, false);
        alert(why);
        resetRestoreControls();
    }
    emit changed();
    return true;
}

bool RemoteViewController::startApplicationFolderVersionRestore(qint64 version)
{
    const QString folder = mRestoreFilesList.value(0);
    newApplicationRestore(CoreOperationDetailedType::ERestoreVersionOp, VersionRestoreKind::Folder);
    mAppRestore->setSessionLog(mRestoreSessionFilePath);
    QString why;
    mRestoreEnabled = false;
    if (folder.isEmpty())
        why = QStringLiteral("The version chosen cannot be restored");
    if (!why.isEmpty() || !mAppRestore->startFolderVersion(folder, version, mDestination.current(), &why)) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(why, false);
        alert(why);
        resetRestoreControls();
    }
    emit changed();
    return true;
}

void RemoteViewController::newApplicationRestore(CoreOperationDetailedType detailed, VersionRestoreKind kind)
{
    mAppRestoreDetailed = detailed;
    mAppRestoreVersionKind = kind;
    AppRestoreRun::Sink sink;
    sink.started = [this] {
        applicationRestoreProgress(OperationProgressType::Started);
        applicationRestoreProgress(OperationProgressType::EngineListsWritten);
    };
    sink.data = [this](const QVariantMap &record) { applicationRestoreProgress(OperationProgressType::FileProgress, record); };
    sink.retrying = [this] { applicationRestoreProgress(OperationProgressType::RetryStarted); };
    sink.elapsed = [this](const QString &t) { mProgress.setElapsedTime(t); };
    sink.ended = [this](OperationCompletionStatus status, const QVariantMap &stats) {
        applicationRestoreProgress(OperationProgressType::Completed, stats, status);
    };
    delete mAppRestore;
    mAppRestore = new AppRestoreRun(sink, this);
}

void RemoteViewController::applicationRestoreProgress(OperationProgressType type, const QVariantMap &data,
                                                      OperationCompletionStatus status)
{
    OperationProgressMessage m = OperationProgressMessage::initializeOpProgressDict(
        CoreOperationType::OnlineRestore, mAppRestoreDetailed, CoreOperationStartType::InteractiveStartType,
        mHooks->userName(), mHooks->loggedInProfileName(), int(mAppRestoreVersionKind));
    m = m.withProgressType(type);
    if (type == OperationProgressType::FileProgress)
        m.progressData = OperationProgressDetails::fromMap(data);
    if (type == OperationProgressType::EngineListsWritten)
        m.enumCompleted = true;
    if (type == OperationProgressType::Completed) {
        m.completionStatus = status;
        m.statsData = data;
        m.shouldShowDisplaySummary = QStringLiteral("1");
    }
    if (mAppRestoreVersionKind == VersionRestoreKind::File) {
        // The completion names where the file went, as the daemon's does.
        if (type == OperationProgressType::Completed)
            m.restoreLocation = mDestination.current();
        didReceiveOperationProgressForVersion(m);
        // Stopped by the user: the run is the application's own, so is
        // the line that says so.
        if (type == OperationProgressType::Completed && status == OperationCompletionStatus::Cancelled)
            versionRestoreDidCancel();
    } else {
        didReceiveOperationProgress(m);
    }
}

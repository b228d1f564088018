// The completion accounting of SolvaneCoreOperationManager: the steps a
// backup runs once its engines are done, before its final report. The
// count rules themselves are in CompletionAccounting.cpp.
#include "operations/CompletionAccounting.h"
#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "filestate/LocalSolvaneDBManager.h"

#include "logging/HVBackupProgressLogger.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QSet>

#include <unistd.h>

QString SolvaneCoreOperationManager::accountListFilePath(const char *key) const
{
    const QString home = Paths::homeFolder(mProfile);
    if (home.isEmpty())
        return QString();
    const FileRegistry::Entry entry{key, {FileRegistry::Fill::User, FileRegistry::Fill::User}, 1, true};
    return FileRegistry::formPath(entry, mUserObject.userName(), home, QString(), QString(), QString(), home);
}

void SolvaneCoreOperationManager::sendErrorRecord(const QString &path, const QString &format, const QString &reason,
                                                  qint64 code)
{
    SolvaneOperationErrorDataModel record;
    record.setFailureType(OperationFailureType::Failure);
    record.setErrorCode(code);
    record.setErrorFileName(path);
    record.setErrorDescription(format.arg(HVUtility::getSessionLogTime().toUpper(), path, reason));
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidReceiveErrorFileData(record);
}

void SolvaneCoreOperationManager::reportUncataloguedFile(const QString &path, const QString &why, quint64 bytes)
{
    writeTraceWithString(QStringLiteral("%1 is stored but the destination's catalogue refused it: %2").arg(path, why), true);
    updateProgressStatsModel([bytes](SolvaneCoreOperationStatsModel &stats) {
        if (stats.fileCountSuccessForEngine() > 0)
            stats.setFileCountSuccessForEngine(stats.fileCountSuccessForEngine() - 1);
        stats.setFileCountFailureForEngine(stats.fileCountFailureForEngine() + 1);
        // Its bytes leave the backed-up sizes with its count: the summary's
        // "Size" beside the files backed up reads the considered one.
        const auto less = [bytes](quint64 done) { return done > bytes ? done - bytes : 0; };
        stats.setTotalBackedUpFileSizeForEngine(less(stats.totalBackedUpFileSizeForEngine()));
        stats.setTotalBackedUpSizeConsideredForEngine(less(stats.totalBackedUpSizeConsideredForEngine()));
    });
    sendErrorRecord(shownFileName(path), QStringLiteral("Error Info: [%1] %2 %3"),
LocalSolvaneDBManager::refusalReason(why), OperationErrorCode::None);
}

void SolvaneCoreOperationManager::writeErrorLogsForMissingFileAndFoldersForPath(const QString &path)
{
    sendErrorRecord(path, QStringLiteral("Error Info: [%1] %2 %3"), QStringLiteral("Reason : File / Folder does not exist"),
                    OperationErrorCode::FileMissing);
}

void SolvaneCoreOperationManager::writeErrorLogsForNewLineCharactersFileAndFoldersForPath(const QString &path)
{
    writeTraceWithString(QStringLiteral("====== Writing newline files error logs in  Log Detail  ===== "), true);
    sendErrorRecord(path, QStringLiteral("\nError Info: [%1] %2 %3"),
                    QStringLiteral("Reason : File / Folder contains unsupported characters."), OperationErrorCode::None);
}

void SolvaneCoreOperationManager::completeBackupAccounting(const SolvaneOperationProcessesFilesCreator *creator,
                                                           const QString &skipTrace)
{
    {
        QMutexLocker lock(&mManagerLock);
        if (mSkipCount != 0) {
            if (!skipTrace.isEmpty())
                logger()->logDaemonTrace(skipTrace.arg(mSkipCount), true);
            adjustConsideredFilesCount();
        }
    }
    updateFileStatsWithMissingFilesCount(creator);
    writeErrorLogsForPermissionDeniedFolders();
}

bool SolvaneCoreOperationManager::chargesMissingBackupsetItems() const
{
    // The engines' own missing-path lines keep to the special-failure
    // setting; an entry of the set that is gone is a part of the set not
    // backed up, whatever it says.
    const SolvaneOperationDataModel *data = mOperationData.get();
    return mNotifySpecialFailureState.load()
           || (data && (data->type() == CoreOperationType::OnlineBackup || data->type() == CoreOperationType::LocalBackup));
}

void SolvaneCoreOperationManager::updateFileStatsWithMissingFilesCount(const SolvaneOperationProcessesFilesCreator *creator)
{
    const SolvaneOperationDataModel *data = mOperationData.get();
    if (!data || (data->type() != CoreOperationType::OnlineBackup && data->type() != CoreOperationType::LocalBackup))
        return;
    if (data->startType() != CoreOperationStartType::VornCDPStartType) {
        CompletionAccounting::MissingItems items;
        if (creator) {
            items.missingFiles = creator->missingFileBackupsetContent();
            items.missingFolders = creator->missingFolderBackupsetContent();
            items.missingSyncRecords = creator->missingSyncFileBackupsetContentDetails();
        }
        items.notifySpecialFailureState = chargesMissingBackupsetItems();
        items.serverType = data->serverType();
        writeTraceWithString(QStringLiteral("Adjusting File Counts after backup operation for missing backupset files %1 "
                                            "and missing synced files from db %2")
                                 .arg(items.missingFiles.join(QStringLiteral(", ")))
                                 .arg(items.missingSyncRecords.size()),
                             true);
        QStringList traces;
        QStringList records;
        {
            QMutexLocker lock(&mManagerLock);
            records = CompletionAccounting::applyMissingItems(mProgressStatsModel, items, &traces);
        }
        for (const QString &line : traces)
            writeTraceWithString(line, true);
        for (const QString &path : records)
            writeErrorLogsForMissingFileAndFoldersForPath(path);
    }
    const int state = data->operationCurrentState();
    if (errorDataModel().FailureType() == OperationFailureType::Unclassified && state != SolvaneOperationDataModel::kFailed
        && state != SolvaneOperationDataModel::kStopped)
        checkForFailureCountMismatch();
}

void SolvaneCoreOperationManager::checkForFailureCountMismatch()
{
    const SolvaneOperationDataModel *data = mOperationData.get();
    if (!data)
        return;
    const QString key =
        CompletionAccounting::newlineListKey(data->type(), data->detailedType(), data->startType());
    // Every name left out for a line break is one failure and one record:
    // those of the type's newline list and those the list creators left out
    // in this run (a type without a list has only these), each once. They
    // are files of the set: considered here, so that the counts add up,
    // unless the walk's creator counted them when it met them.
    QStringList newline;
    QSet<QString> seen;
    if (!key.isEmpty()) {
        const QString file = accountListFilePath("FilePathForNewineFilesList");
        if (!file.isEmpty())
            for (const QVariant &entry : ProfileFileReads::readDictionaryAt(file).value(key).toList())
                if (!seen.contains(entry.toString())) {
                    seen.insert(entry.toString());
                    newline << entry.toString();
                }
    }
    {
        QMutexLocker lock(&mManagerLock);
        QStringList left = QStringList(mLineBreakPathsReported.cbegin(), mLineBreakPathsReported.cend());
        left.sort();
        for (const QString &path : left)
            if (!seen.contains(path)) {
                seen.insert(path);
                newline << path;
            }
        if (!considersLineBreakPaths())
            mProgressStatsModel.setFileCountConsideredForEngine(mProgressStatsModel.fileCountConsideredForEngine()
                                                                + quint64(left.size()));
    }
    QStringList traces;
    CompletionAccounting::MismatchOutcome outcome;
    {
        QMutexLocker lock(&mManagerLock);
        outcome = CompletionAccounting::checkForFailureCountMismatch(mProgressStatsModel, newline, &traces);
    }
    for (const QString &line : traces)
        writeTraceWithString(line, true);
    for (const QString &path : outcome.newlineRecords)
        writeErrorLogsForNewLineCharactersFileAndFoldersForPath(path);
    clearDataForLocalBackup();
}

void SolvaneCoreOperationManager::clearDataForLocalBackup()
{
    writeTraceWithString(QStringLiteral("====== ClearDataForLocalBackup : Removing all newline files from plist after backup "
                                        "operation for Local/CDP/NW backup ===== "),
                         true);
    const QString file = accountListFilePath("FilePathForNewineFilesList");
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    QVariantMap lists = ProfileFileReads::readDictionaryAt(file);
    for (const QString &key : CompletionAccounting::clearedNewlineListKeys())
        lists.insert(key, QVariantList());
    // The file is the profile's, in the profile's home: rewritten 0600 from
    // the home down without following a link.
    AtomicFile::Options options;
    options.trustedBase = Paths::homeHolding(mProfile, file);
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    PropertyList::writeFile(file, lists, PropertyList::Format::Xml, options);
}

const char *SolvaneCoreOperationManager::permissionDeniedListKey() const
{
    const SolvaneOperationDataModel *data = mOperationData.get();
    if (data && data->type() == CoreOperationType::LocalBackup)
        return "PermissionDeniedLocalFolderFilePath";
    if (data && data->detailedType() == CoreOperationDetailedType::OnlineBackupNetworkDriveOp)
        return "PermissionDeniedNetworkDriveFolderFilePath";
    return "PermissionDeniedFolderFilePath";
}

bool SolvaneCoreOperationManager::hasPermissionDeniedFolders() const
{
    const QString file = accountListFilePath(permissionDeniedListKey());
    return !file.isEmpty() && !ProfileFileReads::readPropertyListAt(file).toList().isEmpty();
}

void SolvaneCoreOperationManager::writeErrorLogsForPermissionDeniedFolders()
{
    const SolvaneOperationDataModel *data = mOperationData.get();
    if (!data || (data->type() != CoreOperationType::OnlineBackup && data->type() != CoreOperationType::LocalBackup))
        return;
    const QString file = accountListFilePath(permissionDeniedListKey());
    if (file.isEmpty())
        return;
    const QVariant list = ProfileFileReads::readPropertyListAt(file);
    for (const QVariant &entry : list.toList()) {
        const QString path = entry.toString();
        if (!path.isEmpty())
            sendErrorRecord(path, QStringLiteral("Error Info: [%1] %2 %3"),
                            QStringLiteral("Reason : Operation not permitted"), OperationErrorCode::FolderNotReadable);
    }
}

/*
 * Writes the engine's numbered input lists and reports to the delegate which were written, which
 * failed and which paths were skipped. Paths pass admitPath first, then the collected lines go to
 * writeFileForEngineWithFileList. initializeExcludeController has to run before
 * checkForMissingBackupsetContent, which uses the loaded rules while it sorts gone set entries
 * into missing files and missing folders. The totals are atomics, while the missing-content lists
 * share mLock.
 */
#include "joblists/SolvaneOperationProcessesFilesCreator.h"

#include "foundation/ProfileFileReads.h"
#include "joblists/EngineInputList.h"
#include "records/SolvaneOperationDataModel.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <QMutexLocker>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Only an item whose path is gone counts as missing: a folder that cannot
// be read is still there.
bool isMissing(const QString &path)
{
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as present. An
    // error other than ENOENT, such as refused access, also counts as present.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return false;
    // An entry of a volume that is not mounted is not gone: the drive is.
    return !SolvaneOperationFileExcludeController::isOnVolume(path) || HVUtility::isParentVolumeExistsForPath(path);
}

QString listText(const QStringList &items)
{
    return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

QVariantMap FileListStatistics::toMap() const
{
    return {{QStringLiteral("totalFilesConsidered"), totalFilesConsidered},
            {QStringLiteral("totalFileSizeConsidered"), totalFileSizeConsidered}};
}

// A key that is absent or holds no number reads as 0, so an empty map gives zero totals.
FileListStatistics FileListStatistics::fromMap(const QVariantMap &map)
{
    return {map.value(QStringLiteral("totalFilesConsidered")).toULongLong(),
            map.value(QStringLiteral("totalFileSizeConsidered")).toULongLong()};
}

SolvaneOperationDataModel *SolvaneOperationProcessesFilesCreator::operationData() const
{
    // Null both without a delegate and when the delegate has no record, so callers have to check.
    SolvaneOperationProcessesFilesCreatorProtocol *d = delegate();
    return d ? d->operationData() : nullptr;
}

void SolvaneOperationProcessesFilesCreator::writeTraceWithString(const QString &text, bool shouldWriteImmediately) const
{
    const SolvaneOperationDataModel *data = operationData();
    const QString name = data ? data->operationNameForTrace() : QString();
    // One arg call fills in both values, so a "%2" within the operation name stays plain text.
    // Without a record the line starts with "[] ".
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[%1] %2 ").arg(name, text),
                                                                  shouldWriteImmediately);
}

// Hands over the user and profile as they are now, so both have to be set first; a later change
// needs another call.
void SolvaneOperationProcessesFilesCreator::initializeExcludeController()
{
    mExcludeController.userName = mUserName;
    mExcludeController.profileName = mProfileName;
    mExcludeController.initializeExcludeDictionary();
}

FileListStatistics SolvaneOperationProcessesFilesCreator::statistics() const
{
    // Each total is atomic by itself, not the pair: a read during addConsidered may show the new
    // file count with the old size.
    return {mTotalFilesConsidered.load(), mTotalFileSizeConsidered.load()};
}

void SolvaneOperationProcessesFilesCreator::addConsidered(quint64 files, quint64 bytes)
{
    mTotalFilesConsidered += files;
    mTotalFileSizeConsidered += bytes;
}

QStringList SolvaneOperationProcessesFilesCreator::missingFileBackupsetContent() const
{
    QMutexLocker lock(&mLock);
    return mMissingFileBackupsetContent;
}

std::optional<QStringList> SolvaneOperationProcessesFilesCreator::takeFromMissingFileBackupsetContent(const QString &path)
{
    QMutexLocker lock(&mLock);
    // Removal and copy happen under one lock, so the answer is the list right after this removal.
    // Only the first equal entry goes. An empty list means the last one was taken, nullopt that
    // the path was not in it.
    if (!mMissingFileBackupsetContent.removeOne(path))
        return std::nullopt;
    return mMissingFileBackupsetContent;
}

QStringList SolvaneOperationProcessesFilesCreator::missingFolderBackupsetContent() const
{
    QMutexLocker lock(&mLock);
    return mMissingFolderBackupsetContent;
}

QVariantList SolvaneOperationProcessesFilesCreator::missingSyncFileBackupsetContentDetails() const
{
    QMutexLocker lock(&mLock);
    return mMissingSyncFileBackupsetContentDetails;
}

void SolvaneOperationProcessesFilesCreator::setMissingSyncFileBackupsetContentDetails(const QVariantList &details)
{
    QMutexLocker lock(&mLock);
    mMissingSyncFileBackupsetContentDetails = details;
}

void SolvaneOperationProcessesFilesCreator::checkForMissingBackupsetContent()
{
    QStringList files;
    QStringList folders;
    SolvaneOperationProcessesFilesCreatorProtocol *d = delegate();
    const SolvaneOperationDataModel *data = operationData();
    // Neither kind when there is no operation data.
    const std::optional<CoreOperationType> type = data ? std::optional(data->type()) : std::nullopt;
    // An empty optional never equals a value, so without a record neither branch below runs and
    // both lists end up empty.
    const std::optional<CoreOperationDetailedType> detailed = data ? std::optional(data->detailedType()) : std::nullopt;

    auto consider = [&](const QString &path, bool isFolder) {
        if (!isMissing(path))
            return;
        // An excluded entry that is gone goes into neither list; the operation only gets a key
        // noting that an exclusion applied.
        if (mExcludeController.isPathExcluded(path)) {
            if (d)
                d->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDExcludeDuringEnumeration);
            return;
        }
        (isFolder ? folders : files) << path;
    };

    if (type == CoreOperationType::OnlineBackup && detailed != CoreOperationDetailedType::OnlineBackupNetworkDriveOp) {
        // The set as its last enumeration sized it: entry -> {"IsFile"}.
        QString sizeFile = HVLocalizedString(QStringLiteral("DedupBackupsetSize"));
        // "%@" is the place of the user name and is filled in before the path is resolved for the
        // profile.
        sizeFile = Paths::standardize(sizeFile.replace(QLatin1String("%@"), mUserName), mProfileName);
        const QVariantMap sizes = ProfileFileReads::readDictionaryAt(sizeFile);
        // Only an "IsFile" of "0" makes a folder; an entry without that key is taken as a file.
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            consider(it.key(), it.value().toMap().value(QStringLiteral("IsFile")).toString() == QLatin1String("0"));
        // The set this run backs up, too: an account without deduplication
        // keeps no such sizes, and an entry added since the last sizing is
        // in none. A gone entry the sizes do not know is a folder by the
        // rule of the drive sets (no extension). A continuous-protection
        // run's set is the changes it collected: a path gone since is one
        // of them, not a set entry gone.
        if (data->startType() != CoreOperationStartType::VornCDPStartType)
            for (const QString &entry : std::as_const(mOperationSet))
                if (!sizes.contains(entry))
                    consider(entry, QFileInfo(entry).suffix().isEmpty());
    } else if (type == CoreOperationType::LocalBackup || detailed == CoreOperationDetailedType::OnlineBackupNetworkDriveOp) {
        // The name alone decides, as a gone item cannot be asked: "/a/notes.txt" is a file and
        // "/a/Documents" a folder, but a file such as "/a/Makefile" also goes to the folders.
        for (const QString &entry : std::as_const(mOperationSet))
            consider(entry, QFileInfo(entry).suffix().isEmpty());
    }

    {
        // The lists are built in locals and stored under the lock at the end, so the disk checks
        // hold up no reader and a half-filled list is never seen.
        QMutexLocker lock(&mLock);
        mMissingFileBackupsetContent = files;
        mMissingFolderBackupsetContent = folders;
    }
    // Missing files alone are kept in their list, but they are neither traced nor marked on the
    // operation.
    if (folders.isEmpty())
        return;
    writeTraceWithString(QStringLiteral("Backupset content missing before starting creating engine files, folder missing "
                                        "content %1, missing file contents %2")
                             .arg(listText(folders), listText(files)),
                         false);
    if (d)
        d->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDMissingBackupsetContent);
}

// The list's own path stands in as the file name, since the lines in it are not named one by one.
SolvaneOperationErrorDataModel SolvaneOperationProcessesFilesCreator::listWriteError(const QString &listPath,
                                                                                    const QString &reason)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Failure);
    error.setErrorFileName(QStringLiteral("[%1]").arg(listPath));
    error.setErrorDescription(
        QStringLiteral("Error Info: [%1] [%2] Reason: the engine input list could not be written: %3")
            .arg(HVUtility::getSessionLogTime().toUpper(), listPath, reason));
    return error;
}

SolvaneOperationErrorDataModel SolvaneOperationProcessesFilesCreator::failedFileError(const QString &path,
                                                                                     const QString &reason)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Failure);
    error.setErrorFileName(QStringLiteral("[%1]").arg(path));
    error.setErrorDescription(
        QStringLiteral("Error Info: [%1] [%2] %3").arg(HVUtility::getSessionLogTime().toUpper(), path, reason));
    return error;
}

SolvaneOperationErrorDataModel SolvaneOperationProcessesFilesCreator::lineBreakSkipError(const QString &path)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Skip);
    error.setErrorFileName(QStringLiteral("[%1]").arg(path));
    error.setErrorDescription(QStringLiteral("Error Info: [%1] [%2] Reason: skipped, the file name contains a line break")
                                  .arg(HVUtility::getSessionLogTime().toUpper(), path));
    return error;
}

// Carries an error code besides the text, which tells it from a line-break skip of the same
// failure type.
SolvaneOperationErrorDataModel SolvaneOperationProcessesFilesCreator::outsideScopeSkipError(const QString &path)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Skip);
    error.setErrorCode(OperationErrorCode::OutsideProfileScope);
    error.setErrorFileName(QStringLiteral("[%1]").arg(path));
    error.setErrorDescription(QStringLiteral("Error Info: [%1] [%2] Reason: skipped, it is outside your home folder and "
                                             "your mounted volumes")
                                  .arg(HVUtility::getSessionLogTime().toUpper(), path));
    return error;
}

// Only reports: mOperationSet keeps the entries, so leaving them out is up to the code that walks
// the set. The delegate is read anew for each entry, since the pointer can change while the loop
// runs.
quint64 SolvaneOperationProcessesFilesCreator::reportEntriesOutside(const ProfileScope &scope)
{
    const QStringList outside = scope.entriesOutside(mOperationSet);
    for (const QString &entry : outside) {
        const SolvaneOperationErrorDataModel error = outsideScopeSkipError(entry);
        writeTraceWithString(error.errorDescription(), true);
        if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
            d->didSkipEntryOutsideScope(entry, error);
    }
    return quint64(outside.size());
}

bool SolvaneOperationProcessesFilesCreator::admitPath(const QString &path)
{
    if (!EngineInputList::containsLineBreak(path))
        return true;
    // Counted and traced even without a delegate, so the skip leaves a record either way.
    ++mSkippedLineBreakPathCount;
    const SolvaneOperationErrorDataModel error = lineBreakSkipError(path);
    // Rare, and the only record of a file not backed up: written at once.
    writeTraceWithString(error.errorDescription(), true);
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->didSkipPathWithLineBreak(path, error);
    return false;
}

bool SolvaneOperationProcessesFilesCreator::writeFileForEngineWithFileList(const QStringList &lines, quint64 index,
                                                                          const QString &name)
{
    // Counted before the write, so the lines of a list that fails are in this total as well.
    mTotalFilesWriteIntoInputFile += quint64(lines.size());
    writeTraceWithString(QStringLiteral("%1_%2 number of inputFile %3").arg(name).arg(index).arg(lines.size()), false);
    // The index is the caller's: this method neither advances it nor touches
    // mProcessFilesCreatedCount.
    const QString path = EngineInputList::filePath(mPathForOperationFolder, name, index);
    QString why;
    if (!EngineInputList::write(path, lines, &why, Paths::homeHolding(mProfileName, path))) {
        // An engine given a list that is not there (or an older one) would
        // back up the wrong files or none; these files are failures.
        ++mFailedListCount;
        writeTraceWithString(QStringLiteral("Error occured while creating file list: %1 error:%2").arg(path, why), true);
        if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
            d->didFailToCreateFileWithIndex(index, name, quint64(lines.size()), listWriteError(path, why));
        return false;
    }
    // The hook runs before the totals are read, so a change it makes to them goes out with this
    // list, and a pause in it delays the report.
    didWriteList(lines);
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->didCreateFileWithIndex(index, statisticsForWrittenList(), name);
    return true;
}

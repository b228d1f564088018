/*
 * Turns a live walk of the backup set into the engine's input lists. The start call filters the
 * set's entries and runs the walk with this object as its delegate; the callbacks queue each found
 * path and keep its size in a map. When a queue is long enough its paths are taken out and dealt
 * over several lists, which are written while the walk goes on. The end callback deals what is
 * left and then tells the delegate that the lists are complete. The context must be set before the
 * start, because it picks the split, the walk's rights and the side files.
 */
#include "joblists/SolvaneEnumerationBackupProcessesFilesCreator.h"

#include "foundation/ProfileFileReads.h"
#include "joblists/EngineInputList.h"

#include "records/SolvaneOperationDataModel.h"

#include "foundation/ProfileScope.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/ThreadFsIdentity.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

#include <unistd.h>

namespace {

// Reads the newline-path list file, appends the path under key and
// rewrites it: 0600 and the profile's, written from the profile's home
// down without following a link.
void recordNewlinePath(const QString &profile, const QString &file, const QString &key, const QString &path)
{
    // The key is empty for backup kinds that newlineListKey does not name, so nothing is recorded
    // for those.
    if (file.isEmpty() || key.isEmpty())
        return;
    // Held over the read, the append and the write together: otherwise two holders of this lock
    // could read the same dictionary and the later write would drop the other's path.
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    QVariantMap lists = ProfileFileReads::readDictionaryAt(file);
    QVariantList entries = lists.value(key).toList();
    entries << path;
    lists.insert(key, entries);
    AtomicFile::Options options;
    options.trustedBase = Paths::homeHolding(profile, file);
    // Only root can give a file to another user, so the owner is set just in that case.
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(profile);
    PropertyList::writeFile(file, lists, PropertyList::Format::Xml, options);
}

} // namespace

// The whole name is compared, so "exfat" does not match although it ends in "fat"; lowering the
// case first lets "VFAT" match.
bool SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType(const QString &fsType)
{
    const QString t = fsType.toLower();
    return t == QLatin1String("vfat") || t == QLatin1String("msdos") || t == QLatin1String("fat")
           || t == QLatin1String("umsdos");
}

SolvaneEnumerationBackupProcessesFilesCreator::SolvaneEnumerationBackupProcessesFilesCreator() = default;

// The operation type is tested first, so a local backup gets the local key whatever its start type
// is. An online backup gets a key only for a network drive or a continuous-protection start;
// otherwise the null string makes recordNewlinePath return at once.
QString SolvaneEnumerationBackupProcessesFilesCreator::newlineListKey(const Context &context)
{
    if (context.operationType == CoreOperationType::LocalBackup)
        return QStringLiteral("LocalNewlineFilesList");
    if (context.detailedType == CoreOperationDetailedType::OnlineBackupNetworkDriveOp)
        return QStringLiteral("NetworkDriveNewlineFilesList");
    if (context.detailedType == CoreOperationDetailedType::OnlineBackupOp && context.startType == CoreOperationStartType::VornCDPStartType)
        return QStringLiteral("CDPBackupeNewlineFilesList");
    return QString();
}

// A path that no longer exists counts as 0 bytes, and so does a link whose target is gone, since
// QFileInfo follows links.
qint64 SolvaneEnumerationBackupProcessesFilesCreator::sizeOf(const QString &path) const
{
    if (mSizeReader)
        return mSizeReader(path);
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Taking the size removes it, so the map holds only paths still waiting to be dealt. A path
// without an entry, such as one found twice and already taken once, is measured again, with the
// lock released before the disk is read.
qint64 SolvaneEnumerationBackupProcessesFilesCreator::takeFoundSize(const QString &path)
{
    {
        QMutexLocker lock(&mLockforEnumeratedFile);
        const auto it = mFoundSizes.constFind(path);
        if (it != mFoundSizes.constEnd()) {
            const qint64 size = it.value();
            mFoundSizes.erase(it);
            return size;
        }
    }
    return sizeOf(path);
}

// The check for missing set content must come before the walk, because the walk's callback takes
// back entries that turn up after all.
void SolvaneEnumerationBackupProcessesFilesCreator::startProcessFileCreation()
{
    writeTraceWithString(QStringLiteral("Start process file creation for Enumerate type backup Process"), false);
    checkForMissingBackupsetContent();
    // Entries the profile may not reach are never walked.
    const ProfileScope scope(profileName());
    const QStringList outside = scope.entriesOutside(operationSet());
    reportEntriesOutside(scope);
    QStringList entries;
    for (const QString &entry : operationSet())
        if (!outside.contains(entry))
            entries << entry;
    mWalk.setDelegate(this);
    // A stop that came before the walk still goes through the normal end, so the delegate gets its
    // completion call.
    if (shouldStopProcessFilesCreation()) {
        didEndEnumeration();
        return;
    }
    std::unique_ptr<ThreadFsIdentity> identity;
    if (mContext.walkAs && ::geteuid() == 0) {
        identity = std::make_unique<ThreadFsIdentity>(*mContext.walkAs);
        if (!identity->taken())
            writeTraceWithString(QStringLiteral("The backup set could not be walked with %1's rights: walked with the "
                                                "daemon's own")
                                     .arg(mContext.walkAs->name),
                                 true);
        // Lent to the callbacks, which run inside enumerateSet and pause these rights for their
        // own work.
        mWalkIdentity = identity.get();
    }
    mWalk.enumerateSet(entries);
    // The identity object is a local and dies with this call; a pointer left behind would dangle
    // in a later callback.
    mWalkIdentity = nullptr;
}

// The creator's own flag goes up first, so files the walk still reports before it notices its own
// flag are dropped in addFoundFile.
void SolvaneEnumerationBackupProcessesFilesCreator::stopProcessFileCreation()
{
    setShouldStopProcessFilesCreation(true);
    mWalk.setShouldStopEnumeration(true);
    writeTraceWithString(QStringLiteral("Stop process file creation for enumerate fetch backup"), false);
}

bool SolvaneEnumerationBackupProcessesFilesCreator::shouldExcludeFromEnumerationForFolder(const QString &path)
{
    const bool excluded = excludeController().isPathExcluded(path);
    // The delegate is told of the first excluded path only; later ones just return the answer.
    if (excluded && !mIsExcludeUpdated) {
        mIsExcludeUpdated = true;
        if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
            d->updateOperationExtraDataWithKey(QStringLiteral("EDExcludeDuringEnumeration"));
    }
    return excluded;
}

// Only the path decides; what the walk knows of the file is not used.
bool SolvaneEnumerationBackupProcessesFilesCreator::shouldExcludeWalkedFile(const QString &path, const WalkedFile &)
{
    return shouldExcludeFromEnumerationForFolder(path);
}

void SolvaneEnumerationBackupProcessesFilesCreator::didFoundFile(const QString &path)
{
    addFoundFile(path, sizeOf(path));
}

void SolvaneEnumerationBackupProcessesFilesCreator::didFoundWalkedFile(const QString &path, const WalkedFile &file)
{
    // The size the walk already has saves another read of the file, but a size reader that was set
    // takes precedence.
    addFoundFile(path, file.known && !mSizeReader ? file.size : sizeOf(path));
}

void SolvaneEnumerationBackupProcessesFilesCreator::addFoundFile(const QString &path, qint64 size)
{
    if (shouldStopProcessFilesCreation())
        return;
    if (mContext.operationType == CoreOperationType::LocalBackup && mContext.fatDestination && size > kFatFileSizeLimit) {
        writeTraceWithString(QStringLiteral("[Skipped] File: %1, File size: %2 Description: The destination drive format "
                                            "is of FAT32, so it can backup files only up to 4 GB in size.")
                                 .arg(path, HVUtility::formatedFileSizeAsString(double(size))),
                             false);
    } else {
        QMutexLocker lock(&mLockforEnumeratedFile);
        // The limit itself still counts as small: 3145727 bytes goes to the small queue, 3145728
        // to the regular one.
        const bool small = splitsSmallFiles() && size <= kWifiSmallFileLimit;
        (small ? mSmallFilePaths : mEnumeratedFilePaths) << path;
        mFoundSizes.insert(path, size);
    }
    // Full queues are swapped out under the lock and dealt after its release. Dealing calls
    // takeFoundSize, which locks the same non-recursive mutex, so dealing inside this block would
    // deadlock.
    QStringList block;
    QStringList smallBlock;
    {
        QMutexLocker lock(&mLockforEnumeratedFile);
        // 4 lists of 1,000 lines make a block of 4,000 paths, enough to fill each list of a local
        // backup exactly when no path is refused.
        if (mEnumeratedFilePaths.size() >= qsizetype(kListsForLocalBackup) * kLinesPerList)
            block.swap(mEnumeratedFilePaths);
        // Small files go out at 1,000 paths already; a local backup spreads them over four lists
        // of up to 250 lines.
        if (mSmallFilePaths.size() >= kLinesPerList)
            smallBlock.swap(mSmallFilePaths);
    }
    if (!block.isEmpty())
        deal(block, false);
    if (!smallBlock.isEmpty())
        deal(smallBlock, true);
}

void SolvaneEnumerationBackupProcessesFilesCreator::deal(const QStringList &paths, bool smallFiles)
{
    // Writing the lists and starting engines on them is root's own work.
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    // The two splits do not know which queue their paths came from; writeList reads this flag to
    // choose the list name and the number series, so it must be cleared again after the split.
    mDealingSmallFiles = smallFiles;
    mContext.operationType == CoreOperationType::LocalBackup ? dealLocalLists(paths) : dealTwoLists(paths);
    mDealingSmallFiles = false;
}

// After a stop the queues are still emptied, but the splits return at their first path and write
// nothing.
void SolvaneEnumerationBackupProcessesFilesCreator::dealRemaining()
{
    QStringList block;
    QStringList smallBlock;
    {
        QMutexLocker lock(&mLockforEnumeratedFile);
        block.swap(mEnumeratedFilePaths);
        smallBlock.swap(mSmallFilePaths);
    }
    if (!block.isEmpty())
        deal(block, false);
    if (!smallBlock.isEmpty())
        deal(smallBlock, true);
}

bool SolvaneEnumerationBackupProcessesFilesCreator::listable(const QString &path)
{
    if (admitPath(path))
        return true;
    writeTraceWithString(mContext.operationType == CoreOperationType::LocalBackup
                             ? QStringLiteral("==== Adding newline files in plist for Local backup =====")
                             : QStringLiteral("==== Adding newline files in plist for Local/CDP/NW backup ====="),
                         false);
    recordNewlinePath(profileName(), mContext.newlineListFile, newlineListKey(mContext), path);
    return false;
}

void SolvaneEnumerationBackupProcessesFilesCreator::writeList(QStringList &list)
{
    // A list that could not be written leaves its number to the next one.
    if (mDealingSmallFiles) {
        if (writeFileForEngineWithFileList(list, mSmallFileListsCreated, EngineInputList::wifiSmallListName()))
            ++mSmallFileListsCreated;
    } else {
        const quint64 index = processFilesCreatedCount();
        if (writeFileForEngineWithFileList(list, index, EngineInputList::backupListName()))
            setProcessFilesCreatedCount(index + 1);
    }
    // The callers go on filling the same list and write whatever is not empty at the end, so a
    // list left full here would be written again.
    list.clear();
}

void SolvaneEnumerationBackupProcessesFilesCreator::dealLocalLists(const QStringList &paths)
{
    QStringList lists[kListsForLocalBackup];
    int turn = 0;
    for (const QString &path : paths) {
        if (shouldStopProcessFilesCreation())
            return;
        // Taken before the line feed test, so a refused path does not leave its size in the map. A
        // negative size is raised to 0 below, since the unsigned cast would turn -1 into a huge
        // byte count.
        const qint64 size = takeFoundSize(path);
        // A path left out for a line feed is a file of the set all the same:
        // considered, and reported as not backed up.
        addConsidered(1, quint64(std::max<qint64>(0, size)));
        if (!listable(path))
            continue;
        lists[turn] << path;
        // The turn moves only for a listed path, so refused ones leave no gap: 10 listed paths
        // give lists of 3, 3, 2 and 2.
        turn = (turn + 1) % kListsForLocalBackup;
        for (QStringList &list : lists)
            if (list.size() >= kLinesPerList)
                writeList(list);
    }
    // A stop during the last path would otherwise still write the partly filled lists.
    if (shouldStopProcessFilesCreation())
        return;
    for (QStringList &list : lists)
        if (!list.isEmpty())
            writeList(list);
}

void SolvaneEnumerationBackupProcessesFilesCreator::dealTwoLists(const QStringList &paths)
{
    QStringList lists[2];
    quint64 bytes[2] = {0, 0};
    for (const QString &path : paths) {
        if (shouldStopProcessFilesCreation())
            return;
        const quint64 size = quint64(std::max<qint64>(0, takeFoundSize(path)));
        addConsidered(1, size);
        if (!listable(path))
            continue;
        // Sizes 10, 4, 5 and 3 go to lists 0, 1, 1 and 1: the totals run 10/0, 10/4, 10/9, 10/12,
        // and the next file goes to list 0. A tie goes to list 0.
        const int to = bytes[0] <= bytes[1] ? 0 : 1;
        lists[to] << path;
        bytes[to] += size;
        for (int i = 0; i < 2; ++i)
            if (lists[i].size() >= kLinesPerList) {
                writeList(lists[i]);
                // The total covers only what the list holds now. Without the reset, the freshly
                // emptied list would look heavy and get no files until the other caught up.
                bytes[i] = 0;
            }
    }
    if (shouldStopProcessFilesCreation())
        return;
    for (QStringList &list : lists)
        if (!list.isEmpty())
            writeList(list);
}

void SolvaneEnumerationBackupProcessesFilesCreator::didConsiderBackupsetContentFileForBackup(const QString &path)
{
    // Made between the check and the walk: the completion must not report
    // it as a missing set file.
    if (const std::optional<QStringList> left = takeFromMissingFileBackupsetContent(path))
        writeTraceWithString(QStringLiteral("Removing file %1 from missing backupset content as it exist during "
                                            "enumeration. Current content of missingBackupsetContent : %2")
                                 .arg(path, QStringLiteral("(%1)").arg(left->join(QStringLiteral(", ")))),
                             false);
}

void SolvaneEnumerationBackupProcessesFilesCreator::backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path)
{
    // A set entry on a volume that is gone: the backup notes the ejected
    // drive and goes on with the next entry.
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    // A null mount point means the path lies on no volume under the known roots, so its absence
    // says nothing of an ejected drive.
    const QString mountPoint = HavrelExtension::volumeMountPoint(QDir::cleanPath(path), HavrelExtension::volumeRoots());
    if (mountPoint.isNull())
        return;
    // A volume mounted read-only cannot be backed up as it stands either.
    if (!HVUtility::isParentVolumeExistsForPath(path) || !HVUtility::isWritableFileAtPath(mountPoint))
        if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
            d->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration);
}

void SolvaneEnumerationBackupProcessesFilesCreator::didEndEnumeration()
{
    // The flag is never reset, so one object reports one completion and serves one run.
    if (mCompleted)
        return;
    mCompleted = true;
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    // The refused folders are read from the walk, so this must come before clearData; both the
    // list and the remaining input files are done before the delegate hears of completion.
    updateMissingPermissionFoldersInPlist();
    mWalk.clearData();
    dealRemaining();
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->didCompleteFileListCreationWithDetails(QVariantMap());
}

void SolvaneEnumerationBackupProcessesFilesCreator::updateMissingPermissionFoldersInPlist()
{
    // A continuous-protection run walks a few changed paths: the list
    // stays as the last full walk left it.
    const QString file = mContext.permissionDeniedListFile;
    if (file.isEmpty() || mContext.startType == CoreOperationStartType::VornCDPStartType)
        return;
    const QString home = Paths::homeHolding(profileName(), file);
    if (home.isEmpty())
        return;
    // The old list goes first, so a walk that was refused nothing leaves no file and no stale
    // folders to report.
    SafeFs::removeFile(home, file);
    const QStringList denied = mWalk.permissionDeniedFolders();
    if (denied.isEmpty())
        return;
    // The profile's file, in the profile's home: 0600, written from the
    // home down without following a link.
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(profileName());
    PropertyList::writeFile(file, QVariant(denied), PropertyList::Format::Xml, options);
    HVBackupProgressLogger::progressLogger()->logDedupTrace(
        QStringLiteral("Permission denied local folder(s)(%1)").arg(denied.join(QStringLiteral(", "))), true);
}

// The link flow of the DB-fetch list creator: which files of an account
// whose deduplication is enabled are uploaded, and which become links to
// content the account holds or that this backup uploads.
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"

#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "joblists/EngineInputList.h"
#include "records/SolvaneOperationDataModel.h"

#include <QSet>

#include <algorithm>

void SolvaneDBFetchBackupProcessFileCreator::setLinkFlow(std::shared_ptr<SVServerDatabaseController> account,
                                                         std::shared_ptr<SVServerDatabaseController> repository)
{
    QMutexLocker lock(&mLinkLock);
    mAccountDb = std::move(account);
    mRepositoryDb = std::move(repository);
    mServerLinkLines.clear();
    mWaitingForUpload.clear();
}

QString SolvaneDBFetchBackupProcessFileCreator::linkLineForRecord(const QVariantMap &source, const QVariantMap &target)
{
    const bool found = target.contains(QStringLiteral("FILE_PATH"));
    const QString path = found ? target.value(QStringLiteral("FILE_PATH")).toString()
                               : source.value(QStringLiteral("TARGET_FILEPATH")).toString();
    const QString version = found ? target.value(QStringLiteral("VERSION")).toString() : QStringLiteral("1");
    return EngineInputList::linkLine(EngineInputList::dedupChecksumLine(source), path, version,
                                     found ? target.value(QStringLiteral("REPO_NUMBER")).toString() : QString());
}

std::shared_ptr<DataBaseController> SolvaneDBFetchBackupProcessFileCreator::indexDatabase() const
{
    return mDb ? mDb : DataBaseController::controllerForUser(userName(), profileName());
}

QStringList SolvaneDBFetchBackupProcessFileCreator::seekIdsOf(const QVariantList &records)
{
    QStringList ids;
    for (const QVariant &r : records)
        if (const QString id = r.toMap().value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString(); !id.isEmpty())
            ids << id;
    return ids;
}

QVariantMap SolvaneDBFetchBackupProcessFileCreator::linkFlowPage(quint64 offset, DataBaseController &db, bool *ok)
{
    // A file's upload or link is decided from its content checksum: while
    // the checksum pass still runs, only the rows its ended runs have
    // settled are read (the pass takes rows in row order), so the first
    // uploads start while later runs go on; the others wait for a later
    // page. During the walk there is no page to give.
    std::optional<quint64> through;
    if (!isEnumerationChecksumComplete()) {
        through = checksumsSettledThroughRowId();
        if (*through <= offset) {
            *ok = true;
            return {};
        }
    }
    const SolvaneOperationDataModel *data = operationData();
    const std::optional<QVariantMap> read = db.fetchRecordsFromMasterDB(
        offset, profileName(), backupType(), CoreOperationType::OnlineBackup,
        data ? data->startType() : CoreOperationStartType::InteractiveStartType, nonSyncFileCount() != 0, through);
    *ok = read.has_value();
    if (!read)
        return {};
    const QVariantMap unique = read->value(QStringLiteral("uniqueRecords")).toMap();
    const QVariantMap duplicates = read->value(QStringLiteral("duplicaterecords")).toMap();
    QVariantList uploads;

    QMutexLocker lock(&mLinkLock);
    // A database whose download has not ended holds only part of the
    // account's list: it is asked only once complete (looked at for each
    // page, so a download that ends during the backup serves its later
    // pages).
    const bool repositoryComplete =
        mRepositoryDb && SVServerDatabaseController::isRepositoryDatabaseDownloaded(userName(), profileName());
    const bool accountComplete = mAccountDb && SVServerDatabaseController::isAccountDatabaseDownloaded(userName(), profileName());
    QVariantMap stored;
    if (!unique.isEmpty() && repositoryComplete)
        stored = mRepositoryDb->fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums(unique.keys(), profileName(), backupType());
    if (accountComplete) {
        // The repository's copies come first; the account database answers
        // for the rest.
        QStringList rest;
        for (auto it = unique.constBegin(); it != unique.constEnd(); ++it)
            if (!stored.contains(it.key()))
                rest << it.key();
        if (!rest.isEmpty())
            stored.insert(mAccountDb->fetchRecordsFromAccountDBForChecksums(rest, profileName(), backupType()));
    }
    // Contents an earlier page already sends have their row in the checksum
    // table (emptied when the backup began).
    QStringList fresh;
    for (auto it = unique.constBegin(); it != unique.constEnd(); ++it)
        if (!stored.contains(it.key()))
            fresh << it.key();
    // While the walk runs, a content this backup has stored already is
    // linked to that copy at once, like one the account held.
    if (mIsBackupInitiatedWhenEnumInProgress && !fresh.isEmpty()) {
        const QVariantMap backedUp = storedCopiesInChecksumTable(fresh);
        if (!backedUp.isEmpty()) {
            stored.insert(backedUp);
            fresh.removeIf([&](const QString &c) { return backedUp.contains(c); });
        }
    }
    const QStringList alreadySent = fresh.isEmpty() ? QStringList() : db.fetchMatchedCheckSums(fresh);
    // While the walk runs, their files wait to link to the copy this
    // backup uploads.
    if (!alreadySent.isEmpty() && mIsBackupInitiatedWhenEnumInProgress)
        writeTraceWithString(QStringLiteral("LINK-FLOW:Fetch Stage recieved non backup files matching in hvchecksumtable "
                                            "count:%1")
                                 .arg(alreadySent.size()),
                             false);
    quint64 linked = 0;
    QVariantList serverLinked;
    QStringList sending;
    for (auto it = unique.constBegin(); it != unique.constEnd(); ++it) {
        // A copy whose name a list cannot carry is recorded, not linked: it
        // would break its link line.
        QVariantList group;
        if (admitPath(it.value().toMap().value(QStringLiteral("FILE_PATH")).toString()))
            group << it.value();
        for (const QVariant &r : duplicates.value(it.key()).toList())
            if (admitPath(r.toMap().value(QStringLiteral("FILE_PATH")).toString()))
                group << r;
        if (group.isEmpty())
            continue;
        if (stored.contains(it.key())) {
            // The account holds this content: every file of it links there.
            const QVariantMap target = stored.value(it.key()).toMap();
            for (const QVariant &r : group)
                mServerLinkLines << linkLineForRecord(r.toMap(), target);
            linked += quint64(group.size());
            serverLinked += group;
            continue;
        }
        if (alreadySent.contains(it.key())) {
            mWaitingForUpload += group;
            continue;
        }
        sending << it.key();
        uploads << group.first();
        mWaitingForUpload += group.mid(1);
    }
    // Then the files that can be neither linked nor looked up.
    uploads += read->value(QStringLiteral("recordsWithNAChecksum")).toList();
    mTotalServerLinkFilesWriteIntoInputFile += linked;
    if (!sending.isEmpty())
        db.insertBackupHashValuesIntoCheckSumTable(sending);
    // The index says what each file became: -1 listed for upload, 1 a link.
    db.updateLinkConsideredForSeekIds(seekIdsOf(uploads), -1);
    db.updateLinkConsideredForSeekIds(seekIdsOf(serverLinked), 1);
    QVariantMap page;
    page.insert(QStringLiteral("ROW_ID"), read->value(QStringLiteral("ROW_ID")));
    if (!uploads.isEmpty())
        page.insert(QStringLiteral("AllFiles"), uploads);
    if (read->contains(QStringLiteral("SYNC_TOTAL_FILE_COUNT")))
        page.insert(QStringLiteral("SYNC_TOTAL_FILE_COUNT"), read->value(QStringLiteral("SYNC_TOTAL_FILE_COUNT")));
    if (read->contains(QStringLiteral("TOTAL_FILE_SIZE")))
        page.insert(QStringLiteral("TOTAL_FILE_SIZE"), read->value(QStringLiteral("TOTAL_FILE_SIZE")));
    // Every row read counts as fetched and considered, the linked ones too,
    // as its bytes count in the page's total.
    if (read->contains(QStringLiteral("TOTAL_FILE_COUNT")))
        page.insert(QStringLiteral("TOTAL_FILE_COUNT"), read->value(QStringLiteral("TOTAL_FILE_COUNT")));
    // A page whose files all became links still moves the offset on.
    if (uploads.isEmpty() && !page.contains(QStringLiteral("SYNC_TOTAL_FILE_COUNT"))
        && read->value(QStringLiteral("TOTAL_FILE_COUNT")).toULongLong() > 0)
        page.insert(QStringLiteral("LINKED_ONLY"), true);
    return page;
}

void SolvaneDBFetchBackupProcessFileCreator::reportFilesWithoutChecksum(DataBaseController &db)
{
    // A file the checksum pass could not read has no content checksum: it
    // can be neither uploaded nor linked, and the backup says so.
    quint64 rowId = 0;
    for (;;) {
        const DataBaseController::RowIdPage page =
            db.fetchFilesFromDBForCheckSumCalculationWithOffSet(rowId, profileName(), backupType(), false, true);
        if (!page.ok || page.paths.isEmpty())
            return;
        // A name a list cannot carry never had its checksum made: it is
        // recorded once as such, not as a second failure of its own.
        for (const QString &path : page.paths)
            if (admitPath(path))
                reportFileWithoutChecksum(path);
        rowId = page.lastRowId;
    }
}

void SolvaneDBFetchBackupProcessFileCreator::reportFileWithoutChecksum(const QString &path)
{
    const SolvaneOperationErrorDataModel error =
        failedFileError(path, QStringLiteral("Reason: the file's content checksum could not be made"));
    writeTraceWithString(error.errorDescription(), false);
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->didFailToCreateFileWithIndex(0, EngineInputList::backupListName(), 1, error);
}

QVariantMap SolvaneDBFetchBackupProcessFileCreator::storedCopiesInChecksumTable(const QStringList &checksums)
{
    const std::shared_ptr<DataBaseController> db = indexDatabase();
    if (!db)
        return {};
    // What the engines stored so far, in one transaction.
    if (!mStoredCopies.isEmpty())
        db->updateBackupDetailsIntoChekcksumTable(std::exchange(mStoredCopies, {}));
    return db->fetchMatchingFilesInChecksumTableForChecksums(checksums, true)
        .value(QStringLiteral("checksumTableBackedUpFiles"))
        .toMap();
}

QVariantMap SolvaneDBFetchBackupProcessFileCreator::storedTargetsOfWaitingFiles()
{
    QStringList checksums;
    for (const QVariant &r : std::as_const(mWaitingForUpload))
        checksums << r.toMap().value(QStringLiteral("CHECKSUM_VALUE")).toString();
    checksums.removeDuplicates();
    QVariantMap stored = storedCopiesInChecksumTable(checksums);
    QStringList rest;
    for (const QString &c : std::as_const(checksums))
        if (!stored.contains(c))
            rest << c;
    for (qsizetype from = 0; from < rest.size() && mAccountDb; from += kBlockSize)
        stored.insert(mAccountDb->fetchRecordsFromAccountDBForChecksums(rest.mid(from, kBlockSize), profileName(), backupType()));
    return stored;
}

void SolvaneDBFetchBackupProcessFileCreator::addStoredCopy(const QVariantMap &record)
{
    QMutexLocker lock(&mLinkLock);
    mStoredCopies << record;
}

void SolvaneDBFetchBackupProcessFileCreator::didCompleteBackupWithInfo(const QVariantMap &changed)
{
    // Under the pages' lock: a page decides what to send from the table.
    QMutexLocker lock(&mLinkLock);
    if (const std::shared_ptr<DataBaseController> db = indexDatabase())
        db->insertChangedChecksumIntoChekcksumTable(changed);
}

void SolvaneDBFetchBackupProcessFileCreator::forgetLinkFlowCopies()
{
    QMutexLocker lock(&mLinkLock);
    mStoredCopies.clear();
}

void SolvaneDBFetchBackupProcessFileCreator::resetLinkFlowBookkeeping()
{
    forgetLinkFlowCopies();
    if (const std::shared_ptr<DataBaseController> db = indexDatabase()) {
        db->deleteAllHashValuesFromHvChecksumTable();
        db->resetLinkConsideredForNonBackedUpFiles();
    }
}

QVariantList SolvaneDBFetchBackupProcessFileCreator::takeNextUploadCandidates()
{
    QMutexLocker lock(&mLinkLock);
    if (mWaitingForUpload.isEmpty() || !mAccountDb)
        return {};
    const QVariantMap stored = storedTargetsOfWaitingFiles();
    QVariantList candidates;
    QSet<QString> taken;
    for (qsizetype i = 0; i < mWaitingForUpload.size();) {
        const QString checksum = mWaitingForUpload.at(i).toMap().value(QStringLiteral("CHECKSUM_VALUE")).toString();
        if (stored.contains(checksum) || taken.contains(checksum)) {
            ++i;
            continue;
        }
        taken.insert(checksum);
        candidates << mWaitingForUpload.takeAt(i);
    }
    if (const std::shared_ptr<DataBaseController> db = indexDatabase())
        db->updateLinkConsideredForSeekIds(seekIdsOf(candidates), -1);
    return candidates;
}

bool SolvaneDBFetchBackupProcessFileCreator::hasNextUploadCandidates()
{
    QMutexLocker lock(&mLinkLock);
    if (mWaitingForUpload.isEmpty() || !mAccountDb)
        return false;
    const QVariantMap stored = storedTargetsOfWaitingFiles();
    return std::any_of(mWaitingForUpload.cbegin(), mWaitingForUpload.cend(), [&](const QVariant &r) {
        return !stored.contains(r.toMap().value(QStringLiteral("CHECKSUM_VALUE")).toString());
    });
}

QVariantMap SolvaneDBFetchBackupProcessFileCreator::getEligibleSecondMatchinFiles(const QStringList &checksums,
                                                                                 const QStringList &fullSeekIds)
{
    if (checksums.isEmpty())
        return {};
    QVariantMap eligible;
    {
        QMutexLocker lock(&mLinkLock);
        QSet<QString> wanted(checksums.cbegin(), checksums.cend());
        const QSet<QString> failed(fullSeekIds.cbegin(), fullSeekIds.cend());
        QVariantList copies;
        for (qsizetype i = 0; i < mWaitingForUpload.size() && !wanted.isEmpty();) {
            const QVariantMap r = mWaitingForUpload.at(i).toMap();
            const QString checksum = r.value(QStringLiteral("CHECKSUM_VALUE")).toString();
            if (!wanted.contains(checksum) || failed.contains(r.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString())) {
                ++i;
                continue;
            }
            wanted.remove(checksum);
            eligible.insert(checksum, r);
            copies << mWaitingForUpload.takeAt(i);
        }
        // Marked for upload: the link step passes them over.
        if (const std::shared_ptr<DataBaseController> db = indexDatabase(); db && !copies.isEmpty())
            db->updateLinkConsideredForSeekIds(seekIdsOf(copies), -1);
    }
    writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: Associated Backup items count %1").arg(eligible.size()), false);
    return eligible;
}

QStringList SolvaneDBFetchBackupProcessFileCreator::didCompleteBackupWithFailedFilesWithChecksums(
    const QStringList &checksums, const QStringList &fullSeekIds)
{
    const QVariantMap eligible = getEligibleSecondMatchinFiles(checksums, fullSeekIds);
    if (eligible.isEmpty())
        return {};
    writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: Found associated backup items count %1 passed count:%2")
                             .arg(eligible.size())
                             .arg(checksums.size()),
                         false);
    writeUploadLists(eligible.values());
    return eligible.keys();
}

QVariantList SolvaneDBFetchBackupProcessFileCreator::completePendingFailedFileWithChecksums(const QStringList &checksums,
                                                                                           const QStringList &fullSeekIds)
{
    const QVariantMap eligible = getEligibleSecondMatchinFiles(checksums, fullSeekIds);
    writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: checksum count: %1").arg(eligible.size()), false);
    if (eligible.isEmpty())
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: Completing error queue operation from files creator"), false);
    return eligible.values();
}

void SolvaneDBFetchBackupProcessFileCreator::writeUploadLists(const QVariantList &records)
{
    splitFileListWithFilesArray(records);
}

QStringList SolvaneDBFetchBackupProcessFileCreator::takeLinkLinesOfStoredContents()
{
    QMutexLocker lock(&mLinkLock);
    QStringList lines = std::exchange(mServerLinkLines, {});
    if (mWaitingForUpload.isEmpty() || !mAccountDb || mStoredCopies.isEmpty())
        return lines;
    // Only the contents stored since the last call are looked up: the
    // waiting files of the others were looked up then and still wait.
    QStringList checksums;
    for (const QVariant &r : std::as_const(mStoredCopies))
        checksums << r.toMap().value(QStringLiteral("CHECKSUM")).toString();
    checksums.removeDuplicates();
    const QVariantMap stored = storedCopiesInChecksumTable(checksums);
    if (!stored.isEmpty())
        lines += takeWaitingLinkLines(stored);
    return lines;
}

QStringList SolvaneDBFetchBackupProcessFileCreator::takeWaitingLinkLines(const QVariantMap &stored)
{
    QStringList lines;
    QVariantList waiting;
    QVariantList linkedRecords;
    quint64 linked = 0;
    for (const QVariant &value : std::as_const(mWaitingForUpload)) {
        const QVariantMap r = value.toMap();
        const QString checksum = r.value(QStringLiteral("CHECKSUM_VALUE")).toString();
        if (!stored.contains(checksum)) {
            waiting << value;
            continue;
        }
        lines << linkLineForRecord(r, stored.value(checksum).toMap());
        linkedRecords << r;
        ++linked;
    }
    mWaitingForUpload = waiting;
    mTotalLinkFilesWriteIntoInputFile += linked;
    if (const std::shared_ptr<DataBaseController> db = indexDatabase(); db && !linkedRecords.isEmpty())
        db->updateLinkConsideredForSeekIds(seekIdsOf(linkedRecords), 1);
    return lines;
}

qsizetype SolvaneDBFetchBackupProcessFileCreator::getPendingLinkRecords(const QVariantMap &groups, quint64 offset,
                                                                        bool intoServerMatch)
{
    Q_UNUSED(offset); // the table holds only this backup's rows
    QMutexLocker lock(&mLinkLock);
    QVariantMap pending = groups;
    QSet<QString> linkedSeekIds;
    // Every file of each matched group links to its content's stored copy;
    // the groups linked leave `pending`. Answers how many were linked.
    auto linkMatched = [&](const QVariantMap &targets) {
        qsizetype linkedGroups = 0;
        QVariantList linked;
        QStringList &into = intoServerMatch ? mServerLinkLines : mBackupAssociatedLinkLines;
        for (auto it = targets.constBegin(); it != targets.constEnd() && !shouldStopProcessFilesCreation(); ++it) {
            if (!pending.contains(it.key()))
                continue;
            const QVariantMap target = it.value().toMap();
            for (const QVariant &r : pending.take(it.key()).toList()) {
                if (shouldStopProcessFilesCreation())
                    break;
                into << linkLineForRecord(r.toMap(), target);
                linked << r;
            }
            ++linkedGroups;
        }
        (intoServerMatch ? mTotalServerLinkFilesWriteIntoInputFile : mTotalLinkFilesWriteIntoInputFile) += quint64(linked.size());
        const QStringList ids = seekIdsOf(linked);
        linkedSeekIds.unite(QSet<QString>(ids.cbegin(), ids.cend()));
        if (const std::shared_ptr<DataBaseController> db = indexDatabase(); db && !ids.isEmpty())
            db->updateLinkConsideredForSeekIds(ids, 1);
        return linkedGroups;
    };
    if (!pending.isEmpty() && mAccountDb && SVServerDatabaseController::isAccountDatabaseDownloaded(userName(), profileName())) {
        QVariantMap found;
        const QStringList checksums = pending.keys();
        for (qsizetype from = 0; from < checksums.size(); from += kBlockSize)
            found.insert(mAccountDb->fetchRecordsFromAccountDBForChecksums(checksums.mid(from, kBlockSize), profileName(),
                                                                            backupType()));
        writeTraceWithString(QStringLiteral("LINK-FLOW:Post backup Account db match found count:%1").arg(linkMatched(found)),
                             false);
    }
    if (!pending.isEmpty() && !shouldStopProcessFilesCreation()) {
        const QVariantMap found = storedCopiesInChecksumTable(pending.keys());
        writeTraceWithString(QStringLiteral("LINK-FLOW:Post backup hvchecksum table match %1").arg(linkMatched(found)), false);
    }
    // The files linked wait no more.
    if (!linkedSeekIds.isEmpty())
        mWaitingForUpload.removeIf([&](const QVariant &r) {
            return linkedSeekIds.contains(r.toMap().value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString());
        });
    return pending.size();
}

QStringList SolvaneDBFetchBackupProcessFileCreator::takeBackupAssociatedLinkLines(qsizetype most)
{
    QMutexLocker lock(&mLinkLock);
    QStringList taken = mBackupAssociatedLinkLines.mid(0, most);
    mBackupAssociatedLinkLines.remove(0, taken.size());
    return taken;
}

qsizetype SolvaneDBFetchBackupProcessFileCreator::backupAssociatedLinkLineCount()
{
    QMutexLocker lock(&mLinkLock);
    return mBackupAssociatedLinkLines.size();
}

void SolvaneDBFetchBackupProcessFileCreator::dropBackupAssociatedLinkLines()
{
    QMutexLocker lock(&mLinkLock);
    mBackupAssociatedLinkLines.clear();
}

QStringList SolvaneDBFetchBackupProcessFileCreator::takeServerLinkLines()
{
    QMutexLocker lock(&mLinkLock);
    return std::exchange(mServerLinkLines, {});
}

QVariantList SolvaneDBFetchBackupProcessFileCreator::takeFilesLeftWithoutLink()
{
    QMutexLocker lock(&mLinkLock);
    return std::exchange(mWaitingForUpload, {});
}

#include "enumeration/DedupFileEnumeration.h"
#include "filestate/SVServerDatabaseController.h"
#include "enumeration/IndexLoadWindow.h"

#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileScope.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/ThreadFsIdentity.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/DaemonNoticeMessages.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "processes/SVCommandExcecuter.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

namespace {

// Files of 4 GiB and more do not fit on a FAT volume.
constexpr qint64 kFatLimit = 4294967296LL;

// The user's running operation of the type, as the coordinator holds it.
std::optional<QVariantMap> runningOperation(const QString &user, int operationType, const QString &profile)
{
    const DedupFileEnumerationOperationsLookup *lookup = DedupFileEnumerationOperationsLookup::installed();
    return lookup ? lookup->currentOperationDetailsForUser(user, operationType, profile) : std::nullopt;
}

// How long a finished walk waits before it arms the delayed backup start.
constexpr qint64 kBackupTimerDelayMs = 5000;

} // namespace

DedupFileEnumeration::DedupFileEnumeration(const QString &userName, const QString &profileName,
                                           const QString &backupType)
    : mUserName(userName)
    , mProfileName(profileName)
    , mBackupType(backupType)
    , mAccountType(UserDS::userDsObject()->typeOfUser(userName, profileName))
{
    mExclude.userName = userName;
    mExclude.profileName = profileName;
    mExclude.stopFlag = &mStopEnum;
    mSender = [profileName, userName](const QVariantMap &message) {
        UserDS::userDsObject()->sendData(message, 0, profileName, userName);
    };
}

DedupFileEnumeration::~DedupFileEnumeration()
{
    mStopEnum = true;
    mWalker.shouldEnumerateFolder(false);
    joinWalkChecksumPass();
    mDbInsertQueue.reset();
}

bool DedupFileEnumeration::joinWalkChecksumPass()
{
    if (!mWalkChecksumPass.joinable())
        return false;
    mWalkChecksumPass.join();
    return true;
}

QString DedupFileEnumeration::lmdText(qint64 secondsSinceEpoch)
{
    return LocalDateTexts::reference(secondsSinceEpoch);
}

DedupFileEnumerationMainController *DedupFileEnumeration::mainController() const
{
    return mMainController ? mMainController : DedupFileEnumerationMainController::installed();
}

bool DedupFileEnumeration::isDedupAccount() const
{
    return mAccountType == UserAccountType::DedupBySettings || mAccountType == UserAccountType::Dedup;
}

void DedupFileEnumeration::traceDedup(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logDedupTrace(line, true);
}

std::shared_ptr<DataBaseController> DedupFileEnumeration::database()
{
    if (!mDb)
        mDb = DataBaseController::controllerForUser(mUserName, mProfileName);
    return mDb;
}

QString DedupFileEnumeration::sideListPath(const QString &key) const
{
    const QString home = Paths::homeFolder(mProfileName);
    if (home.isEmpty())
        return QString();
    const QByteArray k = key.toUtf8();
    const FileRegistry::Entry entry{k.constData(), {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, mUserName, home, QString(), QString(), QString(), home);
}

bool DedupFileEnumeration::checkDedupStatusFromPlist() const
{
    const QString path = sideListPath(QStringLiteral("UserStatusForDedup"));
    return ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("EnumerationStatus")).toString() != QLatin1String("0");
}

QStringList DedupFileEnumeration::readBackupSet()
{
    QStringList entries;
    if (mBackupType == QLatin1String("Online") && isDedupAccount()) {
        const QString path = sideListPath(QStringLiteral("DedupBackupsetOrder"));
        for (int attempt = 0; attempt < 3 && !QFile::exists(path) && !mStopEnum; ++attempt)
            Timing::sleepMs(5000);
        auto readOrder = [&] { return takeEntries(BackupSetEntries::fromOrder(ProfileFileReads::readDictionaryAt(path))); };
        entries = readOrder();
        for (int retry = 0; retry < 2 && entries.isEmpty() && !mStopEnum; ++retry) {
            Timing::sleepMs(2000);
            traceDedup(QStringLiteral("Waiting for files to be added in backup set retryCount is %1").arg(retry));
            if (retry == 0)
                entries = readOrder();
        }
    } else {
        const QString key = mBackupType == QLatin1String("Online") ? QStringLiteral("BackupsetPath")
                                                                   : QStringLiteral("LocalBackupsetPath");
        entries = takeEntries(BackupSetEntries::readFile(sideListPath(key)));
    }
    // Entries outside are never walked: the backup reports them as skipped.
    entries = withinScope(entries);
    if (!entries.isEmpty())
        traceDedup(QStringLiteral("backupSetFiles count is %1").arg(entries.size()));
    return entries;
}

QStringList DedupFileEnumeration::takeEntries(const BackupSetEntries::Entries &read) const
{
    // The run that backs the set up reports them as skipped entries.
    for (const BackupSetEntries::Refused &refused : read.refused)
        traceDedup(BackupSetEntries::refusedLine(refused));
    return read.paths;
}

QStringList DedupFileEnumeration::withinScope(const QStringList &entries) const
{
    QStringList kept = entries;
    for (const QString &entry : ProfileScope(mProfileName).entriesOutside(entries)) {
        traceDedup(QStringLiteral("Backup set entry outside the profile's home and mounted volumes left out: %1").arg(entry));
        kept.removeAll(entry);
    }
    return kept;
}

void DedupFileEnumeration::startEnumeration()
{
    traceDedup(QStringLiteral("======== StartEnumeration Method Entry ShouldSkipCacheDB:%1 isRealDedupUser:%2 ============ ")
                   .arg(int(UserDS::userDsObject()->ShouldSkipCacheDBCheck()))
                   .arg(int(mAccountType == UserAccountType::DedupBySettings)));
    clearData();
    auto exit = [this] { traceDedup(QStringLiteral("======== StartEnumeration Method Exit ============ ")); };
    if (!checkDedupStatusFromPlist()) {
        exit();
        return;
    }
    mStopEnum = false;
    mIsEnumerationProgress = true;
    // Continuous protection's changes of deduplicating accounts are ticked
    // in from now on.
    if (isDedupAccount())
        startCDPTimer();
    mDbInsertQueue = std::make_unique<OneWideQueue>();
    mSelectedFilePaths.clear();
    mFileAttributes.clear();
    mWalkedFolders.clear();
    mInsertFolders = std::make_shared<WalkedFolders>();
    mDateTexts = LocalDateTexts();
    HVLogger::clearLogs(HVLocalizedString(QStringLiteral("InteractiveSessionLog")));

    // The index must be there before anything is walked: a database that
    // cannot be opened ends the run (it is never read as an empty index).
    auto db = database();
    if (!db || !db->isOpen()) {
        traceDedup(QStringLiteral("%1Backup Enumeration not started: the file-state database of user %2 in profile %3 "
                                  "cannot be opened")
                       .arg(mBackupType, mUserName, mProfileName));
        mIsEnumerationProgress = false;
        EnumerationRequests::sendScanningStatus(mBackupType, mProfileName, mUserName, true, false);
        exit();
        return;
    }

    deletePlistData();
    mBackupSetForEnumeration = readBackupSet();
    if (mBackupSetForEnumeration.isEmpty()) {
        mIsEnumerationProgress = false;
        if (isDedupAccount())
            updateUI(0, 0);
        EnumerationRequests::sendScanningStatus(mBackupType, mProfileName, mUserName, true, false);
        if (auto timer = UserDS::userDsObject()->GetTimerDataForProfileName(mProfileName))
            timer->InvalidateTimerData();
        exit();
        return;
    }
    mIsValidBackupSet = true;
    if (isDedupAccount())
        EnumerationRequests::sendScanningStatus(mBackupType, mProfileName, mUserName, false, false);
    mExclude.initializeExcludeDictionary();
    setBackupSetForCleanup();
    traceDedup(QStringLiteral("%1 Enumeration Started for loggineduser: %2 in profile:  %3").arg(mBackupType, mUserName, mProfileName));
    if (isDedupAccount()) {
        updateUI(0, 0);
        mChecksumCreationStatus = 1;
        if (mAccountType == UserAccountType::DedupBySettings) {
            mShouldSkipSyncCheck = !SVServerDatabaseController::isAccountDatabaseDownloaded(mUserName, mProfileName);
            traceDedup(mShouldSkipSyncCheck ? QStringLiteral("SYNCTEST:Skipping sync module during enumeration")
                                            : QStringLiteral("SYNCTEST:Sync module will run with enumeration"));
        }
        {
            QMutexLocker lock(&mLockNewLineFile);
            mArrNewLineFilesDedup.clear();
        }
        mIsCacheDBFlow = db->isCacheDBExists() && !UserDS::userDsObject()->ShouldSkipCacheDBCheck();
        mChecksumSkippedFileCount = 0;
        traceDedup(QStringLiteral("ENUMERATION_TIME> ENUMERATION STARTED Cache DB Flow:%1\n").arg(int(mIsCacheDBFlow)));
    }
    startWalkCounts();
    IndexLoadWindow::enter(db, this);
    mWalker.setDelegate(this);
    mWalker.shouldEnumerateFolder(true);
    if (mAccountType == UserAccountType::Storage) {
        db->addRootToVornUserFolderforProfileName(mProfileName, mBackupType);
        rereadWalkerPauses();
    }
    // A deduplicating account's files get their checksums while the walk
    // goes: the pass takes each batch's rows once they are in the index and
    // starts a checksum run for every 4,000 of them, so a large set is not
    // hashed only after its last folder was read. A pass already going
    // (over continuous-protection changes) is left to finish; the walk's
    // end then runs its own.
    if (isDedupAccount() && !mPassRunning)
        mWalkChecksumPass = std::thread([this] { startCheckSumCalculation(); });
    walkAsProfile(mBackupSetForEnumeration);
    // A stopped walk returns before its end waited for the pass.
    joinWalkChecksumPass();
    exit();
}

void DedupFileEnumeration::startEnumerationForSelectedFoldersOrFiles(const QStringList &paths)
{
    mIsEnumerationProgress = true;
    startWalkCounts();
    QStringList unique;
    for (const QString &p : withinScope(paths))
        if (!unique.contains(p))
            unique << p;
    if (auto db = database()) {
        const QVariantMap totals = db->getFileCountAndFileSizeForProfile(mProfileName, QStringLiteral("Online"));
        mFileCountUpdation = totals.value(QStringLiteral("fileCount")).toLongLong();
        mFileSizeUpdation = totals.value(QStringLiteral("fileSize")).toLongLong();
    }
    if (unique.isEmpty()) {
        mIsEnumerationProgress = false;
        return;
    }
    if (!mDbInsertQueue)
        mDbInsertQueue = std::make_unique<OneWideQueue>();
    mDateTexts = LocalDateTexts();
    traceDedup(QStringLiteral("Enumeration Started for files/folders Exclusively for loggineduser: %1 in profile:  %2")
                   .arg(mUserName, mProfileName));
    if (isDedupAccount() && mChecksumCreationStatus != 1) {
        // The pass trails the walk on a thread of its own, which keeps the
        // enumerator alive until it ends.
        if (auto self = weak_from_this().lock())
            std::thread([self] { self->startCheckSumCalculation(); }).detach();
    }
    mWalker.setDelegate(this);
    mWalker.shouldEnumerateFolder(true);
    walkAsProfile(unique);
}

void DedupFileEnumeration::walkAsProfile(const QStringList &entries)
{
    std::unique_ptr<ThreadFsIdentity> identity;
    if (::geteuid() == 0) {
        if (const std::optional<Processes::Identity> user = Processes::identityOfUser(mProfileName)) {
            identity = std::make_unique<ThreadFsIdentity>(*user);
            if (!identity->taken())
                traceDedup(QStringLiteral("The backup set of %1 is walked with the daemon's rights").arg(mProfileName));
        }
    }
    mWalkIdentity = identity.get();
    mWalker.getFolderSizeForDedup(entries);
    mWalkIdentity = nullptr;
}

void DedupFileEnumeration::stopEnumeration()
{
    if (mStopEnum.exchange(true))
        return;
    traceDedup(QStringLiteral("%1Backup Enumeration stoped for loggineduser: %2 in profile:  %3").arg(mBackupType, mUserName, mProfileName));
    mWalker.stopEnumeration();
    // A running checksum run ends at once; the pass's own thread drops its
    // state when it sees the stop.
    stopChecksumRuns(true);
}

QStringList DedupFileEnumeration::getBackupSetAfterFiltration(const QStringList &paths)
{
    const QStringList kept = mExclude.getBackupSetAfterFiltration(paths);
    if (!mStopEnum && kept.size() != paths.size()) {
        QStringList excluded;
        for (const QString &p : paths)
            if (!kept.contains(p))
                excluded << p;
        HVLogger::logHavrelSession(QStringLiteral("Excluded files set form Backup: Profile:%1, User:%2 : %3")
                                       .arg(mProfileName, mUserName, excluded.join(u'\n')));
    }
    return kept;
}

bool DedupFileEnumeration::isPathExcluded(const QString &path)
{
    const quint64 before = mExclude.totalFilesExcluded;
    const bool excluded = mExclude.isPathExcluded(path);
    mExclude.totalFilesExcluded = before;
    return excluded;
}

void DedupFileEnumeration::resetFileSizeCount()
{
    fileCountForCurrentFolder = 0;
    sizeForCurrentFolder = 0;
}

bool DedupFileEnumeration::shouldExcludeFromEnumerationForFolder(const QString &path)
{
    // One path: the list filter's tests without its session-log line.
    const bool excluded = mExclude.isSetAside(path);
    if (excluded)
        mDidExclude = true;
    return excluded;
}

bool DedupFileEnumeration::excludesWalkedPath(const QString &path)
{
    const bool excluded = mExclude.isSetAsideByPath(path);
    if (excluded)
        mDidExclude = true;
    return excluded;
}

bool DedupFileEnumeration::shouldExcludeWalkedFolder(const QString &path, const WalkedFile &folder)
{
    const bool excluded = mExclude.isWalkedFolderSetAside(path, folder);
    if (excluded) {
        mDidExclude = true;
    } else if (folder.known) {
        QMutexLocker lock(&mLockforSelectedFile);
        mWalkedFolders.insert(path, WalkedFolderFacts{folder.mtime, folder.size});
    }
    return excluded;
}

bool DedupFileEnumeration::shouldExcludeWalkedFile(const QString &path, const WalkedFile &file)
{
    const bool excluded = mExclude.isWalkedFileSetAside(path, file);
    if (excluded)
        mDidExclude = true;
    return excluded;
}

void DedupFileEnumeration::didFoundFile(const QString &path)
{
    if (path.isEmpty())
        return;
    didFoundWalkedFile(path, WalkedFile::read(QFile::encodeName(path)));
}

void DedupFileEnumeration::didFoundWalkedFile(const QString &path, const WalkedFile &file)
{
    if (path.isEmpty())
        return;
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    Attributes attributes;
    if (file.known)
        attributes = {file.size, file.mtime, true};
    const bool hasNewline = path.contains(u'\n');
    if (hasNewline) {
        mListOfFileNamesWithNewLine << path;
        if (mListOfFileNamesWithNewLine.size() >= 10) {
            appendNewlineFiles(mListOfFileNamesWithNewLine);
            mListOfFileNamesWithNewLine.clear();
        }
    }
    // Links, sockets and placeholders are the exclusion rules' to judge
    // (shouldExcludeWalkedFile, before this): with no exclusion configured
    // every path passes, links and placeholders included.
    if (mIsLocalBackup && mIsFatFS && attributes.size >= kFatLimit)
        return;
    qsizetype pending;
    if (hasNewline && isDedupAccount()) {
        // No checksum run or transfer list can hold the name (one path a
        // line): it is kept apart and gets its row at the walk's end.
        {
            QMutexLocker lock(&mLockNewLineFile);
            mArrNewLineFilesDedup << path;
        }
        QMutexLocker lock(&mLockforSelectedFile);
        pending = mSelectedFilePaths.size();
    } else {
        QMutexLocker lock(&mLockforSelectedFile);
        mSelectedFilePaths << path;
        mFileAttributes << attributes;
        pending = mSelectedFilePaths.size();
    }
    ++fileCountForCurrentFolder;
    ++mFileCountUpdationForDedup;
    sizeForCurrentFolder += attributes.size;
    mTotalBytes += attributes.size;

    if (pending >= kBatchSize && !mStopEnum) {
        InsertFilesInDataBase();
        pending = 0;
    }
    if (pending % 500 == 0
        && !runningOperation(mUserName, 0, mProfileName))
        sendEnumFileDetailsForFile(path);
}

void DedupFileEnumeration::InsertFilesInDataBase()
{
    if (!checkDedupStatusFromPlist()) {
        stopEnumeration();
        sendNotice(RefreshViewMessage{mUserName, {}});
        return;
    }
    QStringList batch;
    QList<Attributes> attributes;
    WalkedFolders folders;
    {
        QMutexLocker lock(&mLockforSelectedFile);
        batch.swap(mSelectedFilePaths);
        attributes.swap(mFileAttributes);
        folders.swap(mWalkedFolders);
    }
    if (isDedupAccount())
        updateUI(mFileCountUpdationForDedup, mTotalBytes);
    auto lmdOf = [this](const Attributes &a) { return a.known ? mDateTexts.text(a.mtime) : QString(""); };
    if (isDedupAccount() && mIsCacheDBFlow && !batch.isEmpty()) {
        // Unchanged files take their checksum and seek ids from the cache
        // copy; only the others wait for a checksum run.
        QVariantMap keys;
        QHash<QString, Attributes> byPath;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const Attributes &a = attributes.at(i);
            keys.insert(batch.at(i), DataBaseController::cacheMatchKey(batch.at(i), a.size, lmdOf(a)));
            byPath.insert(batch.at(i), a);
        }
        const QString type = mIsLocalBackup ? QStringLiteral("Local") : QStringLiteral("Online");
        if (auto db = database()) {
            if (const auto found = db->searchIfFileWithSameLMDAndSizeExists(keys, mProfileName, type)) {
                const QVariantList matching = found->value(QStringLiteral("matchingRecords")).toList();
                if (!matching.isEmpty())
                    db->insertChecksumConsideredAndBackupstatusInHvfile(matching, mProfileName, type, false, true);
                mChecksumSkippedFileCount += matching.size();
                batch = found->value(QStringLiteral("notMatchingRecords")).toStringList();
                attributes.clear();
                for (const QString &path : batch)
                    attributes << byPath.value(path);
            }
        }
    }
    QList<EnumeratedFileRecord> records;
    records.reserve(batch.size());
    int n = 0;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (mStopEnum)
            break;
        const QString &path = batch.at(i);
        if (path.isEmpty())
            continue;
        const Attributes &a = attributes.at(i);
        records.append(EnumeratedFileRecord{path, lmdOf(a), a.size, false});
        if (!isDedupAccount()) {
            mFileSizeUpdation += a.size;
            ++mFileCountUpdation;
        }
        if (n++ % 500 == 0)
            sched_yield();
    }
    if (mStopEnum)
        return;
    std::stable_sort(records.begin(), records.end(),
                     [](const EnumeratedFileRecord &a, const EnumeratedFileRecord &b) { return a.fileSize > b.fileSize; });
    if (isDedupAccount() && !records.isEmpty())
        countWalkChecksumList(records.size());
    queueInsert(std::move(records), std::move(folders));
    // While a backup of the user runs the pauses may have been retuned for
    // it: the walk takes them up at its next batch.
    if (!isDedupAccount() && runningOperation(mUserName, int(CoreOperationType::OnlineBackup), mProfileName)
        && mWalker.sleepForFolderEnum() != 0.01)
        rereadWalkerPauses();
}

void DedupFileEnumeration::rereadWalkerPauses()
{
    const FileEnumerationSettings s = FileEnumerationSettings::read();
    mWalker.setSleepForFileEnum(s.sleepForFileEnum);
    mWalker.setSleepForFolderEnum(s.sleepForFolderEnum);
}

void DedupFileEnumeration::queueInsert(QList<EnumeratedFileRecord> records, WalkedFolders folders)
{
    if (!mDbInsertQueue)
        mDbInsertQueue = std::make_unique<OneWideQueue>();
    if (!mInsertFolders)
        mInsertFolders = std::make_shared<WalkedFolders>();
    // At most three batches wait for the index; the walk goes on as soon as
    // one of them is written, so the index thread never waits on the walk.
    mDbInsertQueue->waitUntilFewerThan(3);
    auto db = database();
    const QString profile = mProfileName, type = mBackupType, user = mUserName;
    mDbInsertQueue->addOperation([db, records = std::move(records), folders = std::move(folders),
                                  known = mInsertFolders, profile, type, user](bool run) {
        if (!run || !db)
            return;
        Timing::sleepMs(1);
        // A folder's files may come in a later batch than the folder itself.
        known->insert(folders);
        if (!db->addFilestoDBWithFilePathDetails(records, profile, type, known.get()))
            HVBackupProgressLogger::progressLogger()->logDedupTrace(
                QStringLiteral("%1Backup Failed to insert in DB for user: %2 in profile: %3").arg(type, user, profile), true);
    });
}

void DedupFileEnumeration::startWalkCounts()
{
    // The running totals go on across walks; the walk's end reports its own share.
    mEnumerationFileCount = 0;
    mWalkMissesWaiting = 0;
}

void DedupFileEnumeration::countWalkChecksumList(qint64 rowsWithoutChecksum)
{
    // The figures follow the hand-over of rows to lists, not the runs the
    // pass has got to: the pass polls the index and lags the walk by up to
    // a poll, and waiting for it would hold the walk's end behind its runs.
    if (!mIsCacheDBFlow) {
        ++mEnumerationFileCount;
        return;
    }
    mWalkMissesWaiting += rowsWithoutChecksum;
    if (mWalkMissesWaiting >= kBatchSize) {
        mWalkMissesWaiting -= kBatchSize;
        ++mEnumerationFileCount;
    }
}

void DedupFileEnumeration::didEndCalculation()
{
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    traceDedup(QStringLiteral("Enumeration process completed with stopEnum : %1").arg(int(mStopEnum.load())));
    if (mStopEnum) {
        // The lists of a stopped walk are dropped here, on the walking thread.
        mBackupSetSizeDetails.clear();
        mListOfFileNamesWithNewLine.clear();
        {
            QMutexLocker lock(&mLockforSelectedFile);
            mWalkedFolders.clear();
        }
        {
            QMutexLocker lock(&mLockNewLineFile);
            mArrNewLineFilesDedup.clear();
        }
        // The index gets its name indexes and its rollback journal back,
        // as at a walk's end.
        IndexLoadWindow::leave(database(), this);
    }
    if (!mListOfFileNamesWithNewLine.isEmpty()) {
        appendNewlineFiles(mListOfFileNamesWithNewLine);
        mListOfFileNamesWithNewLine.clear();
    }
    if (mStopEnum)
        return;
    if (DedupFileEnumerationMainController *controller = mainController())
        controller->updateBackupSetSizeDetailsForBackupType(true, mUserName, mProfileName, mBackupSetSizeDetails, true);
    // A re-walk never told the application it started scanning.
    if (!mIsCDPEnumerationRunning)
        EnumerationRequests::sendScanningStatus(mBackupType, mProfileName, mUserName, true, false);
    bool pending;
    {
        QMutexLocker lock(&mLockforSelectedFile);
        pending = !mSelectedFilePaths.isEmpty();
    }
    if (pending)
        InsertFilesInDataBase();
    if (isDedupAccount() && mWalkMissesWaiting > 0) {
        // The misses that made no full run go to one list of their own.
        traceDedup(QStringLiteral("ENUMERATION_> FILE_> profile -> [%1], user->[%2] Remaining fileCount->[%3]\n")
                       .arg(mProfileName, mUserName)
                       .arg(mWalkMissesWaiting));
        ++mEnumerationFileCount;
        mWalkMissesWaiting = 0;
    }
    traceDedup(QStringLiteral("DID_END_FILE profile -> [%1], user -> [%2], operation -> [%3], enumerationFileCount -> [%4]")
                   .arg(mProfileName, mUserName,
                        mIsCDPEnumerationRunning ? QStringLiteral("CDP Enumeration") : mBackupType + QStringLiteral(" Enumeration"))
                   .arg(mEnumerationFileCount));
    traceDedup(QStringLiteral("Total no. of files inserted in DB after Enumeration %1 and size %2.")
                   .arg(mFileCountUpdationForDedup.load())
                   .arg(HVUtility::formatedFileSizeAsString(QVariant(mTotalBytes))));
    // A re-walk of moved folders or of a remounted volume saw only those:
    // the list of the last full walk stays, or the folders it was refused
    // elsewhere would be lost.
    if (!mIsCDPEnumerationRunning)
        updateMissingPermissionFoldersInPlist();
    mWalker.clearData();
    if (mDbInsertQueue)
        mDbInsertQueue->waitUntilAllOperationsAreFinished();
    IndexLoadWindow::leave(database(), this);
    mIsEnumerationProgress = false;
    mDbInsertQueue.reset();
    // What is left are folders no file of the walk was in.
    mInsertFolders.reset();
    {
        QMutexLocker lock(&mLockforSelectedFile);
        mWalkedFolders.clear();
    }
    if (isDedupAccount()) {
        recordWalkedNewlineNames();
        if (mFileCountUpdationForDedup == 0)
            traceDedup(QStringLiteral("No Files found"));
        // The pass that went with the walk sees the walk ended, runs the
        // rows left (fewer than a run's 4,000) and ends; without one, the
        // pass runs now over every row still without a checksum.
        const bool trailed = joinWalkChecksumPass();
        if (mFileCountUpdationForDedup > 0) {
            if (!trailed && !mPassRunning)
                startCheckSumCalculation();
        } else if (mChecksumCreationStatus != 2) {
            mChecksumCreationStatus = 2;
            if (isBackupSlotFreeForQueuedChanges())
                performCDPOperationOnBackupOrEnumerationCompletion();
        }
    }
    startBackupWhenEnumerationCompleted(false);
}

bool DedupFileEnumeration::isBackupSlotFreeForQueuedChanges() const
{
    const auto running = runningOperation(mUserName, int(CoreOperationType::OnlineBackup), mProfileName);
    return !running
           || CoreOperationDetailedType(CoreOperationRequest::intValue(running->value(QStringLiteral("operationDetailedType"))))
                  == CoreOperationDetailedType::OnlineBackupNetworkDriveOp;
}

void DedupFileEnumeration::startBackupWhenEnumerationCompleted(bool isCDP)
{
    DedupFileEnumerationMainController *controller = mainController();
    if (!UserDS::userDsObject()->isDedupServerForUserName(mUserName, mProfileName) || !controller || isScheduleJobForTimeInterval())
        return;
    // A running backup of the set holds the start back; a backup of the
    // network drives or to a local drive does not.
    for (const auto type : {CoreOperationType::OnlineBackup, CoreOperationType::LocalBackup}) {
        const auto running = runningOperation(mUserName, int(type), mProfileName);
        if (!running)
            continue;
        const auto detailed = CoreOperationDetailedType(
            CoreOperationRequest::intValue(running->value(QStringLiteral("operationDetailedType"))));
        if (detailed != CoreOperationDetailedType::OnlineBackupNetworkDriveOp
            && detailed != CoreOperationDetailedType::LocalBackupOp
            && detailed != CoreOperationDetailedType::LocalBackupWifiOp)
            return;
    }
    QMutexLocker queue(&mBackupTimerQueue);
    if (controller->validateBackupTimer(mProfileName))
        return;
    Timing::sleepMs(kBackupTimerDelayMs);
    controller->initiateBackupTimer(QVariantMap{{QStringLiteral("profileName"), mProfileName},
                                                {QStringLiteral("userName"), mUserName},
                                                {QStringLiteral("isCDP"), isCDP}});
}

bool DedupFileEnumeration::isScheduleJobForTimeInterval() const
{
    return isBackupScheduleNear(mProfileName, mUserName, 15);
}

bool DedupFileEnumeration::isBackupScheduleNear(const QString &profile, const QString &user, int maxMinutes,
                                                bool onlineBackupsOnly)
{
    // The archive is the profile's own file; without a local user of that
    // name there is nothing to trust.
    const auto owner = Processes::uidForUserName(profile);
    if (!owner)
        return false;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const ScheduleArchiveReadResult archive =
        readScheduleArchive(files.pathForApplicationFile(DaemonFileCode::SchedulerSettingsFile), *owner, profile);
    const QDateTime now = Timing::now();
    for (const SolvaneScheduleItem &item : archive.items) {
        if ((!user.isEmpty() && item.solvaneUserName() != user)
            || (onlineBackupsOnly && item.backupType() != ScheduleBackupType::Online))
            continue;
        if (item.status() == ScheduleStatus::InProgress)
            return true;
        if (!item.scheduleTime().isValid())
            continue;
        const qint64 minutes = now.secsTo(item.scheduleTime()) / 60;
        if (minutes >= 1 && minutes <= maxMinutes)
            return true;
    }
    return false;
}

void DedupFileEnumeration::updateUI(qint64 count, qint64 bytes)
{
    // A re-walk of moved folders is continuous protection's own business:
    // the application's counts stay those of the last full walk.
    if (mStopEnum || mIsCDPEnumerationRunning)
        return;
    UpdateFileCountMessage counts;
    counts.fileCount = count;
    counts.fileSize = HVUtility::formatedFileSizeAsString(QVariant(bytes));
    counts.backupType = mBackupType;
    counts.userName = mUserName;
    if (!mProfileName.isEmpty())
        counts.profile = mProfileName;
    sendNotice(counts);
}

void DedupFileEnumeration::sendEnumFileDetailsForFile(const QString &path)
{
    if (mStopEnum || mIsCDPEnumerationRunning)
        return;
    qint64 count = mFileCountUpdationForDedup;
    if (!isDedupAccount()) {
        QMutexLocker lock(&mLockforSelectedFile);
        count = mFileCountUpdation + mSelectedFilePaths.size();
    }
    EnumDisplayFileMessage display;
    display.file = {mProfileName, mUserName, path, {}};
    display.counts.fileCount = count;
    display.counts.fileSize = HVUtility::formatedFileSizeAsString(QVariant(mTotalBytes));
    display.counts.backupType = mBackupType;
    display.counts.profile = mProfileName;
    display.counts.userName = mUserName;
    sendNotice(display);
}

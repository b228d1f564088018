/*
 * Collects the paths of backed up and deleted files and writes them in batches to one of two
 * stores: a listing catalogue when isCatalogue() holds, otherwise the main index behind mDb.
 * Reporters only add to lists guarded by mLock. A worker thread started by startDBOperation
 * empties those lists on a tick, and addBackedUpFileHandingOver can also start a second thread as
 * soon as a batch is full. Deletes in the catalogue also refresh the used figure in the account's
 * quota record. The quota and listing details functions work on property lists on disk and need no
 * running worker.
 */
#include "operations/SolvaneDBManager.h"
#include "platform/BeneathWalk.h"

#include "foundation/ProfileFileReads.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "filestate/DataBaseController.h"
#include "utility/HavrelExtension.h"
#include "model/ListingDetailsRecord.h"
#include "model/SolvaneUserData.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTotal = QStringLiteral("TOTALQUOTASIZE");
const QString kUsed = QStringLiteral("USEDQUOTASIZE");
// In megabytes of 1048576 bytes, the unit of both quota figures; it stands in for the total when a
// record holds none.
constexpr double kDefaultTotalMB = 5120;

// A quota figure is either encrypted text, as updateQuotaDetails writes it, or a plain number, so
// the stored type decides how it is read. Text that does not decrypt to a number gives 0.
double storedFigure(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return HavrelExtension::decryptedString(value.toString()).toDouble();
    return value.toDouble();
}

} // namespace

SolvaneDBManager::SolvaneDBManager(QString userName, QString profileName, std::shared_ptr<DataBaseController> db,
                                   HVBackupProgressLogger &logger)
    : mLogger(logger), mUserName(std::move(userName)), mProfileName(std::move(profileName)), mDb(std::move(db))
{
}

// Merges the account's identity into the listing details already on disk, so the present list is
// read first and passed to ListingDetailsRecord::filled. The user name becomes part of the path,
// hence the name check before the path is built. Returns false when no path can be formed or when
// the folders or the list cannot be written; only the last two leave a trace.
bool SolvaneDBManager::setLDBDetailsPList(const QString &profileName, const SolvaneUserData &account,
                                          HVBackupProgressLogger &logger, const char *detailsKey)
{
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty() || !Paths::isSafeName(account.userName()))
        return false;
    const QString path = SizeListFiles::userFilePath(detailsKey, home, account.userName());
    if (path.isEmpty())
        return false;
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    // Folders made by root would belong to root, so they are given to the profile's owner. If that
    // owner is unknown, nothing is created.
    if (::geteuid() == 0) {
        const std::optional<uid_t> owner = SizeListFiles::profileOwner(profileName, home);
        if (!owner)
            return false;
        folder.owner = *owner;
    }
    QString error;
    if (!SafeFs::makeFolders(home, QFileInfo(path).path(), folder, &error).valid()) {
        logger.logInteractiveTrace(
            QStringLiteral("The listing details of %1 cannot be written: %2").arg(account.userName(), error), false);
        return false;
    }
    ListingDetailsRecord::Account identity;
    identity.storage = account.isVornUser();
    identity.userName = identity.storage ? account.userName() : account.loggedUserName();
    identity.password = identity.storage ? account.encodedPwd() : account.loggedPassword();
    identity.server = account.vornServerIP();
    identity.webServer = account.webServerIP();
    identity.defaultKey = account.isDefaultKeyAccount();
    identity.localDrive = qstrcmp(detailsKey, "LDBDetailsLocalFilePath") == 0;
    const QVariantMap details = ListingDetailsRecord::filled(ProfileFileReads::readPropertyList(profileName, path).toMap(), identity);
    if (SizeListFiles::writeList(home, profileName, path, details))
        return true;
    logger.logInteractiveTrace(
        QStringLiteral("The listing details of %1 could not be written to %2").arg(account.userName(), path), false);
    return false;
}

// Both threads use this object's members, and destroying a std::thread that is still joinable ends
// the process, so they are joined here.
SolvaneDBManager::~SolvaneDBManager()
{
    stopDBOperation();
}

void SolvaneDBManager::startDBOperation()
{
    if (mThread.joinable())
        return;
    // Cleared before the thread exists; a flag left from an earlier stop would end the new loop
    // before its first tick.
    mStop = false;
    mThread = std::thread([this] {
        constexpr qint64 kSliceMs = 100;
        // Sleeping in slices of 100 ms lets a stop be noticed within one slice instead of a whole
        // tick. At a tick, waited is set to -100 so that the loop's own += 100 brings it back to
        // 0.
        for (qint64 waited = 0; !mStop; waited += kSliceMs) {
            Timing::sleepMs(kSliceMs);
            if (waited + kSliceMs >= kTickMs) {
                waited = -kSliceMs;
                if (!mStop)
                    isCatalogue() ? updateCatalogue() : updateDBinBackground();
            }
        }
        // What the catalogue still waits for is not lost with the stop.
        if (isCatalogue())
            updateCatalogue();
    });
}

void SolvaneDBManager::stopDBOperationImmediately()
{
    // Set before the join, so that a catalogue batch under way, or the final one made while
    // stopping, breaks off at its next path. Records handled up to then are still committed.
    mStopImmediately = true;
    stopDBOperation();
}

void SolvaneDBManager::stopDBOperation()
{
    mStop = true;
    if (mThread.joinable())
        mThread.join();
    // Joining under mHandOverLock cannot deadlock, because the hand over thread takes only
    // mUpdateLock and mLock. The lock keeps this join from meeting the one in
    // addBackedUpFileHandingOver.
    QMutexLocker handOver(&mHandOverLock);
    if (mHandOver.joinable())
        mHandOver.join();
}

void SolvaneDBManager::addBackedUpFile(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("/private/")))
        return;
    // The user can swap a folder on the way for a link: a path reached
    // only through one is not the file that was backed up.
    struct statx stx {};
    if (!BeneathWalk::statPath(path, &stx, STATX_TYPE))
        return;
    QMutexLocker lock(&mLock);
    // mReported mirrors mFilesToBackup for a quick duplicate test, so both must be emptied
    // together. A path reported again after its batch was taken is queued anew.
    if (!mReported.contains(path)) {
        mReported.insert(path);
        mFilesToBackup << path;
    }
}

// Queues the path and, once kBatchMinimum paths have gathered, has a thread write them without
// waiting for a tick. At most one such writer runs at a time, marked by mHandOverRunning.
void SolvaneDBManager::addBackedUpFileHandingOver(const QString &path)
{
    addBackedUpFile(path);
    {
        QMutexLocker lock(&mLock);
        if (mFilesToBackup.size() < kBatchMinimum)
            return;
        mBackupFileArray += std::exchange(mFilesToBackup, {});
        mReported.clear();
        // A write that still goes takes this batch after its own.
        if (mBackupFileArray.size() < kBatchMinimum || mHandOverRunning)
            return;
        mHandOverRunning = true;
    }
    QMutexLocker handOver(&mHandOverLock);
    // The previous writer has already cleared mHandOverRunning, so this join is short. It is still
    // needed, because assigning to a joinable std::thread ends the process.
    if (mHandOver.joinable())
        mHandOver.join();
    mHandOver = std::thread([this] {
        for (;;) {
            updateDataIntoMainDB(false);
            QMutexLocker lock(&mLock);
            // The size test and the clearing of the flag share one hold of mLock. A reporter
            // therefore either adds its batch before the test, and the loop goes round again, or
            // finds the flag cleared and starts a new writer. A smaller rest stays in
            // mBackupFileArray.
            if (mBackupFileArray.size() < kBatchMinimum) {
                mHandOverRunning = false;
                return;
            }
        }
    });
}

void SolvaneDBManager::setCatalogue(Catalogue catalogue)
{
    // The worker reads mCatalogue without a lock, so this belongs before startDBOperation.
    mCatalogue = std::move(catalogue);
    if (!mCatalogue.mpcName.isEmpty() && !mCatalogue.mpcName.startsWith(u'/'))
        mCatalogue.mpcName.prepend(u'/');
}

void SolvaneDBManager::addFileToDelete(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&mLock);
    mFilesToDelete << path;
}

// Puts the computer's name before the path and converts the result to the catalogue's form. With
// mpcName "/pc", "/home/a" becomes "/pc/home/a", while "/pc/home/a" is left as it is. A null path
// stands for the computer's folder alone.
QString SolvaneDBManager::ldbWindowsPathWithString(const QString &path) const
{
    const QString mpc = mCatalogue.mpcName;
    QString full = path.isNull() ? mpc : path;
    if (!path.isNull() && !mpc.isEmpty() && !path.startsWith(mpc + u'/'))
        full = mpc + path;
    if (full.isEmpty())
        return full;
    return SVDatabaseWrapper::ldbWindowsPathWithString(full, false);
}

QVariant SolvaneDBManager::backupUserDetailForKey(const QString &key) const
{
    if (mCatalogue.ldbDetailsPath.isEmpty() || !QFileInfo::exists(mCatalogue.ldbDetailsPath))
        return {};
    return ProfileFileReads::readDictionaryAt(mCatalogue.ldbDetailsPath).value(key);
}

QStringList SolvaneDBManager::getAllEntriesFromMainDB() const
{
    if (!isCatalogue())
        return {};
    SVDatabaseWrapper catalogue;
    return catalogue.SelectAllFiles(mCatalogue.ldbFolder, mUserName);
}

QStringList SolvaneDBManager::getAllEntriesFromMainDBWithPathLike(const QString &path) const
{
    if (!isCatalogue())
        return {};
    SVDatabaseWrapper catalogue;
    return catalogue.SelectAllFiles(mCatalogue.ldbFolder, mUserName, ldbWindowsPathWithString(path));
}

QStringList SolvaneDBManager::getAllEntriesFromMainDBForMPC() const
{
    if (!isCatalogue())
        return {};
    SVDatabaseWrapper catalogue;
    // Within the computer's own folder: not that of a computer whose name
    // merely starts the same.
    const QString computer = ldbWindowsPathWithString(QString());
    // With no computer name the filter would shrink to a lone backslash.
    if (computer.isEmpty())
        return {};
    return catalogue.SelectAllFiles(mCatalogue.ldbFolder, mUserName, computer + u'\\');
}

// Takes both lists in one hold of mLock and does the database work after releasing it, so
// reporters do not wait for the disk. Backups go first: a path in both lists is inserted and then
// deleted.
void SolvaneDBManager::updateCatalogue()
{
    QStringList backups, deletes;
    {
        QMutexLocker lock(&mLock);
        backups = std::exchange(mFilesToBackup, {});
        mReported.clear();
        deletes = std::exchange(mFilesToDelete, {});
    }
    backups.removeDuplicates();
    if (!backups.isEmpty())
        catalogueBackupBatch(backups);
    if (!deletes.isEmpty())
        catalogueDeleteBatch(deletes);
}

void SolvaneDBManager::catalogueBackupBatch(const QStringList &paths)
{
    SVDatabaseWrapper catalogue;
    QString why;
    if (!catalogue.initializeDatabaseAtPath(mCatalogue.ldbFolder, QString(), false, &why)) {
        mLogger.logInteractiveTrace(
            QStringLiteral("The listing catalogue of %1 was not opened: %2").arg(mUserName, why), false);
        return;
    }
    catalogue.beginTransaction();
    // One stamp serves the whole batch: the one in the details list or, without it, the current
    // UTC time.
    const QVariant stamp = ProfileFileReads::readDictionaryAt(mCatalogue.ldbDetailsPath).value(QStringLiteral("BKPTimestamp"));
    const QString timeStamp = stamp.isValid() ? stamp.toString() : Timing::now().toUTC().toString(Qt::ISODate);
    int n = 0;
    for (const QString &path : paths) {
        if (mStopImmediately)
            break;
        const QFileInfo info(path);
        // A file may have vanished since it was reported; it gets no record, and neither does a
        // folder.
        if (!info.exists() || info.isDir())
            continue;
        catalogue.insertRecord({ldbWindowsPathWithString(path), info.lastModified().toUTC().toString(Qt::ISODate), info.size(),
                                QStringLiteral("NA"), QStringLiteral("NA"), false, timeStamp, QStringLiteral("NA")},
                               false);
        // A pause of 50 ms after every 50 records spreads the load: 120 inserted files make two
        // pauses.
        if (++n % 50 == 0)
            Timing::sleepMs(50);
    }
    catalogue.commitTransaction();
    catalogue.unInitializeDatabase();
}

void SolvaneDBManager::catalogueDeleteBatch(const QStringList &paths)
{
    SVDatabaseWrapper catalogue;
    if (catalogue.initializeDatabaseAtPath(mCatalogue.ldbFolder, QString(), false)) {
        catalogue.beginTransaction();
        int n = 0;
        for (const QString &path : paths) {
            if (mStopImmediately)
                break;
            QString why;
            // A failed delete is traced and the loop goes on with the next path.
            if (!catalogue.deleteRecord(ldbWindowsPathWithString(path), &why))
                mLogger.logInteractiveTrace(
                    QStringLiteral("deleteFilesFromLDB Error : %1").arg(why), false);
            if (++n % 50 == 0)
                Timing::sleepMs(50);
        }
        catalogue.commitTransaction();
        catalogue.unInitializeDatabase();
    }
    updateQuotaAfterBackupUsingLDB();
}

void SolvaneDBManager::updateQuotaAfterBackupUsingLDB()
{
    if (!QFileInfo::exists(mCatalogue.ldbDetailsPath)
        || ProfileFileReads::readDictionaryAt(mCatalogue.ldbDetailsPath).value(QStringLiteral("isLDBOperationInProgress")).toBool())
        return;
    if (!QFileInfo::exists(mCatalogue.quotaPath))
        return;
    // The temporary catalogue folder takes precedence for the sum while it exists.
    const QString folder = !mCatalogue.ldbTempFolder.isEmpty() && QFileInfo(mCatalogue.ldbTempFolder).isDir()
                               ? mCatalogue.ldbTempFolder
                               : mCatalogue.ldbFolder;
    SVDatabaseWrapper catalogue;
    const double bytes = catalogue.usedQuotaForUser(folder + u'/', mUserName);
    QVariantMap figures = getQuotaDetails(mCatalogue.quotaPath);
    // Bytes become megabytes: 5368709120 / 1048576 = 5120. The total goes back as it was read, and
    // if the record was unreadable that total is 0, which updateQuotaDetails refuses, leaving the
    // file untouched.
    figures.insert(kUsed, bytes / 1048576.0);
    updateQuotaDetails(mCatalogue.quotaPath, figures, mCatalogue.trustedBase);
}

// Counts backups not yet taken by a writer; waiting deletes and a batch being written are not
// included.
qsizetype SolvaneDBManager::pendingCount() const
{
    QMutexLocker lock(&mLock);
    return mFilesToBackup.size() + mBackupFileArray.size();
}

void SolvaneDBManager::updateDBinBackground()
{
    bool enough = false;
    {
        QMutexLocker lock(&mLock);
        mBackupFileArray += std::exchange(mFilesToBackup, {});
        mReported.clear();
        enough = mBackupFileArray.size() >= kBatchMinimum;
    }
    // Called after mLock is released, since updateDataIntoMainDB takes that lock itself. Fewer
    // paths than kBatchMinimum stay in mBackupFileArray for a later tick.
    if (enough)
        updateDataIntoMainDB();
}

// Without withReported, only paths already moved to mBackupFileArray are written and newer reports
// go on gathering. mUpdateLock is taken before mLock; taking them the other way round elsewhere
// could deadlock.
void SolvaneDBManager::updateDataIntoMainDB(bool withReported)
{
    // One update at a time, so that a tick and the completion's flush never
    // hand the index the same paths.
    QMutexLocker updating(&mUpdateLock);
    QStringList batch;
    {
        QMutexLocker lock(&mLock);
        if (withReported) {
            mBackupFileArray += std::exchange(mFilesToBackup, {});
            mReported.clear();
        }
        batch = std::exchange(mBackupFileArray, {});
    }
    batch.removeDuplicates();
    if (!batch.isEmpty() && mDb)
        mDb->updateStatusinDBForFilePaths(batch, mProfileName, QStringLiteral("Online"), false);
}

QVariantMap SolvaneDBManager::getQuotaDetails(const QString &path)
{
    // A record written before the account's quota was known holds no
    // total: the account then has its plan's starting size.
    return getQuotaDetails(path, kDefaultTotalMB);
}

QVariantMap SolvaneDBManager::getQuotaDetails(const QString &path, double totalWhenNone)
{
    const QVariant stored = ProfileFileReads::readPropertyListAt(path);
    // A missing or unreadable record gives zero for both figures, not totalWhenNone, which applies
    // only to a readable record without a total.
    if (!QFileInfo::exists(path) || stored.typeId() != QMetaType::QVariantMap)
        return {{kTotal, 0.0}, {kUsed, 0.0}};
    QVariantMap record = stored.toMap();
    record.insert(kTotal, record.contains(kTotal) ? storedFigure(record.value(kTotal)) : totalWhenNone);
    const double used = record.contains(kUsed) ? storedFigure(record.value(kUsed)) : 0.0;
    record.insert(kUsed, used > 0 ? used : 0.0);
    return record;
}

// Changes only the two figures and keeps the record's other keys. A total of zero or less is
// refused before anything is read or written, while an absent total leaves the stored one alone.
// The used figure is always written, so callers must pass it: an absent or negative one is stored
// as 0.
bool SolvaneDBManager::updateQuotaDetails(const QString &path, const QVariantMap &figures, const QString &trustedBase)
{
    const bool hasTotal = figures.contains(kTotal);
    if (hasTotal && figures.value(kTotal).toDouble() <= 0)
        return false;
    const QVariant stored = ProfileFileReads::readPropertyListAt(path);
    QVariantMap record = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    if (hasTotal)
        record.insert(kTotal, HavrelExtension::encryptedString(QString::asprintf("%lf", figures.value(kTotal).toDouble())));
    const double used = figures.value(kUsed).toDouble();
    record.insert(kUsed, HavrelExtension::encryptedString(QString::asprintf("%lf", used > 0 ? used : 0.0)));
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = trustedBase;
    // The record is the user's: the applications read the quota from it as
    // that user, so root writing it keeps the owner of the home it lies in.
    struct stat base {};
    if (::geteuid() == 0 && !trustedBase.isEmpty() && ::stat(QFile::encodeName(trustedBase).constData(), &base) == 0
        && base.st_uid != 0)
        options.owner = base.st_uid;
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    if (!SafeFs::makeFolders(trustedBase, QFileInfo(path).path(), folder))
        return false;
    return PropertyList::writeFile(path, record, PropertyList::Format::Xml, options);
}

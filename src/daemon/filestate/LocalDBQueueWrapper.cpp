#include "filestate/LocalDBQueueWrapper.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include "db/Database.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <memory>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// One lock per index file, for the whole process.
std::shared_ptr<QMutex> lockForIndex(const QString &path)
{
    static QMutex guard;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    QMutexLocker lock(&guard);
    std::shared_ptr<QMutex> &entry = locks[QDir::cleanPath(path)];
    if (!entry)
        entry = std::make_shared<QMutex>();
    return entry;
}

void trace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[LocalIndex] %1").arg(text), true);
}

} // namespace

LocalDBQueueWrapper::LocalDBQueueWrapper(const QString &indexFolder, const QString &userName, bool dedup,
                                         const QString &drive)
    : mFolder(withoutTrailingSlashes(QDir::cleanPath(indexFolder)))
    , mUserName(userName)
    , mDedup(dedup)
    , mDrive(withoutTrailingSlashes(QDir::cleanPath(drive)))
{
}

QString LocalDBQueueWrapper::accountIndexFolder(const QString &indexFolder, const QString &userName, bool dedup,
                                                const QString &diskId, const QString &drive, IndexUse use)
{
    if (!dedup || indexFolder.isEmpty())
        return indexFolder;
    const QString single = withoutTrailingSlashes(QDir::cleanPath(indexFolder));
    const QString name = userName + QLatin1String(LocalSVDatabaseWrapper::kCatalogueExtension);
    const QString from = single + u'/' + name;
    struct stat st {};
    const bool singleThere = ::lstat(QFile::encodeName(from).constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!Paths::isSafeName(diskId))
        return use == IndexUse::Read && singleThere ? indexFolder : QString();
    const QString folder = QFileInfo(single).path() + QStringLiteral("/LDBNEW/") + diskId;
    const QString to = folder + u'/' + name;
    if (use == IndexUse::Read)
        return singleThere && ::lstat(QFile::encodeName(to).constData(), &st) != 0 ? indexFolder : folder;
    const QString mountPoint = withoutTrailingSlashes(QDir::cleanPath(drive));
    if (!Paths::isSafeName(userName) || mountPoint.isEmpty() || mountPoint == QLatin1String("/")
        || !folder.startsWith(mountPoint + u'/') || !HVUtility::isVolume(mountPoint))
        return folder;

    const std::shared_ptr<QMutex> oldLock = lockForIndex(from);
    const std::shared_ptr<QMutex> newLock = lockForIndex(to);
    QMutexLocker lockOld(oldLock.get());
    QMutexLocker lockNew(newLock.get());
    if (::lstat(QFile::encodeName(from).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return folder;
    if (::lstat(QFile::encodeName(to).constData(), &st) == 0 || errno != ENOENT)
        return folder;   // the index is there already: the old one is left alone
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.onlyNew = true;
    QString error;
    if (!SafeFs::makeFolders(mountPoint, folder, options, &error).valid()) {
        trace(QStringLiteral("The index of %1 could not be moved to %2: %3").arg(userName, folder, error));
        return folder;
    }
    // The journal first: a move cut short leaves the main file where the
    // next look finds it and moves it after its journal.
    for (const char *suffix : {"-wal", "-shm", ""}) {
        const QString source = from + QLatin1String(suffix);
        if (suffix[0] && ::lstat(QFile::encodeName(source).constData(), &st) != 0)
            continue;
        if (!SafeFs::rename(mountPoint, source, to + QLatin1String(suffix), &error)) {
            trace(QStringLiteral("The index of %1 could not be moved to %2: %3").arg(userName, folder, error));
            return folder;
        }
    }
    trace(QStringLiteral("The index of %1 was moved from %2 to its own folder %3").arg(userName, single, folder));
    return folder;
}

std::shared_ptr<QMutex> LocalDBQueueWrapper::lockOfIndexFile(const QString &indexFile)
{
    return lockForIndex(indexFile);
}

QString LocalDBQueueWrapper::indexPath() const
{
    return mFolder + u'/' + mUserName + QLatin1String(LocalSVDatabaseWrapper::kCatalogueExtension);
}

bool LocalDBQueueWrapper::driveIsMounted() const
{
    if (mDrive.isEmpty() || mDrive == QLatin1String("/") || mFolder.isEmpty() || mUserName.isEmpty())
        return false;
    if (!mFolder.startsWith(mDrive + u'/'))
        return false;
    return HVUtility::isVolume(mDrive);
}

bool LocalDBQueueWrapper::indexIsNoLink() const
{
    struct stat st {};
    return ::lstat(QFile::encodeName(indexPath()).constData(), &st) != 0 ? errno == ENOENT : !S_ISLNK(st.st_mode);
}

bool LocalDBQueueWrapper::open(QString *error)
{
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    if (!driveIsMounted()) {
        if (error)
            *error = QStringLiteral("the destination drive is not mounted");
        return false;
    }
    // The drive is the user's: the folder is made from the drive down
    // without following a link, and an index that is a link is refused.
    // A drive that belongs to a user gets the index as that user's, so
    // the user's own programs can browse and search what is stored there.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    struct stat driveStat {};
    const bool usersDrive = ::lstat(QFile::encodeName(mDrive).constData(), &driveStat) == 0 && S_ISDIR(driveStat.st_mode)
                            && driveStat.st_uid != 0;
    if (usersDrive) {
        options.owner = driveStat.st_uid;
        options.group = driveStat.st_gid;
    }
    QString why;
    if (!SafeFs::makeFolders(mDrive, mFolder, options, &why).valid() || !indexIsNoLink()) {
        if (error)
            *error = QStringLiteral("the index folder cannot be used: %1").arg(why.isEmpty() ? indexPath() : why);
        return false;
    }
    if (!QFileInfo(indexPath()).isFile()) {
        LocalSVDatabaseWrapper catalogue;
        catalogue.setIsDedupServer(mDedup);
        if (!catalogue.initializeDatabaseAtPath(mFolder, mUserName, true)) {
            if (error)
                *error = catalogue.openingError().isEmpty()
                             ? QStringLiteral("the index could not be created at %1").arg(indexPath())
                             : catalogue.openingError();
            return false;
        }
    }
    if (usersDrive) {
        // The journal files too: a reader needs them when they are there.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            const QString path = indexPath() + QLatin1String(suffix);
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
                || (st.st_uid == driveStat.st_uid && st.st_gid == driveStat.st_gid))
                continue;
            QString failed;
            if (!SafeFs::setAttributes(mDrive, path, 0600, driveStat.st_uid, driveStat.st_gid, &failed))
                trace(QStringLiteral("The index file %1 could not be given to the drive's owner: %2").arg(path, failed));
        }
    }
    return true;
}

bool LocalDBQueueWrapper::changeIndex(const std::function<bool(LocalSVDatabaseWrapper &, QString *)> &change,
                                      QString *error)
{
    QString opening;
    if (!open(&opening)) {
        // An index that cannot be opened is the index's error as a busy or
        // locked one is: the trace names it the same way.
        trace(QStringLiteral("local db Error : %1").arg(opening));
        if (error)
            *error = opening;
        return false;
    }
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    // Checked again under the lock: the drive may have gone meanwhile.
    if (!driveIsMounted() || !QFileInfo(mFolder).isDir() || QFileInfo(mFolder).isSymLink() || !indexIsNoLink()) {
        if (error)
            *error = QStringLiteral("the destination drive is not mounted");
        return false;
    }
    LocalSVDatabaseWrapper catalogue;
    catalogue.setIsDedupServer(mDedup);
    QString why;
    if (change(catalogue, &why))
        return true;
    trace(QStringLiteral("local db Error : %1").arg(why));
    if (error)
        *error = why.isEmpty() ? QStringLiteral("the batch could not be written") : why;
    return false;
}

bool LocalDBQueueWrapper::insertRows(LocalSVDatabaseWrapper &batch, const QList<LocalIndexRow> &rows)
{
    for (const LocalIndexRow &row : rows) {
        if (!row.storedPath.startsWith(u'/') || row.storedPath.endsWith(u'/'))
            continue;
        // FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD,
        // FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, VERSION, FOLDER_ID,
        // MPC, ENC_NAME; a missing id or name stays NULL and the
        // merge leaves the row out.
        auto orNull = [](const QString &v) { return v.isEmpty() ? QVariant() : QVariant(v); };
        const QVariantList record{row.storedPath, row.modificationDate, row.size, QString(""), QString(""),
                                  false, QStringLiteral("NA"), QStringLiteral("NA"), row.version,
                                  orNull(row.folderId), orNull(row.mpcName), orNull(row.encName)};
        QString insertError;
        if (!batch.insertRecord(record, &insertError)) {
            trace(QStringLiteral("local db Error : %1").arg(insertError));
            return false;
        }
    }
    return true;
}

bool LocalDBQueueWrapper::updateLocalDatabase(const QList<LocalIndexRow> &rows, QString *error,
                                              QMap<QString, QString> *refused)
{
    if (rows.isEmpty())
        return true;
    QList<CatalogueEntry> entries;
    entries.reserve(rows.size());
    for (const LocalIndexRow &row : rows) {
        if (!row.storedPath.startsWith(u'/') || row.storedPath.endsWith(u'/'))
            continue;
        entries.append({row.storedPath, row.checksum, row.modificationDate, row.size, row.version, row.folderId,
                        row.mpcName, row.encName});
    }
    return changeIndex(
        [&](LocalSVDatabaseWrapper &catalogue, QString *why) {
            const bool written = catalogue.insertIntoMaster(mFolder + u'/', mUserName, entries, why);
            if (refused)
                refused->insert(catalogue.passedOver());
            return written;
        },
        error);
}

bool LocalDBQueueWrapper::deleteFromLocalDatabase(const QStringList &storedPaths, QString *error)
{
    if (storedPaths.isEmpty())
        return true;
    return changeIndex(
        [&](LocalSVDatabaseWrapper &catalogue, QString *why) {
            return catalogue.deleteFromMaster(mFolder + u'/', mUserName, storedPaths, why);
        },
        error);
}

bool LocalDBQueueWrapper::selectQueryLocalDatabase(const QVariantMap &query, CatalogueQueryDelegate *delegate,
                                                   bool *damaged)
{
    if (damaged)
        *damaged = false;
    const int type = query.value(QStringLiteral("operationType")).toInt();
    if (!delegate || type < FolderVersionRestore || type > FolderRestore)
        return false;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    if (!driveIsMounted() || !QFileInfo(indexPath()).isFile() || !indexIsNoLink())
        return false;
    LocalSVDatabaseWrapper catalogue;
    catalogue.setIsDedupServer(mDedup);
    // The index exists: this binds it without creating anything.
    if (!catalogue.initializeDatabaseAtPath(mFolder, mUserName, true)) {
        if (damaged)
            *damaged = catalogue.catalogueIsDamaged();
        return false;
    }
    catalogue.setDelegate(delegate);
    const QVariant data = query.value(QStringLiteral("data"));
    switch (type) {
    case FolderVersionRestore:
        catalogue.searchEncryptedNameInsidePathForFolderVersion(data.toMap());
        break;
    case GivenFiles:
        catalogue.searchEncryptedNameForPaths(data.toMap());
        break;
    case Search:
        catalogue.searchForKeyInsideFolder(data.toMap());
        break;
    case FolderRestore:
        catalogue.searchEncryptedNameInsidePath(data.toString());
        break;
    }
    return true;
}

namespace {
const QLatin1String kPieceMark(".hvt.wifi_");
const QLatin1String kRunning(".progress");
} // namespace

bool LocalDBQueueWrapper::writePiece(const QList<LocalIndexRow> &rows, const QString &piece, QString *piecePath,
                                     QString *error)
{
    bool number = false;
    const int batch = piece.toInt(&number);
    if (!number || batch < 0) {
        if (error)
            *error = QStringLiteral("a piece is named by its batch number, not \"%1\"").arg(piece);
        return false;
    }
    if (!open(error))
        return false;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    LocalSVDatabaseWrapper writer;
    writer.setIsDedupServer(mDedup);
    writer.setIsWifiDestination(true);
    // "<date>.hvt.wifi_<n>.progress" while written: never taken for a
    // complete piece.
    writer.setWifiBatchNumber(batch);
    if (!writer.initializeDatabaseAtPath(mFolder, mUserName, false)) {
        if (error)
            *error = QStringLiteral("the piece database could not be created in %1").arg(mFolder);
        return false;
    }
    const QString running = writer.tempFilePath();
    const bool ok = insertRows(writer, rows);
    writer.commitTransaction();
    writer.closeDatabase();
    const QString complete = running.chopped(kRunning.size());
    if (!ok || ::rename(QFile::encodeName(running).constData(), QFile::encodeName(complete).constData()) != 0) {
        QFile::remove(running);
        if (error)
            *error = QStringLiteral("the piece %1 could not be written").arg(complete);
        return false;
    }
    if (piecePath)
        *piecePath = complete;
    return true;
}

bool LocalDBQueueWrapper::takeOutOfPiece(const QString &piecePath, const QStringList &storedPaths, QString *error)
{
    if (storedPaths.isEmpty())
        return true;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    struct stat st {};
    const QFileInfo info(piecePath);
    if (!(info.path() == mFolder || info.path().startsWith(mFolder + u'/')) || ::lstat(QFile::encodeName(piecePath).constData(), &st) != 0
        || !S_ISREG(st.st_mode)) {
        if (error)
            *error = QStringLiteral("the piece %1 is not there").arg(piecePath);
        return false;
    }
    LocalSVDatabaseWrapper piece;
    piece.setIsDedupServer(mDedup);
    piece.setIsWifiDestination(true);
    if (!piece.openDatabaseAtPath(info.path(), info.fileName()) || !piece.dataBaseHandle()) {
        if (error)
            *error = QStringLiteral("the piece %1 could not be opened").arg(piecePath);
        return false;
    }
    Database &db = *piece.dataBaseHandle();
    db.beginTransaction();
    for (const QString &path : storedPaths) {
        if (!db.executeUpdate(QStringLiteral("DELETE FROM FILE_TABLE_TEMP WHERE FILEPATH = ? AND OPERATION_TYPE = 'INSERT'"),
                              {path})) {
            if (error)
                *error = db.lastErrorMessage();
            db.rollback();
            piece.closeDatabase();
            return false;
        }
    }
    const bool committed = db.commit();
    if (!committed && error)
        *error = db.lastErrorMessage();
    piece.closeDatabase();
    return committed;
}

QStringList LocalDBQueueWrapper::piecesNamed(const QString &piece, bool running) const
{
    QStringList out;
    // Every depth below the folder; a link is never entered or taken.
    QDirIterator it(mFolder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        QString name = QFileInfo(path).fileName();
        if (name.endsWith(kRunning) != running)
            continue;
        if (running)
            name.chop(kRunning.size());
        const qsizetype at = name.lastIndexOf(kPieceMark);
        if (at <= 0)
            continue;
        const QString number = name.mid(at + kPieceMark.size());
        bool isNumber = false;
        number.toInt(&isNumber);
        if (isNumber && (piece.isNull() || number == piece))
            out << path;
    }
    out.sort();
    return out;
}

bool LocalDBQueueWrapper::mergeReleasedPieces(QString *error)
{
    // Every released piece below the folder, in name order, each removed
    // once merged; one the merge could not take (a busy index) stays for
    // the next release.
    QStringList released;
    QDirIterator it(mFolder, {QStringLiteral("*.hvt")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        released << QDir::cleanPath(it.next());
    released.sort();
    bool all = true;
    for (const QString &path : released) {
        LocalSVDatabaseWrapper merge;
        merge.setIsDedupServer(mDedup);
        merge.setIsWifiDestination(true);
        if (merge.mergeDatabase(path, mFolder + u'/', mUserName, error))
            merge.removeDataBaseAtPath(path);
        else
            all = false;
    }
    return all;
}

int LocalDBQueueWrapper::releasePieces(const QString &piece, QString *error)
{
    if (!open(error))
        return 0;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    for (const QString &path : piecesNamed(piece, true))
        if (!mProgressPieces.contains(path))
            mProgressPieces << path;
    mProgressPieces.sort();
    int released = 0;
    for (const QString &path : piecesNamed(piece, false)) {
        // "<date>.hvt.wifi_<n>" -> "<date>.hvt"; a released piece of that
        // name that cannot be merged keeps this one for a later release.
        const QString target = path.left(path.lastIndexOf(kPieceMark) + 4);
        auto free = [&target] {
            struct stat st {};
            return ::lstat(QFile::encodeName(target).constData(), &st) != 0 && errno == ENOENT;
        };
        // Pieces of one second share their released name: the one that
        // holds it is merged first.
        if (!free())
            mergeReleasedPieces(error);
        if (free() && ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0)
            ++released;
    }
    if (!mergeReleasedPieces(error))
        trace(QStringLiteral("A released catalogue piece is not merged yet: %1").arg(error ? *error : QString()));
    return released;
}

void LocalDBQueueWrapper::dropPiece(const QString &piecePath)
{
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    if (piecePath.startsWith(mFolder + u'/') && piecePath.contains(kPieceMark))
        QFile::remove(piecePath);
}

QStringList LocalDBQueueWrapper::waitingPieces() const { return piecesNamed(QString(), false); }

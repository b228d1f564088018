#include "filestate/LocalDBQueueWrapper.h"

#include "platform/SafeFs.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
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
    std::shared_ptr<QMutex> &entry = locks[path];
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
    SafeFs::FolderOptions options;
    options.mode = 0700;
    QString why;
    if (!SafeFs::makeFolders(mDrive, mFolder, options, &why).valid() || !indexIsNoLink()) {
        if (error)
            *error = QStringLiteral("the index folder cannot be used: %1").arg(why.isEmpty() ? indexPath() : why);
        return false;
    }
    if (QFileInfo(indexPath()).isFile())
        return true;
    LocalSVDatabaseWrapper catalogue;
    catalogue.setIsDedupServer(mDedup);
    if (!catalogue.initializeDatabaseAtPath(mFolder, mUserName, true)) {
        if (error)
            *error = QStringLiteral("the index could not be created at %1").arg(indexPath());
        return false;
    }
    return true;
}

bool LocalDBQueueWrapper::changeIndex(const std::function<bool(LocalSVDatabaseWrapper &, QString *)> &change,
                                      QString *error)
{
    if (!open(error))
        return false;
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

bool LocalDBQueueWrapper::updateLocalDatabase(const QList<LocalIndexRow> &rows, QString *error)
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
            return catalogue.insertIntoMaster(mFolder + u'/', mUserName, entries, why);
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
        catalogue.searchForKeyInsidePath(data.toMap());
        break;
    case FolderRestore:
        catalogue.searchEncryptedNameInsidePath(data.toString());
        break;
    }
    return true;
}

namespace {
const QLatin1String kPieceMark(".hvt.wifi_");
}

bool LocalDBQueueWrapper::writePiece(const QList<LocalIndexRow> &rows, const QString &piece, QString *piecePath,
                                     QString *error)
{
    if (!open(error))
        return false;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    LocalSVDatabaseWrapper batch;
    batch.setIsDedupServer(mDedup);
    batch.setIsWifiDestination(true);
    if (!batch.initializeDatabaseAtPath(mFolder, mUserName, false)) {
        if (error)
            *error = QStringLiteral("the piece database could not be created in %1").arg(mFolder);
        return false;
    }
    const QString temporary = batch.tempFilePath();
    const bool ok = insertRows(batch, rows);
    batch.commitTransaction();
    batch.closeDatabase();
    // "<date>.hvt.progress" -> "<date>.hvt.wifi_<piece>": never taken by a
    // merge of ".hvt" files before it is released.
    QString target = temporary;
    target.chop(qsizetype(sizeof(".hvt.progress") - 1));
    target += kPieceMark + piece;
    if (!ok || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("the piece %1 could not be written").arg(target);
        return false;
    }
    if (piecePath)
        *piecePath = target;
    return true;
}

QStringList LocalDBQueueWrapper::piecesNamed(const QString &piece) const
{
    QStringList out;
    const QDir folder(mFolder);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const qsizetype at = name.lastIndexOf(kPieceMark);
        if (at <= 0)
            continue;
        const QString number = name.mid(at + kPieceMark.size());
        if (piece.isNull() ? !number.isEmpty() : number == piece)
            out << folder.filePath(name);
    }
    return out;
}

int LocalDBQueueWrapper::releasePieces(const QString &piece, QString *error)
{
    if (!open(error))
        return 0;
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    int released = 0;
    for (const QString &path : piecesNamed(piece)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        LocalSVDatabaseWrapper merge;
        merge.setIsDedupServer(mDedup);
        merge.setIsWifiDestination(true);
        // A merge stopped by a busy index keeps the piece for the next release.
        if (!merge.mergeDatabase(path, mFolder + u'/', mUserName, error))
            continue;
        QFile::remove(path);
        ++released;
    }
    return released;
}

void LocalDBQueueWrapper::dropPieces(const QString &piece)
{
    const std::shared_ptr<QMutex> fileLock = lockForIndex(indexPath());
    QMutexLocker lock(fileLock.get());
    for (const QString &path : piecesNamed(piece))
        QFile::remove(path);
}

QStringList LocalDBQueueWrapper::waitingPieces() const { return piecesNamed(QString()); }

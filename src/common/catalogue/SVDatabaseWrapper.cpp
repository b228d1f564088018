/*
 * Keeps a catalogue of backed-up paths in SQLite and brings it up to date from temporary databases
 * of recorded operations. A run records its inserts, updates, renames and deletes in a
 * ".hvt.progress" file, which loses that ending once it is finished; the cleanup then finds it,
 * merges it into the ".hv" catalogue and removes it. mDatabase is the one shared connection, and
 * many methods close it before they start. Paths are stored in a backslash form, with a converter
 * for each direction. The last part pages through a catalogue and lists files that are gone from
 * the disk.
 */
#include "catalogue/SVDatabaseWrapper.h"

#include "catalogue/CatalogueSupport.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "platform/Volumes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "utility/ThumbnailNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The primary key on FILEPATH is what makes a second insert of a path fail with code 19, and the
// merge relies on that failure to switch to an update.
const char *const kCatalogueTable =
    "CREATE TABLE FILE_TABLE(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, ENC_METHOD char(3), "
    "ENC_PSWD char(300), FILE_OR_FOLDER bool, BKSET_LMD char(50), SYNC_DATE char(50))";
// Has the catalogue's columns plus OPERATION_TYPE in seventh place. FILEPATH is the primary key
// here too, so one temporary database holds one operation per path.
const char *const kTempTable =
    "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, ENC_METHOD "
    "char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32),BKSET_LMD char(50), SYNC_DATE char(50))";
// SQLite's LIKE has no escape character by default, and the stored paths use backslash as their
// separator. A pattern from escapeLikePattern therefore needs this clause behind it.
const QString kEscape = QStringLiteral(" ESCAPE '\\'");
constexpr char16_t kShift = 7;

// cleanPath folds a doubled slash, so the folder may come with or without a trailing one. The
// methods that join folder and name directly do need it.
QString catalogueFile(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name + QStringLiteral(".hv"));
}

QString orNA(const QString &v)
{
    return v.isEmpty() ? QStringLiteral("NA") : v;
}

} // namespace

SVDatabaseWrapper::SVDatabaseWrapper() = default;

// Closes the connection but does not rename the temporary file: without a call to
// unInitializeDatabase it keeps its ".progress" ending and is not picked up for merging.
SVDatabaseWrapper::~SVDatabaseWrapper()
{
    closeDatabase();
}

// Always returns an object, even when the open failed, so callers test isOpen rather than the
// pointer.
std::unique_ptr<Database> SVDatabaseWrapper::openPlain(const QString &path, QString *error)
{
    auto db = std::make_unique<Database>(path);
    if (!db->openWithOutKey(0600) && error)
        *error = db->lastErrorMessage();
    return db;
}

// Prepares either the catalogue itself or a fresh temporary database and leaves it open in
// mDatabase. The call takes at least a second because of the fixed sleep.
bool SVDatabaseWrapper::initializeDatabaseAtPath(const QString &folder, const QString &name, bool catalogue, QString *error)
{
    if (!Catalogue::makeFolder(folder)) {
        if (error)
            *error = QStringLiteral("unable to create folder");
        return false;
    }
    closeDatabase();
    Timing::sleepMs(1000);
    QString path;
    if (catalogue) {
        path = catalogueFile(folder, name);
    } else {
        const QString date = Timing::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
        // Two runs within the same second would get the same name, so a counter is added: the
        // plain date first, then the date with "-1", "-2" and so on.
        for (int n = 0;; ++n) {
            path = QDir::cleanPath(folder + QLatin1Char('/') + (n ? QStringLiteral("%1-%2").arg(date).arg(n) : date)
                                   + QStringLiteral(".hvt.progress"));
            // Both names have to be free, the one in progress and the final one. chopped(9) cuts
            // ".progress", and QFile::rename does not replace an existing file, so a taken final
            // name would block the rename at the end.
            if (!QFileInfo::exists(path) && !QFileInfo::exists(path.chopped(9)))
                break;
        }
        mTempFilePath = path;
    }
    mDatabase = openPlain(path, error);
    if (!mDatabase->isOpen())
        return false;
    const QString table = catalogue ? QStringLiteral("FILE_TABLE") : QStringLiteral("FILE_TABLE_TEMP");
    // An existing table is kept with its rows, so opening a catalogue again does not empty it.
    if (!mDatabase->tableExists(table)
        && !mDatabase->executeUpdate(QString::fromLatin1(catalogue ? kCatalogueTable : kTempTable))) {
        if (error)
            *error = mDatabase->lastErrorMessage();
        return false;
    }
    return true;
}

// A null file name reopens the temporary database named by mTempFilePath. An empty name that is
// not null does not count as that case.
bool SVDatabaseWrapper::openDatabaseAtPath(const QString &folder, const QString &fileName, QString *error)
{
    closeDatabase();
    mDatabase = openPlain(fileName.isNull() ? mTempFilePath : QDir::cleanPath(folder + QLatin1Char('/') + fileName), error);
    return mDatabase->isOpen();
}

// Finishes a recording. The order matters: commit and close come first, and then the rename gives
// the file the "hvt" suffix that cleanupDatabaseAtPath looks for, so a file still being written is
// not merged.
void SVDatabaseWrapper::unInitializeDatabase()
{
    if (mDatabase) {
        if (mDatabase->isInTransaction())
            mDatabase->commit();
        mDatabase->close();
        mDatabase.reset();
    }
    if (mTempFilePath.endsWith(QLatin1String(".progress")))
        QFile::rename(mTempFilePath, mTempFilePath.chopped(9));
    mTempFilePath.clear();
}

// The object stays in mDatabase after closing, which is why other methods check isOpen as well as
// the pointer.
void SVDatabaseWrapper::closeDatabase()
{
    if (mDatabase)
        mDatabase->close();
}

bool SVDatabaseWrapper::isGoodConnection() const
{
    return mDatabase && mDatabase->goodConnection();
}

void SVDatabaseWrapper::beginTransaction()
{
    if (mDatabase && mDatabase->isOpen())
        mDatabase->beginTransaction();
}

void SVDatabaseWrapper::commitTransaction()
{
    // The transaction check makes a call without an open transaction do nothing.
    if (mDatabase && mDatabase->isOpen() && mDatabase->isInTransaction())
        mDatabase->commit();
}

// Accepts the two known tables alone, with exactly 8 values for FILE_TABLE and 9 for
// FILE_TABLE_TEMP. A wrong name or count returns false before any SQL runs and leaves error as it
// was.
bool SVDatabaseWrapper::insertValues(const QVariantList &values, const QString &table, QString *error)
{
    if (!mDatabase || !mDatabase->isOpen())
        return false;
    const bool catalogue = table == QLatin1String("FILE_TABLE");
    if (values.size() != (catalogue ? 8 : 9) || (!catalogue && table != QLatin1String("FILE_TABLE_TEMP")))
        return false;
    const bool ok = mDatabase->executeUpdate(
        catalogue ? QStringLiteral("INSERT INTO FILE_TABLE (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                                   "FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE) VALUES(?,?,?,?,?,?,?,?)")
                  : QStringLiteral("INSERT INTO FILE_TABLE_TEMP ( FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                                   "FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD, SYNC_DATE ) VALUES(?,?,?,?,?,?,?,?,?)"),
        values);
    if (!ok && error)
        *error = mDatabase->lastErrorMessage();
    return ok;
}

bool SVDatabaseWrapper::insertRecord(const QVariantList &values, bool catalogue, QString *error)
{
    if (catalogue)
        return insertValues(values, QStringLiteral("FILE_TABLE"), error);
    if (values.size() != 8)
        return false;
    QVariantList row = values;
    // The operation goes in at index 6, between FILE_OR_FOLDER and BKSET_LMD, which turns the
    // caller's 8 values into the 9 of the temporary table.
    row.insert(6, QStringLiteral("INSERT"));
    return insertValues(row, QStringLiteral("FILE_TABLE_TEMP"), error);
}

// Adds no operation name of its own: for the temporary table the caller must supply all nine
// values, with the operation as the seventh.
bool SVDatabaseWrapper::updateRecord(const QVariantList &values, bool catalogue, QString *error)
{
    return insertValues(values, catalogue ? QStringLiteral("FILE_TABLE") : QStringLiteral("FILE_TABLE_TEMP"), error);
}

// For the temporary table the first value is the old path and the second, in the FILE_LMD column,
// is the new one; that is how the merge reads a rename.
bool SVDatabaseWrapper::renameRecord(const QVariantList &values, bool catalogue, QString *error)
{
    return insertValues(values, catalogue ? QStringLiteral("FILE_TABLE") : QStringLiteral("FILE_TABLE_TEMP"), error);
}

// Records the delete in the temporary table; the catalogue changes at the merge. A path ending in
// a backslash will take everything below it. The other columns are mere fillers that the merge
// does not use for a delete.
bool SVDatabaseWrapper::deleteRecord(const QString &path, QString *error)
{
    const QString e(QLatin1String(""));
    return insertValues({path, QStringLiteral("NA"), 0, e, e, false, QStringLiteral("DELETE"), e, e},
                        QStringLiteral("FILE_TABLE_TEMP"), error);
}

double SVDatabaseWrapper::getFolderSize(const QString &folder, const QString &storedPrefix, qint64 *filesCount,
                                        const QString &name, QString *error)
{
    // Although the query runs on a connection of its own, the shared one is closed first, so a
    // caller in the middle of a recording has to reopen it.
    closeDatabase();
    auto db = openPlain(folder + name + QStringLiteral(".hv"), error);
    if (!db->isOpen())
        return 0;
    // TOTAL yields 0.0 where SUM would yield null for no rows. The backslash added to the prefix
    // ends the folder name, so a folder "doc" does not count the files of "docs".
    ResultSet rows = db->executeQuery(
        QStringLiteral("SELECT TOTAL(FILE_SIZE), COUNT(*) FROM FILE_TABLE WHERE FILEPATH LIKE ?%1").arg(kEscape),
        {Database::escapeLikePattern(storedPrefix + QLatin1Char('\\')) + QLatin1Char('%')});
    double total = 0;
    // filesCount is written only when a row is read. After a failed open it keeps the caller's
    // value, and the returned 0 looks the same as an empty folder.
    if (rows.next()) {
        total = rows.doubleForColumnIndex(0);
        if (filesCount)
            *filesCount = rows.longLongIntForColumnIndex(1);
    }
    rows.close();
    db->close();
    return total;
}

// Sums the whole catalogue, without a prefix. A catalogue that cannot be opened also gives 0, so
// error is what tells that apart from an empty one.
double SVDatabaseWrapper::usedQuotaForUser(const QString &folder, const QString &name, QString *error)
{
    closeDatabase();
    auto db = openPlain(folder + name + QStringLiteral(".hv"), error);
    if (!db->isOpen())
        return 0;
    ResultSet rows = db->executeQuery(QStringLiteral("SELECT TOTAL(FILE_SIZE) FROM FILE_TABLE"));
    const double total = rows.next() ? rows.doubleForColumnIndex(0) : 0;
    rows.close();
    db->close();
    return total;
}

// Applies the operations of the temporary database open in mDatabase to the catalogue, all in one
// transaction. Folder and name are joined directly, so the folder must end in a slash.
bool SVDatabaseWrapper::updateMasterDatabase(const QString &folder, const QString &name, QString *error)
{
    if (!mDatabase || !mDatabase->isOpen())
        return false;
    Database &temp = *mDatabase;
    auto catalogue = openPlain(folder + name + QStringLiteral(".hv"), error);
    if (!catalogue->isOpen())
        return false;
    Database &db = *catalogue;
    db.beginTransaction();
    if (!db.tableExists(QStringLiteral("FILE_TABLE"))) {
        if (!db.executeUpdate(QString::fromLatin1(kCatalogueTable)) && error)
            *error = db.lastErrorMessage();
    } else if (!db.columnExists(QStringLiteral("BKSET_LMD"), QStringLiteral("FILE_TABLE"))) {
        // The older six-column layout. A failed upgrade is reported; the
        // merge goes on with what the table has.
        for (const char *column : {"BKSET_LMD", "SYNC_DATE"}) {
            if (!db.executeUpdate(QStringLiteral("ALTER TABLE FILE_TABLE ADD COLUMN %1 char(50) DEFAULT 'NA'")
                                      .arg(QLatin1String(column)))) {
                Catalogue::trace(QStringLiteral("Online catalogue upgrade of %1 failed: %2")
                                     .arg(QLatin1String(column), db.lastErrorMessage()));
                if (error)
                    *error = db.lastErrorMessage();
            }
        }
    }

    // Ordering by rowid replays the rows of one kind in the order they were recorded. The column
    // positions in this SELECT are the ones insertRow and the loops below read by number.
    auto rowsOf = [&](const char *op) {
        return temp.executeQuery(QStringLiteral("SELECT FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, "
                                                "BKSET_LMD, SYNC_DATE FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = ? ORDER BY rowid"),
                                 {QString::fromLatin1(op)});
    };
    // The two last columns become "NA" when empty, the same text that the added columns take as
    // their default.
    auto insertRow = [&](const ResultSet &r) {
        const QVariantList values{r.stringForColumnIndex(0), r.stringForColumnIndex(1), r.longLongIntForColumnIndex(2),
                                  r.objectForColumnIndex(3), r.objectForColumnIndex(4), r.boolForColumnIndex(5),
                                  orNA(r.stringForColumnIndex(6)), orNA(r.stringForColumnIndex(7))};
        if (db.executeUpdate(QStringLiteral("INSERT INTO FILE_TABLE (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                                            "FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE) VALUES(?,?,?,?,?,?,?,?)"),
                             values))
            return;
        // Code 19 means that the path is in the catalogue already. Time, size and the two dates
        // are then renewed, while ENC_METHOD, ENC_PSWD and FILE_OR_FOLDER keep their stored
        // values.
        if (db.lastErrorCode() == 19)
            db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ?, BKSET_LMD = ?, SYNC_DATE = ? "
                                            "WHERE FILEPATH = ?"),
                             {values[1], values[2], values[6], values[7], values[0]});
    };

    // Operations are applied by kind: inserts, deletes, updates, then renames. A rename therefore
    // works on rows that the three earlier kinds have already changed.
    ResultSet inserts = rowsOf("INSERT");
    while (inserts.next())
        insertRow(inserts);
    ResultSet deletes = rowsOf("DELETE");
    while (deletes.next()) {
        const QString path = deletes.stringForColumnIndex(0);
        // A trailing backslash marks a folder, so its pattern covers the folder's own row and all
        // paths below it. Other paths must match exactly.
        if (path.endsWith(QLatin1Char('\\')))
            db.executeUpdate(QStringLiteral("DELETE FROM FILE_TABLE WHERE FILEPATH LIKE ?%1").arg(kEscape),
                             {Database::escapeLikePattern(path) + QLatin1Char('%')});
        else
            db.executeUpdate(QStringLiteral("DELETE FROM FILE_TABLE WHERE FILEPATH = ?"), {path});
    }
    ResultSet updates = rowsOf("UPDATE");
    while (updates.next()) {
        if (!db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ? WHERE FILEPATH = ?"),
                              {updates.stringForColumnIndex(1), updates.longLongIntForColumnIndex(2),
                               updates.stringForColumnIndex(0)}))
            insertRow(updates);
    }
    ResultSet renames = rowsOf("RENAME");
    while (renames.next()) {
        // A rename row carries the old path in FILEPATH and the new one in the FILE_LMD column.
        const QString from = renames.stringForColumnIndex(0);
        const QString to = renames.stringForColumnIndex(1);
        // substr counts from 1, so size plus 1 is the first character after the old prefix.
        // Renaming "\old\" to "\new\" turns "\old\x.txt" into "\new\" plus the text from position
        // 6, "\new\x.txt". The new path needs its trailing backslash too, or the names would run
        // together.
        if (from.endsWith(QLatin1Char('\\')))
            db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET FILEPATH = ? || substr(FILEPATH, ?) WHERE FILEPATH LIKE ?%1")
                                 .arg(kEscape),
                             {to, from.size() + 1, Database::escapeLikePattern(from) + QLatin1Char('%')});
        else
            db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET FILEPATH = ? WHERE FILEPATH = ?"), {to, from});
    }
    const bool committed = db.commit();
    db.close();
    return committed;
}

// Opens the temporary database as the shared one, since updateMasterDatabase reads from mDatabase,
// and drops it again after the merge. The temporary file itself is left for the caller to remove.
bool SVDatabaseWrapper::mergeDatabase(const QString &tempPath, const QString &folder, const QString &name, QString *error)
{
    closeDatabase();
    mDatabase = openPlain(tempPath, error);
    if (!mDatabase->isOpen())
        return false;
    const bool merged = updateMasterDatabase(folder, name, error);
    mDatabase->close();
    mDatabase.reset();
    return merged;
}

bool SVDatabaseWrapper::cleanupDatabaseAtPath(const QString &folder, const QString &name, QString *error)
{
    QStringList temps;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // The suffix is the part after the last dot, so files still ending in ".hvt.progress" are
        // left alone.
        if (QFileInfo(p).suffix() == QLatin1String("hvt"))
            temps << p;
    }
    // The names begin with their UTC start time, so within one folder an earlier second is merged
    // before a later one.
    temps.sort();
    bool merged = false;
    for (const QString &p : temps) {
        // The slash is added here because the catalogue path is built further down by plain
        // joining. A file whose merge failed stays for another run, and the result is true once at
        // least one merge worked.
        if (mergeDatabase(p, folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'), name, error)) {
            QFile::remove(p);
            merged = true;
        }
    }
    return merged;
}

// ---- Path forms ---------------------------------------------------------------------------------

QString SVDatabaseWrapper::ldbWindowsPathWithString(const QString &path, bool isUserVorn)
{
    if (path.isNull())
        return QStringLiteral("");
    QString p = path;
    // Has to come before slashes turn into backslashes. Afterwards a backslash that belongs to a
    // file name could not be told from a separator.
    if (isUserVorn)
        p.replace(QLatin1Char('\\'), QStringLiteral("!%"));
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    p.replace(QStringLiteral("'"), QStringLiteral("''"));
    return QLatin1Char('\\') + p;
}

// Undoes the stored form, but without the leading slash: "\\Users\a''b" comes back as "Users/a'b".
// Callers that need an absolute path must add the slash, as fetchFilesFromOldDb does.
QString SVDatabaseWrapper::ldbMacPathForString(const QString &stored, bool isUserVorn)
{
    if (stored.isEmpty())
        return QStringLiteral("");
    QString p = stored;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    p.replace(QStringLiteral("''"), QStringLiteral("'"));
    // Comes after the separators have been turned, so that a backslash restored to a file name
    // does not become a slash.
    if (isUserVorn)
        p.replace(QStringLiteral("!%"), QStringLiteral("\\"));
    // The first two characters are the doubled separator in front, so text of two characters or
    // fewer has no path left in it.
    if (p.size() <= 2)
        return QStringLiteral("");
    return QDir::cleanPath(p.mid(2));
}

// The answer depends on whether a file exists whose path is a template filled with the login name.
// It touches the disk on each call, so the scans ask once and reuse the answer for all their rows.
bool SVDatabaseWrapper::isUserVorn()
{
    const QString loginDetails = SVSupportFileManager::svFileManager()->loginDetailForKey(QStringLiteral("SolvaneUsername"));
    if (loginDetails.isEmpty())
        return false;
    QString templ = HVLocalizedString(QStringLiteral("VornUserDetails"));
    templ.replace(templ.indexOf(QLatin1String("%@")), 2, loginDetails);
    return QFileInfo::exists(Paths::standardize(templ));
}

// Adds kShift to each UTF-16 unit but leaves quotes and both slashes as they are, so the
// separators of the path stay in place: "/ab" becomes "/hi".
QString SVDatabaseWrapper::encryptPath(const QString &path)
{
    QString out = path;
    for (QChar &c : out) {
        if (c != QLatin1Char('\'') && c != QLatin1Char('/') && c != QLatin1Char('\\'))
            c = QChar(char16_t(c.unicode() + kShift));
    }
    return out;
}

// Subtracts the same kShift and spares the same three characters, so "/hi" gives "/ab". A change
// to either method has to be made in both.
QString SVDatabaseWrapper::decryptPath(const QString &path)
{
    QString out = path;
    for (QChar &c : out) {
        if (c != QLatin1Char('\'') && c != QLatin1Char('/') && c != QLatin1Char('\\'))
            c = QChar(char16_t(c.unicode() - kShift));
    }
    return out;
}

// ---- Path lists and the archive-cleanup scan ----------------------------------------------------------

QStringList SVDatabaseWrapper::pathList(const QString &folder, const QString &user, const QString &storedPrefix,
                                        bool withPrefix)
{
    auto db = openPlain(catalogueFile(folder, user), nullptr);
    if (!db->isOpen())
        return {};
    const bool vorn = isUserVorn();
    ResultSet rows = withPrefix
                         ? db->executeQuery(QStringLiteral("SELECT FILEPATH FROM FILE_TABLE WHERE FILEPATH LIKE ?%1").arg(kEscape),
                                            {Database::escapeLikePattern(storedPrefix) + QLatin1Char('%')})
                         : db->executeQuery(QStringLiteral("SELECT FILEPATH FROM FILE_TABLE"));
    QStringList out;
    while (rows.next()) {
        const QString p = ldbMacPathForString(rows.stringForColumnIndex(0), vorn);
        // Different stored paths can end up equal after conversion, for instance with and without
        // a trailing separator, so repeats are dropped. The first one keeps its place. Each check
        // searches the whole list, which gets slow for large catalogues.
        if (!out.contains(p))
            out << p;
    }
    rows.close();
    db->close();
    return out;
}

QStringList SVDatabaseWrapper::SelectAllFiles(const QString &folder, const QString &user)
{
    return pathList(folder, user, QString(), false);
}

QStringList SVDatabaseWrapper::SelectAllFiles(const QString &folder, const QString &user, const QString &storedPrefix)
{
    return pathList(folder, user, storedPrefix, true);
}

QStringList SVDatabaseWrapper::SelectAllFilesForRsync(const QString &folder, const QString &user, const QString &storedPrefix)
{
    return pathList(folder, user, storedPrefix, true);
}

// Call this before SelectAllFilesWithPathLike to choose the files. If the first path is empty, the
// scan replaces all three with its defaults.
void SVDatabaseWrapper::setListFiles(const QString &deleted, const QString &considered, const QString &thumbnails)
{
    oldDbCleanupFilePath = deleted;
    oldDbConsideredFilePath = considered;
    thumbNailFilePath = thumbnails;
}

void SVDatabaseWrapper::appendLines(const QString &path, const QStringList &lines)
{
    // With nothing to write the file is not even created, so a missing list can simply mean that
    // there were no entries.
    if (lines.isEmpty() || path.isEmpty())
        return;
    Catalogue::makeFolder(Catalogue::parentPath(path));
    // Appends, so lists grow from one scan to the next. O_NOFOLLOW makes the open fail when the
    // file itself is a symbolic link, and a new file can be read and written by its owner alone.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop moves on by what was really written
        // and offers the rest again.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += n;
    }
    ::close(fd);
}

// Scans the stored paths under a prefix page by page and appends the results to the list files.
// The shared database is held open for fetchFilesFromOldDb and dropped at the end.
void SVDatabaseWrapper::SelectAllFilesWithPathLike(const QString &folder, const QString &user, const QString &storedPrefix)
{
    closeDatabase();
    mDatabase = openPlain(catalogueFile(folder, user), nullptr);
    if (!mDatabase->isOpen()) {
        mDatabase.reset();
        return;
    }
    if (oldDbCleanupFilePath.isEmpty()) {
        auto listPath = [&](const char *key) {
            QString t = HVLocalizedString(QString::fromLatin1(key));
            const qsizetype at = t.indexOf(QLatin1String("%@"));
            if (at >= 0)
                t.replace(at, 2, user);
            return Paths::standardize(t);
        };
        setListFiles(listPath("ArchiveCleanupOldDBDeletedFileList"), listPath("ArchiveCleanupOldDBTotalFileList"),
                     listPath("ArchiveCleanupOldDbThumbnailList"));
    }
    const bool vorn = isUserVorn();
    // Forgets the mount table of an earlier scan, so drives attached or removed since then are
    // seen.
    mMounts.reset();
    qint64 offset = 0;
    for (;;) {
        // The offset grows by the rows really read, and an empty page ends the loop. With pages of
        // 100, 250 rows would come as 100, 100 and 50, followed by an empty fourth page. Each page
        // that has rows is followed by a sleep of one second.
        const int rows = fetchFilesFromOldDb(storedPrefix, vorn, offset);
        if (rows <= 0)
            break;
        offset += rows;
        Catalogue::trace(QStringLiteral("RowOffset for old DB: %1").arg(offset));
        Timing::sleepMs(1000);
    }
    Catalogue::trace(QStringLiteral("Fetch completed from old db"));
    mDatabase->close();
    mDatabase.reset();
}

int SVDatabaseWrapper::fetchFilesFromOldDb(const QString &storedPrefix, bool isUserVorn, qint64 offset)
{
    if (!mDatabase || !mDatabase->isOpen())
        return 0;
    // The fixed order by rowid keeps the pages from overlapping or leaving gaps, as OFFSET has no
    // meaning without an order.
    ResultSet rows = mDatabase->executeQuery(
        QStringLiteral("SELECT FILEPATH FROM FILE_TABLE WHERE FILEPATH LIKE ?%1 ORDER BY rowid LIMIT ? OFFSET ?").arg(kEscape),
        {Database::escapeLikePattern(storedPrefix) + QLatin1Char('%'), kPageRows, offset});
    int count = 0;
    while (rows.next()) {
        ++count;
        QString path = ldbMacPathForString(rows.stringForColumnIndex(0), isUserVorn);
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        // The name is cut off only at a separator: with "/host", "/host/a" becomes "/a", while
        // "/host2/a" stays whole.
        if (!mpcName.isEmpty() && (path == mpcName || path.startsWith(mpcName + QLatin1Char('/'))))
            path = path.mid(mpcName.size());
        mConsidered << path;
        const QString gone = getFileToDelete(path);
        if (!gone.isEmpty())
            mDeleted << gone;
        // Both lists are written out when they reach kListBatch, which bounds the memory they take
        // within a page. What remains is written after the loop, so nothing is carried over to the
        // next page.
        if (mConsidered.size() >= kListBatch) {
            appendLines(oldDbConsideredFilePath, mConsidered);
            mConsidered.clear();
        }
        if (mDeleted.size() >= kListBatch) {
            appendLines(oldDbCleanupFilePath, mDeleted);
            mDeleted.clear();
        }
    }
    Catalogue::trace(QStringLiteral("Record count for old DB: %1 | Deleted file count: %2").arg(count).arg(mDeleted.size()));
    appendLines(oldDbConsideredFilePath, mConsidered);
    appendLines(oldDbCleanupFilePath, mDeleted);
    mConsidered.clear();
    mDeleted.clear();
    // Counts the rows read, whether or not their files are gone, because the caller uses it to
    // advance the offset.
    return count;
}

// Returns the path when the file is gone and a null string when it has to be kept. As a side
// effect, the thumbnail names of a gone image or video go to their own list.
QString SVDatabaseWrapper::getFileToDelete(const QString &path)
{
    // Gone means: its volume is mounted and the item itself is not there.
    // An absent drive, a permission error or any other failure keeps it.
    if (!HVUtility::isParentVolumeExistsForPath(path))
        return QString();
    // Only a file system known to be local may say a file is gone: a share,
    // a FUSE file system or an unlisted kind may only be out of reach.
    if (!mMounts) {
        // The table is read for the first path that gets this far and then reused for the rest of
        // the scan. If the read reports failure, the entries are cleared, so that a partial table
        // is not used.
        bool read = false;
        mMounts = Volumes::mountTable(&read);
        if (!read)
            mMounts->clear();
    }
    if (!Mounts::isOnKnownLocalFileSystem(QDir::cleanPath(path), *mMounts))
        return QString();
    struct stat st;
    // lstat looks at the link itself, so a symbolic link whose target is missing still counts as
    // present. ENOENT is the only error taken as gone.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return QString();
    QStringList companions;
    // Images and videos both get the image suffixes, and a video gets one more. The names are
    // listed without checking that such thumbnails exist.
    const bool video = HVUtility::isSupportedImageFile(path, true);
    if (HVUtility::isSupportedImageFile(path, false) || video) {
        for (const QString &suffix : ThumbnailNames::imageSuffixes())
            companions << path + suffix;
        if (video)
            companions << path + ThumbnailNames::videoSuffix();
    }
    // Written at once for each file, unlike the batched lists. For other kinds of file the list is
    // empty and appendLines returns without opening anything.
    appendLines(thumbNailFilePath, companions);
    return path;
}

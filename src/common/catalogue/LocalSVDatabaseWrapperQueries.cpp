// The read side of the local-destination catalogue: browse, search, the
// encoded-name lookups, properties, renames and the structure browse.
#include "catalogue/CatalogueSupport.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace {

// The IS NULL test is needed because in SQL a comparison with NULL is not true, so the <> test
// alone would drop rows that have no date. The text names the alias f, so any query that uses it
// must call hvfile f.
const QString kLive = QStringLiteral("(f.FILE_LMD IS NULL OR f.FILE_LMD <> '0000/00/00 00:00:00')");
// In SQL this reads ESCAPE '\'. SQLite's LIKE has no escape character unless one is named, so each
// LIKE whose pattern went through escapeLikePattern needs this clause; without it the backslashes
// would be matched as plain characters.
const QString kEscape = QStringLiteral(" ESCAPE '\\'");
// A folder row that is not marked absent by a re-index.
const QString kLiveFolder = QStringLiteral("(FILE_LMD IS NULL OR FILE_LMD <> '0000/00/00 00:00:00')");

// Names are stored with a single quote at each end, so the folder /R/ is held as '/R/' with the
// quotes part of the text. What goes to the delegate or a caller passes through here; what goes
// into a query is built by folderName, fileName or subtreePattern instead.
QString unquoted(const QString &stored)
{
    return HavrelExtension::trimFirstLastCharacters(stored);
}

// A user's search text as a LIKE pattern: "*" is the one wildcard, every
// other character (also "%" and "_") matches itself. The search compares
// through lower() on both sides, so it ignores the case of ASCII letters;
// path comparisons elsewhere stay exact.
QString keyPattern(const QString &key)
{
    // Escaping has to come before the star is replaced. The other way round, the % made from *
    // would be escaped too and match only a literal percent sign. The key a*_b becomes a%\_b: the
    // star spans any text and the underscore matches only itself.
    QString p = Database::escapeLikePattern(key);
    p.replace(QLatin1Char('*'), QLatin1Char('%'));
    return p;
}

// A NULL column leaves its key out of the entry, so the receiver can tell "not recorded" from an
// empty text.
void put(ListingEntry &entry, const char *key, const ResultSet &rows, int column)
{
    if (!rows.columnIndexIsNull(column))
        entry.insert(QString::fromLatin1(key), rows.stringForColumnIndex(column));
}

// mpcName, folderID, FileSize, FileModificationDate, VersionInfo,
// encFilename from the columns MPC, FOLDER_ID, FILE_SIZE, FILE_LMD,
// FILE_OR_FOLDER, ENC_NAME in that order at firstColumn.
const QString kLookupColumns =
    QStringLiteral("f.MPC, f.FOLDER_ID, f.FILE_SIZE, f.FILE_LMD, f.FILE_OR_FOLDER, f.ENC_NAME");

// The offsets follow the order of kLookupColumns exactly, so a change to that list must be made
// here and in the column numbers of namedLookupRow as well.
ListingEntry lookupRow(const ResultSet &rows, int first = 0)
{
    ListingEntry e;
    put(e, "mpcName", rows, first);
    put(e, "folderID", rows, first + 1);
    put(e, "FileSize", rows, first + 2);
    put(e, "FileModificationDate", rows, first + 3);
    put(e, "VersionInfo", rows, first + 4);
    put(e, "encFilename", rows, first + 5);
    return e;
}

// The lookup columns and then the file's folder and its own name (d.NAME,
// f.NAME), for a query that joins the file's folder as d.
const QString kNamedLookupColumns = kLookupColumns + QStringLiteral(", d.NAME, f.NAME");

// A lookup row that also says which file it is ("FileName", the folder's
// name and the file's, as the listings give it): a restore names the file
// by it, not by its stored name.
ListingEntry namedLookupRow(const ResultSet &rows)
{
    ListingEntry e = lookupRow(rows);
    // Columns 6 and 7 come right after the six lookup columns. The stored folder name ends in a
    // slash, so joining needs no separator: '/R/' and 'a.txt' give /R/a.txt.
    e.insert(QStringLiteral("FileName"), unquoted(rows.stringForColumnIndex(6)) + unquoted(rows.stringForColumnIndex(7)));
    return e;
}

// For /a/b/ this gives b. A path without a slash comes back whole, since lastIndexOf returns -1
// and the cut then starts at 0. A lone / gives an empty name.
QString lastComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutTrailingSlash(QString p)
{
    // The size test keeps the root: /a// becomes /a, but / stays / instead of turning into an
    // empty string.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

// The end of a lookup: the catalogue is closed, and the delegate hears the
// rows, or the error when any statement failed.
void LocalSVDatabaseWrapper::finishLookup(Database &db, const char *operation, const QVariantList &out)
{
    // The error state is copied before the close, so the report below does not depend on what a
    // closed connection still holds.
    const bool failed = db.hadError();
    const QString message = db.lastErrorMessage();
    const int code = db.lastErrorCode();
    db.close();
    // Without a delegate there is nobody to tell, but by now the catalogue has been closed, which
    // must happen either way.
    if (!mDelegateObj)
        return;
    // One failed statement discards the whole result: rows collected before the error are not
    // passed on, so the delegate does not take a partial list for a full one.
    if (failed) {
        Catalogue::trace(QStringLiteral("DB Error: IN %1 error is %2 code is %3").arg(QLatin1String(operation), message).arg(code));
        mDelegateObj->queryFailedWithError(message);
        return;
    }
    mDelegateObj->queryFinishedWithOutput(out);
}

// Opens the catalogue the wrapper was initialised for, on this thread. On
// failure the delegate hears of it (unless it is told otherwise) and
// nothing is returned.
#define OPEN_OR_FAIL(db, operation)                                                                                  \
    auto db = openCatalogue(mCataloguePath);                                                                       \
    if (mCataloguePath.isEmpty() || !db->isOpen()) {                                                               \
        Catalogue::trace(QStringLiteral("DB Error " operation " %1 code %2")                                       \
                             .arg(db->lastErrorMessage())                                                          \
                             .arg(db->lastErrorCode()));                                                           \
        if (mDelegateObj)                                                                                          \
            mDelegateObj->queryFailedWithError(QStringLiteral("unable to open database"));                         \
        return;                                                                                                    \
    }

// This form opens the catalogue named by the query itself, not mCataloguePath, so it can browse a
// catalogue other than the one the wrapper was set up for.
void LocalSVDatabaseWrapper::fetchChildrenForPath(const CatalogueQuery &query)
{
    const QString folder = query.value(QStringLiteral("LDBFolderPath")).toString();
    if (isDedupServer() && !folder.isEmpty()) {
        // The folder is expected to end in a slash, so the last piece is empty and the one before
        // it is the folder's own name: /x/LDBNEW/ splits into "", x, LDBNEW and "". If that name
        // is empty or LDBNEW there is nothing to browse, and the delegate gets a normal finish
        // with a null value, not an error.
        const QStringList pieces = folder.split(QLatin1Char('/'));
        if (pieces.size() < 2 || pieces.at(pieces.size() - 2).isEmpty()
            || pieces.at(pieces.size() - 2) == QLatin1String("LDBNEW")) {
            if (mDelegateObj)
                mDelegateObj->queryFinishedWithOutput(QVariant());
            return;
        }
    }
    // The three parts are joined without a separator, so LDBFolderPath must bring its own trailing
    // slash.
    auto db = openCatalogue(folder + query.value(QStringLiteral("UserName")).toString() + kCatalogueExtension);
    if (!db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error fetchChildrenForPath %1 code %2")
                             .arg(db->lastErrorMessage())
                             .arg(db->lastErrorCode()));
        if (mDelegateObj)
            mDelegateObj->queryFailedWithError(QStringLiteral("unable to open database"));
        return;
    }
    // The last argument only selects how an error is traced; both forms of fetchChildrenForPath
    // list the same rows in the same way.
    listChildren(*db, query.value(QStringLiteral("RootPath")).toString(), false);
}

void LocalSVDatabaseWrapper::fetchChildrenForPath(const QString &rootPath)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error : fetchChildrenForPath is %1").arg(db->lastErrorMessage()));
        if (mDelegateObj)
            mDelegateObj->queryFailedWithError(QStringLiteral("unable to open database"));
        return;
    }
    listChildren(*db, rootPath, true);
}

// Folders first, then the live files of the folder; the connection is
// closed before the delegate hears the rows.
void LocalSVDatabaseWrapper::listChildren(Database &db, const QString &root, bool daemonBrowse)
{
    QString stored = folderName(root);   // "'/R/'" or "'/'"
    // Dropping the closing quote lets more path be added. For /R the first pattern is '/R/%/' and
    // matches '/R/a/' as well as '/R/a/b/'; the second, '/R/%/%/', removes the deeper one. The
    // folder itself does not match, as the pattern asks for one more slash than '/R/' has.
    const QString base = Database::escapeLikePattern(stored.left(stored.size() - 1));
    QVariantList out;
    // Direct subfolders: one more name below the folder, and no further.
    ResultSet folders = db.executeQuery(
        QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ?%1 AND NAME NOT LIKE ?%1 AND %2 ORDER BY DIRID")
            .arg(kEscape, kLiveFolder),
        {base + QStringLiteral("%/'"), base + QStringLiteral("%/%/'")});
    while (folders.next())
        out << ListingEntry{{QStringLiteral("FileName"), unquoted(folders.stringForColumnIndex(0))},
                            {QStringLiteral("FileType"), QStringLiteral("D")}};
    // The folder is found by its exact stored name. If it is not in hvfolder the subquery yields
    // NULL, which equals nothing, so an unknown folder lists no files and raises no error.
    ResultSet files = db.executeQuery(
        QStringLiteral("SELECT f.NAME, f.FILE_LMD, f.FILE_SIZE, f.FILE_OR_FOLDER FROM hvfile f WHERE %1 AND "
                       "f.DIRID = (SELECT DIRID FROM hvfolder WHERE NAME = ?) ORDER BY f.FILEID")
            .arg(kLive),
        {stored});
    while (files.next()) {
        ListingEntry e{{QStringLiteral("FileName"), unquoted(files.stringForColumnIndex(0))},
                       {QStringLiteral("FileType"), QStringLiteral("F")}};
        put(e, "FileModificationDate", files, 1);
        put(e, "FileSize", files, 2);
        // The version is read from the column FILE_OR_FOLDER; here and in the other listings that
        // column does not tell files from folders, which is what FileType does.
        put(e, "VersionInfo", files, 3);
        out << e;
    }
    // A failed statement is only traced here. Unlike in finishLookup, the delegate still gets a
    // normal finish with the rows read so far.
    if (db.hadError() && daemonBrowse) {
        // The console's tree view: what was listed goes with the error, so
        // that a short listing can be told from a short folder.
        const QString listed = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(out)).toJson(QJsonDocument::Compact));
        // All values go through a single arg call, so a percent sign followed by a digit in a
        // listed name is not taken for a placeholder.
        Catalogue::trace(QStringLiteral("DB Error : fetchChildrenForPathEND error is %1 output %2 ErrorCode is %3")
                             .arg(db.lastErrorMessage(), listed, QString::number(db.lastErrorCode())));
    } else if (db.hadError()) {
        Catalogue::trace(QStringLiteral("DB Error fetchChildrenForPathEND %1 code %2")
                             .arg(db.lastErrorMessage())
                             .arg(db.lastErrorCode()));
    }
    db.close();
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(out);
}

void LocalSVDatabaseWrapper::searchForKeyInsidePath(const CatalogueQuery &query)
{
    searchForKey(query, false);
}

void LocalSVDatabaseWrapper::searchForKeyInsideFolder(const CatalogueQuery &query)
{
    searchForKey(query, true);
}

// Both public searches end here. The daemon form returns files only and always stays below
// PathRootForSearch; the other form also returns matching folders and is limited to a root only
// when the query says isContextualMenuSearch is YES.
void LocalSVDatabaseWrapper::searchForKey(const CatalogueQuery &query, bool daemonForm)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error searchForKeyInsidePath %1 code %2")
                             .arg(db->lastErrorMessage())
                             .arg(db->lastErrorCode()));
        // Reported as a failure, so that a search view can fall back to
        // walking the destination instead of showing "nothing found".
        if (mDelegateObj)
            mDelegateObj->queryFailedWithError(QStringLiteral("unable to open database"));
        return;
    }
    // The added percent signs make this a search for the key anywhere in the name. An empty key
    // becomes %% and matches every name.
    const QString key = QLatin1Char('%') + keyPattern(query.value(QStringLiteral("SearchKey")).toString()) + QLatin1Char('%');
    const QString rootForSearch = query.value(QStringLiteral("PathRootForSearch")).toString();
    const bool contextual =
        daemonForm || query.value(QStringLiteral("isContextualMenuSearch")).toString() == QLatin1String("YES");
    QVariantList folders;
    QVariantList files;
    bool failed = false;

    if (!daemonForm) {
        // NAME holds the whole path, so a folder also matches through the name of a parent: the
        // key mac finds /Mac/a/ too. The tripled quotes are the SQL spelling of the stored root
        // '/', which is left out because it is no useful hit.
        ResultSet folderRows = db->executeQuery(
            QStringLiteral("SELECT NAME FROM hvfolder WHERE lower(NAME) LIKE lower(?)%1 AND NAME <> '''/''' ORDER BY NAME")
                .arg(kEscape),
            {key});
        while (folderRows.next())
            folders << ListingEntry{{QStringLiteral("FileName"), unquoted(folderRows.stringForColumnIndex(0))},
                                    {QStringLiteral("FileSize"), QStringLiteral("-")},
                                    {QStringLiteral("FileType"), QStringLiteral("D")}};
        // Kept in a variable so that a failure of the folder query still counts after the file
        // query has run on the same connection.
        failed = db->hadError();
    }

    const QString select = QStringLiteral("SELECT d.NAME, f.NAME, f.FILE_LMD, f.FILE_SIZE, f.FILE_OR_FOLDER, "
                                          "f.FOLDER_ID, f.ENC_NAME, f.MPC FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID "
                                          "WHERE %1 AND ")
                               .arg(kLive);
    ResultSet fileRows;
    if (contextual) {
        const QString under = subtreePattern(rootForSearch);
        // Without its closing quote the root becomes a prefix for the folder match, so only the
        // part of a path below the root can match the key. With root /R and key r, the pattern
        // '/R/%r% finds files in /R/Reports/ but does not take every file directly in /R/ just
        // because the root's own name contains an r.
        QString storedRoot = folderName(rootForSearch);
        storedRoot.chop(1);
        fileRows = db->executeQuery(
            select
                + QStringLiteral("d.NAME LIKE ?%1 AND (lower(f.NAME) LIKE lower(?)%1 OR lower(d.NAME) LIKE lower(?)%1) "
                                 "ORDER BY f.FILEID")
                      .arg(kEscape),
            {under, key, Database::escapeLikePattern(storedRoot) + key});
    } else {
        // Without a root the whole catalogue is searched by file name alone. A file whose folder
        // matches is not listed for that reason; the folder row found above stands for it.
        fileRows = db->executeQuery(select + QStringLiteral("lower(f.NAME) LIKE lower(?)%1 ORDER BY f.FILEID").arg(kEscape), {key});
    }
    while (fileRows.next()) {
        ListingEntry e{{QStringLiteral("FileName"),
                        unquoted(fileRows.stringForColumnIndex(0)) + unquoted(fileRows.stringForColumnIndex(1))},
                       {QStringLiteral("FileType"), QStringLiteral("F")}};
        put(e, "FileModificationDate", fileRows, 2);
        put(e, "FileSize", fileRows, 3);
        put(e, "VersionInfo", fileRows, 4);
        put(e, "folderID", fileRows, 5);
        put(e, "encFilename", fileRows, 6);
        put(e, "mpcName", fileRows, 7);
        files << e;
    }
    failed = failed || db->hadError();
    const QString message = db->lastErrorMessage();
    const int code = db->lastErrorCode();
    db->close();
    if (!mDelegateObj)
        return;
    // The folder hits are dropped too when either query failed, so a view that falls back to
    // walking the destination does not start from half a result.
    if (failed) {
        Catalogue::trace(QStringLiteral("DB Error: IN searchForKeyInsidePath error is %1 code is %2").arg(message).arg(code));
        mDelegateObj->queryFailedWithError(message);
        return;
    }
    mDelegateObj->queryFinishedWithOutput(folders + files);
}

// The query maps one folder to the list of file names wanted in it. Only the first key is read, so
// several folders need several calls.
void LocalSVDatabaseWrapper::searchEncryptedNameForPaths(const CatalogueQuery &query)
{
    OPEN_OR_FAIL(db, "searchEncryptedNameForPaths")
    QVariantList out;
    if (!query.isEmpty()) {
        const QString folder = query.firstKey();
        QStringList names;
        for (const QVariant &n : query.first().toList()) {
            // Names are compared in stored form, so a name given twice is bound only once.
            const QString stored = fileName(n.toString());
            if (!names.contains(stored))
                names << stored;
        }
        // With no names, no statement is run and the delegate gets an empty list as a normal
        // result.
        if (!names.isEmpty()) {
            // The values must stand in the order of the question marks: first the folder, then one
            // per name. Three names give IN (?,?,?) and four values in total.
            QVariantList values{folderName(folder)};
            QStringList marks;
            for (const QString &n : names) {
                values << n;
                marks << QStringLiteral("?");
            }
            ResultSet rows = db->executeQuery(
                QStringLiteral("SELECT %1 FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID WHERE %2 AND d.NAME = ? "
                               "AND f.NAME IN (%3) ORDER BY f.FILEID")
                    .arg(kNamedLookupColumns, kLive, marks.join(QLatin1Char(','))),
                values);
            while (rows.next())
                out << namedLookupRow(rows);
        }
    }
    finishLookup(*db, "searchEncryptedNameForPaths", out);
}

void LocalSVDatabaseWrapper::searchEncryptedNameForPath(const QString &relativePath)
{
    OPEN_OR_FAIL(db, "searchEncryptedNameForPath")
    const QString path = withoutTrailingSlash(relativePath);
    const QString name = lastComponent(path);
    // A result of -1 (a.txt) and of 0 (/a.txt) both mean that the file has no named folder above
    // it, so both look in the same place.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QString() : path.left(slash);
    QVariantList out;
    // When the folder holds several live rows of the same name, the one with the lowest FILEID is
    // returned. The entry carries no FileName, as the caller asked for just one path.
    ResultSet rows = db->executeQuery(
        QStringLiteral("SELECT %1 FROM hvfile f WHERE %2 AND f.NAME = ? AND f.DIRID = "
                       "(SELECT DIRID FROM hvfolder WHERE NAME = ?) ORDER BY f.FILEID LIMIT 1")
            .arg(kLookupColumns, kLive),
        {fileName(name), folderName(folder)});
    if (rows.next())
        out << lookupRow(rows);
    // With LIMIT 1 only one step is taken, so the statement has not been run to its end. It is
    // released before the connection it belongs to is closed.
    rows.close();
    db->close();
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(out);
}

// Covers the files directly in each given folder, not those in its subfolders. Rows come grouped
// in the order the folders were given, without a FileName, so they do not say which folder they
// are from.
void LocalSVDatabaseWrapper::searchEncryptedNameInsidePaths(const QStringList &relativeFolders)
{
    OPEN_OR_FAIL(db, "searchEncryptedNameInsidePaths")
    QVariantList out;
    QStringList seen;
    for (const QString &folder : relativeFolders) {
        const QString stored = folderName(folder);
        // A folder listed twice would otherwise return its files twice.
        if (seen.contains(stored))
            continue;
        seen << stored;
        ResultSet rows = db->executeQuery(
            QStringLiteral("SELECT %1 FROM hvfile f WHERE %2 AND f.DIRID = (SELECT DIRID FROM hvfolder WHERE NAME = ?) "
                           "ORDER BY f.FILEID")
                .arg(kLookupColumns, kLive),
            {stored});
        while (rows.next())
            out << lookupRow(rows);
    }
    db->close();
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(out);
}

// Unlike searchEncryptedNameInsidePaths this takes the whole subtree, and it tells the delegate of
// the folders before the files are looked up.
void LocalSVDatabaseWrapper::searchEncryptedNameInsidePath(const QString &folder)
{
    OPEN_OR_FAIL(db, "searchEncryptedNameInsidePath")
    const QString pattern = subtreePattern(folder);
    ResultSet folders = db->executeQuery(
        QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ?%1 ORDER BY NAME").arg(kEscape), {pattern});
    // These calls reach the delegate while the catalogue is still open, whereas the final report
    // comes after the close. Folder rows are announced whether or not they are marked absent; the
    // file rows below must be live.
    while (folders.next()) {
        if (mDelegateObj)
            mDelegateObj->willAddFolderToDelete(unquoted(folders.stringForColumnIndex(0)));
    }
    QVariantList out;
    ResultSet rows = db->executeQuery(
        QStringLiteral("SELECT %1 FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID WHERE %2 AND d.NAME LIKE ?%3 "
                       "ORDER BY f.FILEID")
            .arg(kNamedLookupColumns, kLive, kEscape),
        {pattern});
    while (rows.next())
        out << namedLookupRow(rows);
    finishLookup(*db, "searchEncryptedNameInsidePath", out);
}

void LocalSVDatabaseWrapper::searchEncryptedNameInsidePathForFolderVersion(const CatalogueQuery &query)
{
    OPEN_OR_FAIL(db, "searchEncryptedNameInsidePathForFolderVersion")
    const qint64 version = query.value(QStringLiteral("folderVersionInfo")).toString().toLongLong();
    QVariantList out;
    // The comparison is strict: version 3 returns rows from 4 upwards. The live filter is not
    // applied, so rows with the all-zero date are returned as well.
    ResultSet rows = db->executeQuery(
        QStringLiteral("SELECT %1 FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID WHERE d.NAME LIKE ?%2 "
                       "AND f.FILE_OR_FOLDER > ? ORDER BY f.rowid")
            .arg(kNamedLookupColumns, kEscape),
        {subtreePattern(query.value(QStringLiteral("RootPath")).toString()), version});
    while (rows.next())
        out << namedLookupRow(rows);
    db->close();
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(out);
}

void LocalSVDatabaseWrapper::getProperties(const CatalogueQuery &query)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        // Here a catalogue that cannot be opened is reported as a normal finish whose map has the
        // Status Failure, not through queryFailedWithError. A receiver has to check Status.
        if (mDelegateObj)
            mDelegateObj->queryFinishedWithOutput(QVariantMap{{QStringLiteral("ErrorMssg"), QStringLiteral("LDB cannot be accessed")},
                                                              {QStringLiteral("Status"), QStringLiteral("Failure")}});
        return;
    }
    const QString path = withoutTrailingSlash(query.value(QStringLiteral("pathForInfo")).toString());
    QVariantMap result;
    bool found = false;
    if (query.value(QStringLiteral("isFolder")).toBool()) {
        // One item: the name in its own folder (the same name elsewhere is
        // another item), the last row catalogued winning.
        ResultSet rows = db->executeQuery(
            QStringLiteral("SELECT f.FILE_SIZE, f.FILE_LMD FROM hvfile f WHERE f.NAME = ? AND f.DIRID = "
                           "(SELECT DIRID FROM hvfolder WHERE NAME = ?) ORDER BY f.FILEID"),
            {fileName(lastComponent(path)), folderName(Catalogue::parentPath(path))});
        // Each pass overwrites both values, and rows come in rising FILEID order, so the values of
        // the highest FILEID remain.
        while (rows.next()) {
            found = true;
            result.insert(QStringLiteral("fileSize"), rows.stringForColumnIndex(0));
            result.insert(QStringLiteral("lastModifiedDate"), rows.stringForColumnIndex(1));
        }
    } else {
        // An aggregate query returns one row even when nothing matches, and TOTAL then gives 0.0
        // where SUM would give NULL. An empty or unknown folder is therefore a success with size
        // and count zero.
        ResultSet rows = db->executeQuery(
            QStringLiteral("SELECT TOTAL(f.FILE_SIZE), COUNT(f.FILEID) FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID "
                           "WHERE %1 AND d.NAME LIKE ?%2")
                .arg(kLive, kEscape),
            {subtreePattern(path)});
        if (rows.next()) {
            found = true;
            result.insert(QStringLiteral("fileSize"), rows.stringForColumnIndex(0));
            result.insert(QStringLiteral("FileCount"), rows.stringForColumnIndex(1));
        }
    }
    result.insert(QStringLiteral("Status"), found && !db->hadError() ? QStringLiteral("Success") : QStringLiteral("Failure"));
    db->close();
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(result);
}

void LocalSVDatabaseWrapper::renameFile(const CatalogueQuery &query)
{
    OPEN_OR_FAIL(db, "renameFile")
    const QString original = withoutTrailingSlash(query.value(QStringLiteral("OriginalPath")).toString());
    const QString renamed = withoutTrailingSlash(query.value(QStringLiteral("RenamedPath")).toString());
    // Only the last component changes. The row keeps its DIRID, so the folder part of RenamedPath
    // has no effect and this cannot move a file. changes() is asked only after the statement
    // succeeded, and an update that hit no row counts as a failure.
    const bool ok = db->executeUpdate(QStringLiteral("UPDATE hvfile SET NAME = ? WHERE NAME = ? AND DIRID = "
                                                     "(SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                                      {fileName(lastComponent(renamed)), fileName(lastComponent(original)),
                                       folderName(Catalogue::parentPath(original))})
                    && db->changes() > 0;
    db->close();
    // The answer is the request with Status added, so the delegate can tell which rename it
    // belongs to.
    QVariantMap result = query;
    result.insert(QStringLiteral("Status"), ok ? QStringLiteral("Success") : QStringLiteral("Failure"));
    if (!ok)
        result.insert(QStringLiteral("ErrorDesc"), QStringLiteral("Database update failed"));
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(result);
}

void LocalSVDatabaseWrapper::renameFolder(const CatalogueQuery &query)
{
    OPEN_OR_FAIL(db, "renameFolder")
    QString from = folderName(query.value(QStringLiteral("OriginalPath")).toString());
    QString to = folderName(query.value(QStringLiteral("RenamedPath")).toString());
    // Cutting the closing quote but keeping the last slash makes the prefix end at a name
    // boundary, so renaming /Mac/a leaves /Mac/ab alone.
    from.chop(1);   // "'/Mac/a/"
    to.chop(1);
    // Only the leading part moves: the folder and everything below it.
    const bool ok = db->executeUpdate(QStringLiteral("UPDATE hvfolder SET NAME = ? || substr(NAME, ?) WHERE NAME LIKE ?%1")
                                          .arg(kEscape),
                                      {to, from.size() + 1, Database::escapeLikePattern(from) + QLatin1Char('%')});
    db->close();
    QVariantMap result = query;
    result.insert(QStringLiteral("Status"), ok ? QStringLiteral("Success") : QStringLiteral("Failure"));
    if (!ok)
        result.insert(QStringLiteral("ErrorDesc"), QStringLiteral("Database update failed"));
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(result);
}

// Lists a folder from the directories on disk, without opening a catalogue. Both the top level and
// the levels below it finish through queryFinishedWithOutput, but only the lower levels send
// batches on the way.
void LocalSVDatabaseWrapper::readDataFromTempStructureAsDBConnectionFailed(const CatalogueQuery &query)
{
    const QString catalogueFolder = withoutTrailingSlash(query.value(QStringLiteral("LDBFolderPath")).toString());
    const QString top = Catalogue::parentPath(catalogueFolder);
    const QStringList parts = query.value(QStringLiteral("RootPath")).toString().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QVariantList batch;
    // Entries go out in groups of 20 and the remainder goes with the final call: 45 entries give
    // two batches and a last list of 5, and 40 give two batches and an empty last list. The
    // delegate is called while mFetchLock is held, so its handler must not wait for that lock.
    auto add = [&](const ListingEntry &e) {
        QMutexLocker lock(&mFetchLock);
        batch << e;
        if (batch.size() >= 20) {
            if (mDelegateObj) {
                mDelegateObj->setIsListingRunning(true);
                mDelegateObj->queryDidRecieveData(batch);
            }
            batch.clear();
        }
    };
    // An empty root lists what lies beside the catalogue folder, in one go and without touching
    // the running flag. LDBNEW is skipped, so it does not show up as an entry to browse.
    if (parts.isEmpty()) {
        const QFileInfoList entries = QDir(top).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo &fi : entries) {
            if (fi.fileName() == QLatin1String("LDBNEW"))
                continue;
            batch << ListingEntry{{QStringLiteral("FileName"), fi.fileName()},
                                  {QStringLiteral("FileType"), fi.isDir() ? QStringLiteral("D") : QStringLiteral("F")}};
        }
        if (mDelegateObj)
            mDelegateObj->queryFinishedWithOutput(batch);
        return;
    }
    // The fixed directory sits between the first path component and the rest: /M/a/b is read from
    // M/6D8E774E749/a/b below top.
    QString folder = top + QLatin1Char('/') + parts.first() + QStringLiteral("/6D8E774E749");
    if (parts.size() > 1)
        folder += QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : entries) {
        if (fi.isDir()) {
            add({{QStringLiteral("FileName"), fi.fileName()}, {QStringLiteral("FileType"), QStringLiteral("D")}});
            continue;
        }
        // Date and size come from the property list stored in the file, not from the file's own
        // attributes, which would describe the list itself.
        const QVariantMap info = PropertyList::readDictionary(fi.filePath());
        // The date is held as seconds, and fractions are cut off. A missing value reads as 0 and
        // shows as the start of 1970 in local time.
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(
            qint64(info.value(QStringLiteral("FileModificationDate")).toDouble()));
        add({{QStringLiteral("FileName"), fi.fileName()},
             {QStringLiteral("FileModificationDate"), modified.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"))},
             {QStringLiteral("FileSize"), info.value(QStringLiteral("Filesize")).toString()},
             {QStringLiteral("FileType"), QStringLiteral("F")},
             {QStringLiteral("VersionInfo"), QStringLiteral("1")}});
    }
    // The remainder is taken under the lock but delivered after it is released, unlike the full
    // batches.
    QVariantList rest;
    {
        QMutexLocker lock(&mFetchLock);
        rest = batch;
        batch.clear();
    }
    if (mDelegateObj) {
        // The last rows are handed over before the flag is cleared, so the listing does not count
        // as finished while rows are still due.
        mDelegateObj->queryFinishedWithOutput(rest);
        mDelegateObj->setIsListingRunning(false);
    }
}

// Returns the FOLDER_ID of the file with the lowest FILEID directly in the folder, with a slash in
// front. The empty string covers an unopened catalogue, a folder without files and a NULL id
// alike.
QString LocalSVDatabaseWrapper::searchTimeMachineFolderForPath(const QString &folder)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error searchTimeMachineFolderForPath %1 code %2")
                             .arg(db->lastErrorMessage())
                             .arg(db->lastErrorCode()));
        return QString();
    }
    ResultSet rows = db->executeQuery(QStringLiteral("SELECT f.FOLDER_ID FROM hvfile f WHERE f.DIRID = "
                                                     "(SELECT DIRID FROM hvfolder WHERE NAME = ?) ORDER BY f.FILEID LIMIT 1"),
                                      {folderName(folder)});
    QString id;
    if (rows.next() && !rows.columnIndexIsNull(0))
        id = QLatin1Char('/') + rows.stringForColumnIndex(0);
    rows.close();
    db->close();
    return id;
}

// An empty optional means that the catalogue could not be opened, while an empty list means that
// nothing was found; callers have to keep the two apart.
std::optional<QStringList> LocalSVDatabaseWrapper::getAllFilesInside(const QString &path)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error getAllFilesInside %1 code %2").arg(db->lastErrorMessage()).arg(db->lastErrorCode()));
        return std::nullopt;
    }
    // The same pattern serves both queries, so files and folders cover the same subtree. The
    // result holds full paths, files first and then folders, and a folder can be told by its
    // trailing slash.
    const QString pattern = subtreePattern(path);
    QStringList out;
    ResultSet files = db->executeQuery(
        QStringLiteral("SELECT d.NAME, f.NAME FROM hvfile f JOIN hvfolder d ON d.DIRID = f.DIRID WHERE %1 AND d.NAME LIKE ?%2 "
                       "ORDER BY f.FILEID")
            .arg(kLive, kEscape),
        {pattern});
    while (files.next())
        out << unquoted(files.stringForColumnIndex(0)) + unquoted(files.stringForColumnIndex(1));
    ResultSet folders = db->executeQuery(
        QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ?%1 AND %2 ORDER BY NAME").arg(kEscape, kLiveFolder), {pattern});
    while (folders.next())
        out << unquoted(folders.stringForColumnIndex(0));
    db->close();
    return out;
}

bool LocalSVDatabaseWrapper::doesFileExistOnPortable(const QString &path)
{
    auto db = openCatalogue(mCataloguePath);
    if (mCataloguePath.isEmpty() || !db->isOpen()) {
        Catalogue::trace(QStringLiteral("DB Error doesFileExistOnPortable %1 code %2")
                             .arg(db->lastErrorMessage())
                             .arg(db->lastErrorCode()));
        // False also stands for a catalogue that cannot be opened, so it does not prove that the
        // file is absent.
        return false;
    }
    const QString p = withoutTrailingSlash(path);
    ResultSet rows = db->executeQuery(
        QStringLiteral("SELECT 1 FROM hvfile f WHERE %1 AND f.NAME = ? AND f.DIRID = (SELECT DIRID FROM hvfolder WHERE NAME = ?) "
                       "LIMIT 1")
            .arg(kLive),
        {fileName(lastComponent(p)), folderName(Catalogue::parentPath(p))});
    // The query selects a constant, so the mere presence of a row is the answer. A row marked
    // absent by its all-zero date does not count as existing.
    const bool exists = rows.next();
    rows.close();
    db->close();
    return exists;
}

/*
 * Keeps an SQLite database of files and their folders for one user of one profile, in one of two
 * kinds: the account database holds one row per path, the repository database one per path and
 * checksum. Building a controller only works out the path; initializing it opens the file, makes
 * the tables and sets the queue that the reads and writes run on. Names are stored wrapped in
 * single quotes, folders with a closing slash too, so writers and readers must agree on that form.
 * Long batches also watch a shared stop flag, and what they wrote before a stop stays.
 */
#include "filestate/SVServerDatabaseController.h"

#include "db/DatabaseQueue.h"
#include "filestate/DataBaseController.h"
#include "filestate/DeletedPathRemoval.h"
#include "db/ResultSet.h"
#include "foundation/UserDS.h"
#include "registries/FileRegistry.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOpenNoFollow = 0x01000000; // SQLITE_OPEN_NOFOLLOW
// SQLite's result code for a violated constraint. It covers more than uniqueness (NOT NULL,
// checks, triggers), so insertServerRow asks for a unique conflict as well before it treats a row
// as a duplicate.
constexpr int kConstraint = 19;
// Values bound in one IN list: below the smallest limit SQLite builds keep.
constexpr qsizetype kInSlice = 500;
// The membership look-up's pause: 0.05 s after every 500 rows.
constexpr qsizetype kRowsBetweenPauses = 500;
constexpr qint64 kPauseMs = 50;
// A value quoted in the trace is cut to this many characters.
constexpr qsizetype kTracedValueLimit = 200;
// How often a look-up asks a locked account database (each try waits up to
// the connection's busy timeout, 2 s by default).
constexpr int kLookupAttempts = 10;

// UNIQUE(NAME) does more than keep the table tidy: folderRowFor inserts without looking first and
// takes the refusal as the sign that the folder is already there. SQLite does not enforce the
// lengths in char(n), so long paths are stored whole.
const char kFolderTable[] =
    "CREATE table if not exists hvfolder (DIRID integer primary key autoincrement, NAME char(1024) not null,"
    "FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT 0,SEEK_ID char(50),SYNC_DATE char(50),"
    "MPC_NAME char(1024),UNIQUE(NAME))";
// One row per folder, name and backup set, whatever the checksum. A second record for a path is
// therefore refused by the UNIQUE clause and ends up in takeOverServerRow, which writes the new
// content into the stored row.
const char kFileTable[] =
    "CREATE table if not exists hvfile (FILEID integer primary key autoincrement, DIRID integer not null, NAME "
    "char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,BKSET_LMD "
    "char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),HASH_VALUE char(80),THUMB "
    "integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT 0 ,SEEK_ID char(50),FULLPATHSEEK_ID "
    "char(50),VERSION integer DEFAULT 0,REPO_NUMBER char(50),SAVE_TIME char(50),REF_ID char(50),SOFT_LINK "
    "char(50),foreign key (DIRID) references hvfolder (DIRID),UNIQUE(dirid, name, bkset_name))";
// The repository holds one path with several contents: a row per path and
// checksum.
const char kRepositoryFileTable[] =
    "CREATE table if not exists hvfile (FILEID integer primary key autoincrement, DIRID integer not null, NAME "
    "char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,FILE_OR_FOLDER integer DEFAULT 0,BKSET_LMD "
    "char(50), SYNC_DATE char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),HASH_VALUE char(80),THUMB "
    "integer DEFAULT 0,EXCLUDED integer DEFAULT 0,CONSIDERED integer DEFAULT 0 ,SEEK_ID char(50),FULLPATHSEEK_ID "
    "char(50),VERSION integer DEFAULT 0,REPO_NUMBER char(50),SAVE_TIME char(50),REF_ID char(50),SOFT_LINK "
    "char(50),foreign key (DIRID) references hvfolder (DIRID),UNIQUE(dirid, name, bkset_name,HASH_VALUE))";

// Builds the path of a user's database file: for user "ann" and suffix "_account.hv" the file is
// ann_account.hv in the dedup folder. An unknown home, a user name that isSafeName refuses or a
// folder that cannot be formed gives an empty path, which initializeAccountServerDatabase answers
// with false.
QString databasePathIn(const QString &user, const QString &profile, const char *suffix)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const FileRegistry::Entry entry{
        "LDB_NEW_DEDUP", {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    const QString folder = FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
    return folder.isEmpty() ? QString() : Paths::standardize(folder + u'/' + user + QLatin1String(suffix));
}

QString placeholders(qsizetype n) { return DataBaseController::placeholderList(n); }

// Undoes the quoting of fileNameForm and folderNameForm by dropping the first and last character
// without looking at them: "'b.txt'" becomes "b.txt". Use it only on stored names, as a plain
// "b.txt" would become ".tx". Text shorter than two characters gives an empty string.
QString trimFirstLast(const QString &text)
{
    return text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
}

// "/a/b.txt" gives "/a"; "/a" and a name with no slash both give "/". Each call shortens the path
// until it is "/", and the loop in folderRowFor relies on that to end.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A key that is absent and a key whose text is empty are treated alike: both give the fallback.
// Any other value comes back as text, so a number 7 is bound as "7".
QVariant textOr(const QVariantMap &record, const QString &key, const QVariant &fallback)
{
    const QVariant v = record.value(key);
    return v.isValid() && !v.toString().isEmpty() ? QVariant(v.toString()) : fallback;
}

} // namespace

// Opens nothing. The path is chosen from the type argument, and may be empty; queue() stays null
// until one of the initialize methods has succeeded.
SVServerDatabaseController::SVServerDatabaseController(const QString &userName, const QString &profileName,
                                                       ServerDatabaseType type)
    : mUserName(userName), mProfileName(profileName), mType(type),
      mAccountDBPath(type == RepositoryDatabase ? repositoryDatabasePath(userName, profileName)
                                                : accountDatabasePath(userName, profileName))
{
}

SVServerDatabaseController::~SVServerDatabaseController() = default;

// The lambda builds a controller and opens its database with both tables. When opening fails it
// yields a null pointer instead of a controller that has no queue, so callers must check what they
// get.
std::shared_ptr<SVServerDatabaseController> SVServerDatabaseController::controllerForUser(const QString &user,
                                                                                          const QString &profile)
{
    return UserDS::userDsObject()->serverAccountDatabaseControllerForUser<SVServerDatabaseController>(user, profile, [&] {
        auto controller = std::make_shared<SVServerDatabaseController>(user, profile);
        return controller->initializeAccountServerDatabase(true) ? controller
                                                                 : std::shared_ptr<SVServerDatabaseController>();
    });
}

std::shared_ptr<SVServerDatabaseController> SVServerDatabaseController::repositoryControllerForUser(const QString &user,
                                                                                                    const QString &profile)
{
    return UserDS::userDsObject()->serverRepoDatabaseControllerForUser<SVServerDatabaseController>(user, profile, [&] {
        auto controller = std::make_shared<SVServerDatabaseController>(user, profile, RepositoryDatabase);
        return controller->initializeRepoServerDatabase(true) ? controller : std::shared_ptr<SVServerDatabaseController>();
    });
}

QString SVServerDatabaseController::accountDatabasePath(const QString &user, const QString &profile)
{
    return databasePathIn(user, profile, "_account.hv");
}

// The marker file stands for a download that is still pending. initializeAccountServerDatabase
// forms the same path from the same entry when it creates a database, so the two must be changed
// together, or a new empty database would count as downloaded.
QString SVServerDatabaseController::downloadMarkerPath(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const FileRegistry::Entry entry{"AccountDBTempTextFile", {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

// The database file alone proves nothing, since opening a controller creates it empty. It counts
// as downloaded only once the file is there and the marker beside it is gone.
bool SVServerDatabaseController::isAccountDatabaseDownloaded(const QString &user, const QString &profile)
{
    const QString db = accountDatabasePath(user, profile);
    return !db.isEmpty() && QFileInfo::exists(db) && !QFileInfo::exists(downloadMarkerPath(user, profile));
}

QString SVServerDatabaseController::repositoryDownloadMarkerPath(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const FileRegistry::Entry entry{"RepoDBTempTextFile", {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

bool SVServerDatabaseController::isRepositoryDatabaseDownloaded(const QString &user, const QString &profile)
{
    const QString db = repositoryDatabasePath(user, profile);
    const QString marker = repositoryDownloadMarkerPath(user, profile);
    return !db.isEmpty() && !marker.isEmpty() && QFileInfo::exists(db) && !QFileInfo::exists(marker);
}

QString SVServerDatabaseController::repositoryDatabasePath(const QString &user, const QString &profile)
{
    return databasePathIn(user, profile, "_repo.hv");
}

// The shared routine picks table layout, marker and trace prefix from mType, so an account
// controller is turned away here and not initialized as the wrong kind.
bool SVServerDatabaseController::initializeRepoServerDatabase(bool full)
{
    return mType == RepositoryDatabase && initializeAccountServerDatabase(full);
}

bool SVServerDatabaseController::isOpen() const
{
    return queue() != nullptr;
}

// Returned by value, so the local copy each method takes keeps the queue alive until that method
// is done, even if the member is replaced meanwhile. It is null before a successful
// initialization.
std::shared_ptr<DatabaseQueue> SVServerDatabaseController::queue() const
{
    return mAccountDatabaseQueue;
}

void SVServerDatabaseController::trace(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logDedupTrace(line, true);
}

// The form in which hvfolder.NAME holds a folder: "/home/a" becomes "'/home/a/'", the root "'/'".
// The quotes are part of the stored value, not SQL quoting. Pass the folder without a closing
// slash, because a second one would make a name that matches no stored row.
QString SVServerDatabaseController::folderNameForm(const QString &folder)
{
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return QStringLiteral("'/'");
    return u'\'' + folder + QStringLiteral("/'");
}

// The quotes are stored with the name. An apostrophe inside is not doubled, since the value is
// bound and never pasted into SQL: "it's" is stored as "'it's'", and trimFirstLast gives back
// "it's".
QString SVServerDatabaseController::fileNameForm(const QString &name)
{
    return u'\'' + name + u'\'';
}

// Works in a fixed order: folder, link checks, download marker, opening, tables, root row. With
// full false the hvfolder table and its root row are not made, only hvfile. The member queue is
// set last, so a return on the way leaves the controller as it was.
bool SVServerDatabaseController::initializeAccountServerDatabase(bool full)
{
    // The repository database's lines say which database they are about.
    const QString prefix = mType == RepositoryDatabase ? QStringLiteral("initializeRepoServerDatabase")
                                                       : QStringLiteral("initializeAccountServerDatabase");
    if (mAccountDBPath.isEmpty()) {
        trace(QStringLiteral("%1: no dedup folder for user %2 profile %3").arg(prefix, mUserName, mProfileName));
        return false;
    }
    // The folder and the file belong to the profile's user; the daemon
    // makes them without following a link the user may have put there.
    const QString home = Paths::homeFolder(mProfileName);
    const QString folder = QFileInfo(mAccountDBPath).path();
    // When the profile's user cannot be resolved, the folder options keep their default owner and
    // the later changes of owner are skipped; the database is still opened.
    const std::optional<Processes::Identity> who = Processes::identityOfUser(mProfileName);
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (who) {
        options.owner = who->uid;
        options.group = who->gid;
    }
    QString why;
    SafeFs::Fd dir = SafeFs::makeFolders(home, folder, options, &why);
    const QString name = QFileInfo(mAccountDBPath).fileName();
    // The journal is checked along with the database because SQLite opens a file of that name
    // beside it by itself. Both checks go through the descriptor of the folder just made, so they
    // look into that very folder even if its path is changed afterwards.
    if (!dir || !SafeFs::refuseLinkAt(dir.get(), name, &why)
        || !SafeFs::refuseLinkAt(dir.get(), name + QStringLiteral("-journal"), &why)) {
        trace(QStringLiteral("%1: %2 not opened: %3").arg(prefix, mAccountDBPath, why));
        return false;
    }
    // Must be read before the queue opens the path, as opening creates the file and the answer
    // would then be yes every time. It decides about the marker here and about mode and owner
    // further down.
    const bool existed = SafeFs::existsAt(dir.get(), name);
    if (!existed) {
        // A database made now holds nothing the account has: its download
        // is pending from the start, so no one takes it for downloaded.
        const FileRegistry::Entry marker{mType == RepositoryDatabase ? "RepoDBTempTextFile" : "AccountDBTempTextFile",
                                         {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
        const QString markerPath = FileRegistry::formPath(marker, mUserName, home, QString(), QString(), QString(), home);
        // The marker is created through the descriptor of the database's folder, by its bare name,
        // so this is done only when the formed path really lies in that folder. It comes before
        // the database is opened: a new database file is then not visible without its marker.
        if (!markerPath.isEmpty() && Paths::standardize(QFileInfo(markerPath).path()) == folder) {
            SafeFs::Fd f = SafeFs::openFileAt(dir.get(), QFileInfo(markerPath).fileName(), O_WRONLY | O_CREAT, 0600, &why);
            // Changes the owner through the open descriptor, so it reaches the file just opened
            // and not whatever the name may point to by now.
            if (f && who && ::fchown(f.get(), who->uid, who->gid) != 0)
                trace(QStringLiteral("%1: download marker keeps root as owner").arg(prefix));
        }
    }
    auto q = std::make_shared<DatabaseQueue>();
    // kOpenNoFollow repeats the link check at the moment of opening, which covers a link put in
    // place after refuseLinkAt had looked.
    if (!q->initWithPathFlags(mAccountDBPath, Database::kDefaultOpenFlags | kOpenNoFollow, 0600)) {
        trace(QStringLiteral("%1: cannot open %2: %3").arg(prefix, mAccountDBPath, q->openError()));
        return false;
    }
    // Only a file made by this call gets mode and owner; those of an existing database are left as
    // they are.
    if (!existed && who)
        SafeFs::setAttributes(home, mAccountDBPath, 0600, who->uid, who->gid);
    bool folderMade = false;
    bool fileMade = false;
    q->inDatabase([&](Database &db) {
        // Asked before the CREATE statements, because "if not exists" succeeds for an old table as
        // well as a new one. Only the earlier answer tells whether this call made the table.
        const bool hadFolders = db.tableExists(QStringLiteral("hvfolder"));
        const bool hadFiles = db.tableExists(QStringLiteral("hvfile"));
        if (!hadFolders)
            trace(QStringLiteral("%1 create hvfolder path-%2").arg(prefix, folder));
        if (full) {
            if (db.executeUpdate(QString::fromLatin1(kFolderTable))
                && db.executeUpdate(QStringLiteral("CREATE index if not exists hvfolder_indx ON hvfolder (NAME)")))
                folderMade = !hadFolders;
            else
                trace(QStringLiteral("%1 hvfolder error %2 path-%3").arg(prefix, db.lastErrorMessage(), mAccountDBPath));
        }
        if (db.executeUpdate(QString::fromLatin1(mType == RepositoryDatabase ? kRepositoryFileTable : kFileTable))
            && db.executeUpdate(QStringLiteral("CREATE index if not exists hvfile_indx ON hvfile (NAME)")))
            fileMade = !hadFiles;
        else
            trace(QStringLiteral("%1 hvfile error %2 path-%3").arg(prefix, db.lastErrorMessage(), mAccountDBPath));
        // The root row has to be put in here: folderRowFor stops climbing at "/" and never inserts
        // it, so without this row a file directly under the root would find no DIRID. It goes in
        // only with a newly made table, where UNIQUE(NAME) cannot refuse it. SQLite ignores case
        // in table names, so hvFolder is hvfolder.
        if (full && folderMade
            && !db.executeUpdate(QStringLiteral("INSERT INTO hvFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)"),
                                 {QStringLiteral("'/'"), QString(""), QStringLiteral("1024"), QStringLiteral("0")}))
            trace(QStringLiteral("%1  error %2 path-%3").arg(prefix, db.lastErrorMessage(), mAccountDBPath));
    });
    trace(QStringLiteral("%1 at Path : %2 hvfile creation : %3 hvfolder creation : %4")
              .arg(prefix, mAccountDBPath, QString::number(int(fileMade)), QString::number(int(folderMade))));
    mAccountDatabaseQueue = std::move(q);
    return true;
}

// Works on an account controller only: it asks for AccountDatabase, and
// addFilesToServerDBWithFilePathDetails returns false when that differs from mType. The profile
// and "Online" arguments have no effect there.
bool SVServerDatabaseController::updateDataIntoAccountDB(const QVariantList &records)
{
    if (records.isEmpty())
        return false;
    return addFilesToServerDBWithFilePathDetails(records, mProfileName, QStringLiteral("Online"), AccountDatabase);
}

namespace {

// The hvfile row of a record in its folder row: the size is the record's,
// or the file's own when the record gives none.
QVariantList serverRowValues(qint64 dirId, const QString &path, const QString &set, const QVariantMap &record)
{
    const QString name = SVServerDatabaseController::fileNameForm(path.section(u'/', -1));
    QVariant size = record.value(QStringLiteral("fileSize"));
    if (!size.isValid()) {
        // Never through a link: a file that is no regular one
        // here now has no size to give.
        struct statx st {};
        size = BeneathWalk::statPath(path, &st, STATX_TYPE | STATX_SIZE) && S_ISREG(st.stx_mode)
                   ? QVariant(qint64(st.stx_size))
                   : QVariant(QString(""));
    }
    const QVariant version = record.value(QStringLiteral("VERSION"));
    const QVariant softLink = record.value(QStringLiteral("SOFT_LINK"));
    const bool image = HVUtility::isSupportedImage(path);
    // The 19 values stand in the column order of the INSERT in
    // addFilesToServerDBWithFilePathDetails; a column added there needs its value at the same
    // place here. takeOverServerRow also reads positions 0 and 1 as DIRID and NAME. A record with
    // no VERSION gets 0, one with no SOFT_LINK an empty text.
    return {dirId, name, QString(""), size, QString(""), QStringLiteral("NA"), QStringLiteral("NA"), 1,
            set, record.value(QStringLiteral("CHECKSUM")).toString(),
            image ? QStringLiteral("1") : QStringLiteral("0"), QString(""),
            record.value(QStringLiteral("FULLPATH_SEEKID")).toString(), 0,
            textOr(record, QStringLiteral("REF_ID"), QStringLiteral("0")), version.toLongLong(),
            softLink.isValid() ? QVariant(softLink.toString()) : QVariant(QString("")), QString(""),
            textOr(record, QStringLiteral("REPO_NUMBER"), QStringLiteral("NA"))};
}

} // namespace

// Makes sure the folder and those above it have rows, then returns the folder's DIRID, or -1 when
// there is none. With "/a" stored and "/a/b/c" asked for, it inserts '/a/b/c/' and '/a/b/', is
// refused at '/a/' and stops, then reads the id of '/a/b/c/'. For "/" the loop does not run and
// the root row is read. Expects an absolute path without a closing slash.
qint64 SVServerDatabaseController::folderRowFor(Database &db, const QString &folder) const
{
    // The missing ancestors, deepest first, up to the first one the table
    // already holds.
    for (QString f = folder; f != QLatin1String("/");) {
        // The folder as it is, never through a link a user put
        // in its place or on the way to it: what is no folder
        // there now is recorded as a missing one is.
        struct statx st {};
        const bool folderThere = BeneathWalk::statPath(f, &st, STATX_TYPE | STATX_SIZE | STATX_MTIME)
                                 && S_ISDIR(st.stx_mode);
        const QDateTime when = folderThere ? QDateTime::fromSecsSinceEpoch(st.stx_mtime.tv_sec)
                                             : QDateTime::currentDateTime();
        const qint64 size = folderThere ? qint64(st.stx_size) : 1024;
        // A plain INSERT on purpose: the refusal by UNIQUE(NAME) is what ends the climb, where
        // INSERT OR IGNORE would report success and go on to the root for each folder. A refused
        // statement is undone alone, and the transaction around it continues.
        if (!db.executeUpdate(QStringLiteral("INSERT INTO hvFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID) VALUES(?,?,?,?,?)"),
                              {folderNameForm(f), when.toString(Qt::ISODate), size, QStringLiteral("0"), QString("")})) {
            // Normally the folder is there already, and so are
            // those above it; busy, locked or unopenable is said.
            const int code = db.lastErrorCode();
            if (code == 5 || code == 6 || code == 14)
                trace(QStringLiteral("insertRecords   %1 path-%2").arg(QString::number(code), mAccountDBPath));
            break;
        }
        f = parentOf(f);
    }
    // DIRID is an autoincrement key that counts up from 1, so -1 cannot be mistaken for a row.
    // NAME is unique, so the loop sees one row at most.
    qint64 dirId = -1;
    ResultSet rs = db.executeQuery(QStringLiteral("select dirid from hvFolder where NAME = ?"), {folderNameForm(folder)});
    while (rs.next())
        dirId = rs.longLongIntForColumnIndex(0);
    rs.close();
    if (dirId < 0)
        trace(QStringLiteral("Server DB InsertRecords: no folder row for %1: %2").arg(folder, db.lastErrorMessage()));
    return dirId;
}

// Writes a record into the row that made its INSERT fail; meant to be called only after a unique
// conflict. True says that the statement ran, not that it found a row, so insertServerRow checks
// changes() afterwards. values must come from serverRowValues.
bool SVServerDatabaseController::takeOverServerRow(Database &db, const QString &set, const QVariantList &values,
                                                   const QVariantMap &record) const
{
    const QVariant dirId = values.at(0), name = values.at(1);
    const QVariant version = record.value(QStringLiteral("VERSION"));
    const QVariant softLink = record.value(QStringLiteral("SOFT_LINK"));
    if (mType == RepositoryDatabase) {
        // The repository holds this content at this path already
        // (a download resumed over rows it had): it takes the
        // record's values, and no second row is made.
        return db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, VERSION = ?, SOFT_LINK = ?, "
                                               "FULLPATHSEEK_ID = ?, REF_ID = ?, REPO_NUMBER = ? WHERE NAME = ? "
                                               "AND DIRID = ? AND BKSET_NAME = ? AND HASH_VALUE = ?"),
                                {1, version.toLongLong(), softLink.isValid() ? QVariant(softLink.toString()) : QVariant(),
                                 record.value(QStringLiteral("FULLPATH_SEEKID")).toString(),
                                 textOr(record, QStringLiteral("REF_ID"), QStringLiteral("0")),
                                 textOr(record, QStringLiteral("REPO_NUMBER"), QStringLiteral("NA")), name, dirId, set,
                                 record.value(QStringLiteral("CHECKSUM")).toString()});
    }
    // The path is held already: it takes this record's content.
    QVariant seek;
    ResultSet rs = db.executeQuery(
        QStringLiteral("SELECT FULLPATHSEEK_ID FROM hvfile WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?"),
        {name, set, dirId});
    while (rs.next())
        seek = rs.columnIndexIsNull(0) ? QVariant() : QVariant(rs.stringForColumnIndex(0));
    rs.close();
    // The comparison is IS and not = because seek may be null: in SQL, NULL = NULL is not true,
    // and a row stored without a seek id would not be found. The previous seek id is read
    // beforehand because this same statement replaces it.
    return db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?,VERSION = ?, HASH_VALUE = ? , "
                                           "SOFT_LINK = ?, FULLPATHSEEK_ID = ? WHERE NAME = ? AND DIRID = ? "
                                           "AND FULLPATHSEEK_ID IS ?"),
                            {1, version.toLongLong(), record.value(QStringLiteral("CHECKSUM")).toString(),
                             softLink.isValid() ? QVariant(softLink.toString()) : QVariant(),
                             record.value(QStringLiteral("FULLPATH_SEEKID")).toString(), name, dirId, seek});
}

// One row as it stands, a conflict resolved as takeOverServerRow does.
bool SVServerDatabaseController::insertServerRow(Database &db, const QString &insert, const QString &set,
                                                 const QVariantList &values, const QVariantMap &record) const
{
    bool ok = db.executeUpdate(insert, values);
    // Only a row whose path (and content) the table holds already is
    // taken over by the stored one; a row refused for anything else
    // (a check, a trigger) is a row not stored.
    const bool duplicate = !ok && db.lastErrorCode() == kConstraint && db.lastErrorIsUniqueConflict();
    // From here ok speaks for the update, so a duplicate that was taken over counts as a stored
    // row. Any other refusal keeps ok false and is traced below.
    if (duplicate)
        ok = takeOverServerRow(db, set, values, record);
    // The update that takes the row over must have found the row.
    if (duplicate && ok && db.changes() == 0)
        ok = false;
    if (!ok) {
        trace(QStringLiteral("Server DB InsertRecords Error code - %1 ").arg(db.lastErrorCode()));
        QStringList shown;
        // Values are shortened one by one, so a single very long path cannot push the others out
        // of the trace line.
        for (const QVariant &v : values)
            shown << (v.isNull() ? QStringLiteral("(null)") : v.toString().left(kTracedValueLimit));
        trace(QStringLiteral("Record values: (%1) ").arg(shown.join(QStringLiteral(", "))));
    }
    return ok;
}

// Groups the records into multi-row inserts within one transaction. The callback leaves its second
// argument alone and reports through wrote and failed, so good rows are kept when others fail.
// True means committed, at least one row written and none failed; a batch whose records all lack a
// FILE_PATH therefore gives false.
bool SVServerDatabaseController::addFilesToServerDBWithFilePathDetails(const QVariantList &records, const QString &,
                                                                       const QString &, int databaseType)
{
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (databaseType != mType || !q || records.isEmpty() || mShouldStopAccountDBOperation)
        return false;
    const QString set = getBackupsetStringWithBackupType(QString(), QString());
    // Rows written, and whether any row of the records was not: the rows
    // that could go in stay, and the caller hears that the batch is not
    // whole (a download then starts its next one from the same page).
    bool wrote = false;
    bool failed = false;
    const QString insert = QStringLiteral(
        "INSERT INTO hvFile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
        "BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,FULLPATHSEEK_ID,EXCLUDED, REF_ID,VERSION,SOFT_LINK,SAVE_TIME,REPO_NUMBER) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // As many rows a statement as the limit of bound values allows.
    constexpr int kRowsPerStatement = DataBaseController::kMaxBoundValues / 19;
    struct Row {
        QVariantList values;
        QVariantMap record;
    };
    const bool committed = q->inTransaction([&](Database &db, bool &) {
        // Spares the folder look-up for records that share a folder, and lives for this batch
        // only. Folders that failed are not entered, so the next record in the same folder tries
        // again.
        QHash<QString, qint64> folderIds;
        QList<Row> pending;
        // Rows go in insertRowsPerStatement at a time; a statement that
        // fails (it changes nothing then) is redone row by row.
        auto flush = [&]() {
            if (pending.isEmpty())
                return;
            if (pending.size() > 1) {
                QVariantList values;
                for (const Row &row : std::as_const(pending))
                    values += row.values;
                // One duplicate makes the whole statement fail and SQLite undoes all of it, so
                // repeating the rows singly cannot store any twice. With 50 rows of which one is
                // already held, the second pass inserts 49 and takes over one. Two records for the
                // same path within one group are sorted out the same way.
                if (db.executeUpdate(DataBaseController::multiRowInsert(insert, int(pending.size())), values)) {
                    wrote = true;
                    pending.clear();
                    return;
                }
                // A constraint error is the expected outcome when stored rows come again, so only
                // other errors are traced at this point; the single-row pass reports the rows that
                // really fail.
                if (db.lastErrorCode() != kConstraint)
                    trace(QStringLiteral("Server DB InsertRecords %1 rows in one statement: error %2 %3")
                              .arg(pending.size())
                              .arg(db.lastErrorCode())
                              .arg(db.lastErrorMessage()));
            }
            for (const Row &row : std::as_const(pending)) {
                if (insertServerRow(db, insert, set, row.values, row.record))
                    wrote = true;
                else
                    failed = true;
            }
            pending.clear();
        };
        for (const QVariant &value : records) {
            if (mShouldStopAccountDBOperation) {
                flush();   // the rows before the stop go in, as they came
                failed = true;   // but the batch is not whole
                return;
            }
            const QVariantMap record = value.toMap();
            const QString path = record.value(QStringLiteral("FILE_PATH")).toString();
            // A record without a path is passed over without setting failed, so it does not make
            // the batch count as incomplete.
            if (path.isEmpty())
                continue;
            const QString folder = parentOf(path);
            qint64 dirId = folderIds.value(folder, -1);
            if (dirId < 0) {
                dirId = folderRowFor(db, folder);
                // A row whose folder could not be made is a row not written.
                if (dirId < 0) {
                    failed = true;
                    continue;
                }
                folderIds.insert(folder, dirId);
            }
            pending.append(Row{serverRowValues(dirId, path, set, record), record});
            if (pending.size() >= kRowsPerStatement)
                flush();
        }
        // Writes the remainder that never reached kRowsPerStatement; without it the last rows of
        // nearly any batch would be lost.
        flush();
    });
    q->inDatabase([](Database &db) { db.ShrinkMemory(); });
    if (!committed && !failed)
        trace(QStringLiteral("Server DB InsertRecords: the batch of %1 records was not written").arg(records.size()));
    return committed && wrote && !failed;
}

// The keys of batch have the form checksum_seekid: "abc_42" matches a row with HASH_VALUE "abc"
// and FULLPATHSEEK_ID "42". Matched records are marked in batch itself and their CHECKSUM_FILENAME
// values returned. If a read fails, the list is empty, batch is unchanged and *failure says why,
// so a caller must look at failure before taking an empty list for "no match". Without an open
// queue the list is empty too, but failure is not set.
QStringList SVServerDatabaseController::fetchMatchedFilesFromDBWith(const QString &, QVariantMap &batch, const QString &,
                                                                    QString *failure)
{
    QStringList matched;
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (!q || batch.isEmpty())
        return matched;
    const QStringList keys = batch.keys();
    QString why;
    QStringList found;
    // Each slice holds the database on its own; after every 500 rows read
    // the look-up pauses with the database let go, so that the others who
    // use it (the downloads' inserts, the backups' link look-ups) get their
    // turn. The pause is a worker's: the daemon's main thread never waits.
    const bool mayPause = QCoreApplication::instance() == nullptr
                          || QThread::currentThread() != QCoreApplication::instance()->thread();
    for (qsizetype from = 0; from < keys.size() && why.isEmpty(); from += kInSlice) {
      // Remembered so that the pauses can be worked out from how many multiples of 500 this slice
      // passes, not from the size of the slice: several rows may share one key, so a slice of 500
      // keys can find more than 500 rows.
      const qsizetype pausesBefore = found.size() / kRowsBetweenPauses;
      q->inDatabase([&](Database &db) {
        QVariantList values;
        for (const QString &k : keys.mid(from, kInSlice))
            values << k;
        // A slice whose read failed is not "nothing matched": a database
        // another connection holds locked is asked again (each try waits
        // out the connection's busy timeout), and a read that never
        // succeeds fails the look-up.
        const qsizetype before = found.size();
        // The tries run inside one inDatabase call, so the queue stays occupied while they wait.
        // With 10 tries and a timeout of 2 s, a slice can take about 20 s before the look-up
        // fails.
        for (int attempt = 1;; ++attempt) {
            // Drops the rows a failed try had already read. Without this they would be counted
            // again by the next try and their names returned twice.
            found.resize(before);
            // In SQL, joining text with NULL gives NULL, so a row that lacks its checksum or its
            // seek id matches no key.
            ResultSet rs = db.executeQuery(QStringLiteral("SELECT HASH_VALUE || '_' || FULLPATHSEEK_ID AS checksumwithseekid "
                                                          "FROM hvfile WHERE (HASH_VALUE || '_' || FULLPATHSEEK_ID) IN (%1)")
                                               .arg(placeholders(values.size())),
                                           values);
            bool ok = rs.isValid();
            while (ok && rs.next())
                found << rs.stringForColumnIndex(0);
            // next() gives false at the end of the rows and also when a step fails. hadError()
            // tells the two apart, so that a list cut short is not taken for a complete one.
            ok = ok && !db.hadError();
            rs.close();
            if (ok)
                break;
            const int code = db.lastErrorCode();
            const bool busy = code == 5 || code == 6;   // SQLITE_BUSY, SQLITE_LOCKED
            if (!busy || attempt >= kLookupAttempts || mShouldStopAccountDBOperation) {
                why = QStringLiteral("the account database could not be read (%1)").arg(db.lastErrorMessage());
                break;
            }
            trace(QStringLiteral("Sync check: the account database is busy (try %1 of %2), asking again")
                      .arg(attempt)
                      .arg(kLookupAttempts));
        }
      });
      // Runs outside inDatabase, so the queue is free during the sleep. If a slice brings found
      // from 300 to 800 rows, the quotients are 0 and 1 and the pause is 50 ms; from 480 to 1500
      // they are 0 and 3, which makes 150 ms.
      if (mayPause && found.size() / kRowsBetweenPauses > pausesBefore)
          Timing::sleepMs(kPauseMs * (found.size() / kRowsBetweenPauses - pausesBefore));
    }
    // Marking waits until every slice has been read. A failure in a late slice therefore leaves no
    // record of batch marked from an earlier one.
    for (const QString &key : std::as_const(found)) {
        if (!why.isEmpty())
            break;
        auto it = batch.find(key);
        if (it == batch.end())
            continue;
        // toMap() gives a copy, so the two marks only reach batch when the record is assigned back
        // through the iterator at the end of the loop.
        QVariantMap record = it->toMap();
        if (record.value(QStringLiteral("CHECKSUM_VALUE")).toString() == QLatin1String("NA"))
            continue;
        record.insert(QStringLiteral("CONSIDERED"), 1);
        record.insert(QStringLiteral("BACKUP_STATUS"), 0);
        matched << record.value(QStringLiteral("CHECKSUM_FILENAME")).toString();
        *it = record;
    }
    if (!why.isEmpty()) {
        trace(QStringLiteral("Sync check failed for user %1: %2").arg(mUserName, why));
        if (failure)
            *failure = why;
    }
    return matched;
}

namespace {

// The stored files of the given checksums (each bound), not links; a later
// row of a checksum replaces an earlier one. from is the FROM clause whose
// file table is "F" and folder table "D"; withRepository adds the
// repository number the links of a repository need.
void checksumLookup(Database &db, const QString &from, const QStringList &checksums, bool withRepository,
                    QVariantMap *found)
{
    // Slices keep each IN list at 500 values or fewer: 1200 checksums are asked for in three
    // queries of 500, 500 and 200.
    for (qsizetype at = 0; at < checksums.size(); at += kInSlice) {
        QVariantList values;
        for (const QString &c : checksums.mid(at, kInSlice))
            values << c;
        // ORDER BY is what decides which row wins: insert() overwrites, so for a checksum stored
        // in rows 3 and 8 the result describes row 8. The extra test for NULL is needed because
        // NULL != '1' is not true in SQL and would leave out rows that have no SOFT_LINK value.
        ResultSet rs = db.executeQuery(
            QStringLiteral("SELECT F.NAME, D.NAME, F.HASH_VALUE, F.REPO_NUMBER, F.VERSION FROM %1 WHERE F.HASH_VALUE IN (%2) "
                           "AND (F.SOFT_LINK IS NULL OR F.SOFT_LINK != '1') ORDER BY F.FILEID")
                .arg(from, placeholders(values.size())),
            values);
        while (rs.next()) {
            const QString folder = trimFirstLast(rs.stringForColumnIndex(1));
            // Stored folders end in a slash, so "'/a/'" and "'b.txt'" give "/a/b.txt", and the
            // root gives "/b.txt". A slash is added only for a folder name stored without one.
            const QString path = (folder.endsWith(u'/') ? folder : folder + u'/') + trimFirstLast(rs.stringForColumnIndex(0));
            const QString checksum = rs.stringForColumnIndex(2);
            QVariantMap record{{QStringLiteral("FILE_PATH"), path},
                               {QStringLiteral("CHECKSUM_VALUE"), checksum},
                               {QStringLiteral("VERSION"), rs.longLongIntForColumnIndex(4)}};
            if (withRepository)
                record.insert(QStringLiteral("REPO_NUMBER"), rs.stringForColumnIndex(3));
            found->insert(checksum, record);
        }
        rs.close();
    }
}

const QString kOwnTables = QStringLiteral("hvfile F JOIN hvfolder D ON F.DIRID = D.DIRID");

} // namespace

// The result is keyed by checksum and holds only checksums that were found, so compare it with the
// request to learn which are unknown. Records carry no REPO_NUMBER here, unlike those of the two
// repository look-ups.
QVariantMap SVServerDatabaseController::fetchRecordsFromAccountDBForChecksums(const QStringList &checksums,
                                                                              const QString &, const QString &)
{
    QVariantMap found;
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (!q || checksums.isEmpty())
        return found;
    q->inDatabase([&](Database &db) { checksumLookup(db, kOwnTables, checksums, false, &found); });
    return found;
}

QVariantMap SVServerDatabaseController::fetchRecordsFromRepoDBForChecksums(const QStringList &checksums, const QString &,
                                                                           const QString &)
{
    QVariantMap found;
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (mType != RepositoryDatabase || !q || checksums.isEmpty())
        return found;
    q->inDatabase([&](Database &db) { checksumLookup(db, kOwnTables, checksums, true, &found); });
    return found;
}

// Like the repository look-up, but limited to files whose FULLPATHSEEK_ID also occurs in the
// account database. For that the account file is attached to the repository connection, so a
// single SQL join can read both.
QVariantMap SVServerDatabaseController::fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums(const QStringList &checksums,
                                                                                              const QString &,
                                                                                              const QString &)
{
    QVariantMap found;
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (mType != RepositoryDatabase || !q || checksums.isEmpty())
        return found;
    const QString account = accountDatabasePath(mUserName, mProfileName);
    // The file lies in the user's folder: a link there is never followed.
    const QFileInfo info(account);
    // The test for a link stands by itself because exists() and isFile() look at a link's target.
    // A missing file has to be caught before the ATTACH, which would create an empty database at
    // that path when the connection may create files.
    if (account.isEmpty() || !info.exists() || info.isSymLink() || !info.isFile())
        return found;
    // Attach, look-up and detach share one inDatabase call, so no other work on this queue runs
    // while the second database is attached.
    q->inDatabase([&](Database &db) {
        if (!db.executeUpdate(QStringLiteral("ATTACH DATABASE ? AS accountdbhvfile KEY ''"), {account})) {
            trace(QStringLiteral("DATABASE-ATTACH-ERROR: %1").arg(db.lastErrorMessage()));
            return;
        }
        checksumLookup(db,
                       QStringLiteral("hvfile F JOIN accountdbhvfile.hvfile A ON F.FULLPATHSEEK_ID = A.FULLPATHSEEK_ID "
                                      "JOIN hvfolder D ON F.DIRID = D.DIRID"),
                       checksums, true, &found);
        // Needed after each look-up: the name would still be in use otherwise, and the next ATTACH
        // under it would be refused. SQLite does not detach a database that is still being read,
        // so checksumLookup has to close its result sets first.
        if (!db.executeUpdate(QStringLiteral("DETACH DATABASE 'accountdbhvfile'")))
            trace(QStringLiteral("DATABASE-DETACH-ERROR: %1").arg(db.lastErrorMessage()));
    });
    return found;
}

// Despite its name it only deletes: each entry's fullPathSeekID names the hvfile rows to remove.
// An empty list is a success even without an open database, which is why it is tested before the
// queue.
bool SVServerDatabaseController::updateRecordsAccountDBForIndexingWithFiles(const QVariantList &files, const QString &,
                                                                            const QString &)
{
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (files.isEmpty())
        return true;
    if (!q)
        return false;
    bool result = true;
    q->inTransaction([&](Database &db, bool &) {
        for (const QVariant &v : files) {
            if (mShouldStopAccountDBOperation)
                return;
            result = db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE FULLPATHSEEK_ID = ?"),
                                      {v.toMap().value(QStringLiteral("fullPathSeekID")).toString()});
            if (db.lastErrorCode() != 0)
                trace(QStringLiteral("deleteFilesFromAccountFileTableWithFilePaths  error %1 for path %2").arg(db.lastErrorMessage(), mAccountDBPath));
        }
    });
    return result;
}

// Removes the named folders and the files directly in them. Subfolders have rows of their own and
// stay unless they are listed too: "/a/" does not remove "/a/b/". When no name matches a stored
// folder, nothing is deleted and the result is false.
bool SVServerDatabaseController::updateRecordsInHvfolderAndHvfileForFolderPaths(const QStringList &folders,
                                                                                const QString &, const QString &)
{
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (!q || folders.isEmpty())
        return false;
    bool result = false;
    q->inTransaction([&](Database &db, bool &) {
        QVariantList ids;
        for (qsizetype from = 0; from < folders.size(); from += kInSlice) {
            QVariantList names;
            // Only the quotes are added here, unlike in folderNameForm, so the caller's folders
            // must already end in a slash: "/a/b/" matches the stored "'/a/b/'", while "/a/b"
            // matches nothing.
            for (const QString &f : folders.mid(from, kInSlice))
                names << u'\'' + f + u'\'';
            ResultSet rs = db.executeQuery(
                QStringLiteral("select dirid from hvfolder where NAME IN (%1)").arg(placeholders(names.size())), names);
            while (rs.next())
                ids << rs.longLongIntForColumnIndex(0);
            rs.close();
        }
        // The last look at the stop flag: once the deletes begin they are not broken off by it, so
        // a folder is not left with only some of its slice removed on that account.
        if (ids.isEmpty() || mShouldStopAccountDBOperation)
            return;
        result = true;
        for (qsizetype from = 0; from < ids.size() && result; from += kInSlice) {
            const QVariantList slice = ids.mid(from, kInSlice);
            // File rows go before their folder rows because hvfile.DIRID refers to hvfolder. With
            // foreign keys enforced, the opposite order would be refused, and without them it
            // would for a moment leave files that belong to no folder.
            result = db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE DIRID IN (%1)").arg(placeholders(slice.size())), slice)
                     && db.executeUpdate(QStringLiteral("DELETE FROM hvfolder WHERE DIRID IN (%1)").arg(placeholders(slice.size())), slice);
        }
    });
    return result;
}

bool SVServerDatabaseController::removeDeletedFilesFromAccountDBHvfile_cleanup(const QStringList &paths, const QString &,
                                                                               const QString &)
{
    return removeDeletedFiles(paths, QString(), QStringLiteral("Form accountDB deleteFilesFromFileTableWithFilePaths 1 error %1 "));
}

bool SVServerDatabaseController::removeDeletedFilesFromProductionAccountDBHvfile_cleanup(const QStringList &paths,
                                                                                         const QString &, const QString &,
                                                                                         const QString &mpcName)
{
    // An empty mpcName is what the plain clean-up passes on, so letting it through would turn this
    // into that other, unrestricted-by-name call.
    if (mpcName.isEmpty())
        return false;
    const bool result =
        removeDeletedFiles(paths, mpcName, QStringLiteral("From accountDB deleteFilesFromFileTableWithFilePaths 1 error %1 "));
    trace(QStringLiteral("removeDeletedFilesFromProductionAccountHvfile_cleanup for file count: %1").arg(paths.size()));
    return result;
}

// Runs both clean-ups in one transaction. errorLine must contain a %1, which is filled with the
// message of each error. The result stays false if the transaction never gets to call the
// callback.
bool SVServerDatabaseController::removeDeletedFiles(const QStringList &paths, const QString &mpcName, const QString &errorLine)
{
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (!q)
        return false;
    bool result = false;
    q->inTransaction([&](Database &db, bool &) {
        result = DeletedPathRemoval::remove(
            db, QStringLiteral("hvfile"), paths, getBackupsetStringWithBackupType(QString(), QString()),
            [this, errorLine](const QString &message) { trace(errorLine.arg(message)); },
            [this] { return mShouldStopAccountDBOperation.load(); }, mpcName);
    });
    return result;
}

// Loads the whole table into memory, oldest row first. The keys are those that
// addFilesToServerDBWithFilePathDetails reads, with CHECKSUM where the look-ups use
// CHECKSUM_VALUE. A closed database gives an empty list, just as an empty one does.
QVariantList SVServerDatabaseController::allFiles()
{
    QVariantList out;
    const std::shared_ptr<DatabaseQueue> q = queue();
    if (!q)
        return out;
    q->inDatabase([&](Database &db) {
        // The inner join leaves out a file whose folder row is missing, as no full path could be
        // put together for it.
        ResultSet rs = db.executeQuery(QStringLiteral(
            "SELECT hvfile.NAME, hvfolder.NAME, hvfile.HASH_VALUE, hvfile.VERSION, hvfile.FULLPATHSEEK_ID, hvfile.SOFT_LINK "
            "FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID ORDER BY hvfile.FILEID"));
        while (rs.next()) {
            const QString folder = trimFirstLast(rs.stringForColumnIndex(1));
            out << QVariantMap{
                {QStringLiteral("FILE_PATH"), (folder.endsWith(u'/') ? folder : folder + u'/') + trimFirstLast(rs.stringForColumnIndex(0))},
                {QStringLiteral("CHECKSUM"), rs.stringForColumnIndex(2)},
                {QStringLiteral("VERSION"), rs.longLongIntForColumnIndex(3)},
                {QStringLiteral("FULLPATH_SEEKID"), rs.stringForColumnIndex(4)},
                {QStringLiteral("SOFT_LINK"), rs.stringForColumnIndex(5)}};
        }
        rs.close();
    });
    return out;
}

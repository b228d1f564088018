#include "autosync/AutoSync.h"
#include "autosync/AutoSyncLog.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "mirror/ClassicListingRequest.h"
#include "mirror/ListingMirror.h"
#include "cleanup/PeriodicCleanup.h"
#include "db/Database.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "filestate/CleanupSelection.h"
#include "filestate/DataBaseController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "model/Categories.h"
#include "utility/HavrelExtension.h"
#include "older/OlderOnlineSessionLog.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "records/MirrorPathForms.h"
#include "remote/PeriodicCleanupRecord.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornDeleteController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace AutoSync {

namespace {

constexpr int kMaxPaths = 25;
constexpr qint64 kDeleteTimeoutMs = 900000;

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

QByteArray field(const QString &name, const QString &value)
{
    return name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
}

QString scriptForm(QString path)
{
    return path.replace(u'+', QLatin1String("plus_encode_mac")).replace(u'&', QLatin1String("and_encode_mac"));
}

// A mirror row under a backup-set folder.
struct Row {
    QString stored;   // FILEPATH
    QString server;   // platform form as the server has it (computer folder first)
    QString local;    // the path on this computer
    QString syncDate;
};

// A "\" in a name reads back as a folder on these accounts: a missing
// path whose first missing step could be such a name present on disk
// ("a\b.txt" for "a/b.txt") is not known to be gone.
bool readsAsAFolder(const QString &path)
{
    QString folder = path;
    QString below;
    struct stat st;
    while (folder.size() > 1) {
        const qsizetype cut = folder.lastIndexOf(u'/');
        below = folder.mid(cut + 1) + (below.isEmpty() ? QString() : u'/' + below);
        folder = cut > 0 ? folder.left(cut) : QStringLiteral("/");
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0)
            break;
    }
    if (!below.contains(u'/'))
        return false;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.contains(u'\\'))
            continue;
        const QString asRead = QString(name).replace(u'\\', u'/');
        if (below == asRead || below.startsWith(asRead + u'/'))
            return true;
    }
    return false;
}

// "Unable to delete the files Reason: ...": the trace, the session log file
// and the upload's messages.
void reportDeleteFailure(AutoSyncLog &log, const QString &text)
{
    trace(text.trimmed());
    log.toFile(text.trimmed(), true);
    log.addUploadMessage(text.trimmed());
}

// The classic account's delete script: the paths its replies confirm
// ("unlink <path>").
QSet<QString> deleteByScript(const QString &profile, const QString &user, const QStringList &paths, AutoSyncLog &log,
                             bool *failed)
{
    const QString host = ListingMirror::detail(profile, user, QStringLiteral("WebDAVServer")).value_or(QString()).toString();
    const QString name = ListingMirror::detail(profile, user, QStringLiteral("User Name")).value_or(user).toString();
    QString password = HavrelExtension::decryptedString(
        ListingMirror::detail(profile, user, QStringLiteral("Password")).value_or(QString()).toString());
    QSet<QString> confirmed;
    // The older web servers have only the script without "_long".
    const QString script = ClassicListingRequest::isW2Account(profile, name) ? QStringLiteral("/cgi-bin/delete_mac_1206.cgi")
                                                                              : QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi");
    for (QByteArray &body : deleteRequests(name, password, paths)) {
        QString why;
        const std::optional<QByteArray> reply = ClassicListingRequest::postForm(host, script, body, kDeleteTimeoutMs, &why);
        body.fill('\0');
        if (!reply) {
            // Its paths stay in the mirror; the run says why it failed.
            reportDeleteFailure(log, QStringLiteral("Unable to delete the files Reason: %1").arg(why));
            *failed = true;
            continue;
        }
        const ScriptReply parsed = parseScriptReply(*reply);
        if (parsed.invalidPath) {
            log.toBoth(QStringLiteral("Invalid path."));
            *failed = true;
        }
        for (const QString &path : parsed.deleted)
            confirmed.insert(path);
    }
    password.fill(u'\0');
    return confirmed;
}

} // namespace

void logDeleteReply(AutoSyncLog &log, const QString &output)
{
    bool ended = false;
    for (const QString &line : output.split(u'\n')) {
        if (line.isEmpty())
            continue;
        DeleteHandlerData record;
        if (HVSYNCParser::ParseLineStr(line, record, 4) != 0)
            continue;
        if (line.contains(QLatin1String("deleted")) && !line.contains(QLatin1String("tot_items_deleted"))
            && record.operationStatus() == QLatin1String("deleted")) {
            // A deleted item after the end still leaves the mirror: the
            // log says so too.
            log.toDeleteLogs(QStringLiteral("Deleted [%1] File: %2").arg(OlderOnlineSessionLog::now(), record.fileName()));
            continue;
        }
        // The first other record (an item the utility did not delete, or
        // the closing count) ends the run's deletions: its status says
        // why, once. The closing count's empty op text is written as it is
        // (an empty line), and gives no upload message. The parser leaves
        // a missing op text null, which the session log would drop as no
        // message at all: it is handed on as given, empty.
        if (!ended)
            log.toDeleteLogs(record.operationStatus().isNull() ? QStringLiteral("") : record.operationStatus());
        ended = true;
    }
}

namespace {

// A storage-service account: the utility's delete of the paths (named from
// the account's top); the paths it confirms gone.
QSet<QString> deleteByUtility(const QString &profile, const QString &user, const QStringList &paths, AutoSyncLog &log,
                              bool *failed)
{
    const QStringList gone = PeriodicCleanup::deleteWithUtility(
        profile, user, paths,
        [&log](const QString &text) { reportDeleteFailure(log, text); },
        failed, [&log](const QString &output) { logDeleteReply(log, output); });
    return QSet<QString>(gone.begin(), gone.end());
}

} // namespace

bool canDelete(const QString &path)
{
    static const QStringList kNever{QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("./"),
                                    QStringLiteral("././"), QStringLiteral("./.")};
    return !path.contains(u';') && !path.contains(u'=') && !kNever.contains(path);
}

QList<QByteArray> deleteRequests(const QString &user, const QString &password, const QStringList &paths, int limit)
{
    const QString head = QStringLiteral("user=%1&password=%2").arg(user, password);
    QList<QByteArray> out;
    QString text = head;
    QByteArray body = field(QStringLiteral("user"), user) + '&' + field(QStringLiteral("password"), password);
    int count = 0;
    auto close = [&] {
        if (count > 0)
            out << body;
        text = head;
        body = field(QStringLiteral("user"), user) + '&' + field(QStringLiteral("password"), password);
        count = 0;
    };
    auto piece = [](int number, const QString &path) { return QStringLiteral("&path%1=").arg(number) + path; };
    for (const QString &raw : paths) {
        if (!canDelete(raw))
            continue;
        const QString path = scriptForm(raw);
        if (head.size() + piece(1, path).size() >= limit) {
            // Too long for any request: it cannot be sent at all.
            trace(QStringLiteral("Automatic sync: a path too long for the delete request was left out"));
            continue;
        }
        if (count >= kMaxPaths || text.size() + piece(count + 1, path).size() >= limit)
            close();
        ++count;
        text += piece(count, path);
        body += '&' + field(QStringLiteral("path%1").arg(count), path);
    }
    close();
    return out;
}

ScriptReply parseScriptReply(const QByteArray &reply)
{
    ScriptReply out;
    for (const QString &line : QString::fromUtf8(reply).split(u'\n')) {
        const QString l = line.trimmed();
        if (l == QLatin1String("Invalid path.")) {
            out.invalidPath = true;
        } else if (l.startsWith(QLatin1String("unlink ")) || l.startsWith(QLatin1String("rmdir "))) {
            // A folder the run sends whole (all it held gone from here)
            // comes back "rmdir"; it is as deleted as a file's "unlink".
            QString path = l.mid(l.indexOf(u' ') + 1);
            if (const qsizetype at = path.indexOf(QLatin1String("//")); at >= 0)
                path = path.mid(at + 1);
            if (path.startsWith(u'/'))
                out.deleted << path;
        }
    }
    return out;
}

Presence presence(const QString &path)
{
    if (!path.startsWith(u'/') || QDir::cleanPath(path) != path)
        return Presence::Unknown;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return Presence::Present;
    if (errno != ENOENT)
        return Presence::Unknown;
    // An absent drive or a share out of reach would make every file on it
    // look deleted.
    return CleanupSelection::isMissingHere(path) ? Presence::Missing : Presence::Unknown;
}

namespace {

// What one run knows before it looks at the mirror.
struct RunScope {
    bool legacy = false;
    QString name;
    QString profile;
    QString user;
    QString folder;
    QString mirrorPath;
    qint64 days = 0;
    double limit = 0;
    QString stamp;
    bool storage = false;
    std::optional<SolvaneUserData> record;
    QString computerFolder;
    QDateTime now;
    QString today;
};

// The candidates found in the mirror, and their rows.
struct Found {
    QHash<QString, QStringList> storedOf; // candidate server path -> the FILEPATHs it removes
    QHash<QString, QString> thumbnails;   // thumbnail server path -> FILEPATH
    // FILEPATHs this run has already looked at: set folders may overlap
    // (a folder and one inside it, or one folder listed twice), and a row
    // this run has just dated must not be read again as a day old.
    QSet<QString> seen;
    qint64 rows = 0;                      // rows taken as candidates, for the share
};

// The mirror's rows below one backup-set folder that the run may judge;
// the thumbnails of images go to found instead.
QList<Row> rowsBelow(Database &db, const RunScope &scope, const QString &set, Found &found)
{
    const QString prefix =
        MirrorPathForms::mirrorForm(MirrorPathForms::addComputer(set, scope.computerFolder), scope.storage) + u'\\';
    const bool storage = scope.storage;
    QList<Row> rows;
    // The legacy cleanup looks at every row, the files the last
    // backup touched too.
    ResultSet result = scope.legacy ? db.executeQuery(QStringLiteral("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE WHERE "
                                                                     "substr(FILEPATH, 1, ?) = ? ORDER BY FILEPATH"),
                                                      {prefix.size(), prefix})
                                    : db.executeQuery(
                                          // A storage-service account's set path that is a
                                          // file is its own row.
                                          QStringLiteral("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE WHERE (substr(FILEPATH, 1, ?) = ? "
                                                         "OR FILEPATH = ?) AND (BKSET_LMD IS NULL OR BKSET_LMD != ?) "
                                                         "ORDER BY FILEPATH"),
                                          {prefix.size(), prefix, storage ? prefix.chopped(1) : prefix, scope.stamp});
    while (result.next()) {
        Row r;
        r.stored = result.stringForColumnIndex(0);
        r.server = MirrorPathForms::platformPath(r.stored, storage);
        r.local = MirrorPathForms::removeComputer(r.server, scope.computerFolder);
        r.syncDate = result.stringForColumnIndex(1);
        // A name that does not come back as itself could judge the
        // wrong file missing.
        if (r.server.isEmpty() || !MirrorPathForms::roundTrips(r.server, storage) || r.local.endsWith(QLatin1String(".idxlist")))
            continue;
        // The server's thumbnails of an image are never files here:
        // they go with their image.
        if (storage && VornCommand::isThumbnailCompanion(r.local)) {
            found.thumbnails.insert(r.server, r.stored);
            continue;
        }
        rows << r;
    }
    result.close();
    return rows;
}

// Marks the rows' missing dates and takes the files missing long enough
// as candidates. On a classic account that keeps a folder per computer a
// folder gone with its whole content goes as that one folder, the highest
// missing one below the set's folder, rather than file by file.
void judgeRows(Database &db, const RunScope &scope, const QString &set, QList<Row> &rows, Outcome &out, Found &found)
{
    const bool collapse = !scope.storage && !scope.legacy && !scope.computerFolder.isEmpty();
    for (Row &r : rows) {
        if (found.seen.contains(r.stored))
            continue;
        found.seen.insert(r.stored);
        const Presence state = !scope.storage && readsAsAFolder(r.local) ? Presence::Unknown : presence(r.local);
        const bool dated = !r.syncDate.isEmpty() && r.syncDate != QLatin1String("NA");
        if (state == Presence::Unknown)
            continue;
        if (state == Presence::Present) {
            if (dated || r.syncDate.isEmpty())
                db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = 'NA' WHERE FILEPATH = ?"), {r.stored});
            continue;
        }
        // The date is kept in the platform's default description of a
        // time ("2027-01-05 09:00:00 +0000"), as the periodic cleanup keeps its own.
        std::optional<qint64> days = dated ? PeriodicCleanup::daysSince(r.syncDate, scope.now) : std::nullopt;
        if (!days) {
            // First found missing now (or a date we cannot read): the count
            // starts, and even with no days to wait the file goes no sooner
            // than the next run, so a file only briefly away keeps its
            // server copy. The legacy cleanup keeps no count: a missing
            // file goes at once.
            db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = ? WHERE FILEPATH = ?"), {scope.today, r.stored});
            if (!scope.legacy)
                continue;
            days = 0;
        }
        if (*days < scope.days)
            continue;
        ++found.rows;
        QString candidate = r.server;
        QString top;
        if (collapse && HavrelExtension::isSuperStringOf(r.local, set)
            && HavrelExtension::isAnyNonExistentDirectoryInPath(r.local, set, &top) && !top.isEmpty())
            candidate = MirrorPathForms::addComputer(top, scope.computerFolder);
        if (!found.storedOf.contains(candidate))
            out.candidates << candidate;
        found.storedOf[candidate] << r.stored;
    }
}

// The mirror's count and the candidates below the set's folders; false
// when the mirror did not open.
bool findCandidates(const RunScope &scope, const QStringList &backupSet, Outcome &out, Found &found)
{
    Database db(scope.mirrorPath);
    if (!db.openWithOutKey()) {
        trace(QStringLiteral("%1 of %2: the mirror did not open").arg(scope.name, scope.user));
        return false;
    }
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM FILE_TABLE"));
    out.total = count.next() ? count.longLongIntForColumnIndex(0) : 0;
    count.close();
    db.beginTransaction();
    // A set path on a removable or network volume is left alone.
    QStringList local = backupSet;
    Categories::filterRemovableMediaFilePaths(local);
    for (const QString &set : std::as_const(local)) {
        // A classic account's files go by the folders of the set; a
        // storage-service account's by every path of it, its files too.
        if (!set.startsWith(u'/') || (!HVUtility::isDirectory(set) && (!scope.storage || scope.legacy)))
            continue;
        QList<Row> rows = rowsBelow(db, scope, set, found);
        judgeRows(db, scope, set, rows, out, found);
    }
    db.commit();
    db.close();
    return true;
}

AutoSyncLog::Setup logSetup(const RunScope &scope)
{
    AutoSyncLog::Setup setup;
    setup.kind = scope.legacy ? AutoSyncLog::Kind::LegacyCleanup : AutoSyncLog::Kind::AutomaticSync;
    setup.user = scope.user;
    setup.profile = scope.profile;
    // The account's log folder on the server is named by the computer
    // when the account keeps no folder for it.
    setup.computer = scope.computerFolder.isEmpty() ? HVUtility::getRemoteFolderName(HVUtility::currentMachineName())
                                                    : scope.computerFolder;
    setup.account = scope.record;
    setup.type = UserDS::userDsObject()->typeOfUser(scope.user, scope.profile);
    return setup;
}

void logIntroduction(AutoSyncLog &log, const RunScope &scope, const QStringList &backupSet)
{
    const QString set = backupSet.join(QLatin1String("; "));
    if (scope.legacy)
        log.toBoth(QStringLiteral("Automatic Delete Operation - for file(s) / folder(s) that no longer exist on your "
                                  "computer\nContents of backup set:   \n%1\n")
                       .arg(set));
    else
        log.toBoth(QStringLiteral("Starting Periodic cleanup for the Backup set:   \n%1\n").arg(set));
    log.toBoth(QStringLiteral("\nUser name: %1  \n").arg(scope.user));
}

// Over the share nothing is deleted: the note and the candidates, for the
// user to delete by hand. The note names the limit that held.
void logOverLimit(AutoSyncLog &log, const RunScope &scope, const QStringList &candidates)
{
    const QString tail = QStringLiteral(" of the total content as a precautionary measure. You will have to sync below files manually.");
    if (scope.storage) {
        log.toBoth(QStringLiteral("Note : Periodic cleanup will skip deletion if files to be deleted are greater than %1 %%2\n")
                       .arg(qint64(scope.limit))
                       .arg(tail));
    } else {
        const QString note = QStringLiteral("Note : Periodic cleanup will skip deletion if files to be deleted are greater than %1%%2")
                                 .arg(QLocale::c().toString(scope.limit, 'g', 6), tail);
        log.toSession(note);
        log.toFile(note + u'\n');
    }
    for (const QString &path : candidates)
        log.toBoth(path);
    log.flushBoth();
}

// The line of a deletion the server confirmed.
void logDeleted(AutoSyncLog &log, const RunScope &scope, const QString &path)
{
    if (scope.legacy) {
        const QString line = QStringLiteral("Deleted: %1").arg(path);
        log.toBoth(line);
        log.addUploadMessage(line);
    } else if (scope.storage) {
        const QString line = QStringLiteral("Deleted [%1] File: %2").arg(OlderOnlineSessionLog::now(), path);
        log.toBoth(line);
        log.addUploadMessage(line);
    } else {
        log.toSession(QStringLiteral("Deleted the1 file : %1").arg(path));
        log.toFile(QStringLiteral("Deleted the file: %1").arg(path));
    }
}

// Deletes the candidates on the server and their rows from the mirror;
// false when any of them stays.
bool deleteCandidates(const RunScope &scope, AutoSyncLog &log, const QStringList &paths, Outcome &out, const Found &found)
{
    bool failed = false;
    const QSet<QString> confirmed = scope.storage ? deleteByUtility(scope.profile, scope.user, paths, log, &failed)
                                                  : deleteByScript(scope.profile, scope.user, paths, log, &failed);
    SVDatabaseWrapper deletions;
    QString why;
    if (!confirmed.isEmpty() && deletions.initializeDatabaseAtPath(scope.folder, scope.user, false, &why)) {
        deletions.beginTransaction();
        for (const QString &path : paths) {
            // Only what the server says is gone leaves the mirror.
            if (!confirmed.contains(path))
                continue;
            bool recorded = true;
            for (const QString &stored : found.storedOf.value(path))
                recorded = deletions.deleteRecord(stored, &why) && recorded;
            if (!recorded)
                continue;
            out.deleted << path;
            logDeleted(log, scope, path);
        }
        // The rows of thumbnails that went with their images.
        for (auto it = found.thumbnails.cbegin(); it != found.thumbnails.cend(); ++it)
            if (confirmed.contains(it.key()))
                deletions.deleteRecord(it.value(), &why);
        deletions.commitTransaction();
        deletions.unInitializeDatabase();
        why.clear();
        if (!deletions.cleanupDatabaseAtPath(scope.folder, scope.user, &why))
            trace(QStringLiteral("%1 of %2: the deletions were not merged: %3")
                      .arg(scope.name, scope.user, why.isEmpty() ? QStringLiteral("no catalogue could be merged") : why));
    } else if (!confirmed.isEmpty()) {
        trace(QStringLiteral("%1 of %2: the deletions were not recorded: %3").arg(scope.name, scope.user, why));
    }
    if (!out.deleted.isEmpty())
        log.flushBoth();
    // A storage-service account's file index lists what the server holds
    // for its cleanups: the files deleted here leave that list too.
    if (scope.storage && !scope.legacy && !out.deleted.isEmpty()) {
        if (const std::shared_ptr<DataBaseController> index = DataBaseController::controllerForUser(scope.user, scope.profile)) {
            QStringList local;
            for (const QString &path : std::as_const(out.deleted))
                local << MirrorPathForms::removeComputer(path, scope.computerFolder);
            index->removeDeletedFilesFromHvfile_cleanup(local, scope.profile, QStringLiteral("Online"));
        }
    }
    return !failed && out.deleted.size() >= paths.size();
}

} // namespace

Outcome run(const QString &profile, const QString &user, const QStringList &backupSet, const QString &computer,
            Purpose purpose)
{
    RunScope scope;
    scope.legacy = purpose == Purpose::LegacyUnlimitedCleanup;
    scope.name = scope.legacy ? QStringLiteral("Legacy unlimited cleanup") : QStringLiteral("Automatic sync");
    scope.profile = profile;
    scope.user = user;
    Outcome out;
    const QString home = Paths::isSafeName(profile) && Paths::isSafeName(user) ? Paths::homeFolder(profile) : QString();
    if (home.isEmpty() || backupSet.isEmpty())
        return out;
    scope.folder = SizeListFiles::userFilePath("LDBFolder", home, user) + u'/';
    scope.mirrorPath = scope.folder + user + QStringLiteral(".hv");
    const QVariantMap settings = PeriodicCleanupRecord::dictionary(profile, user);
    scope.days = scope.legacy ? 0 : settings.value(QStringLiteral("freq_days")).toLongLong();
    scope.limit = settings.value(QStringLiteral("freq_percent")).toDouble();
    if (scope.legacy && scope.limit <= 0)
        scope.limit = kLegacyDefaultLimit;
    scope.stamp = ListingMirror::detail(profile, user, QStringLiteral("BKPTimestamp")).value_or(QString()).toString();
    // A storage-service account keeps a "\\" of a name as itself, and its
    // files always lie below the computer's folder.
    scope.storage = ListingMirror::detail(profile, user, QStringLiteral("Account Type")).value_or(false).toBool();
    scope.record = AccountLoginDetails::accountRecord(profile, user);
    scope.computerFolder = computer;
    // Only the job runner names the folder in the mirror's details (and the
    // legacy cleanup only a folder switched on). Any other backup (one the
    // scheduler started among them) went to the account's folder for this
    // computer, as the account record names it from the user's choice: none
    // only when the user turned it off.
    if (scope.computerFolder.isEmpty())
        scope.computerFolder = scope.record ? scope.record->mpcName() : AccountLoginDetails::serverFolder(profile, user);
    scope.now = Timing::now().toLocalTime();
    scope.today = PeriodicCleanup::syncDateText(scope.now);

    Found found;
    if (!findCandidates(scope, backupSet, out, found) || out.candidates.isEmpty())
        return out;
    out.share = out.total > 0 ? found.rows * 100.0 / double(out.total) : 100.0;
    out.overLimit = out.share > scope.limit;
    if (scope.storage)
        trace(QStringLiteral("Percentage details : %1: %2: %3:").arg(found.rows).arg(out.total).arg(out.share, 0, 'f', 6));

    AutoSyncLog log(logSetup(scope));
    if (!log.open()) {
        trace(QStringLiteral("%1 of %2: no session-log folder; nothing deleted").arg(scope.name, user));
        return out;
    }
    out.sessionLog = log.sessionPath();
    logIntroduction(log, scope, backupSet);

    if (out.overLimit) {
        logOverLimit(log, scope, out.candidates);
        log.setFailed();
    } else {
        // Paths the delete requests cannot carry are never sent.
        QStringList paths = out.candidates;
        HVUtility::filterUndeletableFiles(paths);
        if (!deleteCandidates(scope, log, paths, out, found) || paths.size() < out.candidates.size())
            log.setFailed();
    }
    log.finish(out.candidates.size());
    trace(QStringLiteral("%1 of %2: %3 of %4 candidates deleted (%5% of the mirror, limit %6%)")
              .arg(scope.name, user)
              .arg(out.deleted.size())
              .arg(out.candidates.size())
              .arg(out.share)
              .arg(scope.limit));
    return out;
}

} // namespace AutoSync

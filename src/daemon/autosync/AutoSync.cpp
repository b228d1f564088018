#include "autosync/AutoSync.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "mirror/ClassicListingRequest.h"
#include "mirror/ListingMirror.h"
#include "cleanup/PeriodicCleanup.h"
#include "db/Database.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "filestate/CleanupSelection.h"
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
#include "vorn/VornCommandSupport.h"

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
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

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

// The classic account's delete script: the paths its replies confirm
// ("unlink <path>").
QSet<QString> deleteByScript(const QString &profile, const QString &user, const QStringList &paths, OlderOnlineSessionLog &log,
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
        const std::optional<QByteArray> reply = ClassicListingRequest::postForm(host, script, body, kDeleteTimeoutMs);
        body.fill('\0');
        if (!reply) {
            *failed = true;
            continue;
        }
        const ScriptReply parsed = parseScriptReply(*reply);
        if (parsed.invalidPath) {
            log.addLine(QStringLiteral("Invalid path."));
            log.addUploadMessage(QStringLiteral("Invalid path."));
            *failed = true;
        }
        for (const QString &path : parsed.deleted)
            confirmed.insert(path);
    }
    password.fill(u'\0');
    return confirmed;
}

// A storage-service account: the utility's delete of the paths (named from
// the account's top); the paths it confirms gone.
QSet<QString> deleteByUtility(const QString &profile, const QString &user, const QStringList &paths, OlderOnlineSessionLog &log,
                              bool *failed)
{
    const QStringList gone = PeriodicCleanup::deleteWithUtility(
        profile, user, paths,
        [&log](const QString &text) {
            log.addLine(text.trimmed());
            log.addUploadMessage(text.trimmed());
        },
        failed);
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
        } else if (l.startsWith(QLatin1String("unlink "))) {
            QString path = l.mid(7);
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
    QSet<QString> judged;                 // FILEPATHs already taken (set folders may overlap)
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
                                          QStringLiteral("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE WHERE substr(FILEPATH, 1, ?) = ? "
                                                         "AND (BKSET_LMD IS NULL OR BKSET_LMD != ?) ORDER BY FILEPATH"),
                                          {prefix.size(), prefix, scope.stamp});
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
        const Presence state = !scope.storage && readsAsAFolder(r.local) ? Presence::Unknown : presence(r.local);
        const bool dated = !r.syncDate.isEmpty() && r.syncDate != QLatin1String("NA");
        if (state == Presence::Unknown)
            continue;
        if (state == Presence::Present) {
            if (dated || r.syncDate.isEmpty())
                db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = 'NA' WHERE FILEPATH = ?"), {r.stored});
            continue;
        }
        QDateTime since = dated ? QLocale::c().toDateTime(r.syncDate, kDateFormat) : QDateTime();
        if (!since.isValid()) {
            // First found missing now (or a date we cannot read): the count starts.
            db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = ? WHERE FILEPATH = ?"), {scope.today, r.stored});
            since = scope.now;
        }
        if (since.secsTo(scope.now) / 86400 < scope.days || found.judged.contains(r.stored))
            continue;
        found.judged.insert(r.stored);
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
        // Only folders of the set hold files that can go.
        if (!set.startsWith(u'/') || !HVUtility::isDirectory(set))
            continue;
        QList<Row> rows = rowsBelow(db, scope, set, found);
        judgeRows(db, scope, set, rows, out, found);
    }
    db.commit();
    db.close();
    return true;
}

OlderOnlineSessionLog::Setup sessionSetup(const RunScope &scope)
{
    OlderOnlineSessionLog::Setup setup;
    setup.operation = scope.legacy ? QStringLiteral("Archive Cleanup") : QStringLiteral("Periodic Cleanup");
    setup.user = scope.user;
    setup.profile = scope.profile;
    // The account's log folder on the server is named by the computer
    // when the account keeps no folder for it.
    setup.computer = scope.computerFolder.isEmpty() ? HVUtility::getRemoteFolderName(HVUtility::currentMachineName())
                                                    : scope.computerFolder;
    setup.account = scope.record;
    setup.type = UserDS::userDsObject()->typeOfUser(scope.user, scope.profile);
    setup.uploadType = scope.legacy ? QStringLiteral("Delete") : QStringLiteral("Automatic Sync");
    if (scope.legacy)
        setup.dayLogOptype = QStringLiteral("18");
    return setup;
}

void logIntroduction(OlderOnlineSessionLog &log, const RunScope &scope, const QStringList &backupSet)
{
    if (scope.legacy) {
        log.addLine(QStringLiteral("Automatic Delete Operation - for file(s) / folder(s) that no longer exist on your "
                                   "computer\nContents of backup set:   \n%1\n")
                        .arg(backupSet.join(QLatin1String("; "))));
        log.addLine(QStringLiteral("\nUser name: %1  \n").arg(scope.user));
    } else {
        log.addLine(QStringLiteral("Starting Periodic cleanup for the Backup set:   \n%1\n").arg(backupSet.join(QLatin1String("; "))));
        log.addLine(QStringLiteral("\nUser name: %1  ").arg(scope.user));
    }
}

// Deletes the candidates on the server and their rows from the mirror;
// false when any of them stays.
bool deleteCandidates(const RunScope &scope, OlderOnlineSessionLog &log, Outcome &out, const Found &found)
{
    bool failed = false;
    const QSet<QString> confirmed = scope.storage ? deleteByUtility(scope.profile, scope.user, out.candidates, log, &failed)
                                                  : deleteByScript(scope.profile, scope.user, out.candidates, log, &failed);
    SVDatabaseWrapper deletions;
    QString why;
    if (!confirmed.isEmpty() && deletions.initializeDatabaseAtPath(scope.folder, scope.user, false, &why)) {
        deletions.beginTransaction();
        for (const QString &path : std::as_const(out.candidates)) {
            // Only what the server says is gone leaves the mirror.
            if (!confirmed.contains(path))
                continue;
            bool recorded = true;
            for (const QString &stored : found.storedOf.value(path))
                recorded = deletions.deleteRecord(stored, &why) && recorded;
            if (!recorded)
                continue;
            out.deleted << path;
            const QString line = scope.legacy ? QStringLiteral("Deleted: %1").arg(path)
                                              : QStringLiteral("Deleted [%1] File: %2").arg(OlderOnlineSessionLog::now(), path);
            log.addLine(line);
            log.addUploadMessage(line);
        }
        // The rows of thumbnails that went with their images.
        for (auto it = found.thumbnails.cbegin(); it != found.thumbnails.cend(); ++it)
            if (confirmed.contains(it.key()))
                deletions.deleteRecord(it.value(), &why);
        deletions.commitTransaction();
        deletions.unInitializeDatabase();
        if (!deletions.cleanupDatabaseAtPath(scope.folder, scope.user, &why))
            trace(QStringLiteral("%1 of %2: the deletions were not merged: %3").arg(scope.name, scope.user, why));
    } else if (!confirmed.isEmpty()) {
        trace(QStringLiteral("%1 of %2: the deletions were not recorded: %3").arg(scope.name, scope.user, why));
    }
    return !failed && out.deleted.size() >= out.candidates.size();
}

// The end of the session log, its day record and its upload.
void finishLog(OlderOnlineSessionLog &log, const OlderOnlineSessionLog::Setup &setup, const Outcome &out, bool failed)
{
    const QString status = failed ? QStringLiteral("Failure") : QStringLiteral("Success");
    log.addLine(failed ? QStringLiteral("\nOperation failed") : QStringLiteral("\nOperation completed successfully"));
    log.addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    log.write();
    OlderOnlineSessionLog::DayRecord dayRecord;
    dayRecord.status = status;
    dayRecord.total = out.candidates.size();
    log.appendDayRecord(dayRecord);
    log.uploadSessionLogs(QVariantMap{{QStringLiteral("opType"), setup.uploadType}}, status);
    // The run is part of the mirror update's cycle, on its thread: the
    // upload ends with it.
    log.waitForUpload();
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
    if (scope.storage && scope.computerFolder.isEmpty() && scope.record)
        scope.computerFolder = scope.record->mpcName();
    scope.now = Timing::now().toLocalTime();
    scope.today = QLocale::c().toString(scope.now, kDateFormat);

    Found found;
    if (!findCandidates(scope, backupSet, out, found) || out.candidates.isEmpty())
        return out;
    out.share = out.total > 0 ? found.rows * 100.0 / double(out.total) : 100.0;
    out.overLimit = out.share > scope.limit;

    const OlderOnlineSessionLog::Setup setup = sessionSetup(scope);
    OlderOnlineSessionLog log(setup);
    log.open();
    out.sessionLog = log.sessionPath();
    logIntroduction(log, scope, backupSet);

    bool failed = false;
    if (out.overLimit) {
        log.addLine(QStringLiteral("Note : Periodic cleanup will skip deletion if files to be deleted are greater than %1% of the "
                                   "total content as a precautionary measure. You will have to sync below files manually.\n")
                        .arg(QLocale::c().toString(scope.limit, 'g', 6)));
        for (const QString &path : std::as_const(out.candidates))
            log.addLine(path);
        failed = true;
    } else {
        failed = !deleteCandidates(scope, log, out, found);
    }
    finishLog(log, setup, out, failed);
    trace(QStringLiteral("%1 of %2: %3 of %4 candidates deleted (%5% of the mirror, limit %6%)")
              .arg(scope.name, user)
              .arg(out.deleted.size())
              .arg(out.candidates.size())
              .arg(out.share)
              .arg(scope.limit));
    return out;
}

} // namespace AutoSync

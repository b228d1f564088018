/*
 * Deletes from the server those backed-up files that have been missing on this computer for a set
 * number of days. For each enabled profile, runForUser reads the cleanup table and, for storage
 * accounts, the older catalogue, and decide sorts each row into present, newly missing, due for
 * deletion or left alone. A share limit can stop the run before anything is sent. After that the
 * deletion goes out in batches, and rows leave the two stores on the server's confirmation. Dates
 * written in one run are what a later run counts from, so a file is not deleted on the run that
 * first finds it missing.
 */
#include "cleanup/PeriodicCleanup.h"

#include "foundation/ProfileFileReads.h"
#include "cleanup/ArchiveCleanupController.h"
#include "accountkeys/DaemonAccountKeys.h"
#include "mirror/ListingMirror.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "filestate/CleanupSelection.h"
#include "filestate/DataBaseController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/ClientOnlineLogController.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "older/OlderOnlineSessionLog.h"
#include "utility/ProxySettings.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornDeleteController.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

namespace PeriodicCleanup {

namespace {

const QString kOnline = QStringLiteral("Online");
constexpr qsizetype kBatchLimit = 5000;
// Held for a whole pass over the profiles. It is taken with tryLock, so a pass that is due while
// another runs is dropped and does not queue up behind it.
QMutex gRunLock;

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

// The session log of this cleanup, in the profile's session folder.
class SessionLog {
public:
    SessionLog(const QString &profile) : mProfile(profile) {}
    // Fixes the file's path from the current local time, so it is called once, before the first
    // write. Text written without it still reaches the trace and text(), but no file.
    void open()
    {
        const QString home = Paths::homeFolder(mProfile);
        QString folder = HVLocalizedString(QStringLiteral("SessionLogsNewFolderPath"));
        folder.replace(folder.indexOf(QStringLiteral("%@")), 2, home);
        mPath = Paths::standardize(folder) + QStringLiteral("/Archive Cleanup/")
                + QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral(" MM-dd-yyyy-HH-mm-ss"));
    }
    // flush: the session trace has the line at once (the run's opening
    // line, which a run that never ends must still show).
    void write(const QString &text, bool flush = false)
    {
        HVBackupProgressLogger::progressLogger()->logDaemonSession(text, flush);
        mText += text;
        if (mPath.isEmpty())
            return;
        // One line of the file per line of the text: a text's closing line
        // feed ends its last line and starts no empty one.
        QStringList lines = text.split(u'\n');
        if (text.endsWith(u'\n'))
            lines.removeLast();
        CleanupSelection::appendListLines(mProfile, mPath, lines);
    }
    QString text() const { return mText; }
    QString path() const { return mPath; }

private:
    QString mProfile;
    QString mPath;
    QString mText;
};

// What one run needs to know of an account, gathered once by accountFor. Without a stored record
// the text fields from server to mpc stay empty, and deleteOnServer then refuses to send anything.
struct Account {
    QString user, profile, server, serverAddress, password, key, port, deviceId, mpc;
    UserAccountType type = UserAccountType::Storage;
    std::optional<SolvaneUserData> record;
};

// The run's record: appended to the profile's day log (as periodic
// cleanup, optype 10) and uploaded, by this run's own uploader, to the
// account's log folder on the server. The day log and the upload folder
// lie in the user's home and stay the user's.
void recordRun(const Account &a, const SessionLog &log, const QString &status, qsizetype files, const QString &startTime)
{
    // Without a home or an owner for it nothing is recorded: the files below are created in the
    // user's home and must be handed to that user. A day log that cannot be written is traced and
    // does not hold back the upload.
    const QString home = Paths::homeFolder(a.profile);
    const std::optional<uid_t> owner = home.isEmpty() ? std::nullopt : SizeListFiles::profileOwner(a.profile, home);
    if (home.isEmpty() || !owner)
        return;
    const QString opType = QStringLiteral("Automatic Sync");
    const QDateTime now = Timing::now().toLocalTime();
    const QString end = QLocale::c().toString(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP"));
    const QString content =
        QStringLiteral("Ref : Username - %1!!!%2 Version: %3!!!Computer Name : %4!!!%5!!!%6 Start Time : %7!!!%6 End Time : %8!!!")
            .arg(HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(a.user), HVLocalizedString(QStringLiteral("ApplicationName")),
                 HVUtility::bundleVersion(), HVUtility::currentMachineName(), status, opType, startTime, end);

    Daemon::DaemonSupportFileManager support;
    support.setProfileName(a.profile);
    support.setSolvaneUserName(a.user);
    const QString sessions = support.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (!sessions.isEmpty() && SchedulerFiles::makeUserFolder(sessions + QStringLiteral("/LOGXML"), owner)) {
        const QString dayFile = sessions + QStringLiteral("/LOGXML/")
                                + OperationLogDayFile::fileNameForDate(now.date(), OperationLogDayFile::Kind::Ordinary);
        LogNode node;
        node.setDatetime(QLocale::c().toString(now, QStringLiteral("MM-dd-yyyy HH:mm:ss")));
        node.setUname(a.user);
        node.setStatus(status);
        node.setContent(content);
        node.setOptype(QStringLiteral("10"));
        node.setLpath(QStringLiteral("No File"));
        node.setFiles(QString::number(files));
        node.setFilesinsync(QStringLiteral("0"));
        node.setLogfile(log.path());
        node.setLogname(QFileInfo(dayFile).completeBaseName());
        node.setDuration(HVUtility::getSessionDurationWithStartDate(startTime, HVUtility::getSessionLogTime()));
        OperationLogDayFile::WriteOptions options;
        options.owner = owner;
        options.trustedBase = home;
        QString error;
        if (!OperationLogDayFile::append(dayFile, node, options, &error))
            trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
    }

    const QString root = support.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    // The computer name serves as a folder name both in the local upload path and on the server.
    // The account's own name is preferred; this machine's name stands in when the account has
    // none. "Studio_MAC" is shortened to "Studio" below.
    QString computer = a.mpc.isEmpty() ? HVUtility::getRemoteFolderName(HVUtility::currentMachineName()) : a.mpc;
    // The account's folder on the server is named without the suffix
    // older clients gave a computer's folder.
    if (computer.endsWith(QLatin1String("_MAC")))
        computer.chop(4);
    if (root.isEmpty() || !Paths::isSafeName(computer) || !a.record)
        return;
    ClientOnlineLogController uploader;
    uploader.setProfileName(a.profile);
    uploader.setFileOwner(owner);
    uploader.SetSessionPath(root + QStringLiteral("/SessionUpload/Sch"));
    uploader.setOperationStartTime(startTime);
    uploader.setOperationStatus(status);
    uploader.SetUserName(a.user);
    uploader.SetPassword(a.record->encodedPwd());
    uploader.SetPrivateKeyPath(a.record->encodedPrivKey());
    uploader.SetServerIP(a.record->vornServerIP());
    uploader.setNewServerIP(a.record->serverIP());
    uploader.SetPort(a.record->port());
    uploader.SetExecuterPath(Paths::standardize(
        HVLocalizedString(isDedup(a.type) ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn"))));
    uploader.SetVornUser(true);
    uploader.SetDefaultKeyFlag(a.record->isDefaultKeyAccount());
    uploader.setMpcName(a.mpc);
    uploader.setSingleSessionFilePerDay(false);
    // The server's log readers take the record as every client writes it:
    // its elements on one line, then a line of eight blanks and "</record>".
    const QString record = OlderOnlineSessionLog::uploadRecord(now, a.user, status, content, opType, QStringLiteral("No File"));
    uploader.AppendMessageSessionUpload(record, root + QStringLiteral("/SessionUpload/") + computer + u'/',
                                        QStringLiteral("/backup_restore_logs_do_not_delete/") + computer);
    // The uploader is a local object, so the function waits for it before returning and destroying
    // it.
    uploader.waitForUpload();
}

// One delete run per batch, the highest batch first; the confirmed local
// paths. A failed batch (any error text) ends the deletion.
// Whether the account's key is kept in its encoded form: the marker file
// beside the key in the profile's home, looked at without following links.
bool hasEncodedKey(const Account &a)
{
    // An unknown path, a marker outside the profile's home or a folder that cannot be opened all
    // count as no encoded key. The answer decides whether a non-deduplicating account's delete
    // runs get "--encode".
    const QString marker = DaemonAccountKeys::encodedKeyMarkerPath(a.user, a.profile);
    const QString home = Paths::homeFolder(a.profile);
    if (marker.isEmpty() || home.isEmpty() || !marker.startsWith(home + u'/'))
        return false;
    const QFileInfo entry(marker);
    const SafeFs::Fd folder = SafeFs::openFolder(home, entry.path());
    return folder && SafeFs::existsAt(folder.get(), entry.fileName()) && SafeFs::refuseLinkAt(folder.get(), entry.fileName());
}

// Sends the paths to the utility batch by batch and returns what the server confirmed, which may
// be part of the request. The list can hold two spellings of one file, so its size is not a count
// of files. The pointer failed must be valid and log must be callable, as both are used unchecked;
// onOutput and endingStatuses may be left out. The secret files live until the function returns
// and serve all the batches.
QStringList deleteOnServer(const Account &a, const QStringList &serverPaths, const std::function<void(const QString &)> &log,
                           bool *failed, const std::function<void(const QString &)> &onOutput = {},
                           QStringList *endingStatuses = nullptr)
{
    QStringList confirmed;
    *failed = false;
    SecretFiles secrets;
    const QString passwordFile = a.password.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), a.password.toUtf8());
    const QString keyFile = a.key.isEmpty() ? DaemonAccountKeys::pvtKeySessionFileForUser(secrets, a.user, a.profile)
                                            : secrets.write(QStringLiteral("key"), a.key.toUtf8());
    // The profile's proxy, its password in a secret file of the run.
    Daemon::DaemonSupportFileManager support;
    support.setProfileName(a.profile);
    support.setSolvaneUserName(a.user);
    const QStringList proxy = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(support.pathForApplicationFile(DaemonFileCode::ProxySetting))),
        [&](const QByteArray &password) { return secrets.write(QStringLiteral("proxy"), password); });
    // This counts as a failure, not as an empty success, so the caller does not report a finished
    // cleanup when no request could be made.
    if (passwordFile.isEmpty() || a.server.isEmpty()) {
        trace(QStringLiteral("Periodic cleanup for %1: no password or no server; nothing deleted").arg(a.user));
        *failed = true;
        return confirmed;
    }
    const bool encoded = hasEncodedKey(a);
    VornCommand::RunFolder folder;
    const QList<QStringList> batches = deleteBatches(serverPaths);
    // Counting down keeps each batch's list name tied to its index: three batches are sent as
    // file_2.txt, file_1.txt and file_0.txt.
    for (qsizetype n = batches.size() - 1; n >= 0; --n) {
        QString error;
        const QString list = folder.writeList(QStringLiteral("file_%1.txt").arg(n), batches.at(n), &error);
        if (list.isEmpty()) {
            trace(QStringLiteral("Periodic cleanup: the batch list was not written: %1").arg(error));
            *failed = true;
            break;
        }
        const bool dedup = isDedup(a.type);
        QStringList arguments{QStringLiteral("--delete-items")};
        // The two account types speak differently to the utility: a deduplicating one names its
        // device and deletes under "home", the other names no device, sends paths with
        // "--no-relative" and deletes under "havrel".
        if (dedup)
            arguments << QStringLiteral("--encode") << QStringLiteral("--xml-output");
        else
            arguments << QStringLiteral("--no-relative");
        // "--encode" only for an account whose key is in its encoded form.
        // The password file stays without it: the service refuses a run
        // that names none, so leaving it out would fail every delete.
        if (!dedup && encoded)
            arguments << QStringLiteral("--encode");
        arguments << QStringLiteral("--password-file=") + passwordFile;
        if (!keyFile.isEmpty())
            arguments << QStringLiteral("--pvt-key=") + keyFile;
        if (dedup)
            arguments << QStringLiteral("--device-id=") + a.deviceId;
        arguments << QStringLiteral("--files-from=") + list;
        arguments += proxy;
        arguments << QStringLiteral("--port=") + a.port
                  << QStringLiteral("%1@%2::%3/").arg(a.user.toLower(), a.server,
                                                      dedup ? QStringLiteral("home") : QStringLiteral("havrel"));
        SVCommandExcecuter runner;
        runner.setCommandString(HVLocalizedString(dedup ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn")));
        runner.setCommandArguments(arguments);
        if (!a.serverAddress.isEmpty()) {
            runner.setVornServerIP(a.server);
            runner.setServerIP(a.serverAddress);
        }
        trace(QStringLiteral("Periodic cleanup started for file path %1").arg(list));
        QString errorText;
        qint32 pid = 0;
        const QString output = runner.excecuteForDelete(&errorText, &pid);
        if (onOutput && !output.isEmpty())
            onOutput(output);
        std::optional<QString> ending;
        // The output is read before the error text is judged, so files deleted by a batch that
        // then failed still count as confirmed and their rows can go.
        const QStringList goneHere = confirmedDeletions(output, errorText, &ending);
        if (ending && endingStatuses)
            *endingStatuses << *ending;
        for (const QString &gone : goneHere) {
            // Server paths may carry the computer or device folder first.
            confirmed << gone;
            // Both forms are kept because callers compare with different ones. "/PC1/home/a.txt"
            // is stored as such, for the older catalogue's keys, and as "/home/a.txt", for the
            // cleanup table's local paths. A path of one component has no folder to take off.
            const QStringList parts = gone.split(u'/', Qt::SkipEmptyParts);
            if (parts.size() >= 2)
                confirmed << u'/' + parts.mid(1).join(u'/');
        }
        // Any text on the error stream ends the run, even when the batch did delete files. The
        // batches not yet sent stay on the server, and their rows stay for a later run.
        if (!errorText.trimmed().isEmpty()) {
            log(QStringLiteral("Unable to delete the files Reason: %1\n").arg(errorText.trimmed()));
            trace(QStringLiteral("Unable to delete the files Reason: %1").arg(errorText.trimmed().left(2000)));
            trace(QStringLiteral("Periodic cleanup failed for file path %1").arg(list));
            *failed = true;
            break;
        }
        trace(QStringLiteral("Periodic cleanup succesfully for file path %1").arg(list));
        if (n > 0)
            trace(QStringLiteral("Restarting cleanup for next file path"));
    }
    trace(QStringLiteral("Periodic cleanup finished"));
    return confirmed;
}

// The paths with the thumbnails the server keeps beside images.
QStringList withThumbnails(const QStringList &paths)
{
    // The originals come first and thumbnail names are appended, with two kinds of them left out.
    // The result is for the delete request alone: the share check and the reported file count use
    // lists without thumbnails.
    QStringList out = paths;
    for (const QString &path : paths)
        for (const QString &thumb : CleanupSelection::thumbnailNames(path))
            if (!thumb.endsWith(QLatin1String("_THTIN")) && !thumb.endsWith(QLatin1String("_THVID")))
                out << thumb;
    return out;
}

// The encoded password is preferred over the plain one. The port is stored as an argument, so
// "--port=1234" is cut to "1234" for deleteOnServer to build its own argument from.
Account accountFor(const QString &profile, const QString &user)
{
    const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(profile, user);
    Account a;
    a.user = user;
    a.profile = profile;
    a.type = UserDS::userDsObject()->typeOfUser(user, profile);
    a.record = record;
    if (record) {
        a.server = record->vornServerIP();
        a.serverAddress = record->serverIP();
        a.password = record->encodedPwd().isEmpty() ? record->password() : record->encodedPwd();
        a.key = record->encodedPrivKey();
        a.port = record->port().mid(QStringLiteral("--port=").size());
        a.deviceId = record->deviceID();
        a.mpc = record->mpcName();
    }
    return a;
}

// Present and Date both lead to a new SYNC_DATE, "NA" for the first and the current time for the
// second; Choose puts the file forward for deletion, and Keep leaves the row as it is.
enum class Decision { Keep, Present, Date, Choose };

// What a row says of a file here: present again (its date goes), found
// missing for the first time (dated now), missing for the day limit
// (chosen), or neither: not certainly gone, so left alone.
Decision decide(const QString &path, const QString &syncDate, const QDateTime &now, int dayLimit)
{
    const bool missing = CleanupSelection::isMissingHere(path);
    // A file that is not certainly missing is not thereby present: its volume must be there and
    // the file must exist. When neither holds, as with an unmounted disk, the row is kept, so
    // unplugging a drive does not start the countdown.
    const bool present = !missing && HVUtility::isParentVolumeExistsForPath(path) && QFileInfo::exists(path);
    if (present)
        return syncDate == QLatin1String("NA") ? Decision::Keep : Decision::Present;
    if (!missing)
        return Decision::Keep;
    // A date that is empty, "NA" or unreadable gives no day count, and the file is dated afresh.
    // With a limit of 30, a file dated today is kept while 29 whole days have passed and chosen
    // from the 30th on. If it comes back in between, its date turns to "NA" and the count starts
    // over.
    const std::optional<qint64> days =
        (syncDate.isEmpty() || syncDate == QLatin1String("NA")) ? std::nullopt : daysSince(syncDate, now);
    if (!days)
        return Decision::Date;
    return *days >= dayLimit ? Decision::Choose : Decision::Keep;
}

// "/<computer>/rest" -> "/rest".
QString pathByRemovingComputerFolder(const QString &serverPath)
{
    // "/PC1/home/a.txt" becomes "/home/a.txt". Empty components are skipped, so doubled slashes
    // collapse as well.
    const QStringList parts = serverPath.split(u'/', Qt::SkipEmptyParts);
    return u'/' + parts.mid(1).join(u'/');
}

// The account's older catalogue ("<account>.hv" in its "LDBFolder"), opened
// through its folder without following a link below the home: root writes
// the dates into it.
std::unique_ptr<Database> openOlderCatalogue(const Account &a, SafeFs::Fd *folderFd)
{
    // The caller owns folderFd and must keep it open for as long as it uses the database, because
    // the database's path runs through that descriptor. Both callers declare the folder before the
    // database, so it is closed last. A null result means there is no catalogue to work on, which
    // callers treat as nothing to do.
    const QString home = Paths::homeFolder(a.profile);
    if (home.isEmpty() || !Paths::isSafeName(a.user))
        return nullptr;
    const QString folder = SizeListFiles::userFilePath("LDBFolder", home, a.user);
    *folderFd = SafeFs::openFolder(home, folder);
    const QString name = a.user + QStringLiteral(".hv");
    // The entry itself is examined, not what it may point to: a link, a folder or a missing file
    // ends the attempt here, before the database layer could follow or create anything.
    struct stat st {};
    if (!*folderFd || ::fstatat(folderFd->get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return nullptr;
    auto db = std::make_unique<Database>(QStringLiteral("/proc/self/fd/%1/%2").arg(folderFd->get()).arg(name));
    if (!db->openWithOutKey())
        return nullptr;
    return db;
}

struct OlderPass {
    int dated = 0, present = 0;
    QHash<QString, QString> chosen; // server path -> catalogue row
};

// Applies decide to the older catalogue's rows under each entry of the backup set. New dates are
// written straight away in one transaction; chosen files are just returned, since their rows may
// go once the server has confirmed them. Each path examined is added to looked, which the caller
// shares with the cleanup table's rows.
OlderPass olderCataloguePass(const Account &a, const QStringList &set, int dayLimit, const QDateTime &now,
                             QSet<QString> *looked)
{
    OlderPass pass;
    // The mirror is being merged or refreshed: it is looked at next time.
    if (ListingMirror::isUpdateInProgress(a.profile, a.user)) {
        trace(QStringLiteral("The listing mirror of %1 is being updated; its files wait for the next cleanup").arg(a.user));
        return pass;
    }
    SafeFs::Fd folder;
    const std::unique_ptr<Database> db = openOlderCatalogue(a, &folder);
    if (!db || a.mpc.isEmpty())
        return pass;
    const QString stamp = syncDateText(now);
    // Files on network shares are passed over before they are counted, so they neither become
    // candidates nor enlarge the total that the share limit is measured against.
    const CleanupSelection::NetworkShares shares;
    db->beginTransaction();
    for (const QString &entry : set) {
        // The catalogue's form of the entry: the computer folder first,
        // backslashes of names written "!%", separators as backslashes.
        const QString prefix = SVDatabaseWrapper::ldbWindowsPathWithString(u'/' + a.mpc + entry, true);
        // The rows are collected and the result closed before any is updated, so the UPDATE
        // statements below do not change the table while the SELECT is still stepping through it.
        QList<std::pair<QString, QString>> rows;
        {
            // The NULL test is needed because in SQL a comparison with NULL is not true, and such
            // rows would drop out. The prefix is escaped, so a "%" or "_" in a folder name matches
            // itself and not other folders.
            ResultSet result = db->executeQuery(
                QStringLiteral("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE WHERE (BKSET_LMD IS NULL OR BKSET_LMD <> ?) "
                               "AND FILEPATH LIKE ? ESCAPE '\\' ORDER BY 1"),
                {stamp, Database::escapeLikePattern(prefix) + u'%'});
            while (result.next())
                rows.append({result.stringForColumnIndex(0), result.stringForColumnIndex(1)});
            result.close();
        }
        for (const auto &[stored, date] : rows) {
            // The stored form is turned back into slashes with the computer folder in front; that
            // folder is then taken off, since decide looks at local paths.
            const QString withComputer = u'/' + SVDatabaseWrapper::ldbMacPathForString(stored, true);
            const QString path = pathByRemovingComputerFolder(withComputer);
            if (shares.holds(path))
                continue;
            looked->insert(path);
            QString newDate;
            switch (decide(path, date, now, dayLimit)) {
            case Decision::Present:
                newDate = QStringLiteral("NA");
                ++pass.present;
                break;
            case Decision::Date:
                newDate = stamp;
                ++pass.dated;
                break;
            case Decision::Choose:
                // The key is the path as the server knows it, for the delete request. The value is
                // the row's text exactly as stored, so the later DELETE finds it without
                // converting back.
                pass.chosen.insert(u'/' + a.mpc + path, stored);
                break;
            case Decision::Keep:
                break;
            }
            if (!newDate.isEmpty())
                db->executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = ? WHERE FILEPATH = ?"), {newDate, stored});
        }
    }
    db->commit();
    trace(QStringLiteral("Fetch completed from old DB: %1").arg(pass.chosen.size()));
    trace(QStringLiteral("Verified old DB: %1").arg(pass.chosen.size()));
    db->close();
    return pass;
}

// Takes the stored FILEPATH texts, not local paths. It opens the catalogue anew, as
// olderCataloguePass closed its own connection before the deletion began.
void removeOlderCatalogueRows(const Account &a, const QStringList &rows)
{
    if (rows.isEmpty())
        return;
    SafeFs::Fd folder;
    const std::unique_ptr<Database> db = openOlderCatalogue(a, &folder);
    if (!db)
        return;
    db->beginTransaction();
    for (const QString &row : rows)
        db->executeUpdate(QStringLiteral("DELETE FROM FILE_TABLE WHERE FILEPATH = ?"), {row});
    db->commit();
    db->close();
}

} // namespace

// For deletions made elsewhere: takes local absolute paths and removes their rows from the older
// catalogue. Account types other than storage, and accounts without a computer folder, are left
// alone, and a path without a leading slash is skipped because it could not be joined to the
// computer folder.
void removeFromOlderCatalogue(const QString &profile, const QString &user, const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const Account a = accountFor(profile, user);
    if (a.type != UserAccountType::Storage || a.mpc.isEmpty())
        return;
    QStringList rows;
    for (const QString &path : paths)
        if (path.startsWith(u'/'))
            rows << SVDatabaseWrapper::ldbWindowsPathWithString(u'/' + a.mpc + path, true);
    trace(QStringLiteral("Deleted from the server: %1 files leave the older catalogue of %2 (computer folder %3)")
              .arg(rows.size())
              .arg(user, a.mpc));
    removeOlderCatalogueRows(a, rows);
}

QString settingsPathFor(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return QString();
    QString path = HVLocalizedString(QStringLiteral("ApplicationUserDefault"));
    path.replace(path.indexOf(QStringLiteral("%@")), 2, home);
    return Paths::standardize(path);
}

// Missing values read as disabled, 0 days and 0 percent. At 0 percent shareAllowsDeletion refuses
// any deletion, so an account without settings loses nothing even if runForUser is called for it
// directly.
Settings settingsFor(const QString &profile, const QString &user)
{
    const QString path = settingsPathFor(profile);
    if (path.isEmpty())
        return {};
    const QVariantMap entry = ProfileFileReads::readDictionaryAt(path).value(user).toMap();
    Settings s;
    s.enabled = entry.value(QStringLiteral("AutomaticSync")).toBool();
    s.days = entry.value(QStringLiteral("mNumberOfDays")).toInt();
    s.percentage = entry.value(QStringLiteral("mPercentageOfFiles")).toInt();
    return s;
}

// The limit itself is still allowed. With a limit of 5 and 200 files, 10 deletions pass (1000 <=
// 1000) and 11 do not (1100 > 1000). Nothing to delete passes whatever the total, and deletions
// against an empty total are refused, which also avoids reading 0 files as a share.
bool shareAllowsDeletion(qint64 toDelete, qint64 total, int limit)
{
    if (toDelete <= 0)
        return true;
    if (total <= 0)
        return false;
    // toDelete / total <= limit / 100, in integers: no rounding at the edge.
    return toDelete * 100 <= qint64(limit) * total;
}

// A list of up to 5000 paths stays whole; a longer one gives up 4999 at a time. 5001 paths become
// batches of 4999 and 2, and 10000 become 4999, 4999 and 2. Order is kept, and an empty list gives
// no batch, so no delete run is started for it.
QList<QStringList> deleteBatches(const QStringList &paths)
{
    QList<QStringList> batches;
    QStringList rest = paths;
    while (rest.size() > kBatchLimit) {
        batches << rest.mid(0, kBatchLimit - 1);
        rest = rest.mid(kBatchLimit - 1);
    }
    if (!rest.isEmpty())
        batches << rest;
    return batches;
}

// The same deletion without the day and share rules, which are the caller's business here.
// Thumbnails are added to the request, so they can turn up among the confirmed paths too.
QStringList deleteWithUtility(const QString &profile, const QString &user, const QStringList &serverPaths,
                              const std::function<void(const QString &)> &log, bool *failed,
                              const std::function<void(const QString &)> &output)
{
    return deleteOnServer(accountFor(profile, user), withThumbnails(serverPaths), log, failed, output);
}

// Collects the paths that are gone from the server, from two sources: records of deleted items in
// the output, and errors saying that the file was not there. The caller takes rows off its tables
// on the strength of this list, so a line that fits neither form adds nothing.
QStringList confirmedDeletions(const QString &output, const QString &errorText, std::optional<QString> *endingStatus)
{
    QStringList gone;
    bool ended = false;
    for (const QString &line : output.split(u'\n')) {
        if (line.isEmpty())
            continue;
        DeleteHandlerData record;
        if (HVSYNCParser::ParseLineStr(line, record, 4) != 0)
            continue;
        // The summary record carries "tot_items_deleted", which itself contains the word
        // "deleted"; without excluding it, the summary could be taken for a deleted item.
        const bool deletedItem = line.contains(QLatin1String("deleted")) && !line.contains(QLatin1String("tot_items_deleted"))
                                 && record.operationStatus() == QLatin1String("deleted");
        // The first record that is not a deleted item supplies the ending status, and later ones
        // do not replace it. Reading goes on, so deleted items after it are still collected.
        if (!deletedItem) {
            if (!ended && endingStatus)
                *endingStatus = record.operationStatus();
            ended = true;
            continue;
        }
        if (!record.fileName().isEmpty())
            gone << record.fileName();
    }
    for (const QString &line : errorText.split(u'\n')) {
        if (!line.startsWith(QLatin1String("IOERROR")))
            continue;
        // A file the server no longer has is as good as deleted: were it not reported as gone, its
        // row would stay and be sent again on each run. Other reasons, such as a refused
        // permission, leave the row in place.
        const qsizetype reason = line.indexOf(QLatin1String("Reason:"));
        if (reason < 0 || !line.mid(reason + 7).trimmed().startsWith(QLatin1String("No such file or directory")))
            continue;
        const QString head = line.left(reason);
        // The path stands between the first "[" and the last "]" before the reason, so brackets
        // inside a name survive: "[/PC1/a[1].txt]" yields "/PC1/a[1].txt".
        const qsizetype open = head.indexOf(u'['), close = head.lastIndexOf(u']');
        if (open >= 0 && close > open)
            gone << head.mid(open + 1, close - open - 1);
    }
    return gone;
}

// The C locale keeps the digits and layout the same on every system. The first 19 characters are
// the date and time that daysSince reads back, so the two functions must change together.
QString syncDateText(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Whole days, with the remainder dropped: 47 hours count as 1 day, 48 as 2. The first 19
// characters are taken as UTC and an offset after them is not looked at. A date in the future
// gives zero or a negative count.
std::optional<qint64> daysSince(const QString &syncDate, const QDateTime &now)
{
    QDateTime when = QLocale::c().toDateTime(syncDate.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    when.setTimeZone(QTimeZone::utc());
    return when.secsTo(now) / 86400;
}

// Runs one account's cleanup from start to end. It does not look at the enabled setting and takes
// no lock; performPeriodicCleanupOperation does both before calling it. The order matters: dates
// are stored first, then the share is checked, then files are deleted, and rows go last, so a run
// broken off midway leaves rows for files that may be gone but does not forget files still on the
// server.
Outcome runForUser(const QString &profile, const QString &user)
{
    Outcome out;
    const Settings settings = settingsFor(profile, user);
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (!db)
        return out;
    const Account a = accountFor(profile, user);
    const UserAccountType type = a.type;

    const QDateTime now = Timing::now();
    const QStringList set =
        ArchiveCleanupController::backupSetOf(profile, user, {}, ArchiveCleanupController::SetFor::PeriodicCleanup);
    // Where a run that ended the daemon had got to.
    trace(QStringLiteral("added temp logs for crash in periodic cleanup 2 %1").arg(set.size()));
    trace(QStringLiteral("added temp logs for crash in periodic cleanup 3 %1 %2").arg(profile, settingsPathFor(profile)));
    const QVariantList rows = set.isEmpty() ? QVariantList()
                                            : db->fetchFilesForPeriodicCleanupFromDBWithBackupset(
                                                  set, profile, kOnline, now.toString(Qt::ISODate));
    // Local paths from both stores. Being a set, it counts a file known to both once, which keeps
    // the share from looking smaller than it is.
    QSet<QString> looked;
    QVariantList updates;
    QStringList chosenLocal;
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const QString path = row.value(QStringLiteral("FILEPATH")).toString();
        const QString date = row.value(QStringLiteral("SYNC_DATE")).toString();
        looked.insert(path);
        switch (decide(path, date, now, settings.days)) {
        case Decision::Present:
            updates << QVariantMap{{QStringLiteral("fileName"), path}, {QStringLiteral("syncStatus"), QStringLiteral("NA")}};
            ++out.present;
            break;
        case Decision::Date:
            updates << QVariantMap{{QStringLiteral("fileName"), path}, {QStringLiteral("syncStatus"), syncDateText(now)}};
            ++out.dated;
            break;
        case Decision::Choose:
            chosenLocal << path;
            break;
        case Decision::Keep:
            break;
        }
    }
    if (!updates.isEmpty()) {
        db->updateSyncDateInHvfilescleanupForFiles(updates, profile, kOnline);
        // The dates are in before this run ends, whatever it does next.
        db->queuedCall(db->cleanupDbQ(), true, [](Database &) { return true; }, false);
    }
    // The server knows a deduplicating account's files by their local path and another's below the
    // computer folder: with "PC1", "/home/a.txt" is asked for as "/PC1/home/a.txt". chosenLocal
    // keeps the local form for the table's rows.
    for (const QString &path : chosenLocal)
        out.chosen << (isDedup(type) ? path : u'/' + a.mpc + path);
    // A storage-service account's older catalogue holds files backed up
    // before the cleanup table existed; they are decided the same way.
    QHash<QString, QString> olderRows; // server path -> catalogue row
    if (type == UserAccountType::Storage) {
        const OlderPass older = olderCataloguePass(a, set, settings.days, now, &looked);
        out.dated += older.dated;
        out.present += older.present;
        // A file both lists choose is deleted once; its older row goes too
        // once the server confirms it, or the next pass would delete it again.
        for (auto it = older.chosen.cbegin(); it != older.chosen.cend(); ++it) {
            if (!out.chosen.contains(it.key()))
                out.chosen << it.key();
            // Recorded even when the cleanup table chose the file too, since the older row has to
            // go in either case.
            olderRows.insert(it.key(), it.value());
        }
        trace(QStringLiteral("Total files to delete from old DB : %1").arg(older.chosen.size()));
    }

    // A run with nothing due ends without a session log, a day log entry or an upload. The dates
    // noted above are already stored.
    if (out.chosen.isEmpty())
        return out;
    const QString startTime = HVUtility::getSessionLogTime();
    SessionLog log(profile);
    log.open();
    log.write(QStringLiteral("Starting Periodic cleanup for the Backup set:   \n%1\n\nUser name: %2  \n")
                  .arg(set.join(QStringLiteral("; ")), user),
              true);
    // Every distinct file looked at, the older catalogue's included: kept
    // in memory, never as a list file of root's in the user's home.
    const qint64 total = looked.size();
    trace(QStringLiteral("Total files for Periodic Cleanup %1").arg(total));
    trace(QStringLiteral("Percentage details : %1: %2: %3:").arg(out.chosen.size()).arg(total)
              .arg(total ? out.chosen.size() * 100.0 / total : 0.0, 0, 'f', 6));
    // Guards against a mass deletion, for instance after a large folder was moved away. The check
    // is all or nothing: no part of the list is sent and the rows keep their dates, so the files
    // are chosen again next time while they stay missing. The run is recorded as a failure with 0
    // files.
    if (!shareAllowsDeletion(out.chosen.size(), total, settings.percentage)) {
        out.skippedForShare = true;
        log.write(QStringLiteral("Periodic cleanup skipped deletion due to files to be deleted are greater than %1 % of "
                                 "the total content. Please perform Archive Cleanup.\n")
                      .arg(settings.percentage));
        log.write(QStringLiteral("\nOperation failed\n"));
        log.write(QStringLiteral("\nEnd Time: %1\n").arg(HVUtility::getSessionLogTime()));
        out.sessionLog = log.text();
        recordRun(a, log, QStringLiteral("Failure"), 0, startTime);
        return out;
    }
    bool failed = false;
    // Paths the delete requests cannot carry are never sent, as the
    // automatic sync of the same account never sends them: they stay on the
    // server and in the table.
    QStringList deletable = out.chosen;
    HVUtility::filterUndeletableFiles(deletable);
    QStringList endingStatuses;
    const QStringList confirmed = deleteOnServer(a, withThumbnails(deletable), [&log](const QString &text) { log.write(text); },
                                                 &failed, {}, &endingStatuses);
    // Set when the request could not be made for want of a password or a server, as opposed to a
    // deletion that was tried and failed.
    out.refused = failed && confirmed.isEmpty() && (a.password.isEmpty() || a.server.isEmpty());
    // Only what the server confirmed leaves the table (and thumbnails are
    // not rows of it).
    const QSet<QString> confirmedSet(confirmed.begin(), confirmed.end());
    // The table holds local paths, which match the confirmed form without the computer folder for
    // a storage account and the path as sent for a deduplicating one. Chosen files left
    // unconfirmed keep their rows and are tried again.
    for (const QString &path : chosenLocal)
        if (confirmedSet.contains(path))
            out.deleted << path;
    // Comes before the older catalogue's files join out.deleted, so the cleanup table is asked to
    // drop just the rows it supplied.
    if (!out.deleted.isEmpty())
        db->removeDeletedFilesFromHvfile_cleanup(out.deleted, profile, kOnline);
    QStringList olderGone;
    for (auto it = olderRows.cbegin(); it != olderRows.cend(); ++it)
        if (confirmedSet.contains(it.key())) {
            olderGone << it.value();
            const QString local = pathByRemovingComputerFolder(it.key());
            // A file held by both stores is already in the list; the test keeps it from being
            // logged and reported twice.
            if (!out.deleted.contains(local))
                out.deleted << local;
        }
    removeOlderCatalogueRows(a, olderGone);
    // Each deleted file and then the status of the record that ended each
    // run's deletions, as the utility gave it (the summary record that ends
    // a full run has none, and an empty status is no line), go to the
    // daemon's general session trace as well, where the other runs' delete
    // reports are read.
    const QString stamp = HVUtility::getSessionLogTime().toUpper();
    for (const QString &path : out.deleted) {
        const QString line = QStringLiteral("Deleted [%1] File: %2").arg(stamp, path);
        HVBackupProgressLogger::progressLogger()->logHavrelSession(line, true);
        log.write(line + u'\n');
    }
    for (const QString &status : std::as_const(endingStatuses))
        if (!status.trimmed().isEmpty()) {
            HVBackupProgressLogger::progressLogger()->logHavrelSession(status, true);
            log.write(status + u'\n', true);
        }
    log.write(failed ? QStringLiteral("\nOperation failed\n") : QStringLiteral("\nOperation completed successfully\n"));
    // The log viewer shows when the run ended, as for every other run.
    log.write(QStringLiteral("\nEnd Time: %1\n").arg(HVUtility::getSessionLogTime()));
    out.sessionLog = log.text();
    // The recorded count is the files put forward for deletion, without their thumbnails and
    // whether or not the server confirmed them; out.deleted holds the confirmed ones.
    recordRun(a, log, failed ? QStringLiteral("Failure") : QStringLiteral("Success"), deletable.size(), startTime);
    return out;
}

// Goes through the profiles one after another on the calling thread and returns when the last is
// done. The map is walked by its values, which are the profile names. capLogs must be callable and
// runs once before each account's cleanup, not for profiles that are skipped.
void performPeriodicCleanupOperation(const QMap<QString, QString> &homeDirProfile, const std::function<void()> &capLogs)
{
    if (!gRunLock.tryLock())
        return;
    // Unlocks the mutex on every way out, an exception included; a lock left behind would make
    // later passes return at once.
    const std::unique_ptr<QMutex, void (*)(QMutex *)> release(&gRunLock, [](QMutex *m) { m->unlock(); });
    trace(QStringLiteral("Periodic cleanup start"));
    for (const QString &profile : homeDirProfile) {
        const QString home = Paths::homeFolder(profile);
        if (home.isEmpty())
            continue;
        QString path = HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath"));
        if (path.startsWith(u'~'))
            path = home + path.mid(1);
        if (!QFileInfo::exists(path))
            continue;
        const QVariantMap details = ProfileFileReads::readDictionaryAt(path);
        // Cleanup concerns the account last signed in on the profile, not all accounts that ever
        // used it.
        const QString user = details.value(QStringLiteral("Username")).toString();
        // The name becomes part of file paths, so it is checked before the settings are read. The
        // service flag rules an account out when it is there and false; when it is absent, the
        // account goes ahead.
        if (user.isEmpty() || !Paths::isSafeName(user) || !settingsFor(profile, user).enabled
            || (details.contains(QStringLiteral("isVorn")) && !details.value(QStringLiteral("isVorn")).toBool()))
            continue;
        trace(QStringLiteral("Start  of periodic cleanup for user: %1 profile: %2").arg(user, profile));
        // A cleanup writes logs of its own: the daemon's logs are within
        // their size caps before it adds to them.
        capLogs();
        runForUser(profile, user);
        trace(QStringLiteral("End  of periodic cleanup for user: %1 profile: %2").arg(user, profile));
    }
}

} // namespace PeriodicCleanup

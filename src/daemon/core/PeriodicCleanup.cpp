#include "core/PeriodicCleanup.h"

#include "core/ArchiveCleanupController.h"
#include "core/DaemonAccountKeys.h"
#include "filestate/CleanupSelection.h"
#include "filestate/DataBaseController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornDeleteController.h"

#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QTimeZone>

namespace PeriodicCleanup {

namespace {

const QString kOnline = QStringLiteral("Online");
constexpr qsizetype kBatchLimit = 5000;
QMutex gRunLock;

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

// The session log of this cleanup, in the profile's session folder.
class SessionLog {
public:
    SessionLog(const QString &profile) : mProfile(profile) {}
    void open()
    {
        const QString home = Paths::homeFolder(mProfile);
        QString folder = HVLocalizedString(QStringLiteral("SessionLogsNewFolderPath"));
        folder.replace(folder.indexOf(QStringLiteral("%@")), 2, home);
        mPath = Paths::standardize(folder) + QStringLiteral("/Archive Cleanup/")
                + QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral(" MM-dd-yyyy-HH-mm-ss"));
    }
    void write(const QString &text)
    {
        HVBackupProgressLogger::progressLogger()->logDaemonSession(text, false);
        mText += text;
        if (!mPath.isEmpty())
            CleanupSelection::appendListLines(mProfile, mPath, text.split(u'\n'));
    }
    QString text() const { return mText; }

private:
    QString mProfile;
    QString mPath;
    QString mText;
};

struct Account {
    QString user, profile, server, serverAddress, password, key, port, deviceId, mpc;
    UserAccountType type = UserAccountType::Storage;
};

// One delete run per batch, the highest batch first; the confirmed local
// paths. A failed batch (any error text) ends the deletion.
QStringList deleteOnServer(const Account &a, const QStringList &serverPaths, SessionLog &log, bool *failed)
{
    QStringList confirmed;
    *failed = false;
    SecretFiles secrets;
    const QString passwordFile = a.password.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), a.password.toUtf8());
    const QString keyFile = a.key.isEmpty() ? DaemonAccountKeys::pvtKeySessionFileForUser(secrets, a.user, a.profile)
                                            : secrets.write(QStringLiteral("key"), a.key.toUtf8());
    if (passwordFile.isEmpty() || a.server.isEmpty()) {
        trace(QStringLiteral("Periodic cleanup for %1: no password or no server; nothing deleted").arg(a.user));
        *failed = true;
        return confirmed;
    }
    VornCommand::RunFolder folder;
    const QList<QStringList> batches = deleteBatches(serverPaths);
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
        if (dedup)
            arguments << QStringLiteral("--encode") << QStringLiteral("--xml-output");
        else
            arguments << QStringLiteral("--no-relative") << QStringLiteral("--encode");
        arguments << QStringLiteral("--password-file=") + passwordFile;
        if (!keyFile.isEmpty())
            arguments << QStringLiteral("--pvt-key=") + keyFile;
        if (dedup)
            arguments << QStringLiteral("--device-id=") + a.deviceId;
        arguments << QStringLiteral("--files-from=") + list << QStringLiteral("--port=") + a.port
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
        for (const QString &gone : confirmedDeletions(output, errorText)) {
            // Server paths may carry the computer or device folder first.
            confirmed << gone;
            const QStringList parts = gone.split(u'/', Qt::SkipEmptyParts);
            if (parts.size() >= 2)
                confirmed << u'/' + parts.mid(1).join(u'/');
        }
        if (!errorText.trimmed().isEmpty()) {
            log.write(QStringLiteral("Unable to delete the files Reason: %1\n").arg(errorText.trimmed()));
            trace(QStringLiteral("Periodic cleanup failed for file path %1").arg(list));
            *failed = true;
            break;
        }
        trace(QStringLiteral("Periodic cleanup succesfully for file path %1").arg(list));
    }
    trace(QStringLiteral("Periodic cleanup finished"));
    return confirmed;
}

} // namespace

Settings settingsFor(const QString &profile, const QString &user)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return {};
    QString path = HVLocalizedString(QStringLiteral("ApplicationUserDefault"));
    path.replace(path.indexOf(QStringLiteral("%@")), 2, home);
    const QVariantMap entry = PropertyList::readDictionary(Paths::standardize(path)).value(user).toMap();
    Settings s;
    s.enabled = entry.value(QStringLiteral("AutomaticSync")).toBool();
    s.days = entry.value(QStringLiteral("mNumberOfDays")).toInt();
    s.percentage = entry.value(QStringLiteral("mPercentageOfFiles")).toInt();
    return s;
}

bool shareAllowsDeletion(qint64 toDelete, qint64 total, int limit)
{
    if (toDelete <= 0)
        return true;
    if (total <= 0)
        return false;
    // toDelete / total <= limit / 100, in integers: no rounding at the edge.
    return toDelete * 100 <= qint64(limit) * total;
}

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

QStringList confirmedDeletions(const QString &output, const QString &errorText)
{
    QStringList gone;
    for (const QString &line : output.split(u'\n')) {
        if (line.isEmpty() || line.contains(QLatin1String("tot_items_deleted")))
            continue;
        DeleteHandlerData record;
        if (HVSYNCParser::ParseLineStr(line, record, 4) == 0 && record.operationStatus() == QLatin1String("deleted")
            && !record.fileName().isEmpty())
            gone << record.fileName();
    }
    for (const QString &line : errorText.split(u'\n')) {
        if (!line.startsWith(QLatin1String("IOERROR")))
            continue;
        const qsizetype reason = line.indexOf(QLatin1String("Reason:"));
        if (reason < 0 || !line.mid(reason + 7).trimmed().startsWith(QLatin1String("No such file or directory")))
            continue;
        const QString head = line.left(reason);
        const qsizetype open = head.indexOf(u'['), close = head.lastIndexOf(u']');
        if (open >= 0 && close > open)
            gone << head.mid(open + 1, close - open - 1);
    }
    return gone;
}

QString syncDateText(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

std::optional<qint64> daysSince(const QString &syncDate, const QDateTime &now)
{
    QDateTime when = QLocale::c().toDateTime(syncDate.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    when.setTimeZone(QTimeZone::utc());
    return when.secsTo(now) / 86400;
}

Outcome runForUser(const QString &profile, const QString &user)
{
    Outcome out;
    const Settings settings = settingsFor(profile, user);
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (!db)
        return out;
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(user);
    const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(profile, user);
    Account a;
    a.user = user;
    a.profile = profile;
    a.type = type;
    if (record) {
        a.server = record->vornServerIP();
        a.serverAddress = record->serverIP();
        a.password = record->encodedPwd().isEmpty() ? record->password() : record->encodedPwd();
        a.key = record->encodedPrivKey();
        a.port = record->port().mid(QStringLiteral("--port=").size());
        a.deviceId = record->deviceID();
        a.mpc = record->mpcName();
    }

    const QDateTime now = Timing::now();
    const QStringList set = ArchiveCleanupController::backupSetOf(profile, user);
    const QVariantList rows = set.isEmpty() ? QVariantList()
                                            : db->fetchFilesForPeriodicCleanupFromDBWithBackupset(
                                                  set, profile, kOnline, now.toString(Qt::ISODate));
    QSet<QString> looked;
    QVariantList updates;
    QStringList chosenLocal;
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const QString path = row.value(QStringLiteral("FILEPATH")).toString();
        const QString date = row.value(QStringLiteral("SYNC_DATE")).toString();
        looked.insert(path);
        const bool missing = CleanupSelection::isMissingHere(path);
        // Present, or not certainly gone: never dated, never deleted.
        const bool present = !missing && HVUtility::isParentVolumeExistsForPath(path) && QFileInfo::exists(path);
        if (present) {
            if (date != QLatin1String("NA")) {
                updates << QVariantMap{{QStringLiteral("fileName"), path}, {QStringLiteral("syncStatus"), QStringLiteral("NA")}};
                ++out.present;
            }
            continue;
        }
        if (!missing)
            continue;
        const std::optional<qint64> days = (date.isEmpty() || date == QLatin1String("NA")) ? std::nullopt : daysSince(date, now);
        if (!days) {
            updates << QVariantMap{{QStringLiteral("fileName"), path}, {QStringLiteral("syncStatus"), syncDateText(now)}};
            ++out.dated;
        } else if (*days >= settings.days) {
            chosenLocal << path;
        }
    }
    if (!updates.isEmpty()) {
        db->updateSyncDateInHvfilescleanupForFiles(updates, profile, kOnline);
        // The dates are in before this run ends, whatever it does next.
        db->queuedCall(db->cleanupDbQ(), true, [](Database &) { return true; }, false);
    }
    for (const QString &path : chosenLocal)
        out.chosen << (isDedup(type) ? path : u'/' + a.mpc + path);

    if (out.chosen.isEmpty())
        return out;
    SessionLog log(profile);
    log.open();
    log.write(QStringLiteral("Starting Periodic cleanup for the Backup set:   \n%1\n\nUser name: %2  \n")
                  .arg(set.join(QStringLiteral("; ")), user));
    const qint64 total = looked.size();
    trace(QStringLiteral("Percentage details : %1: %2: %3:").arg(out.chosen.size()).arg(total)
              .arg(total ? out.chosen.size() * 100.0 / total : 0.0));
    if (!shareAllowsDeletion(out.chosen.size(), total, settings.percentage)) {
        out.skippedForShare = true;
        log.write(QStringLiteral("Periodic cleanup skipped deletion due to files to be deleted are greater than %1 % of "
                                 "the total content. Please perform Archive Cleanup.\n")
                      .arg(settings.percentage));
        out.sessionLog = log.text();
        return out;
    }
    QStringList serverPaths = out.chosen;
    for (const QString &path : out.chosen)
        for (const QString &thumb : CleanupSelection::thumbnailNames(path))
            if (!thumb.endsWith(QLatin1String("_THTIN")) && !thumb.endsWith(QLatin1String("_THVID")))
                serverPaths << thumb;
    bool failed = false;
    const QStringList confirmed = deleteOnServer(a, serverPaths, log, &failed);
    out.refused = failed && confirmed.isEmpty() && (a.password.isEmpty() || a.server.isEmpty());
    // Only what the server confirmed leaves the table (and thumbnails are
    // not rows of it).
    const QSet<QString> confirmedSet(confirmed.begin(), confirmed.end());
    for (const QString &path : chosenLocal)
        if (confirmedSet.contains(path))
            out.deleted << path;
    if (!out.deleted.isEmpty())
        db->removeDeletedFilesFromHvfile_cleanup(out.deleted, profile, kOnline);
    const QString stamp = QLocale::c().toString(Timing::now(), QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUpper();
    for (const QString &path : out.deleted)
        log.write(QStringLiteral("Deleted [%1] File: %2\n").arg(stamp, path));
    log.write(failed ? QStringLiteral("\nOperation failed\n") : QStringLiteral("\nOperation completed successfully\n"));
    out.sessionLog = log.text();
    return out;
}

void performPeriodicCleanupOperation(const QMap<QString, QString> &homeDirProfile)
{
    if (!gRunLock.tryLock())
        return;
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
        const QVariantMap details = PropertyList::readDictionary(path);
        const QString user = details.value(QStringLiteral("Username")).toString();
        if (user.isEmpty() || !Paths::isSafeName(user) || !settingsFor(profile, user).enabled
            || (details.contains(QStringLiteral("isVorn")) && !details.value(QStringLiteral("isVorn")).toBool()))
            continue;
        trace(QStringLiteral("Start  of periodic cleanup for user: %1 profile: %2").arg(user, profile));
        runForUser(profile, user);
        trace(QStringLiteral("End  of periodic cleanup for user: %1 profile: %2").arg(user, profile));
    }
}

} // namespace PeriodicCleanup

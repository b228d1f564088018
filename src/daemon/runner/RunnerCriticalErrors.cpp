/*
 * Turns the utility's error text into an account-level finding and carries out what follows:
 * client notices, the scheduler's reset and the filing of continuous backup logs. endsRun and
 * engineStopped both ask classify, and whichever marks the run first logs the message and calls
 * tell. tell sends the notices, notes whether the run's log belongs in the day's log, and leaves
 * the work on the user's files to a worker. takeAccountStop and runEnded later take the marks
 * away; these sit in two sets under one mutex, keyed by account and profile, so a mark left behind
 * would count for the next run with that key.
 */
#include "runner/RunnerCriticalErrors.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "logs/LogNode.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QVariantMap>

#include <fcntl.h>

namespace RunnerCriticalErrors {

namespace {

// A session log is read whole to be filed into its day log.
constexpr qint64 kMaxSessionLogBytes = 256 * 1024 * 1024;

// Matches a substring, case included: "Password mismatch" does not satisfy the marker "password
// mismatch".
bool has(const QString &text, const char *marker) { return !text.isEmpty() && text.contains(QLatin1String(marker)); }

// classify builds the wrong-password message from these two pieces and failuresCounted recognises
// it by them, so the wording has to stay shared between the two.
const QLatin1String kPasswordHead("Unable to login to account '");
const QLatin1String kPasswordTail("'.\nReason: Password mismatch.");

// An account name as the traces and session logs show it: a control
// character (a line break above all) cannot start a line of its own.
QString forLogs(const QString &account)
{
    // Each control character becomes its two-digit hex code: a line break in the name comes out as
    // the four characters \x0a, and DEL as \x7f.
    QString out;
    for (const QChar c : account) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The path depends on both names, so a new manager is set up for each call and no account or
// profile carries over from an earlier one.
QString accountFile(DaemonFileCode code, const QString &account, const QString &profile)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    return files.pathForApplicationFile(code);
}

// A run's log that could not join the day's continuous-protection log
// stays where it is: it says why at its end, and the day's record, which
// named the day's log, names it instead, so that the log view opens the
// run's own log rather than the file it could not join.
void keepUnfiledLog(const QByteArray &session, const QString &sessionLog, const QString &day, const QString &why,
                    const QString &account, const QString &profile, const QDateTime &now)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(profile);
    QByteArray text = session;
    // Ends an unfinished last line, so that the note added below starts on its own.
    if (!text.endsWith('\n'))
        text += '\n';
    // The reader's why names the file it could not read.
    text += QStringLiteral("\nThe log of this run could not be added to the day's continuous backup log: %1. It is kept as \"%2\".\n")
                .arg(why.isEmpty() ? QStringLiteral("\"%1\" cannot be read").arg(QFileInfo(day).fileName()) : why,
                     QFileInfo(sessionLog).fileName())
                .toUtf8();
    // A failed write is only traced: the log itself is still in place, and the day's record should
    // name it either way.
    if (!SchedulerFiles::writeUserFile(sessionLog, text, owner))
        logger->logScheduleTrace(QStringLiteral("The continuous backup's log of %1 could not say why it was not filed").arg(account), true);
    const QString home = Paths::homeFolder(profile);
    const QString root = accountFile(DaemonFileCode::SessionLogsNewFolderPath, account, profile);
    if (home.isEmpty() || root.isEmpty())
        return;
    // The record file is chosen by the local date of the same now that named the day log, so both
    // belong to the same day even when the work runs past midnight.
    const QString records = root + QStringLiteral("/LOGXML/")
                            + OperationLogDayFile::fileNameForDate(now.toLocalTime().date(), OperationLogDayFile::Kind::ContinuousProtection);
    // With no readable record file there is no entry to correct, and none is created here.
    const std::optional<QByteArray> bytes = ProfileFileReads::readBytesAt(records);
    if (!bytes)
        return;
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::parse(*bytes);
    if (!read.ok || read.records.isEmpty())
        return;
    // Only this run's record: the day's one of the account's continuous
    // backup that names the day's log.
    LogNode record = read.records.last();
    // Just the last record is looked at. If another run has added its own since, or the record
    // already names a different log, the file is left alone rather than changing a record that
    // belongs to someone else.
    if (record.logfile() != day || record.uname() != account || record.optype() != QLatin1String("7"))
        return;
    record.setRunnerForm(true);
    record.setLogfile(sessionLog);
    OperationLogDayFile::WriteOptions options;
    // The corrected record takes the place of the one just read; without this the day would list
    // the run twice.
    options.replace = true;
    options.owner = owner;
    options.trustedBase = home;
    QString error;
    if (!OperationLogDayFile::append(records, record, options, &error))
        logger->logScheduleTrace(QStringLiteral("The day's record of %1's continuous backup does not name its kept log: %2").arg(account, error),
                                 true);
}

} // namespace

// Works in layers: the first chain picks one message, then the device, encryption and
// deleted-device blocks may each replace it, while flags and notices already set stay. A text with
// both "Invalid device id" and "encryption verification failed" ends with the encryption message
// and two notices, the encryption key's first.
std::optional<Finding> classify(const QString &text, const Run &run)
{
    // This list decides whether there is a finding at all, and the branches below give each of its
    // markers a message. A marker added here alone would end a run with an empty message.
    static const char *const markers[] = {
        "account has been cancelled",   "account has been expired",      "password mismatch",
        "account has been blocked",     "Invalid device id",             "failed to get the device information",
        "encryption verification failed", "account is under maintenance", "device is deleted/removed.",
        "protocol version mismatch",
    };
    bool any = false;
    for (const char *marker : markers)
        any = any || has(text, marker);
    if (!any)
        return std::nullopt;

    Finding f;
    // The first of these markers names the message.
    if (has(text, "account has been cancelled")) {
        f.message = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(forLogs(run.account));
    } else if (has(text, "account has been expired")) {
        f.message = QStringLiteral("Unable to connect to the server.\nReason: Account has been expired.");
    } else if (has(text, "account is under maintenance")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: Account is under maintenance.");
        f.underMaintenance = true;
    } else if (has(text, "account has been blocked")) {
        f.message = run.continuousProtection
                        ? QStringLiteral("The Continuous Backup has failed. Reason: Your account has been blocked. Contact your "
                                         "Administrator.")
                        : QStringLiteral("The scheduled backup has failed. Reason: Your account has been blocked. Contact your "
                                         "Administrator.");
    } else if (has(text, "password mismatch")) {
        f.message = kPasswordHead + forLogs(run.account) + kPasswordTail;
        // The notice to the user's desktop goes by this flag and not by the message, so it is
        // still due when a block below replaces the message.
        f.passwordMismatch = true;
        f.passwordNotice = run.restore ? QStringLiteral("Unable to perform the restore operation. Reason: Password mismatch.")
                           : run.local ? QStringLiteral("Unable to perform the local backup operation. Reason: Password mismatch.")
                                       : QStringLiteral("Unable to perform the backup operation. Reason: Password mismatch.");
    } else if (has(text, "protocol version mismatch")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: Protocol version mismatch.");
    }
    // A refused device or key says so instead, with its notice.
    if (has(text, "Invalid device id") || has(text, "failed to get the device information")) {
        f.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information");
        f.notices << InvalidDeviceIdMessage();
    }
    if (has(text, "encryption verification failed")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: encryption verification failed");
        // Put in front because tell sends the notices in list order: the encryption key's notice
        // goes out before a device notice gathered above.
        f.notices.prepend(IncorrectEncryptionKeyMessage());
    }
    // Narrower than the list at the top: a blocked or cancelled account counts only with "@ERROR:
    // " before it, and expiry, maintenance and a protocol mismatch do not ask for the day log at
    // all.
    if (run.continuousProtection)
        for (const char *marker : {"@ERROR: account has been blocked", "password mismatch", "@ERROR: account has been cancelled",
                                   "Invalid device id", "failed to get the device information", "encryption verification failed",
                                   "device is deleted/removed."})
            f.continuousDayLog = f.continuousDayLog || has(text, marker);
    // Comes last, so a deleted device has the final word on the message, while its notice follows
    // those already gathered.
    if (has(text, "device is deleted/removed.")) {
        f.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Device is deleted/removed");
        f.notices << DeviceIsDeletedMessage();
    }
    return f;
}

// Gives none unless the finding is a wrong password. It reads the account's details from the
// user's files, so tell calls it on a worker. The wording was already chosen by classify for a
// restore, a local backup or a backup; here it is only put into the notification.
std::optional<ShowDesktopNotificationMessage> passwordNotice(const Finding &finding, const Run &run, const QString &profile)
{
    if (!finding.passwordMismatch)
        return std::nullopt;
    SolvaneScheduleLogsController notices;
    SolvaneLogsDataModel logs;
    logs.profile = profile;
    notices.setLogsDataModel(&logs);
    // Only the administrator's block holds this notice back.
    if (notices.rootNotificationDetailsForUser(run.account).value(QStringLiteral("adminNotificationEnableState")).toBool())
        return std::nullopt;
    ShowDesktopNotificationMessage d = notices.constructDetailsforDesktopNotificationWindowForUser(run.account);
    d.ScheduledType = run.restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    d.ErrorMessage = finding.passwordNotice;
    return d;
}

int failuresCounted(const QString &message)
{
    // The account name between head and tail varies, so only the two ends are compared. The
    // message for account "ann" begins and ends with them and gives 1; the message for an expired
    // account gives 0.
    return message.startsWith(kPasswordHead) && message.endsWith(kPasswordTail) ? 1 : 0;
}

// Puts the account back to idle in two places: the scheduler's state file is set to "0", and its
// schedules marked as in progress go back to waiting. The two steps are independent, so a failed
// state write is traced and the schedules are still reset.
void resetScheduler(const QString &account, const QString &profile)
{
    // Both names become parts of file paths, so one that could lead out of its folder ends the
    // reset before anything is touched.
    if (!Paths::isSafeName(account) || !Paths::isSafeName(profile))
        return;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    const QString state = accountFile(DaemonFileCode::SchedulerState, account, profile);
    // The state is written only where its folder already exists; an account without one has no
    // state to reset.
    if (!state.isEmpty() && QFileInfo(QFileInfo(state).absolutePath()).isDir()
        && !SchedulerFiles::writeUserFile(state, QByteArrayLiteral("0"), SchedulerFiles::ownerForProfile(profile)))
        logger->logScheduleTrace(QStringLiteral("The scheduler state of %1 could not be reset").arg(profile), true);
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    const QString home = Paths::homeFolder(profile);
    if (!owner || home.isEmpty())
        return;
    const QString archive = RunnerSchedule::archiveFor(home);
    // A profile without a schedule archive has nothing to set back, and the reset does not bring
    // an archive into being.
    if (!QFileInfo::exists(archive))
        return;
    QString error;
    // The change is made inside updateScheduleArchive on the items it hands over. Only items both
    // in progress and of this account change; another account's running schedule in the same
    // archive keeps its status.
    if (!updateScheduleArchive(archive, *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
            for (SolvaneScheduleItem &item : items)
                if (item.status() == ScheduleStatus::InProgress && item.solvaneUserName() == account)
                    item.setStatus(ScheduleStatus::Waiting);
        }, &error))
        logger->logScheduleTrace(QStringLiteral("Schedules of %1 not reset: %2").arg(profile, error), true);
}

// Moves a session log into the day's log, newest run first. True means the session log is gone
// from its own path and its text is in the day's log. On false the log may still be at its own
// path, and after an unreadable day log it also says why.
bool fileContinuousDayLog(const QString &sessionLog, const QString &account, const QString &profile, const QDateTime &now)
{
    // The moves and removals below work relative to the home, so a session log outside it is
    // refused. The slash matters: with home /Users/ann, the path /Users/anna/log does not pass.
    const QString home = Paths::homeFolder(profile);
    if (sessionLog.isEmpty() || home.isEmpty() || !sessionLog.startsWith(home + u'/') || !Paths::isSafeName(account))
        return false;
    const QString root = accountFile(DaemonFileCode::SessionLogsNewFolderPath, account, profile);
    if (root.isEmpty())
        return false;
    // The format begins with a space, which is part of the file's name: 5 March 2024 gives "
    // 03-05-2024-00-00-00". The C locale keeps the name the same whatever the system's language.
    const QString day = root + QStringLiteral("/Backup/") + QLocale::c().toString(now.toLocalTime(), QStringLiteral(" MM-dd-yyyy"))
                        + QStringLiteral("-00-00-00");
    if (!day.startsWith(home + u'/'))
        return false;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    auto read = [&](const QString &path, QByteArray *bytes) {
        const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(path, nullptr, kMaxSessionLogBytes);
        if (stored)
            *bytes = *stored;
        return stored.has_value();
    };
    QByteArray session;
    // Read before the day's log is touched, so an unreadable session log leaves everything as it
    // was.
    if (!read(sessionLog, &session))
        return false;
    QString error;
    const QFileInfo dayEntry(day);
    // The folder is opened from the home downwards and the day's entry is then looked up through
    // that descriptor rather than by its full path.
    const SafeFs::Fd dayFolder = SafeFs::openFolder(home, dayEntry.path(), &error);
    if (!dayFolder) {
        logger->logScheduleTrace(QStringLiteral("No day log for the continuous backup of %1: %2").arg(account, error), true);
        return false;
    }
    // The first run of the day needs no merging: its log is renamed and becomes the day's log.
    if (!SafeFs::existsAt(dayFolder.get(), dayEntry.fileName())) {
        if (SafeFs::rename(home, sessionLog, day, &error))
            return true;
        logger->logScheduleTrace(QStringLiteral("The continuous backup's log of %1 was not filed: %2").arg(account, error), true);
        return false;
    }
    QByteArray earlier;
    QString unread;
    // An unreadable day log must not count as an empty one: the write below replaces the whole
    // file and would lose the day's earlier runs.
    if (const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(day, &unread, kMaxSessionLogBytes)) {
        earlier = *stored;
    } else {
        logger->logScheduleTrace(QStringLiteral("The day log of %1's continuous backup cannot be read: %2").arg(account, unread), true);
        keepUnfiledLog(session, sessionLog, day, unread, account, profile, now);
        return false;
    }
    // Keeps the earlier log's first line from running on from this run's last one.
    if (!session.endsWith('\n'))
        session += '\n';
    // The order protects the run's text: the session log is removed only after the day's log has
    // been written with it. If the write fails, the removal is not tried and the session log
    // stays.
    if (!SchedulerFiles::writeUserFile(day, session + earlier, SchedulerFiles::ownerForProfile(profile))
        || !SafeFs::removeFile(home, sessionLog, &error)) {
        logger->logScheduleTrace(QStringLiteral("The continuous backup's log of %1 was not filed whole: %2").arg(account, error), true);
        return false;
    }
    return true;
}

// Records a continuous backup that was refused before it had a session log: it writes a small log
// with the usual heading and the reason, then files it like any other run's through
// fileContinuousDayLog.
bool logContinuousRefusal(const QString &reason, const QString &account, const QString &profile, const QDateTime &now)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(account))
        return false;
    const QString root = accountFile(DaemonFileCode::SessionLogsNewFolderPath, account, profile);
    if (root.isEmpty() || !root.startsWith(home + u'/'))
        return false;
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(profile);
    const QString folder = root + QStringLiteral("/Backup");
    // The account's log folder is made before the Backup folder inside it, and both must exist
    // before the log is written and the day's folder is opened for filing.
    if (!SchedulerFiles::makeUserFolder(root, owner) || !SchedulerFiles::makeUserFolder(folder, owner))
        return false;
    const QDateTime local = now.toLocalTime();
    // The same date as the day's log but without its "-00-00-00" ending, so the two never share a
    // path: " 03-05-2024" is filed into " 03-05-2024-00-00-00".
    const QString log = folder + u'/' + QLocale::c().toString(local, QStringLiteral(" MM-dd-yyyy"));
    const QString text = QStringLiteral("--------------------------------------------------\n%1 Version: %2\nContinuous Backup\n"
                                        "Username: %3\nStart Time: %4\n\n%5\n")
                             .arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(), account,
                                  QLocale::c().toString(local, QStringLiteral("MM-dd-yyyy HH:mm:ss")), reason);
    // What an earlier refusal of the day left unfiled comes first.
    const QByteArray earlier = ProfileFileReads::readBytesAt(log, nullptr, kMaxSessionLogBytes).value_or(QByteArray());
    // A successful filing takes this file away again, so earlier text is found only when a filing
    // failed; it is written back along with the new refusal instead of being overwritten. A
    // missing or unreadable file counts as no earlier text.
    if (!SchedulerFiles::writeUserFile(log, earlier + text.toUtf8(), owner))
        return false;
    return fileContinuousDayLog(log, account, profile, now);
}

} // namespace RunnerCriticalErrors

namespace {

// The runs (account and profile) whose session log goes into the day's
// continuous-protection log at their end. Checks tell it on their threads.
QMutex gDayLogMutex;
// gDayLogMutex guards this set and gAccountStoppedRuns alike.
QSet<QString> gDayLogRuns;
// The runs an account-level error stopped, until their end.
QSet<QString> gAccountStoppedRuns;

// The line break keeps the two names apart: account "ab" with profile "c" and account "a" with
// profile "bc" would otherwise share one key.
QString runKey(const QString &account, const QString &profile) { return account + u'\n' + profile; }

// Marks the run stopped for its account; true the first time in the run
// (both engines, or a listing and an engine, may meet the same error).
bool firstAccountStop(const QString &account, const QString &profile)
{
    // The look-up and the insertion happen under one lock, so of two threads that meet the error
    // together exactly one gets true and tells the clients.
    QMutexLocker lock(&gDayLogMutex);
    const QString key = runKey(account, profile);
    if (gAccountStoppedRuns.contains(key))
        return false;
    gAccountStoppedRuns.insert(key);
    return true;
}

} // namespace

std::optional<QString> RunnerCriticalErrorReporter::endsRun(const QString &errorText, const QString &account,
                                                            const QString &profile, bool continuous)
{
    // Only the account and the continuous flag are given; restore and local keep their defaults.
    const std::optional<RunnerCriticalErrors::Finding> f = RunnerCriticalErrors::classify(errorText, {account, continuous});
    if (!f)
        return std::nullopt;
    // Only the first stop of the run logs and tells. Later calls skip this block but still return
    // the message, so each caller learns that the run must end.
    if (firstAccountStop(account, profile)) {
        HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
        logger->logDaemonTrace(f->message, true);
        logger->logDaemonSession(f->message, true);
        tell(*f, {account, continuous}, profile);
        logger->logDaemonTrace(QStringLiteral("sendNotificationReports 02"), true);
    }
    return f->message;
}

void RunnerCriticalErrorReporter::engineStopped(const QString &errorText, const QString &account, const QString &profile,
                                                bool restore, bool continuous, bool local)
{
    const RunnerCriticalErrors::Run run{account, continuous, restore, local};
    const std::optional<RunnerCriticalErrors::Finding> f = RunnerCriticalErrors::classify(errorText, run);
    // The order of the two tests matters: an error that is not account-level must not mark the run
    // as stopped, or a real one after it would go untold.
    if (!f || !firstAccountStop(account, profile))
        return;
    // The engine's stop is the run's end as much as a listing's: the
    // daemon's session log carries it the same way, once a run (the
    // daemon's trace has it already, from the reading of the engine's
    // error text).
    HVBackupProgressLogger::progressLogger()->logDaemonSession(f->message, true);
    tell(*f, run, profile);
}

bool RunnerCriticalErrorReporter::takeAccountStop(const QString &account, const QString &profile)
{
    QMutexLocker lock(&gDayLogMutex);
    // remove says whether the mark was there and takes it away in one step, so a second call gives
    // false. Without it the next run of this account and profile would seem already stopped, and
    // its error would be neither logged nor told.
    return gAccountStoppedRuns.remove(runKey(account, profile));
}

// Called once for a stopped run, by whichever caller marked it. Notices held in the finding go out
// at once on the calling thread; what needs the user's home goes to the worker, so this returns
// without waiting for those files.
void RunnerCriticalErrorReporter::tell(const RunnerCriticalErrors::Finding &f, const RunnerCriticalErrors::Run &run,
                                       const QString &profile)
{
    for (const DaemonErrorNotice &notice : f.notices)
        UserDS::userDsObject()->sendData(daemonErrorNoticeFrame(notice).toVariantMap(), 100, profile, run.account);
    // Only noted here: the session log is still the run's own until it ends, and runEnded does the
    // filing.
    if (f.continuousDayLog) {
        QMutexLocker lock(&gDayLogMutex);
        gDayLogRuns.insert(runKey(run.account, profile));
    }
    // The wrong-password notice reads the account's quota and plan from
    // the user's folder, and the reset rewrites the scheduler's files
    // there: on a worker counted against the home's owner, in that order,
    // so that a home that does not answer holds no other user's frames.
    ProfileFileReads::onWorkerBelowHome(
        QCoreApplication::instance(), profile,
        [f, run, profile] {
            // The finding, run and profile are captured by copy because the worker may run after
            // tell has returned and the caller's objects are gone.
            if (const std::optional<ShowDesktopNotificationMessage> notice = RunnerCriticalErrors::passwordNotice(f, run, profile))
                UserDS::userDsObject()->sendData(SolvaneScheduleLogsController::desktopNotificationFrame(*notice), 100, profile);
            RunnerCriticalErrors::resetScheduler(run.account, profile);
        },
        [account = run.account, profile](bool answered) {
            // Runs when the work is done or the wait is over. No answer is only traced here, with
            // the account name escaped for the log; nothing is started again.
            if (!answered)
                HVBackupProgressLogger::progressLogger()->logScheduleTrace(
                    QStringLiteral("The wrong-password notice and the scheduler's reset for %1 wait on the home of %2: it did not "
                                   "answer within %3 s")
                        .arg(RunnerCriticalErrors::forLogs(account), profile)
                        .arg(ProfileFileReads::kReadWaitMs / 1000),
                    true);
        });
}

void RunnerCriticalErrorReporter::runEnded(const QString &account, const QString &profile, const QString &sessionLog,
                                           bool continuous)
{
    // Every folder-watch run's log joins the day's, which its day-log
    // record names; so does one an account-level error asked for.
    bool file = continuous;
    {
        QMutexLocker lock(&gDayLogMutex);
        // remove stands before the "or" on purpose: the other way round, a continuous run would
        // skip it and leave its mark behind, and a later run of the same account and profile would
        // be filed by mistake.
        file = gDayLogRuns.remove(runKey(account, profile)) || file;
    }
    // The mutex is already released here, so the slow file work does not hold up checks on other
    // threads. An empty path means the run wrote no log, and its mark is gone all the same.
    if (file && !sessionLog.isEmpty())
        RunnerCriticalErrors::fileContinuousDayLog(sessionLog, account, profile, Timing::now());
}

int RunnerCriticalErrorReporter::failuresCounted(const QString &message) const
{
    return RunnerCriticalErrors::failuresCounted(message);
}

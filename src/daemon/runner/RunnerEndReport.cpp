/*
 * Builds and posts the e-mail report of a finished run, then carries out what follows it: a note
 * in the session log, a return to sleep or a power-off. sendInBackground() runs the sequence on a
 * detached thread; sendEmail() checks the user's and the administrator's settings and emailFor()
 * writes the text. Small helpers read the message, counts and status from run.end when the job
 * recorded its end, otherwise from the final frame, so the text, the subject and the sending rule
 * rest on the same reading. refusedRun() turns a schedule item into a failed run that fits the
 * same path.
 */
#include "runner/RunnerEndReport.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/SafeFs.h"
#include "platform/PropertyList.h"
#include "records/SolvaneOperationDataModel.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "logging/HVBackupProgressLogger.h"
#include "foundation/UserDS.h"
#include "net/DomainResponseHandler.h"
#include "platform/Timing.h"
#include "scheduler/AccountScript.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QLocale>
#include <QUrl>

#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunnerEndReport {

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// Reads the value through its string form, so a number or its text both work; a missing key or
// text that is no number counts as 0.
quint64 count(const QVariantMap &record, const char *key) { return record.value(QLatin1String(key)).toString().toULongLong(); }

// One line in the run's session log, which lies in the profile's home:
// opened below the home without following a link, and only when it is
// there already. The line goes just before before when the log ends with
// it (what the job logged after its reports), else at the log's end.
void writeToSessionLog(const Run &run, const QString &line, const QString &before = QString())
{
    // An unknown home must be refused here: with an empty home the prefix test would shrink to "/"
    // and let every absolute path through.
    const QString home = Paths::homeFolder(run.profile);
    if (run.sessionLog.isEmpty() || home.isEmpty() || !run.sessionLog.startsWith(home + u'/'))
        return;
    const QFileInfo file(run.sessionLog);
    QString error;
    const SafeFs::Fd folder = SafeFs::openFolder(home, file.path(), &error);
    // Not blocking on a pipe put in its place; a regular file only.
    const SafeFs::Fd log = folder ? SafeFs::openFileAt(folder.get(), file.fileName(), O_RDWR | O_NONBLOCK, 0, &error) : SafeFs::Fd();
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the very one written
    // to below.
    const bool regular = log && ::fstat(log.get(), &st) == 0 && S_ISREG(st.st_mode);
    const QByteArray tail = before.toUtf8();
    off_t at = regular ? st.st_size : 0;
    // Looks for the tail in the log's last bytes. With a 500-byte log and a 20-byte tail, bytes
    // 480 to 499 are compared, and a match moves the write position to 480. A short read or a
    // mismatch leaves it at the end.
    if (regular && !tail.isEmpty() && st.st_size >= tail.size()) {
        QByteArray end(tail.size(), Qt::Uninitialized);
        if (::pread(log.get(), end.data(), size_t(end.size()), st.st_size - tail.size()) == end.size() && end == tail)
            at = st.st_size - tail.size();
    }
    // Writing at the tail's start overwrites it, so the tail is written again behind the line, in
    // the same write; at the log's end nothing is overwritten and the line goes alone.
    const QByteArray bytes = (line + u'\n').toUtf8() + (at < st.st_size ? tail : QByteArray());
    if (!regular || ::pwrite(log.get(), bytes.constData(), size_t(bytes.size()), at) != bytes.size())
        logger()->logDaemonTrace(QStringLiteral("The session log %1 was not told \"%2\": %3").arg(run.sessionLog, line.trimmed(), error), true);
}

} // namespace

// Whether the machine is to be switched off after this run: only for a scheduled backup whose
// account has the setting on. The file is read anew on each call, and a missing account or key
// reads as off.
bool powerOffWanted(const Run &run)
{
    if (run.restore || run.origin != QLatin1String("Scheduled"))
        return false;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(run.profile);
    const QVariantMap defaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    // The key ends in a space and the lookup is exact, so a trimmed key would miss this entry.
    return defaults.value(run.account).toMap().value(QStringLiteral("PowerAfterScheduledJob ")).toBool();
}

namespace {

QString language(const QString &text) { return SolvaneScheduleLogsController::loadLanguageString(text); }

QString shownTime(const QDateTime &time)
{
    // The C locale keeps the digits and the AM/PM mark the same whatever the system's language:
    // 13:05 local time reads "01:05:00 PM".
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("MM/dd/yyyy hh:mm:ss AP"));
}

// The job's message as its records told it; a run whose job wrote no
// records ends with its final frame's text.
QString messageOf(const Run &run)
{
    // A recorded message wins even when it is empty; the frame is not asked as well.
    if (run.end.recorded)
        return run.end.message;
    const QString state = run.finalFrame.value(QStringLiteral("State")).toString();
    if (state == QLatin1String("Success"))
        return QStringLiteral("Completed Successfully");
    return run.finalFrame.value(QStringLiteral("data")).toMap().value(QStringLiteral("ErrorString")).toString();
}

bool diskEjected(const QString &m)
{
    return m.contains(QLatin1String("destination volume has been ejected")) || m.contains(QLatin1String("target disk was ejected"));
}

// The account was not accepted by the server: the report has no times and
// counts.
bool refusedSignIn(const QString &m)
{
    // Only the first text is matched without regard to case.
    return m.contains(QLatin1String("Password mismatch"), Qt::CaseInsensitive) || m.contains(QLatin1String("Unable to login"));
}

struct Counts {
    qint64 total = 0, inSync = 0, success = 0, failure = 0;
    quint64 bytes = 0;
};

// The run's counts, taken wholly from one source: the records and the frame are never mixed, so
// the figures compared in emailFor() belong together.
Counts countsOf(const Run &run)
{
    if (run.end.recorded)
        return {run.end.total, run.end.inSync, run.end.success, run.end.failure, run.end.bytes};
    const QVariantMap record = run.finalFrame.value(QStringLiteral("data")).toMap();
    return {qint64(count(record, "filesConsideredForBackup")), qint64(count(record, "incSuccessFileCount")),
            qint64(count(record, "succesFileCount")), qint64(count(record, "failureFileCount")), count(record, "TotalBackedupSize")};
}

// 0 succeeded, 1 within the tolerance of failed files, 2 failed.
int operationStatusOf(const Run &run)
{
    if (run.end.recorded)
        return run.end.operationStatus;
    // A frame tells only success or failure, so status 1 comes from records alone.
    return run.finalFrame.value(QStringLiteral("State")).toString() == QLatin1String("Success") ? 0 : 2;
}

// The names under which one kind of run keeps its mail settings: the switch, the rule for when to
// send, and the addresses.
struct Keys {
    QLatin1String enabled, rule, addresses;
};

Keys keysOf(const Run &run)
{
    // Tested before local, so a run marked as both uses the restore's settings.
    if (run.restore)
        return {QLatin1String("emailEnableStateOfRestore"), QLatin1String("notifyMeOfRestore"), QLatin1String("emailIDsOfRestore")};
    if (run.local)
        return {QLatin1String("emailEnableStateOfLocal"), QLatin1String("notifyMeOfLocal"), QLatin1String("emailIDsOfLocal")};
    return {QLatin1String("emailEnableState"), QLatin1String("notifyMe"), QLatin1String("emailIDs")};
}

// The encoded form is plain ASCII, so the Latin-1 conversion loses nothing; "a&b" becomes "a%26b".
QString encoded(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

} // namespace

QByteArray Email::body() const
{
    // Each value encoded on its own: a "&", "=", "+" or "%" in the text
    // reaches the script as it was written.
    return (QStringLiteral("EMAIL=") + encoded(addresses) + QStringLiteral("&SUBJECT=") + encoded(subject)
            + QStringLiteral("&CONTENT=") + encoded(content))
        .toUtf8();
}

// Writes the report from top to bottom: greeting, schedule line with the message, times, counts,
// notes and sign-off, then the subject. Each template goes through language() before arg() fills
// it, so the call gets the fixed text and not the run's values.
Email emailFor(const Run &run, const QString &storedAddresses)
{
    const QString m = messageOf(run);
    const Counts n = countsOf(run);
    const int o = operationStatusOf(run);
    const QString word = run.end.recorded ? run.end.word : QString();
    const QString fullName = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    const bool ordinary = UserDS::userDsObject()->typeOfUser(run.account, run.profile) == UserAccountType::Storage;
    // A refused sign-in drops both the times and the counts below, leaving the message to explain
    // the run.
    const bool valid = !refusedSignIn(m);
    const QString blank = QStringLiteral("        \n");

    Email mail;
    mail.addresses = SolvaneScheduleLogsController::emailAddressList(storedAddresses);
    QString c = blank + language(QStringLiteral("Dear %1 User (%2),\n")).arg(fullName, run.account) + blank;
    c += language(QStringLiteral("Computer Name : %1\n")).arg(HVUtility::currentMachineName()) + u'\n';
    c += language(run.local ? QStringLiteral("Backup set : LocalBackupSet\n") : QStringLiteral("Backup set : OnlineBackupSet\n")) + u'\n';
    // Two exact messages are reworded for the reader; any other text is shown as it came.
    const QString shown = m == QLatin1String("network Error")                  ? QStringLiteral(" Unable to establish connection with the server.")
                          : m == QLatin1String("encryption verification failed") ? QStringLiteral("[Unable to continue the backup operation. Reason : encryption verification failed]")
                                                                                 : m;
    const QString due = run.scheduleTime.isValid() ? shownTime(run.scheduleTime) : QString();
    // Both values are filled in by one arg() call, so a "%1" inside the message stays as written.
    // A backup's message starts on a line of its own, a restore's follows the time. Without a
    // valid schedule time the time is simply blank.
    c += run.restore ? language(QStringLiteral("Restore scheduled at time : %1   %2\n")).arg(due, language(shown))
                     : language(QStringLiteral("Backup scheduled at time : %1   %2\n")).arg(due, u'\n' + language(shown));
    c += blank;
    // Compared as a whole with this account's name filled in, so a change to the wording where the
    // message is made would silently drop this advice.
    if (m == QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(run.account))
        c += blank + language(QStringLiteral("Contact %1 support to re-activate your account.")).arg(fullName) + blank;
    c += blank;
    if (run.scheduleTime.isValid() && valid) {
        const QString what = run.restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
        // The start shown is the schedule's own time, not the moment the job began working.
        c += language(QStringLiteral("%1 Start Time : %2 \n")).arg(what, shownTime(run.scheduleTime));
        // The end shown is the moment the mail is written, so sendEmail() should run soon after
        // the job ends.
        c += language(QStringLiteral("%1 End Time : %2 \n")).arg(what, shownTime(Timing::now()));
    }
    c += blank;
    // With nothing considered, the whole block is left out instead of printing a row of zeros.
    if (valid && n.total > 0) {
        c += run.restore ? language(QStringLiteral("Files considered for restore : %1 \n")).arg(n.total)
                         : language(QStringLiteral("Files considered for backup: %1 \n")).arg(n.total);
        // This only leaves a trace; the mail still prints n.inSync. With 10 files considered, 6
        // backed up and 1 failed, the trace tells 3.
        if (run.local && n.total - n.success - n.failure > 0)
            logger()->logDaemonTrace(QStringLiteral("Setting synch count for email notification syncFiles: %1, Message: %2")
                                         .arg(std::max<qint64>(n.total - n.success - n.failure, 0))
                                         .arg(n.inSync),
                                     true);
        if (run.restore)
            c += language(QStringLiteral("Files already present in the restore location: %1 \n")).arg(n.inSync);
        else if (!run.local && n.inSync != 0 && ordinary)
            c += language(QStringLiteral("Files already present* in your account: %1 \n")).arg(n.inSync);
        else
            c += language(QStringLiteral("Files already present in your account: %1 \n")).arg(n.inSync);
        // Zero is printed too, so a run that moved no file says so; only a negative count is left
        // out.
        if (n.success >= 0)
            c += run.restore ? language(QStringLiteral("Files restored now: %1 \n")).arg(n.success)
                             : language(QStringLiteral("Files backed up now: %1 Size: %2 \n"))
                                   .arg(QString::number(n.success), HVUtility::formatedFileSizeAsString(double(n.bytes)));
        // A count above the total cannot be right and is not shown: of 10 files considered, 3
        // failed is printed, 12 is not.
        if (n.failure != 0 && n.failure <= n.total)
            c += (run.restore ? language(QStringLiteral("Files failed to restore: %1 \n")) : language(QStringLiteral("Files failed to backup: %1 \n")))
                     .arg(n.failure);
        if (!run.restore && !run.local && ordinary && n.inSync > 0)
            c += language(QStringLiteral("\n* If files are in Trash, they may be restored directly to the account if the files match your "
                                         "backup set items during backup. These files will be included in the 'Files already present' "
                                         "count.\n"));
    }
    // Stands outside the block of counts, so the note also reaches the reader when nothing was
    // considered, which missing drives can bring about.
    if (run.end.volumesEjected)
        c += language(QStringLiteral("\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected."));
    if (powerOffWanted(run))
        c += language(QStringLiteral("You have selected full power shutdown option, now Mac is shutting down."));
    c += blank + blank + language(QStringLiteral("Regards, \n")) + language(QStringLiteral("%1 Support \n")).arg(fullName);
    c += language(QStringLiteral("Version : %1\n")).arg(HVUtility::bundleVersion());
    c += language(QStringLiteral("Release Date : %1")).arg(HVLocalizedString(QStringLiteral("ApplicationReleaseDate")));
    c += QStringLiteral(" \n \n \n");
    mail.content = c;

    // The first match wins. Failure comes first, so a run worded "Cancelled" with status 2 is
    // tagged as failed. The starred success is what remains, such as status 1 without one of these
    // words. Without records the word is empty and only the failed and the plain success tag can
    // result.
    const QString tag = o == 2 || word == QLatin1String("Failure") || diskEjected(m) ? QStringLiteral("[Failed Backup]")
                        : word == QLatin1String("Cancelled")                         ? QStringLiteral("[Backup Cancelled]")
                        : o == 0 || word == QLatin1String("Success")                 ? QStringLiteral("[Successful Backup]")
                                                                                     : QStringLiteral("[Successful Backup*]");
    // The subject carries figures only when they agree and some file was handled. With 10
    // considered and 4 in sync, 6 successes fit and give "6 of 10", while 7 do not. Otherwise the
    // plain subject is used, which has no tag either, so a failed backup with no file done is told
    // by its text alone. A restore's subject is the same in both cases.
    if (n.success != 0 && n.success <= n.total - n.inSync && n.inSync < n.total)
        mail.subject = run.restore ? language(QStringLiteral("Restore Status Report [%1]")).arg(run.account)
                       : run.local ? language(QStringLiteral("Local Backup Status Report [%1] [Backed up file(s): %2 of %3] %4"))
                                         .arg(run.account, QString::number(n.success), QString::number(n.total), tag)
                                   : language(QStringLiteral("Backup Status Report [%1] [Backed up file(s): %2 of %3] %4"))
                                         .arg(run.account, QString::number(n.success), QString::number(n.total), tag);
    else
        mail.subject = run.restore ? language(QStringLiteral("Restore Status Report [%1]")).arg(run.account)
                       : run.local ? language(QStringLiteral("Local Backup Status Report [%1]")).arg(run.account)
                                   : language(QStringLiteral("Backup Status Report [%1]")).arg(run.account);
    return mail;
}

// Sends the report when the settings ask for it and nothing blocks it. True means the script
// answered with success; false covers both a mail not wanted and one that failed, and all but the
// first leave a trace.
bool sendEmail(const Run &run)
{
    SolvaneScheduleLogsController settings;
    SolvaneLogsDataModel logs;
    logs.profile = run.profile;
    settings.setLogsDataModel(&logs);
    const QVariantMap details = settings.notificationDetailsForUser(run.account);
    const Keys keys = keysOf(run);
    const QString m = messageOf(run);
    // Due when the user asks for every report (0), or for failures only
    // (1) and the job failed or had nothing to consider.
    const int rule = details.value(keys.rule).toInt();
    // Stricter than the status alone: a successful run that considered 0 files counts as failed
    // here, while one within the tolerance (status 1) does not.
    const bool failed = operationStatusOf(run) == 2 || diskEjected(m) || countsOf(run).total == 0;
    // A missing switch reads as 0 and sends nothing. A missing rule also reads as 0, which asks
    // for every report; a rule other than 0 or 1 sends none.
    if (details.value(keys.enabled).toInt() == 0 || !(rule == 0 || (rule == 1 && failed)))
        return false;
    if (!DomainResponseHandler::isValidResponse()) {
        logger()->logDaemonTrace(QStringLiteral("Proxy Failure: SendNotification Reports failed"), true);
        return false;
    }
    // Kept as stored for the log line below; the mail itself uses the list that emailFor() makes
    // of it.
    const QString stored = details.value(keys.addresses).toString();
    const Email mail = emailFor(run, stored);
    if (settings.rootNotificationDetailsForUser(run.account).value(QStringLiteral("adminNotificationEnableState")).toBool()) {
        logger()->logDaemonTrace(QStringLiteral("Email Notification has failed due to %1")
                                     .arg(QStringLiteral(" Email notification is blocked by Administrator for user %1").arg(run.account)),
                                 true);
        return false;
    }
    QString error;
    // Through the profile's proxy, with its credentials, as the daemon's
    // other calls to the account service go.
    if (!AccountScript::postFormExpectingSuccess(HVLocalizedString(QStringLiteral("NotifyEmailScriptPath")), mail.body(), &error,
                                                 run.profile)) {
        logger()->logDaemonTrace(QStringLiteral("Email Notification has failed due to %1").arg(error), true);
        return false;
    }
    const QString sent = QStringLiteral("Email notification has been sent to: %1\n").arg(stored);
    logger()->logDaemonTrace(sent, true);
    logger()->logDaemonSession(sent, true);
    // The helper adds its own line end, so the one in sent is cut off. Passing the tail puts the
    // line ahead of the log's closing text.
    writeToSessionLog(run, sent.chopped(1), run.sessionTail);
    return true;
}

// Dresses a schedule item and a message as a recorded, failed run. Its counts stay at their
// defaults, which is all the reports need for a job with no figures to tell.
Run refusedRun(const SolvaneScheduleItem &item, const QString &account, const QString &profile, const QString &message,
               const QString &sessionLog)
{
    Run run;
    run.account = account;
    run.profile = profile;
    run.restore = item.scheduleType() == ScheduleType::Restore;
    run.local = !run.restore && item.backupType() == ScheduleBackupType::Local;
    // This origin also lets powerOffWanted() look at the account's setting, so a refused backup
    // can still switch the machine off.
    run.origin = QStringLiteral("Scheduled");
    run.sessionLog = sessionLog;
    // Without this the helpers would turn to the final frame, which is not filled in here, and the
    // message would be lost.
    run.end.recorded = true;
    run.end.message = message;
    run.end.word = QStringLiteral("Failure");
    run.end.operationStatus = 2;
    run.scheduleTime = item.scheduleTime();
    return run;
}

// Whether the machine's last wake belongs to this item: it must lie at most five minutes back and
// the account must have the wake-up setting on.
bool wokeFor(const SolvaneScheduleItem &item, const QDateTime &lastWake, const QDateTime &now)
{
    // A wake at 02:00:00 still counts at 02:05:00 (300 s) but not at 02:05:01. A wake later than
    // now, as after a clock change, is refused.
    if (!lastWake.isValid() || lastWake > now || lastWake.secsTo(now) > 5 * 60)
        return false;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(item.profileName());
    const QVariantMap defaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    return defaults.value(item.solvaneUserName()).toMap().value(QStringLiteral("SleepWakeupModeKey")).toBool();
}

// Returns at once. The thread holds its own copy of run, so the caller's may go away, but whatever
// afterSent refers to must live until it has been called, and it is called on this thread.
void sendInBackground(const Run &run)
{
    std::thread([run] {
        // The result is not looked at: a mail that was not wanted or failed holds up neither the
        // clean-up nor the power-off.
        sendEmail(run);
        // Read once for both decisions below, so a setting changed meanwhile cannot bring sleep
        // and power-off together.
        const bool powerOff = powerOffWanted(run);
        // Woken for the run, the machine goes back to sleep a little after
        // it (logind's own policy decides what sleeping means). The sleep
        // is scheduled, not waited for: the reports end now.
        if (!powerOff && run.wokeForRun) {
            logger()->logDaemonTrace(QStringLiteral("FS1"), true);
            // A thread of its own, since waiting here would hold back afterSent by the 40 s.
            std::thread([] {
                Timing::sleepMs(40000);
                QString reason;
                if (!PowerEvents::requestSuspend(&reason))
                    logger()->logDaemonTrace(QStringLiteral("The machine could not be put back to sleep: %1").arg(reason), true);
            }).detach();
        }
        logger()->logDaemonTrace(QStringLiteral("Exit of sendNotificationReports SolvaneDaemonController"), true);
        // What the run held for its reports' end (its counts, its sign-off,
        // its clean-up's closing line) follows them; the machine goes off
        // only after that.
        if (run.afterSent)
            run.afterSent();
        // The power-off comes last because nothing after it can be counted on to run; its line is
        // written to the log beforehand, at the very end, as no tail is passed.
        if (!powerOff)
            return;
        const QString line = QStringLiteral("You have selected full power shutdown option, now Mac is shutting down.");
        logger()->logDaemonTrace(line, true);
        logger()->logDaemonSession(line, true);
        // The user reads why the machine went off in the run's own log.
        writeToSessionLog(run, line);
        QString reason;
        if (!PowerEvents::requestPowerOff(&reason))
            logger()->logDaemonTrace(QStringLiteral("The machine could not be switched off: %1").arg(reason), true);
    }).detach();
}

} // namespace RunnerEndReport

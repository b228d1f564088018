/*
 * Turns the error text of a job runner's engine into a finding: stop the run, try the engine
 * again, or record its failed files. read() is the centre: it looks for a refused key and spent
 * quota, then for account messages, then asks one of two verdict functions, the storage service's
 * or rsync's, and last counts and words the failures line by line. What one reading learns is kept
 * in the OlderEngineRun passed in, such as the failed paths, the first critical text and the quota
 * flag. The same text can therefore be read while an engine runs and again at its end without
 * counting a named file twice, provided both readings get the same run.
 */
#include "older/RunnerEngineErrors.h"
#include "foundation/AccountKind.h"

#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <algorithm>

namespace RunnerEngineErrors {

namespace {

using namespace Qt::Literals::StringLiterals;

bool has(const QString &text, QLatin1StringView key) { return text.contains(key); }
bool hasNoCase(const QString &text, QLatin1StringView key) { return text.contains(key, Qt::CaseInsensitive); }

// The marker's own anyCase decides the comparison. has() alone on the same phrase is stricter:
// "network is down" is found here but not by has() with "Network is down".
bool holds(const QString &text, const Marker &m) { return m.anyCase ? hasNoCase(text, m.text) : has(text, m.text); }

bool holdsAny(const QString &text, std::initializer_list<QLatin1StringView> keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](QLatin1StringView k) { return has(text, k); });
}

const auto kCancelled = "@ERROR: account has been cancelled"_L1;
const auto kExpired = "@ERROR: account has been expired"_L1;
const auto kBlocked = "@ERROR: account has been blocked"_L1;
const auto kPassword = "password mismatch"_L1;
const auto kDeviceId = "Invalid device id"_L1;
const auto kDeviceInfo = "@ERROR: failed to get the device information"_L1;
const auto kDeviceDeleted = "device is deleted/removed."_L1;
const auto kEncryption = "encryption verification failed"_L1;
const auto kQuotaOver = "some files could not be transferred due to quota over limit"_L1;
const auto kQuotaSkipped = "[skipped-over limit]"_L1;
// Part of both kQuotaOver and kBatchVorn, so a text that holds either of those also passes a test
// for kBatch. Code that must tell them apart has to test the longer phrase first.
const auto kBatch = "some files could not be transferred"_L1;
const auto kBatchVorn = "svvorn error: some files could not be transferred"_L1;
const auto kMaintenance = "account is under maintenance"_L1;
const auto kUnauthorised = "unauthorized user"_L1;
const auto kProtocol = "@ERROR: protocol version mismatch"_L1;
const auto kVerification = "failed verification -- update"_L1;
const auto kVerificationRetained = "failed verification -- update retained (will try again)."_L1;
const auto kDirNotEmptyFailed = "failed: Directory not empty"_L1;

// The texts after which an engine's error is a file's, never the
// connection's.
const std::initializer_list<QLatin1StringView> kNeverRetried = {
    "failed: No such file or directory"_L1, "SFERROR"_L1, "IOERROR"_L1, "mkstemp"_L1,
    "received SIGINT, SIGTERM, or SIGHUP"_L1,
};
// With exit status 0, one of these phrases is what makes a storage-service text a connection
// error. A phrase of kNeverRetried in the same text outweighs them.
const std::initializer_list<QLatin1StringView> kRetried = {
    "svvorn error:"_L1, "Operation timed out"_L1, "nodename nor servname provided, or not known"_L1,
    "failed to connect"_L1, "Connection refused"_L1,
};

// A line that names one failed file, counted when the text is recorded.
bool isFileErrorLine(const QString &line)
{
    // Narrower than the File group of markers(): "Permission denied" or "failed to stat" alone
    // does not make a line a counted file. In a backup such a text reaches the session log only as
    // the reason read() adds when it found nothing else to report.
    return holdsAny(line, {"SFERROR"_L1, "[skipped-over limit]"_L1, "IOERROR"_L1, "mkstemp"_L1,
                           "failed: No such file or directory"_L1, "error in file write"_L1, "Directory not empty"_L1,
                           "skipping non-regular"_L1, "Error in transfer to device"_L1})
           || hasNoCase(line, "file name too long"_L1);
}

// A file the set's totals leave out rather than count failed (it went
// away or cannot be named on the server).
bool isSkippedFile(const QString &line)
{
    return hasNoCase(line, "file name too long"_L1) || has(line, "No such file or directory"_L1)
           || has(line, "Path not Found"_L1);
}

} // namespace

// Only the Account group steers a reading, through accountStop(). The verdict functions test their
// phrases themselves, so a new Network or File entry here changes what markersIn() returns but not
// what is retried or counted.
const QList<Marker> &markers()
{
    using G = Group;
    static const QList<Marker> table = {
        {kCancelled, G::Account},
        {kExpired, G::Account},
        {kBlocked, G::Account},
        {kPassword, G::Account},
        {kDeviceId, G::Account},
        {kDeviceInfo, G::Account},
        {kDeviceDeleted, G::Account},
        {kEncryption, G::Account},
        {kQuotaOver, G::Quota},
        {kQuotaSkipped, G::Quota},
        {kBatch, G::Batch},
        {kBatchVorn, G::Batch},
        {"svvorn error:"_L1, G::Network},
        {"Operation timed out"_L1, G::Network},
        {"nodename nor servname provided, or not known"_L1, G::Network},
        {"failed to connect"_L1, G::Network},
        {"Connection refused"_L1, G::Network},
        {"Network is unreachable"_L1, G::Network, true, true},
        {"io timeout after"_L1, G::Network, true, true},
        {"Network is down"_L1, G::Network, true, true},
        {"failed: No such file or directory"_L1, G::File},
        {"SFERROR"_L1, G::File},
        {"IOERROR"_L1, G::File},
        {"mkstemp"_L1, G::File},
        {"received SIGINT, SIGTERM, or SIGHUP"_L1, G::File},
        {"file name too long"_L1, G::File, true},
        {"Directory not empty"_L1, G::File},
        {kDirNotEmptyFailed, G::File},
        {"skipping non-regular"_L1, G::File},
        {"error in file IO"_L1, G::File, true},
        {"error in file write"_L1, G::File},
        {"Permission denied"_L1, G::File},
        {"failed to stat"_L1, G::File},
        {"failed:"_L1, G::File},
        {kMaintenance, G::Other},
        {kUnauthorised, G::Other},
        {kProtocol, G::Other},
        {kVerification, G::Other},
        {"rsync error:"_L1, G::Other},
        {"hostname nor servname provided, or not known"_L1, G::Other},
        {"ERROR:"_L1, G::Other},
        {"out of memory"_L1, G::Other},
    };
    return table;
}

// Markers overlap, and the result follows the table's order, not the text's: "failed: Directory
// not empty" yields "Directory not empty", the longer "failed: Directory not empty" and "failed:".
QList<Marker> markersIn(const QString &text)
{
    QList<Marker> out;
    for (const Marker &m : markers())
        if (holds(text, m))
            out << m;
    return out;
}

QString reason(const QString &line)
{
    struct Rule {
        std::initializer_list<QLatin1StringView> keys;
        QLatin1StringView reason;
    };
    // The first rule that fits wins, whatever the order of the phrases in the text, so for a text
    // of several lines one reason stands for all. Most reasons begin with a space because they
    // follow a path; those that do not need a gap from the caller, as restoreLines() adds.
    static const Rule rules[] = {
        {{"device is not connected"_L1}, " Reason: Device is not connected"_L1},
        {{"failed verification -- update retained"_L1}, " Reason: update retained"_L1},
        {{": syntax or usage error"_L1}, " Unable to proceed. Reason : Command compatibility issue with syntax error."_L1},
        {{"no such file or directory"_L1}, " Reason: No such file or directory"_L1},
        {{"path not Found"_L1}, " Reason: Path not Found"_L1},
        {{"permission denied"_L1}, " Reason: permission denied"_L1},
        {{"file name too long"_L1}, " Reason: file name too long"_L1},
        {{"skipped-over limit"_L1}, " Reason: Quota exceeded. For further backups, upgrade your account"_L1},
        {{"device or resource busy"_L1, "mount device busy"_L1}, " Reason: Read error, file possibly open for access"_L1},
        {{"not enough free space on device"_L1, "no space left on device"_L1}, " Reason: Not enough free space on device"_L1},
        {{"account has been blocked"_L1}, "Error: Account has been blocked"_L1},
        {{"account has been cancelled"_L1}, " Reason: account has been cancelled"_L1},
        {{"password mismatch"_L1}, " Reason: Password mismatch"_L1},
        {{"account is under maintenance"_L1}, " Reason: account is under maintenance"_L1},
        {{"error in file write"_L1}, "Reason: error in file write"_L1},
        {{"directory not empty"_L1}, "Reason: Directory not empty"_L1},
        {{"skipping non-regular"_L1}, "Reason: Skipping non-regular"_L1},
        {{"Error in transfer to device"_L1}, "Reason: Error in transfer to device"_L1},
    };
    for (const Rule &rule : rules)
        for (QLatin1StringView key : rule.keys)
            if (hasNoCase(line, key)) {
                // A missing folder named by "mkdir" is the restore's target.
                if (key == "no such file or directory"_L1 && has(line, "mkdir"_L1))
                    return QStringLiteral(" Reason: Restore location does not exist");
                return QString(rule.reason);
            }
    // Without a fitting rule the user gets the utility's own words, so a line that is not empty
    // never loses its explanation.
    return line;
}

QString between(const QString &text, QChar open, QChar close)
{
    // Takes the first opening and the last closing character, so a name that holds them itself
    // stays whole: with square brackets, "[a[1].txt]" gives "a[1].txt". With the same character
    // for both, a single one in the text gives from == to and an empty result.
    const qsizetype from = text.indexOf(open);
    const qsizetype to = text.lastIndexOf(close);
    if (from < 0 || to < 0 || to <= from)
        return QString();
    return text.mid(from + 1, to - from - 1);
}

// The failed file's path; a dedup list line's file is named with its seek
// id and checksum as well, which the run's files are not.
QString failedPath(const QString &line, bool rsyncAccount)
{
    if (!rsyncAccount)
        return OlderEngineErrors::listedPath(between(line));
    // Only these two kinds of rsync line are read for a quoted path. For others the path is empty,
    // and read() then counts the line without being able to recognise it again.
    if (!has(line, "link_stat"_L1) && !has(line, "mkdir"_L1))
        return QString();
    return between(line, u'"', u'"');
}

QString verificationFailedName(const QString &line)
{
    if (!has(line, kVerificationRetained))
        return QString();
    // The name is what is left around the marker and the warning's prefix.
    QString name = line;
    // "WARNING: a.txt failed verification -- update retained (will try again)." becomes "WARNING:
    // a.txt" here, and "a.txt" once the 8 characters of "WARNING:" are cut below. The marker
    // includes the closing words so that none of them stays in the name.
    name.remove(kVerificationRetained);
    name = name.trimmed();
    if (name.startsWith("WARNING:"_L1))
        name = name.mid(8).trimmed();
    return name;
}

AccountStop accountStop(const QString &text, const QString &account, bool continuousProtection)
{
    // An empty message means no account stop, which is how read() tests the result. A marker added
    // to the Account group therefore needs a branch below that sets a message, or its text is
    // handled as an ordinary error.
    AccountStop stop;
    if (!std::any_of(markers().begin(), markers().end(),
                     [&](const Marker &m) { return m.group == Group::Account && holds(text, m); }))
        return stop;
    if (has(text, kCancelled))
        stop.message = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(account);
    else if (has(text, kExpired))
        stop.message = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been expired.").arg(account);
    else if (has(text, kBlocked))
        stop.message = continuousProtection
                           ? QStringLiteral("The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.")
                           : QStringLiteral("The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.");
    else if (has(text, kPassword)) {
        stop.message = QStringLiteral("Unable to login to account '%1'.\nReason: Password mismatch.").arg(account);
        stop.wrongPassword = true;
    }
    // The device's and the key's own texts say more than the account's.
    if (has(text, kDeviceId) || has(text, kDeviceInfo)) {
        // These later tests stand outside the else chain and replace a message set above, but
        // leave its flags: a text with both "password mismatch" and "Invalid device id" gives the
        // device message with wrongPassword and deviceRefused both set.
        stop.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information");
        stop.deviceRefused = true;
    }
    if (has(text, kEncryption)) {
        // read() deals with this phrase before it asks for an account stop, so this branch serves
        // direct callers of accountStop().
        stop.message = QStringLiteral("Unable to perform backup operation.\nReason: encryption verification failed");
        stop.encryptionKey = true;
    }
    if (has(text, kDeviceDeleted))
        stop.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Device is deleted/removed.");
    return stop;
}

QString passwordMismatchNotice(const OlderEngineRun &run)
{
    // Restore and local backup are tested first; whatever is neither gets the online backup's
    // wording.
    if (run.isRestore())
        return QStringLiteral("Unable to perform the restore operation. Reason: Password mismatch.");
    if (run.isLocalBackup())
        return QStringLiteral("Unable to perform the local backup operation. Reason: Password mismatch.");
    return QStringLiteral("Unable to perform the backup operation. Reason: Password mismatch.");
}

// The text a job runner's restore stops with when its location went away
// while it ran, as the start's own check words it.
const QString &locationGoneText()
{
    static const QString text = QStringLiteral("Unable to perform the Restore operation, Reason: Restore location does not exist.");
    return text;
}

namespace {

// A restore's error text, line by line, as the user reads it in the
// session log: each failure as it comes, a retried one too. A utility that
// could not make a folder because the location is gone ends the restore.
QStringList restoreLines(OlderEngineRun &run, const QString &text, bool rsyncAccount, bool *locationGone)
{
    // Works on the text before any retry is decided, so the user sees failures that a later try
    // may mend. Blank lines and the utility's closing summaries ("rsync error: error in ...") name
    // no file and are left out.
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        if (line.trimmed().isEmpty() || has(line, kBatch) || has(line, "error: error in"_L1))
            continue;
        if (has(line, "No such file or directory"_L1) && has(line, "mkdir"_L1))
            *locationGone = true;
        const QString path = failedPath(line, rsyncAccount);
        const QString why = reason(line);
        // A gap is added only between a path and a reason without its own leading space: "a.txt"
        // and "Reason: error in file write" would otherwise run together.
        const QString gap = path.isEmpty() || why.startsWith(u' ') ? QString() : QStringLiteral(" ");
        lines << QStringLiteral("Error: %1").arg(path + gap + why);
    }
    // The first critical text of the run is kept, so the closing sentence is logged once even if
    // both engines report the missing folder. locationGone is still set for the second one, and
    // its reading asks for a stop as well.
    if (*locationGone && run.criticalText.isEmpty()) {
        run.criticalText = locationGoneText();
        // The session log and the daemon's trace say why the restore ended.
        const QString why = QStringLiteral("Unable to perform the restore operation. Reason: Restore location does not exist.");
        lines << why;
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(why, true);
    }
    return lines;
}

} // namespace

namespace {

// read() acts on these: Stop ends the engines with one reason line, Retry marks the engine to be
// tried again, and Record goes through the lines for failed files.
enum class Verdict { Nothing, Stop, Retry, Record };

QString trimmedOfLineEnds(const QString &text)
{
    // Strips only line feeds and carriage returns. Spaces at the ends stay, since they may belong
    // to what the utility wrote.
    qsizetype from = 0, to = text.size();
    while (from < to && (text.at(from) == u'\n' || text.at(from) == u'\r'))
        ++from;
    while (to > from && (text.at(to - 1) == u'\n' || text.at(to - 1) == u'\r'))
        --to;
    return text.mid(from, to - from);
}

// The text before the utility's closing "some files could not be
// transferred": the part that says what went wrong.
QString beforeBatchMarker(const QString &text)
{
    if (!has(text, kBatch))
        return text;
    // The longer phrase is cut where it begins, so that its "svvorn error:" goes too; left in,
    // that prefix is one of kRetried and would turn an ordinary list of failed files into a retry.
    // "IOERROR x\nsvvorn error: some files could not be transferred" leaves "IOERROR x\n".
    const qsizetype cut = text.indexOf(has(text, kBatchVorn) ? kBatchVorn : kBatch);
    return text.left(cut);
}

// The order of the tests is the rule: the first that fits decides, and the general test for a
// connection error comes last. Besides the verdict it sets the run's flags for an unauthorised
// user, maintenance and a protocol mismatch.
Verdict storageServiceVerdict(OlderEngineRun &run, const QString &t, int exitStatus, bool engineEnded)
{
    if (engineEnded) {
        if (has(t, kUnauthorised)) {
            run.unauthorised = true;
            return Verdict::Stop;
        }
        // At an engine's end these outages lead to a retry whatever the exit status, and even when
        // the same text names failed files, because kNeverRetried is looked at only further down.
        if (hasNoCase(t, "Operation timed out"_L1) || hasNoCase(t, "Network is unreachable"_L1)
            || hasNoCase(t, "io timeout after"_L1) || hasNoCase(t, "Network is down"_L1))
            return Verdict::Retry;
    }
    // A refused file arrives with an "svvorn error:" prefix, which would count as a connection
    // error below. Recording it here keeps one unreadable file from restarting the engine.
    if (has(t, "Permission denied"_L1) && has(t, "svvorn"_L1)
        && (has(t, "failed to stat"_L1) || (!engineEnded && (has(t, "failed:"_L1) || hasNoCase(t, "file name too long"_L1)))))
        return Verdict::Record;
    if (!engineEnded && has(t, kDirNotEmptyFailed))
        return Verdict::Record;
    if (has(t, kMaintenance)) {
        run.underMaintenance = true;
        return Verdict::Stop;
    }
    if (!engineEnded && has(t, kUnauthorised)) {
        run.unauthorised = true;
        return Verdict::Stop;
    }
    if (has(t, kProtocol)) {
        // A utility that does not speak the server's protocol cannot go on.
        if (engineEnded) {
            // criticalText is filled only if still empty, so an earlier and more telling message
            // of the run is not replaced.
            run.errorCode = OlderEngineErrors::ProtocolMismatch;
            if (run.criticalText.isEmpty())
                run.criticalText = QStringLiteral("Error: Protocol version mismatch.");
            return Verdict::Stop;
        }
        // While the engine still runs, the mismatch is only recorded; the stop is decided from the
        // text read at its end.
        return Verdict::Record;
    }
    if (engineEnded
        && (hasNoCase(t, "file name too long"_L1) || has(t, "Directory not empty"_L1) || has(t, "skipping non-regular"_L1)
            || hasNoCase(t, "error in file IO"_L1)))
        return Verdict::Record;
    if (!engineEnded
        && (has(t, "error in file write"_L1) || (has(t, "ERROR:"_L1) && has(t, "out of memory"_L1))
            || hasNoCase(t, "error in file IO"_L1)))
        return Verdict::Record;
    // Either sign is enough: exit status 0 with "Connection refused" counts, and so does a nonzero
    // status with a text of no known phrase.
    const bool connection = exitStatus != 0 || holdsAny(t, kRetried);
    if (!connection || holdsAny(t, kNeverRetried))
        return Verdict::Record;
    // The text is blank here when the utility wrote nothing but its closing batch line; a nonzero
    // exit status alone is then no ground for a retry. Nor is an account found under maintenance
    // in an earlier text, or a failed verification.
    if (t.trimmed().isEmpty() || run.underMaintenance || has(t, kVerification))
        return Verdict::Record;
    return Verdict::Retry;
}

Verdict rsyncVerdict(const QString &t, int exitStatus, bool engineEnded)
{
    // Unlike the storage service's verdict, this one never stops the run and sets nothing on it.
    // "rsync error: error in socket IO (code 10)" counts as failed even with exit status 0, fits
    // no exception below and ends as a retry.
    const bool failed = exitStatus != 0 || has(t, "rsync error:"_L1) || (engineEnded && has(t, "svvorn error:"_L1));
    if (!failed)
        return Verdict::Record;
    // Unlike the other path, the text arrives uncut, so the closing batch phrase itself marks it
    // as a matter of files rather than of the connection.
    if (holdsAny(t, kNeverRetried) || hasNoCase(t, "file name too long"_L1) || has(t, kBatch))
        return Verdict::Record;
    // A running engine's text must hold the longer "failed: Directory not empty"; at the engine's
    // end the short phrase is enough.
    if (engineEnded ? (has(t, "Directory not empty"_L1) || has(t, "skipping non-regular"_L1)) : has(t, kDirNotEmptyFailed))
        return Verdict::Record;
    return Verdict::Retry;
}

} // namespace

// engineEnded separates a reading at the engine's end from one while it runs, and the same phrase
// can lead to different verdicts in the two. The finding tells the caller what to do; counts and
// flags go straight into run.
OlderEngineErrors::Finding read(OlderEngineRun &run, const QString &text, int engine, int exitStatus, bool engineEnded,
                                const QString &account, bool rsyncAccount)
{
    OlderEngineErrors::Finding f;
    // engine indexes the run's per-engine fields below, so any other number must leave here,
    // before anything is traced or changed.
    if (engine < 0 || engine > 1)
        return f;
    // A running engine's text is traced around its reading.
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    // The destructor writes the closing trace, so each return below is covered without a call of
    // its own. For an engine that has ended, neither trace is written.
    struct Around {
        HVBackupProgressLogger *log;
        bool on;
        ~Around()
        {
            if (on)
                log->logDaemonTrace(QStringLiteral("End of getError In DaruzuraziVerController"), false);
        }
    } around{log, !engineEnded};
    if (around.on)
        log->logDaemonTrace(QStringLiteral("Start of getError:  "), false);
    const QString whole = trimmedOfLineEnds(text);
    // Nothing but line ends gives an empty finding, even with a nonzero exit status: without words
    // this function neither retries nor counts.
    if (whole.isEmpty())
        return f;
    // Both facts are taken before the test for a cancel, so a refused key or a full quota is still
    // known to a run that is being cancelled. The refused key asks for a stop without a session
    // line; the flag on the run carries the reason.
    if (!rsyncAccount) {
        if (has(text, kEncryption)) {
            run.wrongEncryptionKey = true;
            f.stopEngines = true;
            return f;
        }
        if (has(text, kQuotaOver) || has(text, kQuotaSkipped))
            run.quotaExceeded = true;
    }
    // From here on failures would be counted or retried, which a run being cancelled must not do.
    if (run.cancelling)
        return f;

    Verdict verdict = Verdict::Record;
    if (!rsyncAccount) {
        if (const AccountStop stop = accountStop(whole, account); !stop.message.isEmpty()) {
            // The run ends with its first account message: the same stop
            // read again (the other engine's report, the rest of an error
            // file at its engine's end) neither counts nor is logged again,
            // so a wrong password counts one failure per run.
            if (!run.criticalText.isEmpty())
                return f;
            // Set before anything else because it is also the guard above: the next account
            // message finds it filled and is dropped. The finding carries this kind of stop in
            // f.critical and leaves stopEngines as it was.
            run.criticalText = stop.message;
            run.errorCode = OlderEngineErrors::criticalCode(whole);
            f.critical = stop.message;
            // Must come before wrongPassword is set below; after it, the condition could never
            // hold and the failure would not be counted.
            if (stop.wrongPassword && !run.wrongPassword)
                ++run.failureCount;
            run.wrongPassword = run.wrongPassword || stop.wrongPassword;
            f.sessionLines << stop.message;
            log->logDaemonTrace(stop.message, false);
            log->logDaemonTrace(QStringLiteral("sendNotificationReports 02"), true);
            return f;
        }
        // Only the verdict sees the shortened text. whole stays uncut for the reasons, the trace
        // and the test for the batch phrase at the end.
        verdict = storageServiceVerdict(run, beforeBatchMarker(whole), exitStatus, engineEnded);
    } else {
        verdict = rsyncVerdict(whole, exitStatus, engineEnded);
    }
    if (verdict == Verdict::Stop) {
        f.stopEngines = true;
        f.sessionLines << reason(whole);
        return f;
    }
    bool locationGone = false;
    if (run.isRestore())
        f.sessionLines << restoreLines(run, text, rsyncAccount, &locationGone);
    // Comes before the retry: another try would meet the same missing folder.
    if (locationGone) {
        f.stopEngines = true;
        return f;
    }
    // A backup whose files the quota refused is not tried again.
    if (verdict == Verdict::Retry && (run.isRestore() || !run.quotaExceeded)) {
        // The return below skips the recording, so files named in this text are neither counted
        // nor put into failedFiles; if the next try fails on them, they are reported then.
        run.retryFlag[engine] = true;
        run.retryInProgress[engine] = true;
        f.retry = true;
        // An engine's error file read at its end says which engine is
        // tried again on what.
        if (engineEnded)
            log->logScheduleTrace(QStringLiteral("Engine %1 encountered an error slashNFilteredErrorString - (%2) ")
                                      .arg(engine == 0 ? QStringLiteral("one") : QStringLiteral("two"), whole),
                                  false);
        return f;
    }
    // Nothing here clears quotaExceeded, so after one quota phrase each later text of the backup
    // that gets this far asks for a stop as well. The files of this text are still recorded first.
    if (run.quotaExceeded && !run.isRestore())
        f.stopEngines = true;

    // Recorded: every failed file once, named as the utility wrote it.
    const QString time = HVUtility::getSessionLogTime().toUpper();
    // Remembers that a line was recognised but already reported. Without it, a text of only known
    // files would look like an unexplained one and be logged again as a bare reason.
    bool repeated = false;
    for (const QString &line : whole.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (const QString name = verificationFailedName(line); !name.isEmpty()) {
            // Each kept copy once, however often its warning is read.
            repeated = true;
            if (!run.verificationFailedNames.contains(name)) {
                run.verificationFailedNames.insert(name);
                ++run.verificationFailedCount;
                f.sessionLines << QStringLiteral("Error:%1 Reason: failed verification -- update retained").arg(name);
            }
            continue;
        }
        // Restores also take "link_stat" and "mkdir" lines that hold none of the file phrases,
        // since these name what could not be fetched or made.
        if (!isFileErrorLine(line) && !(run.isRestore() && (has(line, "link_stat"_L1) || has(line, "mkdir"_L1))))
            continue;
        const QString path = failedPath(line, rsyncAccount);
        // A line without a path is never known, so it is counted each time it is read. The set
        // belongs to the run, so a file reported by one engine is not counted again for the other.
        const bool known = !path.isEmpty() && run.failedFiles.contains(path);
        if (known) {
            repeated = true;
            continue;
        }
        if (!path.isEmpty())
            run.failedFiles.insert(path);
        const bool skipped = isSkippedFile(line);
        // A vanished file of an online backup is put aside instead of counted failed: a new path
        // raises tempFileCount by 1 and leaves failureCount alone. In a restore or a local backup
        // the same line counts as a failure. Either way the file is reported below.
        if (skipped && !path.isEmpty() && run.userType != UserAccountType::Rsync && run.isOnlineBackup()
            && !run.filesToBeSkipped[engine].contains(path)) {
            run.filesToBeSkipped[engine] << path;
            ++run.tempFileCount;
        }
        if (!(run.isOnlineBackup() && skipped))
            ++run.failureCount;
        const QString why = reason(line);
        // All three values go in with one arg() call, so a path that itself contains "%1" or "%3"
        // is not taken for a placeholder.
        const QString message = path.isEmpty() ? why : QStringLiteral("Error Info: [%1] %2 %3").arg(time, path, why);
        if (path.isEmpty())
            f.sessionLines << message;
        else
            f.fileErrors.append({message, path});
    }
    // A text whose files were all reported before says nothing new.
    if (f.fileErrors.isEmpty() && f.sessionLines.isEmpty() && !repeated && !has(whole, kBatch))
        f.sessionLines << reason(whole);
    // Takes the files put aside out of the total: 100 considered and 2 aside gives 98. The tally
    // is then cleared so that the next reading does not subtract them again; while
    // shouldDecreaseCount is false it is kept for a later one. The total never falls below 0.
    if (run.shouldDecreaseCount && run.tempFileCount != 0) {
        run.filesConsidered = std::max<qint64>(0, run.filesConsidered - run.tempFileCount);
        run.tempFileCount = 0;
    }
    return f;
}

} // namespace RunnerEngineErrors

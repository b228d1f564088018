/*
 * Reads the error texts of the engines and turns them into marks and counts on the run, a wish to
 * retry or stop, and session-log lines. OlderEngineErrors::read takes each text as it arrives and
 * tests it from the verdicts on the whole job down to errors of single files. It gathers the texts
 * it has seen, and endOfRun goes through an online backup's gathered texts once more to count what
 * read left out, so it belongs after the last read. Matching is by substring throughout, so the
 * order of the tests decides the outcome. The retry policies at the end work on failure counts
 * alone.
 */
#include "older/OlderEngineRun.h"
#include "foundation/AccountKind.h"

#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// Case matters in this one: "password mismatch" is not found in "Password Mismatch". Which of the
// two helpers a test uses is part of its rule.
bool has(const QString &text, const char *key) { return text.contains(QLatin1String(key)); }
bool hasNoCase(const QString &text, const char *key) { return text.contains(QLatin1String(key), Qt::CaseInsensitive); }

} // namespace

// ---- Errors ---------------------------------------------------------------

QString OlderEngineErrors::description(const QString &text)
{
    struct Rule {
        QStringList keys;
        const char *message;
    };
    // The first rule with a key in the text wins, so order matters: a text with both "permission
    // denied" and "some files could not be transferred" reads as the permission error. The general
    // texts stand after the specific ones they may come with.
    static const Rule rules[] = {
        {{"device is not connected"}, "Reason: Device is not connected"},
        {{"failed verification -- update retained"}, "Reason: update retained"},
        {{": syntax or usage error"}, "Unable to proceed. Reason : Command compatibility issue with syntax error."},
        {{"no such file or directory"}, "Reason : No such file or directory"},
        {{"path not Found"}, "Reason: Path not Found"},
        {{"permission denied"}, "Reason: permission denied"},
        {{"file name too long"}, "Reason: File path too long"},
        {{"skipped-over limit"}, "Reason: Quota exceeded. For further backups, upgrade your account"},
        {{"device or resource busy", "mount device busy"}, "Reason: Read error, file possibly open for access"},
        {{"not enough free space on device", "no space left on device"}, "Reason: Not enough free space on device"},
        {{"account has been cancelled"}, "Error: Account has been cancelled"},
        {{"Invalid device id", "failed to get the device information"},
         "\nUnable to perform backup operation.\nReason: Failed to get the device information"},
        {{"Unable to perform the backup operation.\nReason: Device is deleted/removed."},
         "\nUnable to perform backup operation.\nReason: Device is deleted/removed"},
        {{"Unable to perform the restore operation.\nReason: Device is deleted/removed."},
         "\nUnable to perform restore operation.\nReason: Device is deleted/removed"},
        {{"account has been expired"}, "Error: Account has been expired"},
        {{"password mismatch"}, "Error: Password Mismatch"},
        {{"error in file write"}, "Reason: error in file write"},
        {{"some files could not be transferred"}, "Error: some files could not be transferred"},
        {{"Network is unreachable"}, "Error: Network is unreachable"},
        {{"Network is down"}, "Error: Network is down"},
        {{"connection refused"}, "Error: Connection refused"},
        {{"Operation timed out"}, "Error: Operation timed out"},
        {{"encryption verification failed"}, "\nUnable to perform backup operation. \nReason : encryption verification failed"},
        {{"unauthorized user"}, "\nUnable to continue the backup operation. \nReason : Unexpected error."},
        {{"protocol version mismatch"}, "Error: Protocol version mismatch."},
        {{"account has been blocked"}, "Error: Account has been blocked."},
        {{"account is under maintenance"}, "Account is under maintenance."},
    };
    for (const Rule &rule : rules)
        for (const QString &key : rule.keys)
            if (text.contains(key, Qt::CaseInsensitive))
                return QString::fromLatin1(rule.message);
    // An unknown text comes back unchanged, so a caller cannot tell from the result alone whether
    // a rule matched.
    return text;
}

QString OlderEngineErrors::codeText(int code)
{
    // Each code's message is the one its utility text reads as.
    static const std::pair<int, const char *> texts[] = {
        {AccountCancelled, "account has been cancelled"},
        {VerificationFailed, "failed verification -- update retained"},
        {ProtocolMismatch, "protocol version mismatch"},
        {Maintenance, "account is under maintenance"},
        {PasswordMismatch, "password mismatch"},
        {AccountBlocked, "account has been blocked"},
        {DeviceIdRefused, "failed to get the device information"},
        {EncryptionKey, "encryption verification failed"},
        {DeviceDeleted, "Unable to perform the backup operation.\nReason: Device is deleted/removed."},
    };
    // The code's text goes through description, so a code and a text read from an engine give the
    // same wording: PasswordMismatch becomes "password mismatch" and then "Error: Password
    // Mismatch". A code not in the table, 0 included, gives an empty string.
    for (const auto &[known, text] : texts)
        if (known == code)
            return description(QString::fromLatin1(text));
    return QString();
}

int OlderEngineErrors::criticalCode(const QString &text)
{
    if (has(text, "@ERROR: account has been cancelled"))
        return AccountCancelled;
    if (has(text, "Invalid device id") || has(text, "@ERROR: failed to get the device information"))
        return DeviceIdRefused;
    // An expired account shares the code of a cancelled one. Only the wording that description
    // gives the text keeps the two apart.
    if (has(text, "@ERROR: account has been expired"))
        return AccountCancelled;
    if (has(text, "password mismatch"))
        return PasswordMismatch;
    if (has(text, "device is deleted/removed."))
        return DeviceDeleted;
    if (has(text, "encryption verification failed"))
        return EncryptionKey;
    // Zero means no critical error; read relies on that when it uses the result as a condition.
    return 0;
}

QString OlderEngineErrors::pathInBrackets(const QString &line)
{
    // The first opening and the last closing bracket are paired, so a path with brackets of its
    // own stays whole: "[/a/b[1].txt]" gives "/a/b[1].txt". Missing or empty brackets give an
    // empty string, which the callers take as no file named.
    const qsizetype open = line.indexOf(u'[');
    const qsizetype close = line.lastIndexOf(u']');
    if (open < 0 || close < 0 || close <= open + 1)
        return QString();
    return line.mid(open + 1, close - open - 1);
}

QString OlderEngineErrors::listedPath(const QString &name)
{
    // Read from the right, as a path may itself hold "$$$"; the seek id may
    // be empty, the two markers then standing side by side. Only a name
    // that ends in a seek id and a checksum (hex, or "NA" for a row without
    // one) is cut: a plain path that holds "$$$" twice stays whole, or its
    // failure would be matched to no file and the file taken as stored.
    const qsizetype checksum = name.lastIndexOf(QLatin1String("$$$"));
    // The search starts three characters before the last marker, so the two cannot overlap but may
    // touch. In "/a/b$$$12$$$ab3f" the markers stand at 9 and 4, and the name is cut to "/a/b".
    // The lower bound keeps the start position from going negative, which Qt would count from the
    // end.
    const qsizetype seek = checksum >= 4 ? name.lastIndexOf(QLatin1String("$$$"), checksum - 3) : -1;
    if (seek <= 0)
        return name;
    const QStringView sum = QStringView(name).mid(checksum + 3);
    const bool hex = !sum.isEmpty() && std::all_of(sum.begin(), sum.end(), [](QChar c) {
        // The range test comes first because std::isxdigit is undefined for values beyond an
        // unsigned char, and a path may hold any character.
        return c.unicode() < 128 && std::isxdigit(c.unicode());
    });
    // A slash between the markers shows that they belong to the path itself: "/a$$$b/c$$$ab" stays
    // whole although "ab" is hex.
    const bool seekId = !QStringView(name).mid(seek + 3, checksum - seek - 3).contains(u'/');
    return (hex || sum == u"NA") && seekId ? name.left(seek) : name;
}

namespace {

// The texts that give the whole job a code, in the order they are tested.
using E = OlderEngineErrors::Code;
// Shared by parseKnown and endOfRun, which take the first key a line holds. A blocked account and
// a protocol mismatch get their codes from here and not from criticalCode; an expired account and
// a wrong password get theirs from criticalCode.
const std::pair<const char *, int> kJobCodes[] = {
    {"@ERROR: account has been cancelled", E::AccountCancelled},
    {"Invalid device id", E::DeviceIdRefused},
    {"@ERROR: failed to get the device information", E::DeviceIdRefused},
    {"device is deleted/removed.", E::DeviceDeleted},
    {"encryption verification failed", E::EncryptionKey},
    {"@ERROR: account has been blocked", E::AccountBlocked},
    {"@ERROR: protocol version mismatch", E::ProtocolMismatch},
};

} // namespace

bool OlderEngineErrors::parseKnown(OlderEngineRun &run, const QString &text)
{
    // Once the run has one of these codes, any further text counts as known, and nothing in it is
    // counted.
    if (run.errorCode == AccountCancelled || run.errorCode == ProtocolMismatch || run.errorCode == Maintenance
        || run.errorCode == AccountBlocked)
        return true;
    bool known = false;
    for (const QString &line : text.split(u'\n')) {
        const bool fileLine = has(line, "failed: No such file or directory") || hasNoCase(line, "file name too long")
                              || has(line, "SFERROR") || has(line, "IOERROR") || has(line, "mkstemp")
                              || hasNoCase(line, "failed: Directory not empty");
        if (fileLine) {
            known = true;
            // An online backup does not count a missing file or a name that is too long as a
            // failure. read handles such files as skipped and takes them off the number considered
            // instead.
            const bool skipped = run.isOnlineBackup()
                                 && (hasNoCase(line, "file name too long") || has(line, "No such file or directory")
                                     || has(line, "Path not Found"));
            if (!skipped)
                ++run.failureCount;
            continue;
        }
        // A verdict on the whole job ends the reading at once: file lines before it have been
        // counted, lines after it are not looked at.
        if (has(line, "account is under maintenance")) {
            run.underMaintenance = true;
            run.errorCode = Maintenance;
            return true;
        }
        for (const auto &[key, code] : kJobCodes)
            if (has(line, key)) {
                run.errorCode = code;
                return true;
            }
        // These lines make the text known, which keeps read from asking for a retry on their
        // account, but they add nothing to failureCount. Reading goes on, since a later line may
        // still hold a job code.
        if (hasNoCase(line, "File name too long") || has(line, "No space left on device")
            || (has(line, "write failed on") && has(line, "svvorn"))
            || (has(line, "svvorn error") && has(line, "error in file IO"))
            || (has(line, "mkdir") && has(line, "failed: No such file or directory"))
            || has(line, "not enough free space on device") || has(line, "not a file")
            || (has(line, "Permission denied") && has(line, "svvorn") && (has(line, "failed to stat") || has(line, "failed:")))
            || has(line, "No such file or directory") || has(line, "Path not Found") || has(line, "Permission denied"))
            known = true;
        if (has(line, "ERROR:") && has(line, "out of memory")) {
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("ERROR: out of memory from server"), false);
            known = true;
        }
    }
    return known;
}

namespace {

// The failed file a line names in brackets, as the path its list gave.
QString failedFileName(const QString &line)
{
    return OlderEngineErrors::listedPath(OlderEngineErrors::pathInBrackets(line));
}

// path -> reason of every line that names a failed file.
// The file of "WARNING: <list line> failed verification -- update
// retained.": a dedup list line is followed by "$$$" and its seek id and
// checksum, and begins with the path, ":" and the checksum.
QString retainedFileName(const QString &line)
{
    QString name = line.left(line.indexOf(QLatin1String(" failed verification -- update retained")));
    for (const QLatin1String marker : {QLatin1String("WARNING: "), QLatin1String("ERROR: ")})
        if (const qsizetype at = name.indexOf(marker); at >= 0) {
            name = name.mid(at + marker.size());
            break;
        }
    // Only a name that listedPath shortens came from a dedup list line; in any other, a colon is
    // part of the path and must stay. For "/a/b:ab12$$$7$$$ab12" listedPath leaves "/a/b:ab12",
    // and the cut at the colon leaves "/a/b".
    if (const QString path = OlderEngineErrors::listedPath(name); path.size() != name.size()) {
        name = path;
        const qsizetype fields = name.indexOf(u'$');
        const qsizetype checksum = name.lastIndexOf(u':', fields < 0 ? -1 : fields);
        if (checksum > 0)
            name.truncate(checksum);
    }
    return name.trimmed();
}

QList<QPair<QString, QString>> fileEntries(const QString &text)
{
    QList<QPair<QString, QString>> entries;
    auto put = [&](const QString &path, const QString &reason) {
        if (path.isEmpty())
            return;
        // One entry per path: a later line about the same file replaces the reason but keeps the
        // entry's place. read counts entries, so a file named twice in one text counts once.
        for (auto &e : entries)
            if (e.first == path) {
                e.second = reason;
                return;
            }
        entries.append({path, reason});
    };
    for (const QString &line : text.split(u'\n')) {
        if (has(line, "failed verification -- update retained")) {
            // Sent, then its copy failed the check: the file is named as
            // its list line gave it, so that its success line can go.
            put(retainedFileName(line), QStringLiteral("Reason: update retained"));
        } else if (hasNoCase(line, "file name too long")) {
            put(failedFileName(line), QStringLiteral("Reason: file name too long"));
        } else if (has(line, "Directory not empty") && has(line, "delete_file: rmdir")) {
            put(failedFileName(line), QStringLiteral("Reason: Directory not empty"));
        } else if (line.startsWith(QLatin1String("error in file write")) || line.startsWith(QLatin1String("IOERROR"))
                   || line.startsWith(QLatin1String("SFERROR"))) {
            // The separators are tried from the most specific to the plainest, as a bare ", " may
            // also occur inside a path. "IOERROR [/a/b], :disk full" gives the path "/a/b" and
            // "Reason: disk full". A line that none of them splits is passed over.
            QStringList pieces = line.split(QStringLiteral(", :"));
            if (pieces.size() == 1)
                pieces = line.contains(QLatin1String(" (in havrel), Reason:"))
                             ? line.split(QStringLiteral(" (in havrel), Reason:"))
                             : line.split(QStringLiteral(", "));
            if (pieces.size() < 2)
                continue;
            QString reason = pieces.at(1).trimmed();
            // Splitting at "Reason:" removes the word, and other forms never had it. Putting it
            // back gives every reason the same start, which isSkipReason needs for its
            // comparisons.
            if (!reason.startsWith(QLatin1String("Reason:")))
                reason.prepend(QStringLiteral("Reason: "));
            put(failedFileName(pieces.first()), reason);
        }
    }
    return entries;
}

bool isSkipReason(const QString &reason)
{
    // The whole reason must match, not a part of it: these are the files read takes off the number
    // considered, so a longer reason that merely mentions one of them does not qualify.
    return reason == QLatin1String("Reason: No such file or directory") || reason == QLatin1String("Reason: Path not Found")
           || reason.compare(QLatin1String("Reason: file name too long"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool OlderEngineErrors::isNetworkText(const QString &text)
{
    return hasNoCase(text, "Operation timed out") || hasNoCase(text, "Network is unreachable") || hasNoCase(text, "io timeout after")
           || hasNoCase(text, "Network is down");
}

// Tests run from the widest verdict to the narrowest, and most of the early ones return at once,
// so their text is neither gathered nor retried. What gets past them is sorted into a file error
// or a retry, then compared with the texts already gathered, and only a new one is reported. The
// result carries what the caller has to act on; everything lasting is kept in run.
OlderEngineErrors::Finding OlderEngineErrors::read(OlderEngineRun &run, const QString &text, int engine, int exitStatus)
{
    Finding f;
    const QString shortText = QString(text).remove(QRegularExpression(QStringLiteral("^[\\r\\n]+|[\\r\\n]+$")));
    // A text of line breaks alone says nothing. The engine number indexes two-element arrays
    // below, so anything but 0 or 1 is turned away here.
    if (shortText.isEmpty() || engine < 0 || engine > 1)
        return f;
    if (has(shortText, "encryption verification failed")) {
        run.wrongEncryptionKey = true;
        ++run.failureCount;
        return f;
    }
    // No return here: the text goes on to criticalCode, which gives the run its code and critical
    // message as well.
    if (has(shortText, "password mismatch"))
        run.wrongPassword = true;
    // Tested ahead of the general "some files could not be transferred" handling, which would
    // otherwise take the quota text for a mere summary, and ahead of the cancel test, so the quota
    // mark is set even on a run being cancelled.
    if (has(shortText, "some files could not be transferred due to quota over limit") || has(shortText, "[skipped-over limit]")) {
        run.quotaExceeded = true;
        f.stopEngines = true;
        return f;
    }
    // Engines being stopped may still report errors. From here on these change nothing, so a
    // cancelled run is neither retried nor given new failures.
    if (run.cancelling)
        return f;
    // The first critical text is kept for the run. Later ones do not replace it, and the test
    // after this block drops every text that follows.
    if (const int code = run.criticalText.isEmpty() ? criticalCode(shortText) : 0) {
        run.errorCode = code;
        run.criticalText = description(shortText);
        f.critical = run.criticalText;
        return f;
    }
    if (!run.criticalText.isEmpty())
        return f;
    if (has(shortText, "account is under maintenance")) {
        run.underMaintenance = true;
        return f;
    }
    if (has(shortText, "account has been blocked")) {
        run.accountBlocked = true;
        return f;
    }
    if (has(shortText, "No space left on device") || has(shortText, "not enough free space on device")) {
        run.noSpace = true;
        return f;
    }
    if (!run.isOnlineBackup() && has(shortText, "unauthorized user")) {
        run.unauthorised = true;
        return f;
    }
    QString examined = shortText;
    if (has(examined, "some files could not be transferred")) {
        // The closing summary is cut off because its "svvorn error:" would count as a reason to
        // retry below. If nothing remains, the text ends up as a file error and not as a retry.
        const qsizetype cut = examined.indexOf(QLatin1String("svvorn error: some files could not be transferred"));
        if (cut >= 0)
            examined = examined.left(cut);
    }
    bool fileError = false;
    // Network trouble comes before parseKnown for an online backup: a text that also names a
    // failed file would otherwise count as known and the engine would not be retried.
    if (run.isOnlineBackup() && isNetworkText(examined)) {
        f.retry = true;
    } else if (parseKnown(run, examined)) {
        fileError = true;
    } else {
        const bool retryText = has(examined, "svvorn error:") || has(examined, "Operation timed out")
                               || has(examined, "nodename nor servname provided, or not known")
                               || has(examined, "failed to connect") || has(examined, "Connection refused");
        // An online backup's verification failures are counted once, by
        // the pass at the run's end.
        const bool verification = run.isOnlineBackup() && has(examined, "failed verification -- update");
        // With exit status 0 an unrecognised text is one failure and no retry; the same text with
        // exit status 1 falls through to the retry at the end, unless one of the tests between
        // claims it.
        if ((exitStatus == 0 && !retryText && !verification) || has(shortText, "failed: Directory not empty")) {
            if (run.userType != UserAccountType::Rsync)
                ++run.failureCount;
            fileError = true;
        } else if (examined.trimmed().isEmpty() || run.underMaintenance || has(examined, "failed verification -- update")) {
            fileError = true;
        } else if (run.isOnlineBackup() && has(examined, "unauthorized user")) {
            run.unauthorised = true;
            fileError = true;
        } else {
            f.retry = true;
        }
    }
    if (f.retry) {
        run.retryFlag[engine] = true;
        run.retryInProgress[engine] = true;
    }
    // A deduplicating account of the first kind marks each file a file
    // error names (once) as not held: its count is the one the error's
    // line gave above.
    if (fileError && run.userType == UserAccountType::DedupBySettings)
        for (const QString &line : text.split(u'\n'))
            if (const QString path = failedFileName(line); path.contains(u'/'))
                run.failedFiles.insert(path);
    if (has(text, "Network is unreachable"))
        ++run.networkErrorCount;
    // An online backup gathers by engine, as endOfRun and the skipped files need it. Other runs
    // share one text, so an error both engines report gives its lines once.
    QString &gathered = run.isOnlineBackup() ? run.gatheredError[engine] : run.gatheredErrorShared;
    // A text seen before adds no lines, but the marks and counts set above stand, and so does a
    // wish to retry: the same failure may call for another attempt.
    if (!gathered.isEmpty() && gathered.contains(text))
        return f;
    gathered += text;
    const QList<QPair<QString, QString>> entries = fileEntries(text);
    if (run.isRestore()) {
        // A file the restore could not bring back is named with its
        // reason, as the other restores name it; a text naming no file
        // keeps its reason alone.
        if (entries.isEmpty())
            f.sessionLines << description(text);
        for (const auto &[path, reason] : entries)
            f.sessionLines << QStringLiteral("Error Info: [%1] %2 %3").arg(HVUtility::getSessionLogTime().toUpper(), path, reason);
        return f;
    }
    for (const auto &[path, reason] : entries) {
        f.fileErrors.append({QStringLiteral("Error Info: [%1] %2 %3").arg(HVUtility::getSessionLogTime().toUpper(), path, reason), path});
        // Skipped files add up in tempFileCount, across calls if need be, until
        // shouldDecreaseCount allows them to be taken off below.
        if (isSkipReason(reason) && run.userType != UserAccountType::Rsync) {
            if (run.isOnlineBackup() && !run.filesToBeSkipped[engine].contains(path))
                run.filesToBeSkipped[engine] << path;
            ++run.tempFileCount;
        }
    }
    if (run.shouldDecreaseCount && run.tempFileCount != 0) {
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        log->logInteractiveTrace(
            (run.isOnlineBackup() ? QStringLiteral("Two Before mFailureCount %1 mTempFileCount %2")
                                  : QStringLiteral("Two Before Decrement mFailureCount %1 mTempFileCount %2 "))
                .arg(run.failureCount)
                .arg(run.tempFileCount),
            false);
        // With 100 files considered and 3 skipped, 97 remain. The floor at zero keeps a late or
        // repeated report from making the number negative.
        run.filesConsidered = std::max<qint64>(0, run.filesConsidered - run.tempFileCount);
        if (run.dedupFilesConsidered != 0)
            run.dedupFilesConsidered = std::max<qint64>(0, run.dedupFilesConsidered - run.tempFileCount);
        // Only runs other than online backups give failures back, since parseKnown counted their
        // skipped files as failures. With 3 skipped, a count of 5 becomes 2, while a count of 2 is
        // left alone and does not go below zero.
        if (!run.isOnlineBackup() && run.failureCount - run.tempFileCount >= 0)
            run.failureCount -= run.tempFileCount;
        // Cleared once applied, or the same files would be taken off again at the next text.
        run.tempFileCount = 0;
        if (run.isOnlineBackup())
            log->logInteractiveTrace(
                QStringLiteral("Two After mFailureCount %1 mTempFileCount %2").arg(run.failureCount).arg(run.tempFileCount), false);
    }
    if (entries.isEmpty()) {
        const QString message = description(text);
        // A text that names no file is shown by its description. After a second "Network is
        // unreachable" such messages stop, so repeated attempts do not fill the session log, and
        // the bare summary is not shown at all.
        if (run.networkErrorCount <= 1 && message != QLatin1String("Error: some files could not be transferred"))
            f.sessionLines << message;
    }
    return f;
}

void OlderEngineErrors::endOfRun(OlderEngineRun &run)
{
    if (!run.isOnlineBackup()) {
        run.gatheredErrorShared.clear();
        return;
    }
    // The line break between the two keeps engine 1's last line and engine 2's first from being
    // read as one.
    const QString text = run.gatheredError[0] + u'\n' + run.gatheredError[1];
    // Emptied before the pass, so a second call finds nothing and counts no failure twice.
    run.gatheredError = {};
    for (const QString &line : text.split(u'\n')) {
        if (has(line, "unauthorized user")) {
            run.unauthorised = true;
            continue;
        }
        if (has(line, "account is under maintenance")) {
            run.underMaintenance = true;
            run.errorCode = Maintenance;
            continue;
        }
        const auto code = std::find_if(std::begin(kJobCodes), std::end(kJobCodes), [&](const auto &c) { return has(line, c.first); });
        if (code != std::end(kJobCodes)) {
            run.errorCode = code->second;
            continue;
        }
        // This is the count read leaves out for online backups. Each line is one failure, and
        // those that will be tried again are also counted apart. errorCode is overwritten line by
        // line, so the last line that sets one decides it.
        if (has(line, "failed verification -- update")) {
            ++run.failureCount;
            if (has(line, "failed verification -- update retained (will try again)."))
                ++run.verificationFailedCount;
            run.errorCode = VerificationFailed;
        }
    }
}

// The new count includes the failure just seen. Counts 1 to 9 wait 60 seconds; 10 and 11 wait 10
// seconds, but only while the other engine stands between 1 and 9. So 10 against 4 gives 10, while
// 10 against 0, or 12 against anything, gives no delay.
std::optional<int> olderEngineRetryDelaySeconds(int newCount, int otherCount)
{
    if (newCount >= 1 && newCount <= 9)
        return 60;
    if ((newCount == 10 || newCount == 11) && otherCount >= 1 && otherCount <= 9)
        return 10;
    return std::nullopt;
}

namespace {

std::optional<int> olderNext(std::array<int, 2> &counts, int engine)
{
    // The count is raised in place, so each call stands for one failure. The engine must be 0 or
    // 1, as 1 - engine picks the other's count.
    return olderEngineRetryDelaySeconds(++counts[engine], counts[1 - engine]);
}

std::optional<int> runnerNext(std::array<int, 2> &counts, int engine)
{
    const int count = ++counts[engine];
    int &other = counts[1 - engine];
    // A first failure here pulls a far advanced count of the other engine back to 5. One that
    // stood at 14 counts 6 at its next failure and waits 10 seconds, and at the one after that 7
    // and 120 seconds.
    if (count == 1 && other >= 10)
        other = 5;
    // Counts 1 to 6 wait 10 seconds, 7 to 19 wait 120, and from 20 on it is 10 again. Unlike the
    // older rule this one always gives a delay, so the end of the retries has to come from the
    // policy's limit.
    return count >= 7 && count <= 19 ? 120 : 10;
}

} // namespace

EngineRetryPolicy EngineRetryPolicy::older()
{
    EngineRetryPolicy p;
    p.next = olderNext;
    return p;
}

EngineRetryPolicy EngineRetryPolicy::runner()
{
    EngineRetryPolicy p;
    p.next = runnerNext;
    p.retriedUpTo = 20;
    p.limit = 20;
    // The %1 is left open here for the kind of operation and must be filled in before the text is
    // shown.
    p.spentText = QStringLiteral("Unable to continue %1 operation. Reason: Connection to the server failed. Try later.");
    return p;
}

#include "older/OlderEngineRun.h"
#include "foundation/AccountKind.h"

#include "platform/Timing.h"
#include "records/StoredVersionName.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornTransferDriver.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace {

bool has(const QString &text, const char *key) { return text.contains(QLatin1String(key)); }
bool hasNoCase(const QString &text, const char *key) { return text.contains(QLatin1String(key), Qt::CaseInsensitive); }

QString sizeText(quint64 bytes) { return HVUtility::formatedFileSizeAsString(double(bytes)); }

} // namespace

// ---- Progress -------------------------------------------------------------

qint64 OlderEngineProgress::estimatedSeconds(double remaining, double done, qint64 elapsedSeconds)
{
    if (!(done > 0) || !std::isfinite(remaining))
        return 5;
    const double e = std::trunc(double(elapsedSeconds) * remaining / done);
    if (!std::isfinite(e) || e <= 0)
        return 5;
    // Held at the bound the application's own transfers show.
    return VornTransferDriver::heldEstimate(e);
}

QString OlderEngineProgress::hms(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    return HVUtility::timeDisplayFormatHour(seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

OlderEngineProgress::TransferKind OlderEngineProgress::transferKind(const QString &type)
{
    const auto startsWith = [&](std::initializer_list<const char *> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *p) { return type.startsWith(QLatin1String(p)); });
    };
    if (startsWith({"FULL", "Full Backup", "Full Restore"}))
        return TransferKind::Full;
    if (startsWith({"INCREMENTAL", "Incremental Backup", "Incremental Restore"}))
        return TransferKind::Incremental;
    return TransferKind::InSync;
}

OlderEngineProgress::DedupFileCounts OlderEngineProgress::dedupFileCounts(const OlderEngineRun &run)
{
    if (!AccountKind::isDedup(run.userType))
        return {};
    DedupFileCounts counts;
    counts.completed = run.successCount + run.incSuccessCount;
    const qint64 left = run.dedupFilesConsidered != 0 ? run.dedupFilesConsidered - counts.completed - run.dedupSyncFileCount
                                                      : run.filesConsidered - counts.completed;
    counts.remaining = std::max<qint64>(0, left);
    return counts;
}

QString OlderEngineProgress::deliverySessionKey()
{
    return QStringLiteral("deliverySessionBytes");
}

OlderEngineProgress::Share OlderEngineProgress::insertShare(const OlderEngineRun &run, quint64 done, QVariantMap &d,
                                                            UnknownTotal unknown)
{
    const quint64 totalSize = quint64(std::max<qint64>(0, run.totalBytes));
    if (!totalSize && unknown == UnknownTotal::NoShare)
        done = 0;
    const bool runner = run.runnerProgress;
    const quint64 divisor = totalSize ? totalSize : runner ? quint64(2147483648) : quint64(1053741824);
    // A local backup of the runner whose size is not known shows the
    // bytes done as they are.
    const bool unclamped = runner && !totalSize && run.isLocalBackup() && unknown == UnknownTotal::StandIn;
    Share share;
    share.shown = unclamped ? done : totalSize ? std::min(totalSize, done) : 0;
    float percent = std::min(100.0f, float(double(share.shown) / double(divisor) * 100.0));
    if (!runner && percent > 99.0f && percent < 100.0f)
        percent = 99.0f;
    if (percent >= 100.0f && !unclamped) {
        share.shown = divisor;
        share.whole = true;
    }
    share.outOf = unclamped ? share.shown : !totalSize && unknown == UnknownTotal::NoShare ? 0 : divisor;
    share.percentText = QString::asprintf("%.0f", double(percent));
    d.insert(QStringLiteral("RemoteCumulativeSize"), QString::number(share.shown));
    d.insert(QStringLiteral("RemotePercentage"), share.percentText);
    d.insert(QStringLiteral("percentage"), share.percentText);
    // A classic account's sizes read in the quota form, as its file sizes do.
    const bool classic = run.userType == UserAccountType::Rsync;
    const auto shownSize = [classic](quint64 bytes) {
        return classic ? HVUtility::quotaUsedFormatedSizeAsString(double(bytes)) : sizeText(bytes);
    };
    d.insert(QStringLiteral("cumulativetransfersize"), shownSize(share.shown));
    if (runner)
        d.insert(QStringLiteral("totalsize"), shownSize(totalSize));
    else
        d.insert(QStringLiteral("totalsize"), qint64(totalSize));
    d.insert(QStringLiteral("RemoteTotalSize"), QString::number(totalSize));
    return share;
}

QList<QVariantMap> OlderEngineProgress::update(OlderEngineRun &run, const QString &text, int engine, InSyncPause *pause)
{
    QList<QVariantMap> out;
    QStringList own;
    if (pause)
        pause->add(text);
    else if (!text.isEmpty())
        own = text.split(u'\n');
    const QStringList &lines = pause ? pause->lines : own;
    const qsizetype first = pause ? pause->next : 0;
    const bool resumed = pause && std::exchange(pause->resumed, false);
    QVariantMap d = pause ? std::exchange(pause->carry, {}) : QVariantMap();
    // Every line is taken: the next call starts afresh.
    auto done = [pause] {
        if (pause) {
            pause->lines.clear();
            pause->next = 0;
        }
    };
    if (first >= lines.size() || engine < 0 || engine > 1) {
        done();
        return out;
    }
    d.insert(QStringLiteral("totalFileCount"), QString::number(run.filesConsidered));
    const quint64 totalSize = quint64(std::max<qint64>(0, run.totalBytes));
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.size() < kMinimumRecordLength)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, run.isRestore() ? 7 : 0) != 0) {
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                QStringLiteral("(updateProgress) Parsing failed FOR = %1\n").arg(line), false);
            continue;
        }
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        // An engine that writes records again is healthy.
        if (!run.retryInProgress[engine])
            run.retryFlag[engine] = false;
        d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Inprogress"));
        const QString name = r.value(QStringLiteral("fname")).toString();
        if (name.isEmpty() || name == QLatin1String("(null)"))
            continue;
        const QString path = run.isRestore() || run.isLocalBackup() ? name : QStringLiteral("/") + name;
        const QString type = r.value(QStringLiteral("trf_type")).toString();
        const bool complete = r.value(QStringLiteral("per")).toString() == QLatin1String("100");
        const quint64 size = r.value(QStringLiteral("size")).toULongLong();
        const quint64 offset = r.value(QStringLiteral("offset")).toULongLong();
        const TransferKind kind = transferKind(type);
        const bool transfer = kind != TransferKind::InSync;
        QString label;
        if (kind == TransferKind::Full) {
            label = run.isRestore() ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
            if (!run.isRestore() && complete)
                run.usedQuotaMB = std::max(0.0, std::max(0.0, run.usedQuotaMB) + double(offset) / 1048576.0);
        } else if (kind == TransferKind::Incremental) {
            label = run.isRestore() ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
        } else {
            if (pause && !(i == first && resumed)) {
                pause->next = i;
                pause->carry = d;
                // Drop what was taken once it is most of the list, so the
                // waiting lines cost their length, not the run's.
                if (i >= 4096 && i * 2 >= pause->lines.size()) {
                    pause->lines.remove(0, i);
                    pause->next = 0;
                }
                return out;
            }
            // Already stored: counted once a path, never as sent bytes.
            label = QStringLiteral("[Sync File]");
            ++run.syncFilesCountOnTheFly;
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
            // A file found in sync is done whatever percentage its record
            // shows; each path counts once.
            if (!run.syncFileList.contains(path) && !run.inAnyBackupList(path) && !run.inSyncCounted.contains(path)) {
                ++run.incSuccessCount;
                run.inSyncCounted.insert(path);
            }
        }
        if (complete) {
            const bool counted = run.syncFileList.contains(path) || run.inAnyBackupList(path);
            if (transfer) {
                if (!counted) {
                    ++run.successCount;
                    run.totalBackedupSize += size;
                    run.backupFileList[engine].insert(path, qint64(size));
                }
                (label == QLatin1String("[Incremental Restore]") ? run.lastIncrementalSynced : run.lastSynced) = path;
            } else if (!counted) {
                run.totalSyncSize += size;
                run.syncFileList.insert(path, qint64(size));
            }
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
            if (run.isLocalBackup()) {
                d.insert(QStringLiteral("encFilename"), r.value(QStringLiteral("enc_name")));
                d.insert(QStringLiteral("mpcName"), r.value(QStringLiteral("mpc")));
                d.insert(QStringLiteral("folderID"), r.value(QStringLiteral("folder_id")));
                if (r.contains(QStringLiteral("chk")))
                    d.insert(QStringLiteral("checkSum"), r.value(QStringLiteral("chk")));
                else
                    d.remove(QStringLiteral("checkSum"));
            }
        }
        if (run.transferredAtDelivery)
            d.insert(deliverySessionKey(), r.value(QStringLiteral("tottrf_sz")).toULongLong());
        else if (transfer) {
            run.transferred[engine] = r.value(QStringLiteral("tottrf_sz")).toULongLong() + run.previousRuns[engine];
            run.totalTransferredBytes = run.transferred[0] + run.transferred[1] + run.otherStageBytes;
        }
        // A version restored shows as its file, not as the stored version.
        d.insert(QStringLiteral("filename"), run.isRestore() ? StoredVersionName::withoutVersionSuffix(path) : path);
        // A classic account's progress shows the file's size in the quota form.
        d.insert(QStringLiteral("filesize"), run.userType == UserAccountType::Rsync
                                                 ? HVUtility::quotaUsedFormatedSizeAsString(double(size))
                                                 : sizeText(size));
        d.insert(QStringLiteral("tansferMode"), label);
        const bool runner = run.runnerProgress;
        if (runner)
            d.insert(QStringLiteral("Remotefilesize"), size);
        else
            d.insert(QStringLiteral("Remotefilesize"), r.value(QStringLiteral("size")).toString());

        const Share share = insertShare(run, run.totalSyncSize + run.totalTransferredBytes, d);
        const quint64 shown = share.shown;
        if (share.whole)
            run.clearRetryMarks();
        const bool classic = run.userType == UserAccountType::Rsync;
        const auto shownSize = [classic](quint64 bytes) {
            return classic ? HVUtility::quotaUsedFormatedSizeAsString(double(bytes)) : sizeText(bytes);
        };

        const qint64 elapsedMs = std::max<qint64>(1000, Timing::monotonicMs() - run.startMs);
        const qint64 active = std::max<qint64>(1, (elapsedMs - run.pausedMs) / 1000);
        if (r.contains(QStringLiteral("rate_trf"))) {
            QString speed = r.value(QStringLiteral("rate_trf")).toString();
            if (speed == QLatin1String("0.00kB/s")) {
                // The small files' stage has sent nothing before its files
                // arrive: its speed is measured by what its engines wrote in
                // its own time (the stage before it had its own).
                const quint64 sent = run.transferredAtDelivery ? run.totalBackedupSize : run.totalTransferredBytes;
                speed = QString::asprintf("%.2fkB/s", double(sent) / 1024.0 / double(active));
            }
            d.insert(QStringLiteral("speed"), speed);
            d.insert(QStringLiteral("RemoteTransferSpeed"), speed);
            // The runner's local backup of unknown size reads "done out of done".
            const quint64 outOf = share.outOf;
            d.insert(QStringLiteral("transferSpeed"),
                     classic ? QStringLiteral("%1 out of %2 (%3)").arg(shownSize(shown), shownSize(outOf), speed)
                             : QStringLiteral("%1 out of %2").arg(sizeText(shown), sizeText(outOf)));
        }
        const qint64 remaining = totalSize > shown ? qint64(totalSize - shown) : 0;
        d.insert(QStringLiteral("estimatedTime"), hms(estimatedSeconds(double(remaining), double(shown), active)));
        d.insert(QStringLiteral("VersionNumber"),
                 r.value(QStringLiteral("file_ver"), run.isLocalBackup() ? QStringLiteral("1") : QStringLiteral("-1")));
        d.insert(QStringLiteral("elapsedtime"), hms(std::max<qint64>(1000, Timing::monotonicMs() - run.clockStart()) / 1000));
        if (!complete && (run.blockCount % 3 != 0 || (runner && run.paused))) {
            ++run.blockCount;
            continue;
        }
        if (AccountKind::isDedup(run.userType)) {
            const DedupFileCounts counts = dedupFileCounts(run);
            d.insert(QStringLiteral("dedupCompletedFiles"), QString::number(counts.completed));
            d.insert(QStringLiteral("dedupRemainingFiles"), QString::number(counts.remaining));
        }
        d.insert(QStringLiteral("currentFilePercent"), r.value(QStringLiteral("per")).toString());
        // While paused the listener hears no running progress, but every
        // finished file still reaches it: a record held back here would be
        // a file counted sent that nothing indexes, logs or delivers.
        if (!run.paused || d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done"))
            out << d;
        // A runner's record while paused is no message sent: the count of
        // records goes on.
        run.blockCount = runner && run.paused ? run.blockCount + 1 : 1;
    }
    done();
    return out;
}

// ---- Errors ---------------------------------------------------------------

QString OlderEngineErrors::description(const QString &text)
{
    struct Rule {
        QStringList keys;
        const char *message;
    };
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
    if (has(text, "@ERROR: account has been expired"))
        return AccountCancelled;
    if (has(text, "password mismatch"))
        return PasswordMismatch;
    if (has(text, "device is deleted/removed."))
        return DeviceDeleted;
    if (has(text, "encryption verification failed"))
        return EncryptionKey;
    return 0;
}

QString OlderEngineErrors::pathInBrackets(const QString &line)
{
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
    const qsizetype seek = checksum >= 4 ? name.lastIndexOf(QLatin1String("$$$"), checksum - 3) : -1;
    if (seek <= 0)
        return name;
    const QStringView sum = QStringView(name).mid(checksum + 3);
    const bool hex = !sum.isEmpty() && std::all_of(sum.begin(), sum.end(), [](QChar c) {
        return c.unicode() < 128 && std::isxdigit(c.unicode());
    });
    const bool seekId = !QStringView(name).mid(seek + 3, checksum - seek - 3).contains(u'/');
    return (hex || sum == u"NA") && seekId ? name.left(seek) : name;
}

namespace {

// The texts that give the whole job a code, in the order they are tested.
using E = OlderEngineErrors::Code;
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
            const bool skipped = run.isOnlineBackup()
                                 && (hasNoCase(line, "file name too long") || has(line, "No such file or directory")
                                     || has(line, "Path not Found"));
            if (!skipped)
                ++run.failureCount;
            continue;
        }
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
            QStringList pieces = line.split(QStringLiteral(", :"));
            if (pieces.size() == 1)
                pieces = line.contains(QLatin1String(" (in havrel), Reason:"))
                             ? line.split(QStringLiteral(" (in havrel), Reason:"))
                             : line.split(QStringLiteral(", "));
            if (pieces.size() < 2)
                continue;
            QString reason = pieces.at(1).trimmed();
            if (!reason.startsWith(QLatin1String("Reason:")))
                reason.prepend(QStringLiteral("Reason: "));
            put(failedFileName(pieces.first()), reason);
        }
    }
    return entries;
}

bool isSkipReason(const QString &reason)
{
    return reason == QLatin1String("Reason: No such file or directory") || reason == QLatin1String("Reason: Path not Found")
           || reason.compare(QLatin1String("Reason: file name too long"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool OlderEngineErrors::isNetworkText(const QString &text)
{
    return hasNoCase(text, "Operation timed out") || hasNoCase(text, "Network is unreachable") || hasNoCase(text, "io timeout after")
           || hasNoCase(text, "Network is down");
}

OlderEngineErrors::Finding OlderEngineErrors::read(OlderEngineRun &run, const QString &text, int engine, int exitStatus)
{
    Finding f;
    const QString shortText = QString(text).remove(QRegularExpression(QStringLiteral("^[\\r\\n]+|[\\r\\n]+$")));
    if (shortText.isEmpty() || engine < 0 || engine > 1)
        return f;
    if (has(shortText, "encryption verification failed")) {
        run.wrongEncryptionKey = true;
        ++run.failureCount;
        return f;
    }
    if (has(shortText, "password mismatch"))
        run.wrongPassword = true;
    if (has(shortText, "some files could not be transferred due to quota over limit") || has(shortText, "[skipped-over limit]")) {
        run.quotaExceeded = true;
        f.stopEngines = true;
        return f;
    }
    if (run.cancelling)
        return f;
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
        const qsizetype cut = examined.indexOf(QLatin1String("svvorn error: some files could not be transferred"));
        if (cut >= 0)
            examined = examined.left(cut);
    }
    bool fileError = false;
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
    QString &gathered = run.isOnlineBackup() ? run.gatheredError[engine] : run.gatheredErrorShared;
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
        run.filesConsidered = std::max<qint64>(0, run.filesConsidered - run.tempFileCount);
        if (run.dedupFilesConsidered != 0)
            run.dedupFilesConsidered = std::max<qint64>(0, run.dedupFilesConsidered - run.tempFileCount);
        if (!run.isOnlineBackup() && run.failureCount - run.tempFileCount >= 0)
            run.failureCount -= run.tempFileCount;
        run.tempFileCount = 0;
        if (run.isOnlineBackup())
            log->logInteractiveTrace(
                QStringLiteral("Two After mFailureCount %1 mTempFileCount %2").arg(run.failureCount).arg(run.tempFileCount), false);
    }
    if (entries.isEmpty()) {
        const QString message = description(text);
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
    const QString text = run.gatheredError[0] + u'\n' + run.gatheredError[1];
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
        if (has(line, "failed verification -- update")) {
            ++run.failureCount;
            if (has(line, "failed verification -- update retained (will try again)."))
                ++run.verificationFailedCount;
            run.errorCode = VerificationFailed;
        }
    }
}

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
    return olderEngineRetryDelaySeconds(++counts[engine], counts[1 - engine]);
}

std::optional<int> runnerNext(std::array<int, 2> &counts, int engine)
{
    const int count = ++counts[engine];
    int &other = counts[1 - engine];
    if (count == 1 && other >= 10)
        other = 5;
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
    p.spentText = QStringLiteral("Unable to continue %1 operation. Reason: Connection to the server failed. Try later.");
    return p;
}

#include "older/OlderEngineRun.h"
#include "foundation/AccountKind.h"

#include "platform/Timing.h"
#include "records/StoredVersionName.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornTransferDriver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

// The engines' progress records read into progress dictionaries.

namespace {

QString sizeText(quint64 bytes) { return HVUtility::formatedFileSizeAsString(double(bytes)); }

// A size as the run's progress shows it: a classic account's in the quota
// form, as its file sizes read.
QString shownSize(const OlderEngineRun &run, quint64 bytes)
{
    return run.userType == UserAccountType::Rsync ? HVUtility::quotaUsedFormatedSizeAsString(double(bytes)) : sizeText(bytes);
}

} // namespace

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
    d.insert(QStringLiteral("cumulativetransfersize"), shownSize(run, share.shown));
    if (runner)
        d.insert(QStringLiteral("totalsize"), shownSize(run, totalSize));
    else
        d.insert(QStringLiteral("totalsize"), qint64(totalSize));
    d.insert(QStringLiteral("RemoteTotalSize"), QString::number(totalSize));
    return share;
}

namespace OlderEngineProgress {
namespace {

// One record of an engine's progress: the file it names and how it moves.
struct Record {
    QVariantMap fields;
    QString path;
    bool complete = false;
    quint64 size = 0;
    quint64 offset = 0;
    TransferKind kind = TransferKind::InSync;
    bool transfer() const { return kind != TransferKind::InSync; }
};

// The fields of a record line; nothing for a line too short to be one or
// that does not parse (traced).
std::optional<QVariantMap> parsedRecord(const OlderEngineRun &run, const QString &line)
{
    if (line.size() < kMinimumRecordLength)
        return std::nullopt;
    HVSYNCParserDictionaryData handler;
    if (HVSYNCParser::ParseLineStr(line, handler, run.isRestore() ? 7 : 0) != 0) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("(updateProgress) Parsing failed FOR = %1\n").arg(line), false);
        return std::nullopt;
    }
    return handler.dataDictionary().value_or(QVariantMap());
}

// The record of a file; nothing when the fields name none.
std::optional<Record> recordOf(const OlderEngineRun &run, const QVariantMap &r)
{
    const QString name = r.value(QStringLiteral("fname")).toString();
    if (name.isEmpty() || name == QLatin1String("(null)"))
        return std::nullopt;
    Record record;
    record.fields = r;
    record.path = run.isRestore() || run.isLocalBackup() ? name : QStringLiteral("/") + name;
    record.complete = r.value(QStringLiteral("per")).toString() == QLatin1String("100");
    record.size = r.value(QStringLiteral("size")).toULongLong();
    record.offset = r.value(QStringLiteral("offset")).toULongLong();
    record.kind = transferKind(r.value(QStringLiteral("trf_type")).toString());
    return record;
}

// The in-sync record at index waits with the lines after it till the run
// goes on, the dictionary carried over to it.
void holdAt(InSyncPause &pause, qsizetype index, const QVariantMap &d)
{
    pause.next = index;
    pause.carry = d;
    // Drop what was taken once it is most of the list, so the
    // waiting lines cost their length, not the run's.
    if (index >= 4096 && index * 2 >= pause.lines.size()) {
        pause.lines.remove(0, index);
        pause.next = 0;
    }
}

// The record's transfer mode label; a full backup's completed file adds to
// the used quota, a file in sync counts as done.
QString countByKind(OlderEngineRun &run, const Record &record, QVariantMap &d)
{
    if (record.kind == TransferKind::Full) {
        if (!run.isRestore() && record.complete)
            run.usedQuotaMB = std::max(0.0, std::max(0.0, run.usedQuotaMB) + double(record.offset) / 1048576.0);
        return run.isRestore() ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
    }
    if (record.kind == TransferKind::Incremental)
        return run.isRestore() ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
    // Already stored: counted once a path, never as sent bytes.
    ++run.syncFilesCountOnTheFly;
    d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
    // A file found in sync is done whatever percentage its record
    // shows; each path counts once.
    const QString &path = record.path;
    if (!run.syncFileList.contains(path) && !run.inAnyBackupList(path) && !run.inSyncCounted.contains(path)) {
        ++run.incSuccessCount;
        run.inSyncCounted.insert(path);
    }
    return QStringLiteral("[Sync File]");
}

// A completed file counts once, sent or in sync; a local backup's record
// carries its stored names and checksum.
void countCompleted(OlderEngineRun &run, int engine, const Record &record, const QString &label, QVariantMap &d)
{
    const QString &path = record.path;
    const bool counted = run.syncFileList.contains(path) || run.inAnyBackupList(path);
    if (record.transfer()) {
        if (!counted) {
            ++run.successCount;
            run.totalBackedupSize += record.size;
            run.backupFileList[engine].insert(path, qint64(record.size));
        }
        (label == QLatin1String("[Incremental Restore]") ? run.lastIncrementalSynced : run.lastSynced) = path;
    } else if (!counted) {
        run.totalSyncSize += record.size;
        run.syncFileList.insert(path, qint64(record.size));
    }
    d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
    if (run.isLocalBackup()) {
        const QVariantMap &r = record.fields;
        d.insert(QStringLiteral("encFilename"), r.value(QStringLiteral("enc_name")));
        d.insert(QStringLiteral("mpcName"), r.value(QStringLiteral("mpc")));
        d.insert(QStringLiteral("folderID"), r.value(QStringLiteral("folder_id")));
        if (r.contains(QStringLiteral("chk")))
            d.insert(QStringLiteral("checkSum"), r.value(QStringLiteral("chk")));
        else
            d.remove(QStringLiteral("checkSum"));
    }
}

// The engine's sent bytes: at delivery for the small files' stage, else as
// a sent file's record tells them.
void countSentBytes(OlderEngineRun &run, int engine, const Record &record, QVariantMap &d)
{
    const quint64 sessionBytes = record.fields.value(QStringLiteral("tottrf_sz")).toULongLong();
    if (run.transferredAtDelivery)
        d.insert(deliverySessionKey(), sessionBytes);
    else if (record.transfer()) {
        run.transferred[engine] = sessionBytes + run.previousRuns[engine];
        run.totalTransferredBytes = run.transferred[0] + run.transferred[1] + run.otherStageBytes;
    }
}

// The file the record names, its size and its transfer mode.
void insertFileFields(const OlderEngineRun &run, const Record &record, const QString &label, QVariantMap &d)
{
    // A version restored shows as its file, not as the stored version.
    d.insert(QStringLiteral("filename"), run.isRestore() ? StoredVersionName::withoutVersionSuffix(record.path) : record.path);
    // A classic account's progress shows the file's size in the quota form.
    d.insert(QStringLiteral("filesize"), shownSize(run, record.size));
    d.insert(QStringLiteral("tansferMode"), label);
    if (run.runnerProgress)
        d.insert(QStringLiteral("Remotefilesize"), record.size);
    else
        d.insert(QStringLiteral("Remotefilesize"), record.fields.value(QStringLiteral("size")).toString());
}

// The run's share done, its speed, the time it has taken and the time left.
void insertTransferFigures(OlderEngineRun &run, const Record &record, quint64 totalSize, QVariantMap &d)
{
    const QVariantMap &r = record.fields;
    const Share share = insertShare(run, run.totalSyncSize + run.totalTransferredBytes, d);
    const quint64 shown = share.shown;
    if (share.whole)
        run.clearRetryMarks();
    const bool classic = run.userType == UserAccountType::Rsync;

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
                 classic ? QStringLiteral("%1 out of %2 (%3)").arg(shownSize(run, shown), shownSize(run, outOf), speed)
                         : QStringLiteral("%1 out of %2").arg(sizeText(shown), sizeText(outOf)));
    }
    const qint64 remaining = totalSize > shown ? qint64(totalSize - shown) : 0;
    d.insert(QStringLiteral("estimatedTime"), hms(estimatedSeconds(double(remaining), double(shown), active)));
    d.insert(QStringLiteral("VersionNumber"),
             r.value(QStringLiteral("file_ver"), run.isLocalBackup() ? QStringLiteral("1") : QStringLiteral("-1")));
    d.insert(QStringLiteral("elapsedtime"), hms(std::max<qint64>(1000, Timing::monotonicMs() - run.clockStart()) / 1000));
}

// One in three in-progress records, and every completion, is handed on
// (while paused only finished files); the count of records moves on.
void handOn(OlderEngineRun &run, const Record &record, QVariantMap &d, QList<QVariantMap> &out)
{
    const bool runner = run.runnerProgress;
    if (!record.complete && (run.blockCount % 3 != 0 || (runner && run.paused))) {
        ++run.blockCount;
        return;
    }
    if (AccountKind::isDedup(run.userType)) {
        const DedupFileCounts counts = dedupFileCounts(run);
        d.insert(QStringLiteral("dedupCompletedFiles"), QString::number(counts.completed));
        d.insert(QStringLiteral("dedupRemainingFiles"), QString::number(counts.remaining));
    }
    d.insert(QStringLiteral("currentFilePercent"), record.fields.value(QStringLiteral("per")).toString());
    // While paused the listener hears no running progress, but every
    // finished file still reaches it: a record held back here would be
    // a file counted sent that nothing indexes, logs or delivers.
    if (!run.paused || d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done"))
        out << d;
    // A runner's record while paused is no message sent: the count of
    // records goes on.
    run.blockCount = runner && run.paused ? run.blockCount + 1 : 1;
}

} // namespace
} // namespace OlderEngineProgress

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
        const std::optional<QVariantMap> r = parsedRecord(run, lines.at(i));
        if (!r)
            continue;
        // An engine that writes records again is healthy.
        if (!run.retryInProgress[engine])
            run.retryFlag[engine] = false;
        d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Inprogress"));
        const std::optional<Record> record = recordOf(run, *r);
        if (!record)
            continue;
        // While paused, a file in sync waits with the lines after it.
        if (record->kind == TransferKind::InSync && pause && !(i == first && resumed)) {
            holdAt(*pause, i, d);
            return out;
        }
        const QString label = countByKind(run, *record, d);
        if (record->complete)
            countCompleted(run, engine, *record, label, d);
        countSentBytes(run, engine, *record, d);
        insertFileFields(run, *record, label, d);
        insertTransferFigures(run, *record, totalSize, d);
        handOn(run, *record, d, out);
    }
    done();
    return out;
}

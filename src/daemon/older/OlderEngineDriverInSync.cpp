// The files of a job runner backup that need no transfer: the server holds
// them already (or a link to a held copy stands for them). They count as
// done at once, in the run's totals and in its progress.
#include "older/OlderEngineDriver.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <algorithm>

namespace {

QString sizeText(quint64 bytes) { return HVUtility::formatedFileSizeAsString(double(bytes)); }

} // namespace

void OlderEngineDriver::addInSync(qint64 files, qint64 bytes)
{
    if (mEnded || mRun.isRestore())
        return;
    // The set's bytes and files take them in; they are done without a
    // byte sent.
    mRun.totalBytes += std::max<qint64>(0, bytes);
    mInSyncFiles += files;
    mRun.dedupSyncFileCount = mInSyncFiles;
    mRun.dedupFilesConsidered = mLists.filesListed() + mInSyncFiles;
    if (!mInSyncSinceMs)
        mInSyncSinceMs = std::max<qint64>(1, Timing::monotonicMs());
}

QVariantMap OlderEngineDriver::fileInSync(const QString &path, qint64 size, bool setSized, qint64 knownFiles, bool afterRun)
{
    if ((mEnded && !afterRun) || mRun.isRestore())
        return {};
    size = std::max<qint64>(0, size);
    mRun.totalSyncSize += quint64(size);
    ++mInSyncShown;
    if (mRun.paused || mRun.cancelling)
        return {};

    const quint64 total = quint64(std::max<qint64>(0, mRun.totalBytes));
    const quint64 done = mRun.totalSyncSize + mRun.totalTransferredBytes;
    // Against a set of no bytes the share is taken of 2 GiB.
    const double divisor = total ? double(total) : 2147483648.0;
    const double percent = std::min(100.0, double(std::min(total, done)) / divisor * 100.0);
    const quint64 shown = percent < 100.0 ? std::min(total, done) : quint64(divisor);
    const qint64 since = mRun.clockStart() ? mRun.clockStart() : mInSyncSinceMs;
    const qint64 elapsed = std::max<qint64>(1, (Timing::monotonicMs() - since) / 1000);
    const qint64 active = std::max<qint64>(1, elapsed - mRun.pausedMs / 1000);

    QVariantMap d;
    d.insert(QStringLiteral("filename"), path);
    d.insert(QStringLiteral("filesize"), sizeText(quint64(size)));
    d.insert(QStringLiteral("tansferMode"), QStringLiteral("[Sync File]"));
    d.insert(QStringLiteral("Remotefilesize"), size);
    const QString percentText = QString::asprintf("%.0f", percent);
    d.insert(QStringLiteral("percentage"), percentText);
    d.insert(QStringLiteral("RemotePercentage"), percentText);
    d.insert(QStringLiteral("cumulativetransfersize"), sizeText(done));
    d.insert(QStringLiteral("totalsize"), sizeText(total));
    d.insert(QStringLiteral("RemoteTotalSize"), QString::number(total));
    d.insert(QStringLiteral("RemoteCumulativeSize"), QString::number(shown));
    if (total != 0) {
        d.insert(QStringLiteral("transferSpeed"), QStringLiteral("%1 out of %2").arg(sizeText(done), sizeText(total)));
        // Measured: what the engines moved over the time the run has been
        // going (a file found in sync moves nothing).
        d.insert(QStringLiteral("RemoteTransferSpeed"),
                 QString::asprintf("%.2fkB/s", double(mRun.totalTransferredBytes) / 1024.0 / double(active)));
    }
    const qint64 remaining = total > shown ? qint64(total - shown) : 0;
    d.insert(QStringLiteral("estimatedTime"),
             OlderEngineProgress::hms(OlderEngineProgress::estimatedSeconds(double(remaining), double(shown), active)));
    d.insert(QStringLiteral("elapsedtime"), OlderEngineProgress::hms(elapsed));
    if (setSized)
        d.insert(QStringLiteral("showPercentage"), QStringLiteral("Yes"));
    // Done: what was found in sync and what the engines sent; remaining:
    // the rest of the set as far as it is known.
    const qint64 completed = mInSyncShown + mRun.successCount + mRun.incSuccessCount;
    const qint64 known = std::max(knownFiles, completed);
    // The files of the set: as counted when that count is known (raised to
    // those handed over so far), else those handed over so far.
    const qint64 handedOver = mLists.filesListed() + mInSyncFiles;
    const qint64 setFiles = knownFiles != 0 ? std::max(knownFiles, handedOver) : handedOver;
    qint64 left = setFiles - completed;
    if (left < 0 && !mRun.isLocalBackup()) {
        // A count gone below zero is a miscount somewhere: it is traced
        // with the counters behind it and shown as none left.
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        log->logDaemonTrace(QStringLiteral("In Synch Remaining file count is -ve %1 ").arg(left), false);
        log->logDaemonTrace(QStringLiteral("In Synch Possible -ve count case mTotalFileCount %1| totaFileCount :%2 | "
                                           "mSuccessCount : %3 | fileInSyncCount:%4")
                                .arg(knownFiles)
                                .arg(handedOver)
                                .arg(mRun.successCount + mRun.incSuccessCount)
                                .arg(mInSyncShown),
                            false);
        left = 0;
    }
    d.insert(QStringLiteral("dedupCompletedFiles"), QString::number(completed));
    d.insert(QStringLiteral("dedupRemainingFiles"), QString::number(std::max<qint64>(0, left)));
    d.insert(QStringLiteral("totalFileCount"), QString::number(known));
    // The file needed no transfer: it is whole.
    d.insert(QStringLiteral("currentFilePercent"), QStringLiteral("100"));
    return d;
}

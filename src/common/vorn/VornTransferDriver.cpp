#include "vorn/VornTransferDriver.h"

#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornBackupManager.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

VornTransferDriver::VornTransferDriver(QObject *parent) : QObject(parent)
{
    mFeedPause.setSingleShot(true);
    connect(&mFeedPause, &Timing::Timer::timeout, this, &VornTransferDriver::resumeRun);
}

VornTransferDriver::~VornTransferDriver() = default;

const QString &VornTransferDriver::restoreMarker()
{
    static const QString marker = QString(14, u'$') + QString(15, u'#');
    return marker;
}

void VornTransferDriver::trace(const QString &line, bool flush)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, flush);
}

bool VornTransferDriver::has(const QString &text, const char *what)
{
    return text.contains(QLatin1String(what), Qt::CaseInsensitive);
}

QString VornTransferDriver::sizeText(quint64 bytes)
{
    return HVUtility::formatedFileSizeAsString(QVariant::fromValue(double(bytes)));
}

QList<QPair<int, QStringList>> VornTransferDriver::dealAlternately(const QStringList &paths, int size, int firstEngine)
{
    const int secondEngine = firstEngine == 1 ? 2 : 1;
    QList<QPair<int, QStringList>> out;
    // lists[0] takes the even entries and goes to firstEngine.
    std::array<QStringList, 2> lists;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QStringList &list = lists[i % 2];
        list << paths[i];
        if (list.size() >= size) {
            out.append({i % 2 == 0 ? firstEngine : secondEngine, list});
            list.clear();
        }
    }
    const QStringList &one = firstEngine == 1 ? lists[0] : lists[1];
    const QStringList &two = firstEngine == 1 ? lists[1] : lists[0];
    if (!one.isEmpty())
        out.append({1, one});
    if (!two.isEmpty())
        out.append({2, two});
    return out;
}

int VornTransferDriver::criticalCode(const QString &text)
{
    if (has(text, "@ERROR: account has been cancelled") || has(text, "@ERROR: account has been expired"))
        return 1001;
    if (has(text, "failed verification -- update"))
        return 1002;
    if (has(text, "@ERROR: protocol version mismatch"))
        return 1003;
    if (has(text, "account is under maintenance"))
        return 1004;
    if (has(text, "password mismatch"))
        return 1005;
    return 0;
}

std::optional<QString> VornTransferDriver::verificationFailedFile(const QString &line)
{
    const qsizetype end = line.indexOf(QLatin1String(" failed verification -- update"));
    if (end < 0)
        return std::nullopt;
    QString path = line.left(end).trimmed();
    for (const QLatin1String head : {QLatin1String("WARNING: "), QLatin1String("ERROR: ")})
        if (path.startsWith(head))
            path = path.mid(head.size());
    return path;
}

qint64 VornTransferDriver::retryDelay(int count, int otherCount)
{
    if (count >= 1 && count <= 9)
        return kRetryMs;
    if ((count == 10 || count == 11) && otherCount >= 1 && otherCount <= 9)
        return kLateRetryMs;
    return -1;
}

VornTransferDriver::TransferMode VornTransferDriver::transferMode(const QString &type, bool restore)
{
    TransferMode m;
    m.full = type.startsWith(QLatin1String("FULL")) || type.startsWith(QLatin1String("Full Backup"));
    m.incremental = type.startsWith(QLatin1String("INCREMENTAL")) || type.startsWith(QLatin1String("Incremental Backup"));
    if (m.full)
        m.text = restore ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
    else if (m.incremental)
        m.text = restore ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
    else
        m.text = QStringLiteral("[Sync File]");
    return m;
}

std::optional<VornTransferDriver::ProgressLine> VornTransferDriver::progressLine(const QString &line, bool restore)
{
    if (line.size() <= 75)
        return std::nullopt;
    HVSYNCParserDictionaryData handler;
    if (HVSYNCParser::ParseLineStr(line, handler, restore ? 7 : 0) != 0)
        return std::nullopt;
    ProgressLine p;
    p.record = handler.dataDictionary().value_or(QVariantMap());
    p.name = p.record.value(QStringLiteral("fname")).toString();
    p.size = p.record.value(QStringLiteral("size")).toULongLong();
    p.complete = p.record.value(QStringLiteral("per")).toString() == QLatin1String("100");
    p.mode = transferMode(p.record.value(QStringLiteral("trf_type")).toString(), restore);
    return p;
}

// ---- Starting ----------------------------------------------------------------

bool VornTransferDriver::openRunFolder()
{
    if (mIsRestore)
        trace(QStringLiteral("In ExecuteRestore"));
    QString why;
    if (mFolder.isEmpty() && !createTempFilePaths(&why)) {
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(why);
        return false;
    }
    if (!mIsRestore)
        trace(QStringLiteral("initBandwidthThrottle:  Bandwidth Throttle Value %1").arg(mBandwidth));
    return true;
}

void VornTransferDriver::startRunClock(std::function<void()> onTick)
{
    // Nothing of an earlier run goes on in this one.
    ++mRunGeneration;
    mFeedPause.stop();
    mPauseEndsMs = 0;
    mHeldSteps.clear();
    mEndDue = false;
    mRunning = true;
    mStartMs = Timing::monotonicMs();
    mPausedMs = 0;
    // A run started paused counts its pause from its start.
    if (mPaused)
        mPauseStartedMs = mStartMs;
    mElapsed.start([this, onTick = std::move(onTick)](const QString &text) {
        if (!mRunning)
            return;
        if (mDelegate)
            mDelegate->operationElapsedTimeString(text);
        if (onTick)
            onTick();
    });
    if (mDelegate)
        mDelegate->operationDidStart();
}

qint64 VornTransferDriver::elapsedSeconds() const
{
    return std::max<qint64>(1, (Timing::monotonicMs() - mStartMs) / 1000);
}

void VornTransferDriver::failBeforeEngines(const QString &text)
{
    // Nothing to transfer is a failure the user must see, never a run that
    // "succeeded".
    mFeedingDone = true;
    mCriticalReported = true;
    mCleanupCalledOnce = true;
    mRunning = false;
    mElapsed.stop();
    releaseBeforeReport();
    releaseAfterReport();
    if (mDelegate)
        mDelegate->operationDidFailWithError(text);
}

void VornTransferDriver::startRestore(const QStringList &remotePaths)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    QStringList paths = remotePaths;
    const bool marker = !paths.isEmpty() && paths.first() == restoreMarker();
    if (marker)
        paths.removeFirst();
    paths.removeAll(QString());
    mFilesConsidered = paths.size();
    if (paths.isEmpty()) {
        failBeforeEngines(noFilesToRestoreText());
        return;
    }
    for (const auto &[engine, list] : dealAlternately(paths, mListSize, mFirstRestoreEngine))
        writeList(marker ? QStringList{restoreMarker()} + list : list, engine);
    finishFeeding();
}

// ---- Feeding -----------------------------------------------------------------

bool VornTransferDriver::takeNextList(int engine)
{
    const int n = mOnTheFly + 1;
    if (n >= mListsWritten || !QFileInfo::exists(listPath(n)))
        return false;
    mOnTheFly = n;
    QFile list(listPath(n));
    if (!list.open(QIODevice::ReadOnly) && mUnreadableListSkipped)
        return false;
    QString text = list.isOpen() ? QString::fromUtf8(list.readAll()) : QString();
    mByName[engine] = false;
    if (mIsRestore && text.startsWith(restoreMarker())) {
        mByName[engine] = true;
        const qsizetype end = text.indexOf(u'\n');
        text = end < 0 ? QString() : text.mid(end + 1);
    }
    listTaken(engine, n);
    return writeFile(engine == 0 ? sourceA() : sourceB(), text.toUtf8());
}

bool VornTransferDriver::launchNextList(int engine)
{
    mRetryFlag[engine] = false;
    if (!takeNextList(engine))
        return false;
    launch(engine, true);
    return true;
}

// ---- Engines -----------------------------------------------------------------

bool VornTransferDriver::stopEngines(bool secondFirst)
{
    bool any = false;
    for (int engine : secondFirst ? std::array<int, 2>{1, 0} : std::array<int, 2>{0, 1})
        if (engineRunning(engine)) {
            any = true;
            stopEngine(engine);
        }
    return any;
}

bool VornTransferDriver::stopOnCritical(int code, const QString &text, bool secondFirst)
{
    if (code != 1001 && code != 1005 && code != 1003)
        return false;
    mErrorCode = code;
    mCriticalReported = true;
    mEngineErrorStr = text;
    stopEngines(secondFirst);
    return true;
}

bool VornTransferDriver::waitForRetry(int engine)
{
    const qint64 wait = retryDelay(mRetryCount[engine], mRetryCount[1 - engine]);
    if (wait < 0)
        return false;
    trace(QStringLiteral("Retrying block -- %1").arg(engine + 1));
    mRetryWaiting[engine] = true;
    const int generation = ++mRetryGeneration[engine];
    Timing::singleShot(wait, this, [this, engine, generation] {
        // The network's return may have restarted it already.
        if (mCleanupCalledOnce || mCancelled || generation != mRetryGeneration[engine])
            return;
        retryNow(engine);
    });
    return true;
}

void VornTransferDriver::retriesSpent(int engine, int sent, bool otherBusy)
{
    mRetriesSpent = true;
    mFailureCount = std::max<int>(mFailureCount, int(mFilesConsidered) - sent - mSyncCount);
    trace(QStringLiteral("Engine %1 has spent its retries").arg(engine + 1));
    stopHelpers();
    if (otherBusy)
        stopEngine(1 - engine);
    else
        endStoppedRun();
}

void VornTransferDriver::retryNow(int engine)
{
    mRetryWaiting[engine] = false;
    if (mRetryClearsFlag)
        mRetryFlag[engine] = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying();
    // The same list again: its completed files are kept, so a repeated
    // line does not count twice.
    mTransferred[engine] = mPreviousLists[engine];
    launch(engine, true);
}

void VornTransferDriver::networkRechable()
{
    if (!mRunning || mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded) {
        if (!stopEngines(false) && !helpersRunning())
            endRun();
        return;
    }
    // Only an engine waiting out its retry starts again, at once; one that
    // runs, or has no list left, is left as it is.
    for (int engine = 0; engine < 2; ++engine) {
        if (!mRetryWaiting[engine] || engineRunning(engine))
            continue;
        ++mRetryGeneration[engine];
        mRetryFlag[engine] = false;
        trace(QStringLiteral("The network is back: engine %1 starts again").arg(engine + 1), mFlushNetworkTrace);
        retryNow(engine);
    }
}

void VornTransferDriver::applyBandwidth()
{
    // Never while paused: the "-1" holds until the resume.
    if (!mBandwidthSource || mPaused)
        return;
    const int percent = mBandwidthSource();
    if (percent == mBandwidth)
        return;
    mBandwidth = percent;
    writeFile(mFolder + QStringLiteral("/HVThrottle"), QByteArray::number(percent));
}

void VornTransferDriver::pause(bool on)
{
    // The utility holds while its throttle file says "-1".
    const QString throttle = mFolder + QStringLiteral("/HVThrottle");
    if (on && !mPaused) {
        QFile f(throttle);
        mThrottleBeforePause = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray::number(mBandwidth);
        writeFile(throttle, "-1");
        mPauseStartedMs = Timing::monotonicMs();
    } else if (!on && mPaused) {
        writeFile(throttle, mThrottleBeforePause);
        mPausedMs += Timing::monotonicMs() - mPauseStartedMs;
    }
    mPaused = on;
}

qint64 VornTransferDriver::pausedSeconds() const
{
    const qint64 ms = mPausedMs + (mPaused ? Timing::monotonicMs() - mPauseStartedMs : 0);
    return ms / 1000;
}

void VornTransferDriver::cancel()
{
    mCancelled = true;
    writeFile(mFolder + QStringLiteral("/intCancel"), "3");
    stopHelpers();
    if (!stopEngines(mStopSecondFirst))
        endRun();
}

// ---- Pauses -----------------------------------------------------------------

void VornTransferDriver::pauseRun(qint64 ms)
{
    // Pauses one after the other add up.
    const qint64 now = Timing::monotonicMs();
    mPauseEndsMs = std::max(mPauseEndsMs, now) + ms;
    mFeedPause.start(mPauseEndsMs - now);
}

bool VornTransferDriver::holdStep(std::function<void()> step)
{
    if (!mFeedPause.isActive())
        return false;
    if (mResuming)
        mHeldSteps.insert(mHeldSteps.begin() + qsizetype(mKeptAt++), std::move(step));
    else
        mHeldSteps.push_back(std::move(step));
    return true;
}

void VornTransferDriver::resumeRun()
{
    mPauseEndsMs = 0;
    // A step that starts a new pause leaves the rest for its end.
    while (!mHeldSteps.empty() && !mFeedPause.isActive()) {
        if (mCleanupCalledOnce || mCancelled) {
            mHeldSteps.clear();
            return;
        }
        std::function<void()> step = std::move(mHeldSteps.front());
        mHeldSteps.pop_front();
        mResuming = true;
        mKeptAt = 0;
        step();
        mResuming = false;
    }
}

void VornTransferDriver::continueAfter(qint64 ms, std::function<void()> step)
{
    const int generation = mRunGeneration;
    Timing::singleShot(ms, this, [this, generation, step = std::move(step)] {
        if (generation != mRunGeneration || mCleanupCalledOnce || mCancelled)
            return;
        step();
    });
}

void VornTransferDriver::endRunAfter(qint64 ms)
{
    if (mEndDue || mCleanupCalledOnce)
        return;
    if (ms <= 0) {
        endRun();
        return;
    }
    mEndDue = true;
    continueAfter(ms, [this] { endRun(); });
}

// ---- Progress ----------------------------------------------------------------

void VornTransferDriver::sendProgress(const QVariantMap &record, bool complete)
{
    if (mDelegate && (complete || mBlockCount % 3 == 0)) {
        mBlockCount = 0;
        mDelegate->operationDidReceiveData(record);
    }
    ++mBlockCount;
}

qint64 VornTransferDriver::calculateEstimatedTime(qint64 elapsed, quint64 remaining, quint64 done)
{
    const double t = done ? std::trunc(double(elapsed) * double(remaining) / double(done)) : 0.0;
    if (!std::isfinite(t) || t <= 0)
        return 5;
    return heldEstimate(t);
}

qint64 VornTransferDriver::heldEstimate(double seconds)
{
    // A rate measured over the first seconds of a large set gives days or
    // years: the panel shows the longest estimate it stands by, never a
    // made-up figure.
    if (seconds > double(kLongestEstimate))
        return kLongestEstimate;
    return qint64(seconds);
}

void VornTransferDriver::addEstimate(QVariantMap &d, qint64 elapsed, quint64 remaining, quint64 shown, int successCount) const
{
    d.insert(QStringLiteral("estimatedTime"), ElapsedTimeTick::text(calculateEstimatedTime(elapsed, remaining, shown)));
    d.insert(QStringLiteral("successCount"), successCount);
    d.insert(QStringLiteral("syncCount"), mSyncCount);
    d.insert(QStringLiteral("failureCount"), mFailureCount);
}

void VornTransferDriver::addFile(QVariantMap &d, const QString &path, quint64 size, const QString &mode)
{
    d.insert(QStringLiteral("filename"), path);
    d.insert(QStringLiteral("filesize"), sizeText(size));
    d.insert(QStringLiteral("tansferMode"), mode);
}

quint64 VornTransferDriver::addShare(QVariantMap &d, quint64 total, quint64 shown, bool holdBelowWhole)
{
    const quint64 divisor = shareDivisor(total);
    double percent = std::min(100.0, double(shown) / double(divisor) * 100.0);
    if (holdBelowWhole && percent > 99.0 && percent < 100.0)
        percent = 99.0;
    if (percent >= 100.0) {
        mRetryFlag = {false, false};
        shown = divisor;
    }
    d.insert(QStringLiteral("percentage"), QString::asprintf("%.0f", percent));
    d.insert(QStringLiteral("cumulativetransfersize"), sizeText(shown));
    d.insert(QStringLiteral("totalsize"), sizeText(total));
    return shown;
}

void VornTransferDriver::addSpeed(QVariantMap &d, double bytes, qint64 elapsed, quint64 shown, quint64 total)
{
    // Measured over the run, never guessed.
    d.insert(QStringLiteral("speed"),
             HVUtility::formatedFileSizeInBits(QVariant::fromValue(bytes / double(elapsed))) + QStringLiteral("/s"));
    d.insert(QStringLiteral("transferSpeed"), QStringLiteral("%1 out of %2").arg(sizeText(shown), sizeText(shareDivisor(total))));
}

// ---- The end -----------------------------------------------------------------

void VornTransferDriver::endRun()
{
    if (mCleanupCalledOnce) {
        trace(QStringLiteral("cleanUpSection---- already Called"));
        return;
    }
    mCleanupCalledOnce = true;
    mRunning = false;
    mElapsed.stop();
    releaseBeforeReport();
    report();
    releaseAfterReport();
}

void VornTransferDriver::report(const QString &failedText, const QString &successTrace)
{
    if (!mDelegate)
        return;
    const bool connection = mRetriesSpent
                            || (mIsRestore ? (mRetryCount[0] >= 10 && mRetryCount[1] >= 10)
                                           : (mRetryCount[0] >= 10 || mRetryCount[1] >= 10));
    if (mCriticalReported) {
        QString text = QStringLiteral("Reason: Internal Error");
        if (mErrorCode == 1001)
            text = has(mEngineErrorStr, "expired") ? QStringLiteral("Error: Account has been expired")
                                                   : QStringLiteral("Error: Account has been cancelled");
        else if (mErrorCode == 1005)
            text = QStringLiteral("Error: Password Mismatch");
        else if (mErrorCode == 1003)
            text = QStringLiteral("Unable to proceed. Reason : Protocol version mismatch.");
        mDelegate->operationDidFailWithError(text);
    } else if (connection) {
        mDelegate->operationDidFailWithError(connectionFailedText());
    } else if (mCancelled) {
        mDelegate->operationDidCancel();
    } else if (mQuotaExceeded && !mIsRestore) {
        mDelegate->operationDidFailWithOverQuota(QStringLiteral("Quota Exceeded"));
    } else if (mMaintenance) {
        mDelegate->operationDidFailWithError(QStringLiteral("Account is under maintenance"));
    } else if (mFailureCount > 0) {
        mDelegate->operationDidFailWithError(failedText);
    } else {
        // The run's end is on disk at once.
        trace(successTrace, true);
        mDelegate->operationDidFinishSuccessfully();
    }
}

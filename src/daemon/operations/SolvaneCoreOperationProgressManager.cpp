#include "operations/SolvaneCoreOperationProgressManager.h"

#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <algorithm>
#include <cmath>

namespace {

QString engineKey(long engineNumber) { return QString::number(engineNumber); }

QString clockText(qint64 seconds)
{
    return HVUtility::timeDisplayFormatHour(seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

const QString kZeroSpeed = QStringLiteral("0.00kB/s");

// Twelve hours: the longest remaining time the display shows.
constexpr qint64 kLongestEstimateSeconds = 43'200;
// What a run whose bytes are all counted still shows: its last files are
// being finished.
constexpr qint64 kShortestEstimateSeconds = 5;

} // namespace

void SolvaneCoreOperationProgressManager::setOperationStartTime(const QDateTime &start)
{
    mOperationStartTime = start;
    if (!start.isValid()) {
        mStartMonotonicMs.reset();
        return;
    }
    // A start in the past counts with its age; from here on the monotonic
    // clock measures, so a change of the wall clock moves nothing.
    const qint64 age = std::max<qint64>(0, start.msecsTo(Timing::now()));
    mStartMonotonicMs = Timing::monotonicMs() - age;
}

void SolvaneCoreOperationProgressManager::setUserNameForDedup(const QString &userName, const QString &profile)
{
    if (userName != mUserName || profile != mProfileName)
        mIsDedup.reset();
    mUserName = userName;
    mProfileName = profile;
}

void SolvaneCoreOperationProgressManager::showProgressDetailsForBackedUpData(
    const SolvaneCoreOperationProgressModel &record, const SolvaneCoreOperationStatsModel &stats, long engineNumber)
{
    mProgressModel = record;
    mStatsModel = stats;

    // An engine's figure only grows until its slice ends.
    const double bytes = record.totalBytesTransferred().value_or(0);
    const QString key = engineKey(engineNumber);
    if (bytes > 0 && bytes > mTotalBytesTransferredDict.value(key, 0))
        mTotalBytesTransferredDict.insert(key, bytes);

    updatePercentage();
    updateTimes();
    updateSpeed();
    updateFileCounts();
}

double SolvaneCoreOperationProgressManager::runningEngineBytes() const
{
    double sum = 0;
    for (double v : mTotalBytesTransferredDict)
        sum += v;
    return sum;
}

void SolvaneCoreOperationProgressManager::updatePercentage()
{
    const double syncSize = double(mStatsModel.totalSyncFileSizeForEngine());
    double cumulative = mCumulativePreviousSessionTransferredSize + runningEngineBytes() + syncSize;
    const double considered = double(mStatsModel.totalBackedUpSizeConsideredForEngine()) + syncSize;
    cumulative = std::max(cumulative, considered);

    double percentage = 0;
    mTotalSize = mStatsModel.totalBackedUpFileSizeForEngine();
    if (cumulative > double(mTotalSize))
        cumulative = double(mTotalSize);
    if (mTotalSize != 0)
        percentage = cumulative / double(mTotalSize) * 100.0;
    if (percentage > 100)
        percentage = 100;
    else if (percentage > 99 && percentage < 100)
        percentage = 99;
    if (percentage == 100)
        cumulative = double(mTotalSize);

    mCumulativeTransferredSize = cumulative;
    mCumulativePercentage = percentage;
}

void SolvaneCoreOperationProgressManager::updateSpeed()
{
    if (mTotalSize == 0 || mProgressModel.transferSpeed().isNull())
        return;
    if (mProgressModel.transferSpeed() != kZeroSpeed)
        return;
    // The bytes that really moved: sizes of items in sync are not among them.
    const double moved = std::max(mCumulativePreviousSessionTransferredSize + runningEngineBytes(),
                                  double(mStatsModel.totalBackedUpSizeConsideredForEngine()));
    const double bytesPerSecond = moved / std::max(1.0, mTimeElapsedSeconds);
    mProgressModel.setTransferSpeed(QString::asprintf("%.2fkB/s", bytesPerSecond / 1024.0));
}

void SolvaneCoreOperationProgressManager::updateTimes()
{
    double elapsed = 0;
    if (mStartMonotonicMs)
        elapsed = double(Timing::monotonicMs() - *mStartMonotonicMs) / 1000.0;
    elapsed = std::max(1.0, elapsed);

    // The elapsed whole seconds scaled by the bytes still to go over the
    // bytes done, from the first report on. Before any byte is done there
    // is no rate to scale by. A longer estimate than the display is meant
    // to show is shown as the longest.
    const double remaining = std::max(0.0, double(mTotalSize) - mCumulativeTransferredSize);
    if (mCumulativeTransferredSize > 0) {
        const double estimate = std::floor(std::floor(elapsed) * remaining / mCumulativeTransferredSize);
        const qint64 seconds = estimate <= 0 ? kShortestEstimateSeconds : qint64(std::min<double>(estimate, kLongestEstimateSeconds));
        mEstimatedTimeString = clockText(seconds);
    } else {
        mEstimatedTimeString = unknownTimeText();
    }
    mTimeElapsedSeconds = elapsed;
    mElapsedtime = clockText(qint64(elapsed));
}

bool SolvaneCoreOperationProgressManager::isDedupAccount()
{
    if (!mIsDedup) {
        // The account kind is read once per operation: it does not change
        // while the operation runs, and reading it means reading files.
        const UserAccountType type =
            mUserName.isEmpty() ? UserAccountType::Storage : mUsers->typeOfUser(mUserName, mProfileName);
        mIsDedup = type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
    }
    return *mIsDedup;
}

void SolvaneCoreOperationProgressManager::updateFileCounts()
{
    const quint64 done = mStatsModel.fileCountSuccessForEngine() + mStatsModel.fileCountSyncForEngine();
    const quint64 fetched = mStatsModel.fileCountSyncFetchedFromDB();
    const quint64 considered = mStatsModel.fileCountConsideredForEngine();

    mCompletedFileCount = QString::number(isDedupAccount() ? done + fetched : done);

    quint64 remaining = 0;
    if (considered != 0) {
        if (considered >= done + fetched)
            remaining = considered - done - fetched;
        else
            remaining = considered > done ? considered - done : 0;
    }
    mRemainingFileCount = QString::number(remaining);
}

std::optional<OperationProgressDetails> SolvaneCoreOperationProgressManager::progressDetailsForOperation() const
{
    const SolvaneCoreOperationProgressModel &r = mProgressModel;
    if (r.filename().isEmpty())
        return std::nullopt;

    OperationProgressDetails d;
    const QString done = HVUtility::formatedFileSizeAsString(mCumulativeTransferredSize);
    const QString total = HVUtility::formatedFileSizeAsString(mTotalSize);
    d.totalsize = mTotalSize;
    d.cumulativetransfersize = done;
    d.percentage = QString::asprintf("%.0f", mCumulativePercentage);
    d.RemoteCumulativeSize = QString::asprintf("%.0f", mCumulativeTransferredSize);
    d.RemotePercentage = QString::asprintf("%.0f", mCumulativePercentage);
    d.RemoteTotalSize = QString::number(mTotalSize);
    d.transferSpeed = QStringLiteral("%1 %2 %3").arg(done, QStringLiteral("out of"), total);
    d.speed = r.transferSpeed();
    d.RemoteTransferSpeed = r.transferSpeed();
    d.estimatedTime = mEstimatedTimeString;
    d.elapsedtime = mElapsedtime;
    d.dedupCompletedFiles = mCompletedFileCount;
    d.dedupRemainingFiles = mRemainingFileCount;
    d.encFilename = r.encFilename();
    d.mpcName = r.mpcName();
    d.folderID = r.folderID();
    d.checkSum = r.checkSum();
    d.filename = r.filename();
    d.Remotefilesize = r.fileSizeString();
    d.VersionNumber = r.fileVersionNumber();
    d.currentFilePercent = r.percentageStr();
    d.fileTransferedStatus = r.fileTransferedStatus();
    d.tansferMode = r.tansferMode();
    d.filesize = HVUtility::formatedFileSizeAsString(r.filesize().value_or(0));
    d.fileSizeInBytes = r.filesize().value_or(0);
    if (mStatsModel.fileCountConsideredForEngine() != 0)
        d.totalFileCount = mStatsModel.fileCountConsideredForEngine();
    d.version = r.version();
    d.complete_seekid = r.complete_seekid();
    d.soft_link = r.soft_link();
    d.checksum_changed = r.checksum_changed();
    d.initial_checksum = r.initial_checksum();
    return d;
}

void SolvaneCoreOperationProgressManager::setProgressDetailsForfileName(const QString &fileName, qint64 fileSize)
{
    mProgressModel.setFileTransferedStatus(QStringLiteral("Done"));
    mProgressModel.setTansferMode(QStringLiteral("[Sync File]"));
    mProgressModel.setTransferSpeed(kZeroSpeed);
    mProgressModel.setFileVersionNumber(QStringLiteral("-1"));
    mProgressModel.setPercentageStr(QStringLiteral("100%"));
    mProgressModel.setTransferedFilePath(fileName);
    mProgressModel.setFilename(fileName);
    mProgressModel.setFilesize(fileSize);
    mProgressModel.setFileSizeString(HVUtility::formatedFileSizeAsString(fileSize));
    mProgressModel.setTotalBytesTransferred(0);
    mProgressModel.setTotalQuotaSize(0);
}

void SolvaneCoreOperationProgressManager::removeBytesTransferredDetailsforEngine(long engineNumber)
{
    mTotalBytesTransferredDict.remove(engineKey(engineNumber));
}

#include "operations/DatabaseUploadLists.h"

#include "filestate/DataBaseController.h"
#include "joblists/EngineInputList.h"
#include "platform/Timing.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

DatabaseUploadLists::DatabaseUploadLists(Source source, Hooks hooks) : mSource(std::move(source)), mHooks(std::move(hooks)) {}

bool DatabaseUploadLists::wait(qint64 ms)
{
    for (qint64 left = ms; left > 0; left -= kStopCheckMs) {
        if (stopped())
            return false;
        const qint64 step = std::min(left, kStopCheckMs);
        if (mHooks.sleep)
            mHooks.sleep(step);
        else
            Timing::sleepMs(step);
    }
    return !stopped();
}

void DatabaseUploadLists::hand(qsizetype count)
{
    count = std::min(count, mPending.size());
    if (count <= 0)
        return;
    const QList<File> slice = mPending.first(count);
    mPending.remove(0, count);
    if (mHooks.handOver)
        mHooks.handOver(slice);
    mHandFailure = mHooks.handOverFailure();
    if (mHandFailure.isEmpty())
        mOutcome.handedOver += slice.size();
}

namespace {

QString observedLine()
{
    return QStringLiteral("Enumeration completed observed while fetching and creating file list");
}

QString processingLine()
{
    return QStringLiteral("Enumeration completed processing while fetching and creating file list");
}

} // namespace

void DatabaseUploadLists::trace(const QString &text) const
{
    if (mHooks.trace)
        mHooks.trace(text);
}

bool DatabaseUploadLists::walkRunning() const
{
    return mSource.walkRunning && mSource.walkRunning();
}

// A runner's page with rows that sees the walk over tells that the
// database has rows to count.
QString DatabaseUploadLists::dbCountSuffix() const
{
    return !mHooks.runner ? QString()
           : mHooks.freshWalk ? QStringLiteral(" DB count !=0")
                              : QStringLiteral(" : DB count !=0");
}

// The walk's end is handled on a thread of its own: the set's counts are a
// query over the whole index, which the paging does not wait for. Once the
// end is handled the paging adds no page totals, so the counts it sets are
// the outcome's; the run's end waits for them.
//
// The pending-row flow's completion says that it processes the end; outside
// a runner run the fresh walk's only takes the counts.
void DatabaseUploadLists::walkEnded(bool fromPage)
{
    mWalkHandled = true;
    if (fromPage)
        trace(observedLine() + dbCountSuffix());
    const Counts paged{mOutcome.filesConsidered, mOutcome.totalBytes};
    const QString processing = mHooks.runner || !mHooks.freshWalk
                                   ? processingLine() + (fromPage ? dbCountSuffix() : QString())
                                   : QString();
    mCompletion = std::thread([this, paged, processing] {
        if (!processing.isEmpty())
            trace(processing);
        Counts set = paged;
        if (mSource.counts)
            if (const std::optional<Counts> counts = mSource.counts())
                set = *counts;
        {
            std::lock_guard lock(mCountsLock);
            mSetCounts = set;
        }
        if (mHooks.walkEnded)
            mHooks.walkEnded(set);
    });
}

void DatabaseUploadLists::joinCompletion()
{
    if (!mCompletion.joinable())
        return;
    mCompletion.join();
    std::lock_guard lock(mCountsLock);
    mOutcome.filesConsidered = mSetCounts.fileCount;
    mOutcome.totalBytes = mSetCounts.fileSize;
}

DatabaseUploadLists::Outcome DatabaseUploadLists::end(Outcome::Kind kind, const QString &reason)
{
    joinCompletion();
    // A failed check of what was handed on fails the run, whatever else
    // made it stop.
    if (!mHandFailure.isEmpty()) {
        kind = Outcome::Kind::Failed;
        mOutcome.reason = mHandFailure;
    } else {
        mOutcome.reason = reason;
    }
    mOutcome.kind = kind;
    if (kind == Outcome::Kind::Failed)
        mOutcome.failedFiles = mOutcome.filesRead - mOutcome.handedOver;
    mPending.clear();
    return mOutcome;
}

// The runner's own end follows (its engines', or the run's clean-up): the
// stop only tells the run's four flags.
void DatabaseUploadLists::traceRunnerStop() const
{
    const StopState state = mHooks.stopState ? mHooks.stopState() : StopState{.cancelled = true};
    const auto &scheduleTrace = mHooks.scheduleTrace ? mHooks.scheduleTrace : mHooks.trace;
    if (scheduleTrace)
        scheduleTrace(QStringLiteral("mIsBackupCancel = %1 |mAccountUnderMaintananceErrFlag = %2 |mVornQuotaExceeded = %3|  "
                                     "cleanUpSectionCalledAsRetryCountExceeded = %4")
                          .arg(int(state.cancelled))
                          .arg(int(state.underMaintenance))
                          .arg(int(state.quotaExceeded))
                          .arg(int(state.retriesExceeded)));
    // With the engines idle the stopped run is wrapped up (the run's own end
    // does the work: its window, retries and records).
    if (scheduleTrace && state.enginesIdle) {
        scheduleTrace(QStringLiteral("Close Progress window.6"));
        scheduleTrace(QStringLiteral("Retry count set to zero called from write Backup set objects to file1 function"));
    }
}

// A stop writes the run's conditions as they are and, without an error
// code, that the run ends formally.
void DatabaseUploadLists::traceFlowStop() const
{
    const StopState state = mHooks.stopState ? mHooks.stopState() : StopState{.cancelled = true};
    trace(QStringLiteral("mIsBackupCancel = %1 |mErrorCode = %2 |backupstopped = %3|  "
                         "cleanUpSectionCalledAsRetryCountExceeded = %4")
              .arg(int(state.cancelled))
              .arg(state.errorCode)
              .arg(int(state.stopped))
              .arg(int(state.retriesExceeded)));
    if (state.errorCode == 0 && !(mHooks.quotaEndsQuietly && state.quotaExceeded))
        trace(QStringLiteral("exit_Backup_Formally called from %1 if (mIsBackupCancel || (mErrorCode !=0) || "
                             "backupstopped)")
                  .arg(mHooks.flow));
}

// The stop test (at the top of a pass, or in a wait that saw it): a failed
// hand-over's check ends the run failed, with its own reason.
DatabaseUploadLists::Outcome DatabaseUploadLists::stopEnd()
{
    if (mHandFailure.isEmpty() && !mHooks.flow.isEmpty() && mHooks.runner)
        traceRunnerStop();
    else if (mHandFailure.isEmpty() && !mHooks.flow.isEmpty())
        traceFlowStop();
    return end(Outcome::Kind::Stopped);
}

// Waits out a pause; false when the run was stopped meanwhile.
bool DatabaseUploadLists::waitWhilePaused()
{
    bool pauseTold = false;
    while (mHooks.paused && mHooks.paused()) {
        // The runner's fresh walk tells each pause once on the schedule trace.
        if (mHooks.runner && mHooks.freshWalk && !std::exchange(pauseTold, true) && mHooks.scheduleTrace)
            mHooks.scheduleTrace(QStringLiteral("fetchRecordsFromDBAndUpload : Pause while fetching data from db"));
        if (!wait(kPausedStepMs))
            return false;
    }
    return true;
}

// A page that read rows: its totals (until the walk's end took the set's),
// its rows in sync, and its files pending, handed on in slices while too
// many are held.
void DatabaseUploadLists::takePage(const Page &page)
{
    if (!mWalkHandled && !walkRunning())
        walkEnded(true);
    if (!mWalkHandled) {
        mOutcome.totalBytes += page.totalBytes;
        mOutcome.filesConsidered += page.files.size() + page.inSync.size();
    }
    if (!page.inSync.isEmpty()) {
        mOutcome.inSyncFiles += page.inSync.size();
        for (const File &f : page.inSync)
            mOutcome.inSyncBytes += f.size;
        if (mHooks.inSync)
            mHooks.inSync(page.inSync);
    }
    mPending += page.files;
    mOutcome.filesRead += page.files.size();
    while (!mLocal && mPending.size() > kHoldLimit && !stopped())
        hand(kSlice);
}

// The fresh walk's flow tells the end it saw, and takes the counts now
// unless a page with rows took them; a runner's fresh walk tells it only
// then, its pending rows always.
void DatabaseUploadLists::tellEnd()
{
    if (mHooks.runner && mHooks.freshWalk) {
        if (!mWalkHandled) {
            trace(observedLine());
            walkEnded(false);
        }
    } else if (mHooks.freshWalk) {
        trace(observedLine());
        if (!mWalkHandled)
            walkEnded(false);
    } else if (mHooks.runner) {
        trace(observedLine());
    }
}

// The loop is over: what is still pending is handed on.
DatabaseUploadLists::Outcome DatabaseUploadLists::finish()
{
    if (stopped())
        return end(Outcome::Kind::Stopped);
    // Neither a failure nor exceeded retries got this far (the older
    // controller's line; a runner's loop goes on to its hand-over).
    if (!mHooks.runner)
        trace(QStringLiteral("FetchRecordsFromDBAndUpload : -------WHILE LOOP EXIT-------- "
                             "cleanUpSectionCalledAsRetryCountExceeded = 0 | mErrorCode = 0"));
    hand(mPending.size());
    if (!mHandFailure.isEmpty())
        return end(Outcome::Kind::Failed);
    trace(QStringLiteral("------Fetching files and creating file list completed : mFilesEnumerationDone set-----------"));
    joinCompletion();
    mOutcome.kind = Outcome::Kind::Complete;
    return mOutcome;
}

DatabaseUploadLists::Outcome DatabaseUploadLists::run()
{
    mOutcome = Outcome();
    mPending.clear();
    mHandFailure.clear();
    mWalkHandled = false;
    quint64 rowOffset = 0;
    int endSeen = 0;
    qint64 idleMs = 0;
    for (;;) {
        if (stopped() || !waitWhilePaused())
            return stopEnd();
        const std::optional<Page> page = mSource.page ? mSource.page(rowOffset) : std::nullopt;
        if (!page)
            return end(Outcome::Kind::Failed,
                       QStringLiteral("The file index could not be read after row %1.").arg(rowOffset));
        ++mOutcome.pages;
        // A page that read rows moves on; one whose rows were all in sync
        // hands nothing on but is no empty page.
        if (page->lastRowId > rowOffset) {
            rowOffset = page->lastRowId;
            idleMs = 0;
            takePage(*page);
            if (!wait(kAfterPageMs))
                return stopEnd();
            continue;
        }
        if (!page->files.isEmpty())
            return end(Outcome::Kind::Failed,
                       QStringLiteral("The file index gave rows again after row %1.").arg(rowOffset));
        if (!stopped())
            hand(mPending.size() < kHoldLimit + 1 ? mPending.size() : kSlice);
        if (!walkRunning() && (!mSource.endReached || mSource.endReached())) {
            if (++endSeen >= 2) {
                tellEnd();
                break;
            }
        } else {
            idleMs += kAfterEmptyPageMs;
            if (idleMs > mIdleLimitMs)
                return end(Outcome::Kind::Failed,
                           QStringLiteral("The file index got no new file for %1 minutes and its walk did not end.")
                               .arg(mIdleLimitMs / 60000));
        }
        if (!wait(kAfterEmptyPageMs))
            return stopEnd();
    }
    return finish();
}

DatabaseUploadLists::Page DatabaseUploadLists::pageFromMap(const QVariantMap &map, quint64 afterRowId)
{
    Page page;
    auto files = [&map](const QString &key, QList<File> &into) {
        for (const QVariant &v : map.value(key).toList()) {
            const QVariantMap r = v.toMap();
            const bool checksum = !r.value(QStringLiteral("CHECKSUM_VALUE")).toString().isEmpty();
            into.append({r.value(QStringLiteral("FILE_PATH")).toString(), r.value(QStringLiteral("FILE_SIZE")).toLongLong(),
                         checksum ? EngineInputList::dedupChecksumLine(r) : QString()});
        }
    };
    files(QStringLiteral("AllFiles"), page.files);
    files(QStringLiteral("SYNC_TOTAL_FILE_COUNT"), page.inSync);
    page.lastRowId = map.contains(QStringLiteral("ROW_ID")) ? map.value(QStringLiteral("ROW_ID")).toULongLong() : afterRowId;
    page.totalBytes = map.value(QStringLiteral("TOTAL_FILE_SIZE")).toLongLong();
    return page;
}

std::function<std::optional<DatabaseUploadLists::Page>(quint64)>
DatabaseUploadLists::enumeratedPages(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType)
{
    return [db, profile, backupType](quint64 after) -> std::optional<Page> {
        bool ok = false;
        const QVariantMap map = db->fetchEnumeratedFilesFromDBwithOffSet(after, profile, backupType, &ok);
        if (!ok)
            return std::nullopt;
        return pageFromMap(map, after);
    };
}

std::function<std::optional<DatabaseUploadLists::Page>(quint64)>
DatabaseUploadLists::consideredPages(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                     bool pendingOnly)
{
    return [db, profile, backupType, pendingOnly](quint64 after) -> std::optional<Page> {
        const std::optional<QVariantMap> map = db->fetchConsideredFilesFromDBwithOffSet(after, profile, backupType, pendingOnly);
        if (!map)
            return std::nullopt;
        return pageFromMap(*map, after);
    };
}

std::function<std::optional<DatabaseUploadLists::Counts>()>
DatabaseUploadLists::setCounts(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType)
{
    return [db, profile, backupType]() -> std::optional<Counts> {
        bool ok = false;
        const QVariantMap counts = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok);
        if (!ok)
            return std::nullopt;
        return Counts{counts.value(QStringLiteral("fileCount")).toLongLong(), counts.value(QStringLiteral("fileSize")).toLongLong()};
    };
}

#pragma once
// DatabaseUploadLists: feeds a backup's upload lists from the profile's
// file-state database, page by page by row id, while the walk that fills
// the database may still be going on.
//
// Records fetched but not yet handed on are held as pending. After a page,
// while more than 7,999 are pending, slices of the first 2,000 are handed
// on (so lists are written while the walk goes on); on an empty page fewer
// than 8,000 pending are handed on together, otherwise one slice of 2,000.
// The loop ends only on the second empty page that sees the end condition
// (the walk over, and whatever else the source adds, such as the checksum
// pass): the first may come before the walk's last rows are readable.
//
// A page that cannot be read fails the run: an unreadable page taken for an
// empty one would end the backup early and call it complete. So does a
// hand-over whose check failed (handOverFailure): no more pages are read,
// and every file read but not handed on successfully, that slice's
// included, is counted failed. Every wait is
// made in short steps that look at the stop test, and the wait for a walk
// that gives no new row and never ends is bounded (idleLimitMs).
//
// The pending-file form (PendingUploadPages) pages the files of a deduplicating
// account that its checksum pass has considered: a row the server already
// holds (in sync) is counted, never listed, and the set's byte total is
// that of the files still to send once the database counts are in. A local
// backup keeps everything it read until an empty page (setLocalBackup).
//
// run() blocks: call it on a worker thread. Sizes and counts are 64-bit.
#include <QList>
#include <QString>

#include "utility/HookRequired.h"
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class DataBaseController;

class DatabaseUploadLists {
public:
    static constexpr qsizetype kHoldLimit = 7999;
    static constexpr qsizetype kSlice = 2000;
    static constexpr qint64 kAfterPageMs = 2000;
    static constexpr qint64 kAfterEmptyPageMs = 1000;
    static constexpr qint64 kPausedStepMs = 2000;
    static constexpr qint64 kStopCheckMs = 100;
    static constexpr qint64 kIdleLimitMs = 60LL * 60 * 1000;

    struct File {
        QString path;
        qint64 size = 0;
        // The record's checksum list line when it carries a checksum, else
        // empty (the bare path is listed).
        QString line;
    };
    struct Page {
        QList<File> files;
        // Rows already in sync: counted, not handed on.
        QList<File> inSync;
        quint64 lastRowId = 0;  // row id of the page's last record
        qint64 totalBytes = 0;
    };
    struct Counts {
        qint64 fileCount = 0;
        qint64 fileSize = 0;
    };

    struct Source {
        // The page after a row id; nothing when it cannot be read.
        std::function<std::optional<Page>(quint64 afterRowId)> page;
        // Whether the walk filling the database still runs.
        std::function<bool()> walkRunning;
        // Besides the walk's end, what must hold before the list is complete
        // (unset: nothing).
        std::function<bool()> endReached;
        // The set's totals from the database once the walk ended (unset or
        // nothing: the pages' own totals stand).
        std::function<std::optional<Counts>()> counts;
    };

    // What the stop test of a pass reads, as the run has it: stopped by the
    // user or the daemon, the engines' error code, the walk that fills the
    // index stopped, the engines' retries spent, the storage quota
    // exceeded.
    struct StopState {
        bool cancelled = false;
        int errorCode = 0;
        bool stopped = false;
        bool retriesExceeded = false;
        bool quotaExceeded = false;
        bool underMaintenance = false;
        // No engine runs (none started yet, or their run has ended).
        bool enginesIdle = true;
    };

    struct Hooks {
        // Records handed on to the list writer, in row order.
        std::function<void(const QList<File> &files)> handOver;
        // The rows of a page found already in sync, in row order.
        std::function<void(const QList<File> &files)> inSync;
        // Asked after each hand-over: why that slice failed (empty: it did
        // not). Every builder answers it (one without a check answers
        // empty: a hand-over never fails).
        RequiredHook<QString()> handOverFailure;
        // The run was stopped or failed: nothing more is handed on.
        std::function<bool()> stop;
        std::function<bool()> paused;
        // Once per run, when the walk is seen to have ended.
        std::function<void(const Counts &counts)> walkEnded;
        // Waits (tests pass their own); default: the timing layer's sleep.
        std::function<void(qint64 ms)> sleep;
        // The driver's trace of the paging's turns (unset: none), and the
        // name of the flow that its stop names.
        std::function<void(const QString &text)> trace;
        QString flow;
        // The run's stop conditions for the stop test's trace (unset: a
        // stop is the run's cancel).
        std::function<StopState()> stopState;
        // The pending-row flow: a stopped run over its storage quota ends
        // without the formal end (that flow's quota end is the engines').
        bool quotaEndsQuietly = false;
        // The flow that pages a fresh walk of the set: its end is told on
        // the second empty page that sees the walk over (where the counts
        // are taken unless a page with rows took them), and its counts are
        // taken without a "processing" line. Otherwise (the pending rows)
        // the end is told where a page with rows sees it, and a flow that
        // never saw it keeps the pages' own totals.
        bool freshWalk = false;
        // A job runner run's paging: a stop writes the run's cancel, the
        // account under maintenance, the quota exceeded and the retries
        // spent to the schedule trace (no formal end: the run's own end
        // follows); a page with rows that sees the walk over says that the
        // database counts are taken (the pending rows' lines with " : DB
        // count !=0", the fresh walk's with " DB count !=0") and both
        // flows tell the end on their second empty page; the fresh walk
        // writes its pauses to the schedule trace.
        bool runner = false;
        std::function<void(const QString &text)> scheduleTrace;
    };

    struct Outcome {
        enum class Kind { Complete, Stopped, Failed };
        Kind kind = Kind::Complete;
        QString reason; // Failed: why
        qint64 filesConsidered = 0;
        qint64 totalBytes = 0;
        qint64 handedOver = 0; // a failed slice not included
        qint64 filesRead = 0;  // rows to send of every page read
        qint64 inSyncFiles = 0, inSyncBytes = 0;
        // Failed: the files read that were not handed on successfully.
        qint64 failedFiles = 0;
        int pages = 0; // pages read, empty ones included
    };

    DatabaseUploadLists(Source source, Hooks hooks);

    // No new row and no end for this long fails the run.
    void setIdleLimitMs(qint64 ms) { mIdleLimitMs = ms; }
    // A local backup hands nothing on while pages come, only on an empty page.
    void setLocalBackup(bool local) { mLocal = local; }

    Outcome run();

    // The database's page forms: every file of the set that is not
    // excluded (after a fresh walk), or the considered files that still
    // wait for an upload (pendingOnly) or all considered ones.
    static std::function<std::optional<Page>(quint64)> enumeratedPages(std::shared_ptr<DataBaseController> db,
                                                                       const QString &profile, const QString &backupType);
    static std::function<std::optional<Page>(quint64)> consideredPages(std::shared_ptr<DataBaseController> db,
                                                                       const QString &profile, const QString &backupType,
                                                                       bool pendingOnly);
    static std::function<std::optional<Counts>()> setCounts(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                            const QString &backupType);
    // A database page ("AllFiles", "SYNC_TOTAL_FILE_COUNT", "ROW_ID",
    // "TOTAL_FILE_SIZE") as a Page.
    static Page pageFromMap(const QVariantMap &map, quint64 afterRowId);

private:
    bool stopped() const { return !mHandFailure.isEmpty() || (mHooks.stop && mHooks.stop()); }
    // Waits ms in short steps; false when the run was stopped meanwhile.
    bool wait(qint64 ms);
    void hand(qsizetype count);
    // The stages of a run, in the order they come.
    void trace(const QString &text) const;
    bool walkRunning() const;
    QString dbCountSuffix() const;
    bool waitWhilePaused();
    void takePage(const Page &page);
    void walkEnded(bool fromPage);
    void joinCompletion();
    void tellEnd();
    void traceRunnerStop() const;
    void traceFlowStop() const;
    Outcome stopEnd();
    Outcome end(Outcome::Kind kind, const QString &reason = QString());
    Outcome finish();

    Source mSource;
    Hooks mHooks;
    qint64 mIdleLimitMs = kIdleLimitMs;
    bool mLocal = false;
    QList<File> mPending;
    QString mHandFailure;
    Outcome mOutcome;
    // The set's counts as the walk's end found them, from its own thread.
    std::mutex mCountsLock;
    Counts mSetCounts;
    // Whether this run handled the walk's end, and the thread taking the
    // set's counts when it did.
    bool mWalkHandled = false;
    std::thread mCompletion;
};

// Upload lists paged from the file index: the hand-over slices, the end
// that needs a second empty page, an unreadable page failing the run, the
// bounded wait for a walk that never ends, a stop while paused, and real
// pages of a file index on disk, in the plain and the pending-file form,
// and what a stop traces.
#include "operations/DatabaseUploadLists.h"
#include "core/OlderOperationsLinkImpl.h"

#include "db/Database.h"
#include "FileStateTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using Lists = DatabaseUploadLists;

// A scripted index: pages of the given sizes in order (0: an empty page),
// the walk running for the first walkReads reads.
struct ScriptedIndex {
    std::vector<int> pages;
    int walkReads = 0;
    int reads = 0;
    quint64 nextRow = 1;
    int unreadableAt = -1; // the read that fails

    Lists::Source source()
    {
        Lists::Source s;
        s.page = [this](quint64 after) -> std::optional<Lists::Page> {
            const int read = reads++;
            if (read == unreadableAt)
                return std::nullopt;
            Lists::Page page;
            page.lastRowId = after;
            const int size = read < int(pages.size()) ? pages[size_t(read)] : 0;
            for (int i = 0; i < size; ++i) {
                page.files.append({QStringLiteral("/f%1").arg(nextRow), 1});
                page.lastRowId = nextRow++;
            }
            page.totalBytes = size;
            return page;
        };
        s.walkRunning = [this] { return reads <= walkReads; };
        return s;
    }
};

struct Recorder {
    QList<qsizetype> slices;
    QStringList paths;
    qint64 sleptMs = 0;
    Lists::Hooks hooks()
    {
        // A hand-over never fails unless a case says so.
        Lists::Hooks h{.handOverFailure = [] { return QString(); }};
        h.handOver = [this](const QList<Lists::File> &files) {
            slices << files.size();
            for (const Lists::File &f : files)
                paths << f.path;
        };
        h.sleep = [this](qint64 ms) { sleptMs += ms; };
        return h;
    }
};

} // namespace

TEST(DatabaseUploadLists, HandsOnSlicesOf2000OncePendingPasses7999AndTheRestAtTheEnd)
{
    struct Case {
        std::vector<int> pages;
        QList<qsizetype> slices;
    };
    const Case cases[] = {
        {{8000}, {2000, 6000}},            // 8,000 pending after a page: one slice, 6,000 wait
        {{7999}, {7999}},                  // 7,999 wait for the empty page, then go together
        {{5000, 5000}, {2000, 2000, 6000}}, // 10,000 pending: two slices bring them to 6,000
        {{3000, 0, 3000}, {3000, 3000}},    // an empty page mid-walk hands on what is pending
        {{}, {}},
    };
    for (const Case &c : cases) {
        ScriptedIndex index;
        index.pages = c.pages;
        index.walkReads = int(c.pages.size());
        Recorder rec;
        const Lists::Outcome out = Lists(index.source(), rec.hooks()).run();
        qint64 total = 0;
        for (int n : c.pages)
            total += n;
        EXPECT_EQ(out.kind, Lists::Outcome::Kind::Complete);
        EXPECT_EQ(rec.slices, c.slices) << "pages " << c.pages.size();
        EXPECT_EQ(out.handedOver, total);
        EXPECT_EQ(rec.paths.size(), total);
        for (qsizetype i = 0; i < rec.paths.size(); ++i)
            ASSERT_EQ(rec.paths.at(i), QStringLiteral("/f%1").arg(i + 1)) << "row order kept";
    }
}

TEST(DatabaseUploadLists, EndsOnlyOnTheSecondEmptyPageThatSeesTheEnd)
{
    struct Case {
        int walkReads;
        bool checksumsLate; // the extra end condition holds one read later
        int reads;
    };
    // One page of rows, then empty pages: with the walk over, two more
    // reads; a walk still running on the first empty read, three; a late
    // checksum pass, one more again.
    const Case cases[] = {{0, false, 3}, {1, false, 3}, {2, false, 4}, {1, true, 4}};
    const QString observed = QStringLiteral("Enumeration completed observed while fetching and creating file list");
    const QString processing = QStringLiteral("Enumeration completed processing while fetching and creating file list");
    const QString loopExit = QStringLiteral("FetchRecordsFromDBAndUpload : -------WHILE LOOP EXIT-------- "
                                            "cleanUpSectionCalledAsRetryCountExceeded = 0 | mErrorCode = 0");
    for (const bool freshWalk : {false, true}) {
        for (const Case &c : cases) {
            ScriptedIndex index;
            index.pages = {10};
            index.walkReads = c.walkReads;
            Lists::Source source = index.source();
            if (c.checksumsLate)
                source.endReached = [&index] { return index.reads > 2; };
            Recorder rec;
            int walkEnds = 0;
            Lists::Hooks hooks = rec.hooks();
            hooks.freshWalk = freshWalk;
            hooks.walkEnded = [&](const Lists::Counts &) { ++walkEnds; };
            QStringList traced;
            std::mutex tracing;
            hooks.trace = [&](const QString &text) {
                std::lock_guard lock(tracing);
                traced << text;
            };
            const Lists::Outcome out = Lists(source, hooks).run();
            const std::string name = (freshWalk ? "fresh walk, " : "pending rows, ") + std::to_string(c.walkReads) + " walk reads";
            EXPECT_EQ(out.kind, Lists::Outcome::Kind::Complete) << name;
            EXPECT_EQ(index.reads, c.reads) << name;
            EXPECT_EQ(out.handedOver, 10) << name;
            // The page with rows that sees the walk over tells it (and the
            // pending flow then processes its counts); the fresh walk tells
            // it again on the second empty page, before the loop's end, and
            // takes its counts there when no page with rows did.
            const bool seenOnPage = c.walkReads == 0;
            // (The counts are taken on a thread of their own: their line
            // has no place among the paging's.)
            EXPECT_EQ(traced.count(processing), seenOnPage && !freshWalk ? 1 : 0) << name;
            QStringList expected;
            if (seenOnPage)
                expected << observed;
            if (freshWalk)
                expected << observed;
            expected << loopExit;
            traced.removeIf([&](const QString &t) { return t != observed && t != loopExit; });
            EXPECT_EQ(traced, expected) << name << "\n" << traced.join('\n').toStdString();
            EXPECT_EQ(walkEnds, seenOnPage || freshWalk ? 1 : 0) << name;
        }
    }
}

TEST(DatabaseUploadLists, AnUnreadablePageFailsTheRunAndHandsNothingMore)
{
    ScriptedIndex index;
    index.pages = {500, 500};
    index.walkReads = 5;
    index.unreadableAt = 1;
    Recorder rec;
    const Lists::Outcome out = Lists(index.source(), rec.hooks()).run();
    EXPECT_EQ(out.kind, Lists::Outcome::Kind::Failed);
    EXPECT_TRUE(out.reason.contains(QLatin1String("could not be read after row 500"))) << out.reason.toStdString();
    EXPECT_TRUE(rec.slices.isEmpty()) << "the pending rows of a failed run are not listed";
}

TEST(DatabaseUploadLists, WaitsAreBoundedAndLookAtTheStopTest)
{
    {
        // A walk that never ends and never adds a row.
        ScriptedIndex index;
        index.walkReads = 1 << 30;
        Recorder rec;
        Lists lists(index.source(), rec.hooks());
        lists.setIdleLimitMs(5 * 60 * 1000);
        const Lists::Outcome out = lists.run();
        EXPECT_EQ(out.kind, Lists::Outcome::Kind::Failed);
        EXPECT_TRUE(out.reason.contains(QLatin1String("no new file for 5 minutes"))) << out.reason.toStdString();
        EXPECT_LE(rec.sleptMs, 5 * 60 * 1000 + 2 * Lists::kAfterEmptyPageMs);
    }
    {
        // Paused, then stopped: the stop is seen within a step.
        ScriptedIndex index;
        index.pages = {10};
        Recorder rec;
        std::atomic<bool> stop{false};
        Lists::Hooks hooks = rec.hooks();
        hooks.paused = [] { return true; };
        hooks.stop = [&] { return stop.load(); };
        hooks.sleep = [&](qint64 ms) {
            EXPECT_LE(ms, Lists::kStopCheckMs);
            rec.sleptMs += ms;
            if (rec.sleptMs >= 10 * Lists::kPausedStepMs)
                stop = true;
        };
        const Lists::Outcome out = Lists(index.source(), hooks).run();
        EXPECT_EQ(out.kind, Lists::Outcome::Kind::Stopped);
        EXPECT_EQ(index.reads, 0) << "nothing is read while paused";
        EXPECT_LE(rec.sleptMs, 10 * Lists::kPausedStepMs + Lists::kStopCheckMs);
    }
}

// A stop of the paging traces the run's conditions as the run has them,
// and the formal end only without an error code (the pending-row flow not
// for a run over its quota either); a failed hand-over's check ends the run
// failed, with neither line.
TEST(DatabaseUploadLists, AStopTracesTheRunsConditionsAndTheFormalEndOnlyWithoutAnErrorCode)
{
    using State = Lists::StopState;
    const QString exitLine = QStringLiteral("exit_Backup_Formally called from flowName if (mIsBackupCancel || (mErrorCode "
                                            "!=0) || backupstopped)");
    const struct Case {
        const char *what;
        State state;
        bool pendingFlow;
        bool handFails;
        const char *conditions; // "": no line
        bool formalEnd;
    } cases[] = {
        {"a cancel", {.cancelled = true}, false, false, "mIsBackupCancel = 1 |mErrorCode = 0 |backupstopped = 0|  "
                                                        "cleanUpSectionCalledAsRetryCountExceeded = 0", true},
        {"engines that spent their retries", {.errorCode = 23, .retriesExceeded = true}, false, false,
         "mIsBackupCancel = 0 |mErrorCode = 23 |backupstopped = 0|  cleanUpSectionCalledAsRetryCountExceeded = 1", false},
        {"a walk that stopped", {.stopped = true}, false, false,
         "mIsBackupCancel = 0 |mErrorCode = 0 |backupstopped = 1|  cleanUpSectionCalledAsRetryCountExceeded = 0", true},
        {"a cancel over the quota", {.cancelled = true, .quotaExceeded = true}, false, false,
         "mIsBackupCancel = 1 |mErrorCode = 0 |backupstopped = 0|  cleanUpSectionCalledAsRetryCountExceeded = 0", true},
        {"a cancel over the quota, pending rows", {.cancelled = true, .quotaExceeded = true}, true, false,
         "mIsBackupCancel = 1 |mErrorCode = 0 |backupstopped = 0|  cleanUpSectionCalledAsRetryCountExceeded = 0", false},
        {"a failed hand-over", {}, false, true, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedIndex index;
        // One page, enough for a hand-over; the stop comes in the wait after it.
        index.pages = {8000};
        index.walkReads = 1 << 30;
        Recorder rec;
        bool stop = false;
        QStringList traced;
        Lists::Hooks hooks = rec.hooks();
        hooks.handOverFailure = [&] { return c.handFails ? QStringLiteral("the check failed") : QString(); };
        hooks.stop = [&] { return stop; };
        hooks.sleep = [&](qint64) { stop = !c.handFails; };
        hooks.trace = [&](const QString &text) { traced << text; };
        hooks.flow = QStringLiteral("flowName");
        hooks.stopState = [&] { return c.state; };
        hooks.quotaEndsQuietly = c.pendingFlow;
        const Lists::Outcome out = Lists(index.source(), hooks).run();
        EXPECT_EQ(out.kind, c.handFails ? Lists::Outcome::Kind::Failed : Lists::Outcome::Kind::Stopped);
        const QStringList conditions = traced.filter(QStringLiteral("mIsBackupCancel = "));
        EXPECT_EQ(conditions, *c.conditions ? QStringList{QLatin1String(c.conditions)} : QStringList()) << traced.join('\n').toStdString();
        EXPECT_EQ(traced.contains(exitLine), c.formalEnd) << traced.join('\n').toStdString();
        if (c.formalEnd)
            EXPECT_EQ(traced.indexOf(exitLine), traced.indexOf(QLatin1String(c.conditions)) + 1);
    }
}

// A job runner run's paging: where a page with rows sees the walk over it
// says that the database counts are taken (the pending rows with " : DB
// count !=0", the fresh walk with " DB count !=0"), a fresh walk whose end
// only an empty page saw takes its counts there with the plain lines, the
// pending rows tell the end on their second empty page, and a stop writes
// the run's four stop flags to the schedule trace with no formal end (and,
// with the engines idle, the stopped run's wrap-up lines).
TEST(DatabaseUploadLists, ARunnersPagingTellsTheDatabaseCountsAndItsStopFlags)
{
    const QString observed = QStringLiteral("Enumeration completed observed while fetching and creating file list");
    const QString processing = QStringLiteral("Enumeration completed processing while fetching and creating file list");
    const struct Case {
        const char *what;
        bool freshWalk;
        int walkReads;
        QStringList lines; // the walk-end lines, in order (the counts' own thread's last)
    } cases[] = {
        {"pending rows, the end seen on a page", false, 0,
         {observed + " : DB count !=0", observed, processing + " : DB count !=0"}},
        {"fresh walk, the end seen on a page", true, 0, {observed + " DB count !=0", processing + " DB count !=0"}},
        {"fresh walk, the end seen on empty pages", true, 1, {observed, processing}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedIndex index;
        index.pages = {10};
        index.walkReads = c.walkReads;
        Recorder rec;
        Lists::Hooks hooks = rec.hooks();
        hooks.runner = true;
        hooks.freshWalk = c.freshWalk;
        QStringList traced;
        std::mutex tracing;
        hooks.trace = [&](const QString &text) {
            std::lock_guard lock(tracing);
            traced << text;
        };
        ASSERT_EQ(Lists(index.source(), hooks).run().kind, Lists::Outcome::Kind::Complete);
        EXPECT_TRUE(traced.filter(QStringLiteral("WHILE LOOP EXIT")).isEmpty()) << "the older controller's line";
        traced.removeIf([](const QString &t) { return !t.startsWith(QLatin1String("Enumeration completed")); });
        // The counts' line comes from its own thread: only its presence is sure.
        QStringList lines = c.lines;
        const QString counts = lines.takeLast();
        EXPECT_EQ(traced.count(counts), 1) << traced.join('\n').toStdString();
        traced.removeAll(counts);
        EXPECT_EQ(traced, lines) << traced.join('\n').toStdString();
    }

    // A stop, and a pause of the fresh walk, go to the schedule trace; the
    // pending rows' run here has its engines idle, the fresh walk's not.
    for (const bool freshWalk : {false, true}) {
        SCOPED_TRACE(freshWalk ? "fresh walk" : "pending rows");
        ScriptedIndex index;
        index.pages = {8000};
        index.walkReads = 1 << 30;
        Recorder rec;
        bool stop = false, paused = true;
        QStringList traced, scheduled;
        Lists::Hooks hooks = rec.hooks();
        hooks.runner = true;
        hooks.freshWalk = freshWalk;
        hooks.stop = [&] { return stop; };
        hooks.paused = [&] { return paused; };
        // Two pause steps, then the page; the stop comes in the wait after it.
        hooks.sleep = [&](qint64 ms) {
            rec.sleptMs += ms;
            if (rec.sleptMs >= 2 * Lists::kPausedStepMs && paused) {
                paused = false;
                rec.sleptMs = 0;
            } else if (!paused && rec.sleptMs > 0 && index.reads > 0) {
                stop = true;
            }
        };
        hooks.trace = [&](const QString &text) { traced << text; };
        hooks.scheduleTrace = [&](const QString &text) { scheduled << text; };
        hooks.flow = QStringLiteral("flowName");
        hooks.stopState = [freshWalk] {
            Lists::StopState s;
            s.enginesIdle = !freshWalk;
            s.cancelled = true;
            s.underMaintenance = true;
            s.quotaExceeded = true;
            s.retriesExceeded = true;
            return s;
        };
        EXPECT_EQ(Lists(index.source(), hooks).run().kind, Lists::Outcome::Kind::Stopped);
        QStringList expected;
        if (freshWalk)
            expected << QStringLiteral("fetchRecordsFromDBAndUpload : Pause while fetching data from db");
        expected << QStringLiteral("mIsBackupCancel = 1 |mAccountUnderMaintananceErrFlag = 1 |mVornQuotaExceeded = 1|  "
                                   "cleanUpSectionCalledAsRetryCountExceeded = 1");
        if (!freshWalk)
            expected << QStringLiteral("Close Progress window.6")
                     << QStringLiteral("Retry count set to zero called from write Backup set objects to file1 function");
        EXPECT_EQ(scheduled, expected);
        EXPECT_TRUE(traced.filter(QStringLiteral("mIsBackupCancel")).isEmpty()) << traced.join('\n').toStdString();
        EXPECT_TRUE(traced.filter(QStringLiteral("exit_Backup_Formally")).isEmpty()) << traced.join('\n').toStdString();
    }
}

namespace {
const QString kProfile = QStringLiteral("uplists");
class DatabaseUploadListsIndex : public FileStateTest {
protected:
    DatabaseUploadListsIndex() : FileStateTest(kProfile) {}
};
} // namespace

TEST_F(DatabaseUploadListsIndex, PagesARealIndexWholeAndFailsWhenItsTableGoesAway)
{
    std::shared_ptr<DataBaseController> db = open(QStringLiteral("pages@example.com"), UserAccountType::Dedup);
    db->addRootToVornUserFolderforProfileName(kProfile, "Online");
    QList<EnumeratedFileRecord> batch;
    for (int i = 0; i < 9001; ++i)
        batch << EnumeratedFileRecord{QStringLiteral("/d/f%1").arg(i), "01-02-2025 10:00:00", i == 0 ? 5368709120LL : 1, false};
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));

    Lists::Source source;
    source.page = Lists::enumeratedPages(db, kProfile, "Online");
    source.counts = Lists::setCounts(db, kProfile, "Online");
    Recorder rec;
    Lists::Outcome out = Lists(source, rec.hooks()).run();
    ASSERT_EQ(out.kind, Lists::Outcome::Kind::Complete) << out.reason.toStdString();
    EXPECT_EQ(out.handedOver, 9001);
    EXPECT_EQ(out.pages, 5) << "three pages of rows and two empty ones";
    EXPECT_EQ(out.filesConsidered, 9001);
    EXPECT_EQ(out.totalBytes, 5368709120LL + 9000) << "sizes past 4 GiB stay whole";
    EXPECT_EQ(QSet<QString>(rec.paths.begin(), rec.paths.end()).size(), 9001);

    // The table goes away after the first page: the run fails instead of
    // taking the unreadable page for the end of the set.
    Lists::Source breaking = source;
    int reads = 0;
    breaking.page = [&, inner = source.page](quint64 after) {
        if (reads++ == 1) {
            Database raw(db->dbPath());
            EXPECT_TRUE(raw.openWithFlags(Database::kOpenReadWrite));
            EXPECT_TRUE(raw.executeUpdate(QStringLiteral("DROP TABLE hvfile")));
        }
        return inner(after);
    };
    Recorder second;
    out = Lists(breaking, second.hooks()).run();
    EXPECT_EQ(out.kind, Lists::Outcome::Kind::Failed);
    EXPECT_TRUE(second.slices.isEmpty());
}

TEST_F(DatabaseUploadListsIndex, AFailedCheckOrPageEndsThePagingWithItsFilesCountedFailed)
{
    std::shared_ptr<DataBaseController> db = open(QStringLiteral("checks@example.com"), UserAccountType::Dedup);
    db->addRootToVornUserFolderforProfileName(kProfile, "Online");
    QList<EnumeratedFileRecord> batch;
    for (int i = 0; i < 9001; ++i)
        batch << EnumeratedFileRecord{QStringLiteral("/d/f%1").arg(i), "01-02-2025 10:00:00", 1, false};
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));

    struct Case {
        const char *name;
        int failingHandOver;  // the hand-over whose check fails (-1: none)
        int unreadableRead;   // the read that fails (-1: none)
        bool walkNeverEnds;   // the walk runs on and adds nothing more
        Lists::Outcome::Kind kind;
        qint64 handedOver, failedFiles;
    };
    // The index gives its rows in pages of 4,000: the second page brings
    // 8,000 pending and one slice of 2,000 goes on, the first empty page
    // hands on the other 7,001.
    const Case cases[] = {
        {"every check passes", -1, -1, false, Lists::Outcome::Kind::Complete, 9001, 0},
        {"the first slice's check fails", 0, -1, false, Lists::Outcome::Kind::Failed, 0, 8000},
        {"the last hand-over's check fails", 1, -1, false, Lists::Outcome::Kind::Failed, 2000, 7001},
        {"the second page cannot be read", -1, 1, false, Lists::Outcome::Kind::Failed, 0, 4000},
        {"a walk that never ends meets its deadline", -1, -1, true, Lists::Outcome::Kind::Failed, 9001, 0},
    };
    for (const Case &c : cases) {
        Lists::Source source;
        int reads = 0;
        source.page = [&, inner = Lists::enumeratedPages(db, kProfile, "Online")](quint64 after) -> std::optional<Lists::Page> {
            if (reads++ == c.unreadableRead)
                return std::nullopt;
            return inner(after);
        };
        source.walkRunning = [&] { return c.walkNeverEnds; };
        Recorder rec;
        Lists::Hooks hooks = rec.hooks();
        int handOvers = 0;
        hooks.handOverFailure = [&] {
            return handOvers++ == c.failingHandOver ? QStringLiteral("the dedup check did not answer") : QString();
        };
        Lists lists(source, hooks);
        lists.setIdleLimitMs(60 * 1000);
        const Lists::Outcome out = lists.run();
        EXPECT_EQ(out.kind, c.kind) << c.name;
        EXPECT_EQ(out.handedOver, c.handedOver) << c.name;
        EXPECT_EQ(out.failedFiles, c.failedFiles) << c.name;
        EXPECT_EQ(out.filesRead, out.handedOver + out.failedFiles) << c.name << ": every file read is listed or counted failed";
        if (c.failingHandOver >= 0) {
            EXPECT_EQ(out.reason, "the dedup check did not answer") << c.name;
            EXPECT_EQ(handOvers, c.failingHandOver + 1) << c.name << ": nothing is handed on after a failed check";
        }
        if (c.walkNeverEnds) {
            EXPECT_TRUE(out.reason.contains("no new file for 1 minutes")) << out.reason.toStdString();
            EXPECT_LE(rec.sleptMs, 60 * 1000 + 4 * Lists::kAfterPageMs) << c.name;
        }
    }
}

// The pending-file form of a deduplicating account, on a real index whose
// checksum pass has considered every file and found some already on the
// server: those are counted in sync and never listed, and once the walk is
// over the set's counts come from the index, with the bytes still to send
// when only pending rows are paged.
TEST_F(DatabaseUploadListsIndex, PendingFilesCountRowsInSyncAndListOnlyTheRest)
{
    std::shared_ptr<DataBaseController> db = open(QStringLiteral("pending@example.com"), UserAccountType::Dedup);
    db->addRootToVornUserFolderforProfileName(kProfile, "Online");
    constexpr int kRows = 9000;
    QList<EnumeratedFileRecord> batch;
    for (int i = 1; i <= kRows; ++i)
        batch << EnumeratedFileRecord{QStringLiteral("/d/f%1").arg(i), "01-02-2025 10:00:00", i, false};
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));
    {
        // What the checksum pass leaves: every row considered with its
        // checksum, every tenth already on the server.
        Database raw(db->dbPath());
        ASSERT_TRUE(raw.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(raw.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = 'h' || rowid, CONSIDERED = 1, "
                                                     "BACKUP_STATUS = CASE WHEN rowid % 10 = 0 THEN 0 ELSE 1 END")));
    }
    qint64 allBytes = 0, syncBytes = 0;
    for (int i = 1; i <= kRows; ++i)
        (i % 10 == 0 ? syncBytes : allBytes) += i;
    allBytes += syncBytes;

    struct Case {
        const char *name;
        bool nonSync, local;
        int checksumsDoneAt; // the read from which the checksum pass is done
        qint64 inSync, totalBytes;
        int readsBeforeFirstHandOver;
        int reads;
    };
    // Rows come in pages of 4,000: 3,600 + 3,600 + 900 to send (8,100, so a
    // slice of 2,000 goes once the third page is read; a local backup waits
    // for the empty page), then two empty pages end the paging. Paging only
    // pending rows, the second page already brings 8,000.
    const Case cases[] = {
        {"all considered rows", false, false, 0, 900, allBytes, 3, 5},
        {"pending rows only", true, false, 0, 0, allBytes - syncBytes, 2, 5},
        {"a local backup", false, true, 0, 900, allBytes, 4, 5},
        {"a checksum pass that ends late", false, false, 7, 900, allBytes, 3, 8},
    };
    for (const Case &c : cases) {
        int reads = 0;
        Lists::Source source = OlderOperationsLinkImpl::pendingUploadSource(db, kProfile, "Online", c.nonSync, [] { return false; },
                                                                        [&] { return reads >= c.checksumsDoneAt; });
        source.page = [&, inner = source.page](quint64 after) {
            ++reads;
            return inner(after);
        };
        Recorder rec;
        Lists::Hooks hooks = rec.hooks();
        int firstHandOverAt = -1;
        hooks.handOver = [&, inner = hooks.handOver](const QList<Lists::File> &files) {
            if (firstHandOverAt < 0)
                firstHandOverAt = reads;
            inner(files);
        };
        QStringList inSyncPaths;
        hooks.inSync = [&](const QList<Lists::File> &files) {
            for (const Lists::File &f : files)
                inSyncPaths << f.path;
        };
        QList<Lists::Counts> walkEnds;
        hooks.walkEnded = [&](const Lists::Counts &counts) { walkEnds << counts; };
        Lists lists(source, hooks);
        lists.setLocalBackup(c.local);
        const Lists::Outcome out = lists.run();
        ASSERT_EQ(out.kind, Lists::Outcome::Kind::Complete) << c.name << ": " << out.reason.toStdString();
        EXPECT_EQ(out.handedOver, 8100) << c.name;
        EXPECT_EQ(rec.slices, (QList<qsizetype>{2000, 6100})) << c.name;
        EXPECT_EQ(firstHandOverAt, c.readsBeforeFirstHandOver) << c.name;
        EXPECT_EQ(reads, c.reads) << c.name;
        EXPECT_EQ(out.inSyncFiles, c.inSync) << c.name;
        EXPECT_EQ(inSyncPaths.size(), c.inSync) << c.name;
        EXPECT_EQ(out.inSyncBytes, c.inSync ? syncBytes : 0) << c.name;
        for (const QString &path : std::as_const(rec.paths))
            ASSERT_NE(path.mid(4).toInt() % 10, 0) << c.name << ": " << path.toStdString() << " is in sync, yet listed";
        // The index's counts: every file of the set, and the bytes the run
        // has to move.
        ASSERT_EQ(walkEnds.size(), 1) << c.name;
        EXPECT_EQ(walkEnds.first().fileCount, kRows) << c.name;
        EXPECT_EQ(walkEnds.first().fileSize, c.totalBytes) << c.name;
        EXPECT_EQ(out.filesConsidered, kRows) << c.name;
        EXPECT_EQ(out.totalBytes, c.totalBytes) << c.name;
    }
}

// A considered row is listed with its checksum line when it has a
// checksum, as the bare path when its checksum is empty.
TEST_F(DatabaseUploadListsIndex, ARowWithAChecksumIsListedByItsChecksumLine)
{
    std::shared_ptr<DataBaseController> db = open(QStringLiteral("lines@example.com"), UserAccountType::Dedup);
    db->addRootToVornUserFolderforProfileName(kProfile, "Online");
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{"/d/with", "01-02-2025 10:00:00", 7, false}}, kProfile,
                                                    "Online"));
    {
        Database raw(db->dbPath());
        ASSERT_TRUE(raw.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(raw.executeUpdate(QStringLiteral("UPDATE hvfile SET CONSIDERED = 1, BACKUP_STATUS = 1, HASH_VALUE = 'c0ffee'")));
    }
    const std::optional<Lists::Page> page = Lists::consideredPages(db, kProfile, "Online", false)(0);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->files.size(), 1);
    const Lists::File &f = page->files.first();
    EXPECT_EQ(f.path, "/d/with");
    EXPECT_TRUE(f.line.startsWith("/d/with:c0ffee$")) << f.line.toStdString();
    EXPECT_TRUE(f.line.contains("$00000000000000000007$")) << f.line.toStdString();

    const QVariantMap bare{{"FILE_PATH", "/d/bare"}, {"FILE_SIZE", 3}, {"CHECKSUM_VALUE", ""}};
    const Lists::Page plain = Lists::pageFromMap({{"AllFiles", QVariantList{bare}}}, 0);
    ASSERT_EQ(plain.files.size(), 1);
    EXPECT_TRUE(plain.files.first().line.isEmpty()) << plain.files.first().line.toStdString();
}

// The ways a job runner's run ends: which path the run's state chooses,
// and what each path tells.
#include "older/RunnerEndPaths.h"

#include <QList>

#include <gtest/gtest.h>

#include <functional>

namespace {

using P = RunnerEndPaths::Path;
using K = OlderRunOutcome::Kind;

// Starts from a run that is not finished, with 4 of 10 files accounted for, and lets the row
// change what it is about. A row that should end as complete therefore has to set accountedFor to
// 10 itself.
RunnerEndPaths::Facts facts(const std::function<void(RunnerEndPaths::Facts &)> &change)
{
    RunnerEndPaths::Facts f;
    f.completion.considered = 10;
    f.completion.accountedFor = 4;
    change(f);
    // Has to come after the change. A row sets only the outer restore flag, and this copies it
    // into the facts that the outcome is decided from, so the two can't disagree.
    f.completion.restore = f.restore;
    return f;
}

TEST(RunnerEndPaths, EachRunStateEndsByItsOwnPath)
{
    struct Case {
        const char *what;
        RunnerEndPaths::Facts facts;
        P path;
        K kind;
        QString text;
    };
    // Three different paths end with this same text: both engines' retries spent, the engines
    // stopped, and the connection lost. Only the path tells them apart, which is why each row
    // names it as well.
    const QString backupSpent = "Unable to continue backup operation. Reason: Connection to the server failed. Try later.";
    const QString restoreSpent = "Unable to continue restore operation. Reason: Connection to the server failed. Try later.";
    // Many rows set several facts at once to fix which one wins. A refused key goes before a
    // cancel, and a cancel before spent retries. A cut-off time turns a cancel into a stop of its
    // own. Having every file accounted for beats spent retries, even {21, 21} with a retry due.
    // Two engines at 20 are already spent, as {20, 20} shows, whereas {21, 3} ends by the path for
    // a single engine.
    const QList<Case> cases = {
        {"a refused key, even while cancelling", facts([](auto &f) { f.encryptionFailed = f.cancelled = true; }),
         P::EncryptionFailure, K::FailWithError,
         "[Unable to continue the backup operation. Reason : encryption verification failed]"},
        {"a stop at the cut-off time", facts([](auto &f) { f.cancelled = true; f.cutOffAt = "10:15:45 AM"; }), P::CutOff,
         K::Cancel, "Backup stopped due to cut-off time (10:15:45 AM) set by you"},
        {"a cancel", facts([](auto &f) { f.cancelled = true; f.retries = {21, 21}; }), P::Cancel, K::Cancel,
         " The scheduled backup has been cancelled."},
        {"a restore's cancel", facts([](auto &f) { f.cancelled = f.restore = true; }), P::Cancel, K::Cancel,
         " The scheduled restore has been cancelled."},
        {"maintenance", facts([](auto &f) { f.underMaintenance = true; }), P::Cancel, K::FailWithError,
         "Backup operation stopped. Reason: Account is under maintenance"},
        {"both engines' retries spent", facts([](auto &f) { f.retries = {20, 21}; }), P::RetriesSpent, K::FailWithError,
         backupSpent},
        {"a restore's retries spent", facts([](auto &f) { f.retries = {20, 20}; f.restore = true; }), P::RetriesSpent,
         K::FailWithError, restoreSpent},
        {"one engine spent while its retry was due",
         facts([](auto &f) { f.retries = {21, 3}; f.retryPending = true; }), P::EnginesStopped, K::FailWithError, backupSpent},
        {"a restore's engines stopped say so as a restore",
         facts([](auto &f) { f.retries = {3, 21}; f.retryPending = true; f.restore = true; }), P::EnginesStopped,
         K::FailWithError, restoreSpent},
        {"cleaned up for one engine's spent retries, files unsent",
         facts([](auto &f) { f.retries = {21, 0}; f.retryPending = true; f.cleanedUpForSpentRetries = true; }), P::ConnectionLost,
         K::FailWithError, backupSpent},
        {"cleaned up for spent retries with every file accounted for",
         facts([](auto &f) { f.retries = {0, 21}; f.cleanedUpForSpentRetries = true; f.completion.accountedFor = 10; }),
         P::Completion, K::Success, ""},
        {"spent retries with every file accounted for completed",
         facts([](auto &f) { f.retries = {21, 21}; f.retryPending = true; f.completion.accountedFor = 10; }),
         P::Completion, K::Success, ""},
        {"a plain completion", facts([](auto &f) { f.completion.accountedFor = 10; }), P::Completion, K::Success, ""},
        {"failed files", facts([](auto &f) { f.completion.failureCount = 2; }), P::Completion, K::FailWithError, ""},
        {"the quota", facts([](auto &f) { f.completion.quotaExceeded = true; }), P::Completion, K::FailWithOverQuota,
         "Quota Exceeded"},
        {"files listed and none sent nor found stored", facts([](auto &f) { f.completion.accountedFor = 0; }),
         P::Completion, K::FailWithError, "Backup failed"},
        {"an account's stop", facts([](auto &f) { f.completion.criticalText = "Unable to connect"; }), P::Completion,
         K::FailWithError, "Unable to connect"},
        {"a list that was gone, the rest sent", facts([](auto &f) { f.listMissing = true; f.completion.accountedFor = 10; }),
         P::Completion, K::FailWithError, "Unable to continue backup operation. Verify the log information above for more details."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path is asked for on its own and again as part of the decided end. Both have to
        // agree, or the steps taken would not match the text shown.
        EXPECT_EQ(RunnerEndPaths::choose(c.facts), c.path);
        const RunnerEndPaths::End end = RunnerEndPaths::decide(c.facts);
        EXPECT_EQ(end.path, c.path);
        EXPECT_EQ(end.outcome.kind, c.kind);
        // Checked apart from the kind, because failures differ in their text: failed files leave
        // it empty, while a run that sent nothing says "Backup failed".
        EXPECT_EQ(end.outcome.text, c.text);
    }
}

} // namespace

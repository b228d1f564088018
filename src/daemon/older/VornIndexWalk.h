#pragma once
// What the deduplicating and the fresh walks of a backup set into the
// profile's file index share: the walk itself on a thread of its own, the
// index made ready for it, and the test hold of the walk. Worker threads
// only.
#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderSetFeed.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace VornIndexWalk {

// Once a deduplicating account's set is sorted: the index marks each file
// considered by its backup status, and its checksum table is built afresh
// from the files still pending (none of an earlier run's is taken as this
// one's). Blocking: the sort's worker thread. scheduled: a job runner's
// run, whose outcome goes to the dedup trace (a failure to the daemon's).
void refreshChecksumRecords(const QString &user, const QString &profile, const std::atomic<bool> &stop,
                            bool scheduled = false);

// Under a test root, SOLVANE_TEST_WALK_HOLD_ROWS=N holds the index walk
// once N rows are written until the lists have ended (at most two minutes,
// or SOLVANE_TEST_WALK_HOLD_MS), so that a test can end the paging before
// the walk's last rows, or see what runs while the walk is held.
qint64 walkHoldRows();
void holdWalkUntil(const std::atomic<bool> &released);

// The files of a slice that are not to go up.
QList<OlderDedupLinks::File> heldBack(const QList<OlderDedupLinks::File> &slice, const QList<OlderDedupLinks::File> &up);

// The index emptied for a walk, in every case; only a fresh walk (of an
// account that does not deduplicate) says so, a deduplicating account's
// index being its sync check's, read back for the pending rows. A walk of
// the same index still going (an enumeration request's, or the one of a run
// before) would write its rows into the fresh index: it is stopped first. A
// deduplicating account's registered walk is its change queue's, which the
// run's end merges: it stays. Null when the index could not be prepared.
std::shared_ptr<DataBaseController> emptiedIndex(const QString &user, const QString &profile, const QString &backupType,
                                                 bool freshWalk, bool runnerRun);

// What the walk into the index and the paging share.
struct IndexWalk {
    const QStringList &set;
    const QString &user, &profile, &backupType;
    int listSize;
    OlderSetFeed &feed;
    DataBaseController &db;
    const std::shared_ptr<std::atomic<bool>> &stop;
    const std::shared_ptr<DedupFileEnumeration> &walkObject;
    std::atomic<bool> walking{true};
    std::atomic<bool> walkFailed{false};
    // Set once the lists have ended: a failed run writes no more rows, but
    // the walk still counts every file of the set, so that the count of a
    // failed run never depends on how far the walk had got when it failed.
    std::atomic<bool> listsEnded{false};
    std::atomic<qint64> walkedFiles{0};

    // The walk registered as the profile's enumeration is stopped from
    // outside (an enumeration request that starts the set's walk again,
    // empties the index and fills it anew): the run's walk writes no more
    // rows and its paging stops, so that two walks never share the index.
    bool walkObjectStopped() const { return walkObject && walkObject->stopEnum(); }

    // The walker thread's work: every file of the set, its rows written in
    // batches.
    void walkIntoIndex()
    {
        const qint64 holdAfterRows = walkHoldRows();
        QList<EnumeratedFileRecord> batch;
        qint64 written = 0;
        bool held = false;
        auto flush = [&] {
            if (!batch.isEmpty() && !db.addFilestoDBWithFilePathDetails(batch, profile, backupType))
                walkFailed = true;
            written += batch.size();
            batch.clear();
            if (holdAfterRows > 0 && written >= holdAfterRows && !held) {
                held = true;
                holdWalkUntil(listsEnded);
            }
        };
        feed.walkTimed(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size, qint64 modified) {
            // The driver's filter has judged what the item is (the links it
            // keeps, cloud placeholders); the enumeration's rules by path
            // (its lists and patterns, the profile's own folders, hidden
            // files) leave out what they name, as its own walk would.
            if (walkObject && walkObject->excludesWalkedPath(path))
                return;
            ++walkedFiles;
            if (*stop || walkFailed || listsEnded || walkObjectStopped())
                return;
            // The time the walk read as the set's user (never a stat of the
            // path by root); 64-bit seconds all the way.
            batch.append(EnumeratedFileRecord{
                path, QLocale::c().toString(QDateTime::fromSecsSinceEpoch(modified), QStringLiteral("MM-dd-yyyy HH:mm:ss")), size,
                false});
            if (batch.size() >= DedupFileEnumeration::kBatchSize)
                flush();
        });
        flush();
        walking = false;
    }
};

} // namespace VornIndexWalk

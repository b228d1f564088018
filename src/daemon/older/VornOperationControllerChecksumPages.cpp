// The checksum upload loop of a job runner's run for a deduplicating
// account of the first kind, on the sort's worker thread.
//
// The set is walked into the profile's file index while the loop reads it
// back page by page. Each page's contents are checked with the service
// (the links' sort: held at their path, linked, or to go up). The empty
// files of a page need no check: once the page's check has passed they are
// handed on by themselves, as a pair of lists of their own, ahead of the
// page's other files (the walk still fills the index, so the empty files
// of the whole set cannot be gathered first). What is to go up is
// gathered and handed on to the engines' lists once 1,900 records (two
// lists' worth) are pending, or on a page that brings nothing; the files
// found held go with them and are shown done then. The loop gives the
// service a second after a page with contents and two after an empty one,
// and waits in steps of two seconds while the run is paused. It ends on
// the first empty page read after the walk had ended, hands on what is
// left and says so in the dedup trace ("Fetch records Done"). The set's
// count of files still to send is told once the walk has ended, before the
// next page's check: the walk fills a fresh index whose rows are all
// pending, so that count is the whole set's, whatever was checked so far.
//
// A cancel (the user's, a cut-off, an account under maintenance) ends the
// loop at its next pass: when no engine runs, the stopped run's wrap-up is
// traced here, once; the run's cancel then ends it. Copies of contents the
// account holds join the link queue (OlderDedupLinks) a thousand at a time
// while the pages are read; the rest after the uploads. The run ends once
// the engines and the last link run have ended, so nothing here waits on
// the queue.
#include "older/VornIndexWalk.h"
#include "older/VornOperationController.h"
#include "older/OlderOperationsLink.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/Timing.h"

#include <algorithm>
#include <thread>

namespace {

constexpr qint64 kAfterPageMs = 1000;
constexpr qint64 kAfterEmptyPageMs = 2000;
constexpr qint64 kPausedStepMs = 2000;
constexpr qint64 kStopLookMs = 100;

QList<OlderDedupLinks::File> filesOf(const QList<OlderUploadPaging::File> &page)
{
    QList<OlderDedupLinks::File> files;
    files.reserve(page.size());
    for (const OlderUploadPaging::File &f : page)
        files.append({f.path, f.size});
    return files;
}

} // namespace

void VornOperationController::pageChecksumsOfRunnerRun(SetUp &result, const QStringList &set, const QString &user,
                                                       const QString &profile, int listSize, OlderDedupLinks &links,
                                                       OlderSetFeed &feed, const std::shared_ptr<std::atomic<bool>> &stop,
                                                       const UploadSink &sink, const std::shared_ptr<const EngineEnd> &engines)
{
    using namespace VornIndexWalk;
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    const QString backupType = QStringLiteral("Online");
    const std::shared_ptr<DataBaseController> db = emptiedIndex(user, profile, backupType, false, true);
    if (!db) {
        result.failure = QStringLiteral("Unable to continue the backup. \nReason: the file index could not be prepared.");
        return;
    }
    db->addRootToVornUserFolderforProfileName(profile, backupType);
    db->deleteOldTables();
    const std::shared_ptr<DedupFileEnumeration> noWalkObject;
    IndexWalk walk{set, user, profile, backupType, listSize, feed, *db, stop, noWalkObject};
    std::thread walker([&walk] { walk.walkIntoIndex(); });

    const auto cancelled = [&engines] { return engines && (engines->cancelled.load() || engines->underMaintenance.load()); };
    // The run's own end (its engines' error, a failed run) also stops the
    // paging, without a wrap-up of its own.
    const auto ending = [&] { return stop->load() || cancelled() || (engines && engines->ended.load()) || walk.walkFailed.load(); };
    const auto wait = [&](qint64 ms) {
        for (qint64 waited = 0; waited < ms && !ending(); waited += kStopLookMs)
            Timing::sleepMs(kStopLookMs);
    };
    const qsizetype handOverAt = 2 * qsizetype(listSize);
    // The files found held travel with the files to send read with them, so
    // that each hand-over counts every file read before it shows any.
    QList<OlderDedupLinks::File> pending, held;
    const auto handOn = [&] {
        if (pending.isEmpty() && held.isEmpty())
            return;
        log->logInteractiveTrace(QStringLiteral("Online backup of %1: %2 files to send handed on to the lists").arg(user).arg(pending.size()),
                                 false);
        sink(std::exchange(pending, {}), std::exchange(held, {}));
    };
    const auto handOnEmpty = [&](const QList<OlderDedupLinks::File> &empty) {
        if (empty.isEmpty())
            return;
        log->logInteractiveTrace(QStringLiteral("Online backup of %1: %2 empty files handed on to the lists").arg(user).arg(empty.size()),
                                 false);
        sink(empty, {});
    };
    bool pendingTold = false;
    const auto page = OlderOperationsLink::link().enumeratedIndexPages(db, profile, backupType);
    quint64 after = 0;
    qint64 read = 0;
    int pages = 0, emptyPages = 0;
    QString pageFailure;
    bool checkFailed = false;
    while (true) {
        if (cancelled() || stop->load())
            break;
        if (engines && engines->paused.load()) {
            while (engines->paused.load() && !ending())
                Timing::sleepMs(kPausedStepMs);
            continue;
        }
        if (ending())
            break;
        // Rows the walk writes after this look are read by a later page.
        const bool walkOver = !walk.walking.load();
        if (walkOver && !std::exchange(pendingTold, true)) {
            const QVariantMap set = db->getFileCountAndFileSizeForProfile(profile, backupType);
            log->logDedupTrace(QStringLiteral("Total Non-Sync File count and Size: %1 %2 \n")
                                   .arg(set.value(QStringLiteral("fileCount")).toULongLong())
                                   .arg(set.value(QStringLiteral("fileSize")).toULongLong()),
                               true);
        }
        const std::optional<OlderOperationsLink::IndexPage> p = page(after);
        if (!p) {
            pageFailure = QStringLiteral("The file index could not be read after row %1.").arg(after);
            break;
        }
        ++pages;
        if (p->files.isEmpty()) {
            ++emptyPages;
            handOn();
            if (walkOver)
                break;
            wait(kAfterEmptyPageMs);
            continue;
        }
        after = p->lastRowId;
        read += p->files.size();
        QList<OlderDedupLinks::File> files = filesOf(p->files);
        const auto firstFull = std::stable_partition(files.begin(), files.end(), [](const OlderDedupLinks::File &f) { return f.size == 0; });
        const QList<OlderDedupLinks::File> empty(files.begin(), firstFull);
        const QList<OlderDedupLinks::File> checked(firstFull, files.end());
        const QList<OlderDedupLinks::File> up = links.sort(checked);
        if (!links.checkFailure().isEmpty()) {
            checkFailed = true;
            break;
        }
        if (ending())
            break;
        handOnEmpty(empty);
        pending += up;
        held += heldBack(checked, up);
        if (pending.size() >= handOverAt)
            handOn();
        wait(kAfterPageMs);
    }
    const bool stoppedByCancel = cancelled();
    if (stoppedByCancel && !engines->runningAtCancel.load()) {
        // No engine's end will close the stopped run's window or reset its
        // retries.
        log->logDaemonTrace(QStringLiteral("Close Progress window.6"), true);
        log->logDaemonTrace(QStringLiteral("Retry count set to zero called from write Backup set objects to file1 function"), true);
    }
    walk.listsEnded = true;
    walker.join();
    if (walk.walkFailed)
        result.failure = QStringLiteral("Unable to continue the backup. \nReason: the file index could not be prepared.");
    if (walk.walkFailed || stoppedByCancel || stop->load())
        return;
    if (checkFailed || !pageFailure.isEmpty()) {
        // Nothing more is sent: every file the walk reached counts, whether
        // its page was read or not.
        bool ok = false;
        const qint64 indexed = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok).value(QStringLiteral("fileCount")).toLongLong();
        const qint64 considered = std::max({walk.walkedFiles.load(), ok ? indexed : 0, read});
        result.setFiles = considered;
        if (checkFailed) {
            result.failure = links.checkFailure();
            result.checkFailed = std::max<qint64>(considered, links.checkFailedCount());
        } else {
            log->logInteractiveTrace(QStringLiteral("Online backup of %1: %2").arg(user, pageFailure), false);
            result.failure = QStringLiteral("Unable to continue the backup. \nReason: %1").arg(pageFailure);
            result.checkFailed = considered;
        }
        return;
    }
    if (engines && engines->ended.load())
        return;
    handOn();
    log->logInteractiveTrace(QStringLiteral("Online backup of %1: %2 files read from the file index in %3 pages, %4 of them empty")
                                 .arg(user).arg(read).arg(pages).arg(emptyPages),
                             true);
    if (links.traceSetCounts(false))
        refreshChecksumRecords(user, profile, *stop, true);
    log->logDedupTrace(QStringLiteral("Fetch records Done"), true);
    result.checksumPagesDone = true;
}

// The listing half of VornOperationController: the walk of the set into
// the file index, the deduplicating account's sort read back from it page by
// page, on a worker thread, and what the daemon's thread does once the
// lists are ready.
#include "older/VornOperationController.h"
#include "older/VornIndexWalk.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "platform/Timing.h"
#include "foundation/UserDS.h"
#include "filestate/DataBaseController.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunOutcome.h"
#include "older/OlderSetFeed.h"
#include "runner/RunnerRun.h"
#include "older/PendingUploadPages.h"
#include "rsync/ClassicRsyncRules.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>


#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

void trace(const OlderContext &older, const QString &text) { older.logger->logInteractiveTrace(text, false); }

} // namespace

namespace VornIndexWalk {

void refreshChecksumRecords(const QString &user, const QString &profile, const std::atomic<bool> &stop, bool scheduled)
{
    const QString backupType = QStringLiteral("Online");
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (!db || stop)
        return;
    db->updateConsideredInHvfileBasedOnBackupStatusForProfile(profile, backupType);
    db->deleteRecordsFromChecksumForProfile(profile, backupType);
    if (stop)
        return;
    const bool inserted = db->insertChecksumInhvchecksumForProfileName(profile, backupType);
    if (scheduled) {
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        if (inserted)
            log->logDedupTrace(QStringLiteral("SchBackup: Insert unique checksum into DB success for user: %1 in profile: %2").arg(user, profile),
                               true);
        else
            log->logDaemonTrace(QStringLiteral("SchBackup:Insert unique checksum into DB failed for user: %1 in profile: %2").arg(user, profile),
                                true);
        return;
    }
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("IntBackup:Insert unique checksum into DB %1 for user: %2 in profile: %3")
            .arg(inserted ? QStringLiteral("success") : QStringLiteral("failed"), user, profile),
        false);
}

qint64 walkHoldRows()
{
    if (qEnvironmentVariableIsEmpty("SOLVANE_ROOT"))
        return 0;
    return qEnvironmentVariable("SOLVANE_TEST_WALK_HOLD_ROWS").toLongLong();
}

void holdWalkUntil(const std::atomic<bool> &released)
{
    const qint64 ms = qEnvironmentVariableIsEmpty("SOLVANE_TEST_WALK_HOLD_MS") ? 120000
                                                                               : qEnvironmentVariable("SOLVANE_TEST_WALK_HOLD_MS").toLongLong();
    for (qint64 i = 0; i < ms / 10 && !released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

QList<OlderDedupLinks::File> heldBack(const QList<OlderDedupLinks::File> &slice, const QList<OlderDedupLinks::File> &up)
{
    QSet<QString> going;
    for (const OlderDedupLinks::File &f : up)
        going.insert(f.path);
    QList<OlderDedupLinks::File> held;
    for (const OlderDedupLinks::File &f : slice)
        if (!going.contains(f.path))
            held.append(f);
    return held;
}

std::shared_ptr<DataBaseController> emptiedIndex(const QString &user, const QString &profile, const QString &backupType,
                                                 bool freshWalk, bool runnerRun)
{
    if (std::shared_ptr<DedupFileEnumeration> old = freshWalk ? EnumerationRequests::enumeratorFor(profile, user, backupType) : nullptr) {
        old->stopEnumeration();
        UserDS::userDsObject()->removeEnumerationControllerForProfile(profile, backupType);
    }
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (db && freshWalk && runnerRun)
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
            QStringLiteral("fetchRecordsFromDBAndUpload : Normal user, Reset DB"), true);
    else if (db && freshWalk)
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("FetchRecordsFromDBAndUpload : Normal User : deleting all records"), false);
    if (!db || !db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false))
        return nullptr;
    return db;
}

} // namespace VornIndexWalk

using namespace VornIndexWalk;

namespace {

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

constexpr qint64 kWalkStartWaitMs = 5000;

// What is to go up from a slice: to the sink when there is one (the
// engines take it while the paging goes on), else gathered.
using SliceTaker = std::function<void(QList<OlderDedupLinks::File> files, QList<OlderDedupLinks::File> inSync)>;

// A slice's hand-over: every file of an account that does not deduplicate
// goes up; a deduplicating account's go through its sort,
// which with pending pages is the checksum pass: what it leaves to send is
// marked pending in the index, and listed from there once the paging ends.
// False when the marks could not be written.
bool handOverSorted(const QList<OlderDedupLinks::File> &files, OlderDedupLinks *links, bool pendingPages, bool withSink,
                    DataBaseController &db, const QString &profile, const QString &backupType, const SliceTaker &take)
{
    if (!links) {
        take(files, {});
        return true;
    }
    if (!pendingPages) {
        QList<OlderDedupLinks::File> sorted = links->sort(files);
        // A slice whose check failed sends nothing.
        if (links->checkFailure().isEmpty()) {
            QList<OlderDedupLinks::File> inSync = withSink ? heldBack(files, sorted) : QList<OlderDedupLinks::File>();
            take(std::move(sorted), std::move(inSync));
        }
        return true;
    }
    const QList<OlderDedupLinks::File> pending = links->sort(files);
    if (!PendingUploadPages::markPending(db, profile, backupType, pending))
        return false;
    if (withSink && links->checkFailure().isEmpty())
        take({}, heldBack(files, pending));
    return true;
}

// A fresh walk is the profile's enumeration while it runs: registered for
// it, so that a status request or continuous protection sees the set being
// walked, and asked of every file the walk finds, so that its rules leave
// out what they name and tell whether files were left out.
std::shared_ptr<DedupFileEnumeration> registeredWalk(const QString &user, const QString &profile, const QString &backupType,
                                                     const std::shared_ptr<DataBaseController> &db)
{
    std::shared_ptr<DedupFileEnumeration> walk = EnumerationRequests::createFileEnumerationObject(user, profile, backupType);
    walk->setDatabaseController(db);
    walk->excludeController().initializeExcludeDictionary();
    walk->setWalkRunning(true);
    return walk;
}

// The fresh walk's enumeration goes with it, unless a later enumeration
// request has registered its own meanwhile.
void unregisterWalk(UserDS *ds, const std::shared_ptr<DedupFileEnumeration> &walk, const QString &user,
                    const QString &profile, const QString &backupType)
{
    if (!walk)
        return;
    walk->setWalkRunning(false);
    if (ds->getEnumerationControllerForProfile(profile, user, backupType) == walk)
        ds->removeEnumerationControllerForProfile(profile, backupType);
}

void tracePages(const OlderContext &older, const QString &user, const QString &what, const OlderUploadPaging::Outcome &pages)
{
    older.logger->logInteractiveTrace(
        QStringLiteral("Online backup of %1: %2 %3 from the file index in %4 pages").arg(user).arg(pages.handedOver).arg(what).arg(pages.pages),
        true);
}

} // namespace

QString VornOperationController::walkAndSortFromIndex(const OlderContext &older, const QStringList &set, const QString &user,
                                                     const QString &profile,
                                                     int listSize, OlderDedupLinks *links, OlderSetFeed &feed,
                                                     const std::shared_ptr<std::atomic<bool>> &stop,
                                                     QList<OlderDedupLinks::File> *uploads, qint64 *considered,
                                                     bool pendingPages, const UploadSink &sink,
                                                     const std::shared_ptr<const EngineEnd> &engines,
                                                     bool *enumerationExcluded, bool runnerRun)
{
    const SliceTaker take = [&](QList<OlderDedupLinks::File> files, QList<OlderDedupLinks::File> inSync) {
        if (files.isEmpty() && inSync.isEmpty())
            return;
        if (sink)
            sink(std::move(files), std::move(inSync));
        else
            *uploads += files;
    };
    const QString backupType = QStringLiteral("Online");
    const QString unprepared = QStringLiteral("Unable to continue the backup. \nReason: the file index could not be prepared.");
    const std::shared_ptr<DataBaseController> db = emptiedIndex(user, profile, backupType, !links, runnerRun);
    if (!db)
        return unprepared;
    // A fresh walk's enumeration goes when the walk has.
    const std::shared_ptr<DedupFileEnumeration> walkObject = links ? nullptr : registeredWalk(user, profile, backupType, db);
    const auto walkObjectGone = qScopeGuard([&] { unregisterWalk(older.users, walkObject, user, profile, backupType); });
    db->addRootToVornUserFolderforProfileName(profile, backupType);
    db->deleteOldTables();

    IndexWalk walk{set, user, profile, backupType, listSize, feed, *db, stop, walkObject};
    std::atomic<bool> &walking = walk.walking, &walkFailed = walk.walkFailed, &listsEnded = walk.listsEnded;
    std::atomic<qint64> &walkedFiles = walk.walkedFiles;
    const auto walkObjectStopped = [&walk] { return walk.walkObjectStopped(); };
    std::thread walker([&walk] { walk.walkIntoIndex(); });
    // The paging of a fresh walk starts once the walk has rows to give, has
    // ended, or has had 5 s: the first pages are then not empty ones.
    for (qint64 waited = 0; !links && waited < kWalkStartWaitMs && walking.load() && !*stop && walkedFiles.load() < DedupFileEnumeration::kBatchSize;
         waited += 100)
        Timing::sleepMs(100);

    // A check that fails a run that asked for it ends the paging at once,
    // rather than checking every further page in vain; without a check a
    // hand-over never fails.
    OlderUploadPaging hooks{.handOverFailure = [links] { return links ? links->checkFailure() : QString(); }};
    std::atomic<bool> marksFailed{false};
    const auto enginesEnded = [&engines] { return engines && engines->ended.load(); };
    hooks.stop = [&] { return stop->load() || walkFailed.load() || marksFailed.load() || enginesEnded() || walkObjectStopped(); };
    // A runner run's cancel is the run's, not the stop flag's (which its
    // own end sets too); its engines are idle by what ran when it came.
    // A walk whose rows the index no longer takes has stopped.
    const auto stopState = [&] {
        const bool runnerCancel = runnerRun && engines && engines->cancelled.load();
        const bool cancelled = runnerRun && engines ? runnerCancel : stop->load();
        const bool idle = !engines || (runnerCancel ? !engines->runningAtCancel.load() : !engines->started.load() || engines->ended.load());
        return OlderUploadPaging::StopState{cancelled, engines ? engines->errorCode.load() : 0,
                                            walkFailed.load() || marksFailed.load() || walkObjectStopped(),
                                            engines && engines->retriesExceeded.load(),
                                            engines && engines->quotaExceeded.load(),
                                            engines && engines->underMaintenance.load(),
                                            idle};
    };
    hooks.stopState = stopState;
    // A paused run reads no page of the index until it is resumed, as its
    // engines hold their lists; the trace tells each turn once.
    bool pagingHeld = false;
    const auto paused = [&engines, &pagingHeld, logger = older.logger] {
        const bool now = engines && engines->paused.load();
        if (now != pagingHeld) {
            pagingHeld = now;
            logger->logInteractiveTrace(
                now ? QStringLiteral("The paging of the file index waits: the run is paused")
                    : QStringLiteral("The paging of the file index goes on: the run was resumed"),
                true);
        }
        return now;
    };
    hooks.paused = paused;
    hooks.trace = [older](const QString &text) { trace(older, text); };
    // A deduplicating account of the second kind pages its set after the
    // sync check as a non-deduplicating one does: its traces say so.
    hooks.flow = pendingPages ? QStringLiteral("fetchRecordsFromDBAndUploadForNonDedupUser")
                              : QStringLiteral("fetchRecordsFromDBAndUploadForProductionUser");
    hooks.freshWalkUploads = !links;
    hooks.runnerRun = runnerRun;
    hooks.scheduleTrace = [logger = older.logger](const QString &text) { logger->logScheduleTrace(text, true); };
    hooks.handOver = [&](const QList<OlderUploadPaging::File> &slice) {
        QList<OlderDedupLinks::File> files;
        files.reserve(slice.size());
        for (const OlderUploadPaging::File &f : slice)
            files.append({f.path, f.size});
        if (!handOverSorted(files, links, pendingPages, bool(sink), *db, profile, backupType, take))
            marksFailed = true;
    };
    const OlderUploadPaging::Outcome outcome = OlderOperationsLink::link().pageEnumeratedUploads(
        db, profile, backupType, [&] { return walking.load(); }, hooks);
    listsEnded = true;
    walker.join();
    if (walkObject) {
        walkObject->setWalkRunning(false);
        if (enumerationExcluded)
            *enumerationExcluded = walkObject->didExclude();
        feed.ejectedVolumes.unite(walkObject->ejectedVolumesSet());
    }
    if (walkFailed || marksFailed)
        return unprepared;
    if (walkObjectStopped() && !*stop) {
        uploads->clear();
        trace(older, QStringLiteral("Online backup of %1: the walk of the set into the file index was stopped by a new enumeration of it").arg(user));
        return QStringLiteral("Unable to continue the backup. \nReason: the backup set was enumerated again while the backup "
                              "read it. Start the backup again.");
    }
    if (outcome.kind == OlderUploadPaging::Outcome::Kind::Failed) {
        // Nothing is sent: every file the walk reached counts, whether its
        // page was read or not.
        bool ok = false;
        const qint64 indexed = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok).value(QStringLiteral("fileCount")).toLongLong();
        if (considered)
            *considered = std::max({walkedFiles.load(), ok ? indexed : 0, outcome.filesRead});
        uploads->clear();
    }
    if (outcome.kind == OlderUploadPaging::Outcome::Kind::Failed
        && links && !links->checkFailure().isEmpty())
        return QString();
    if (outcome.kind == OlderUploadPaging::Outcome::Kind::Failed) {
        trace(older, QStringLiteral("Online backup of %1: %2").arg(user, outcome.reason));
        return QStringLiteral("Unable to continue the backup. \nReason: %1").arg(outcome.reason);
    }
    if (considered)
        *considered = outcome.handedOver;
    if (pendingPages && links && links->checkFailure().isEmpty() && !*stop && !enginesEnded()) {
        const OlderUploadPaging::Outcome pending =
            PendingUploadPages::list(db, profile, backupType, [&] { return stop->load() || enginesEnded(); },
                                     [&](QList<OlderDedupLinks::File> slice) { take(std::move(slice), {}); }, {}, stopState, paused,
                                     runnerRun);
        if (pending.kind == OlderUploadPaging::Outcome::Kind::Failed) {
            uploads->clear();
            trace(older, QStringLiteral("Online backup of %1: %2").arg(user, pending.reason));
            return QStringLiteral("Unable to continue the backup. \nReason: %1").arg(pending.reason);
        }
        tracePages(older, user, QStringLiteral("pending files paged"), pending);
    }
    tracePages(older, user, QStringLiteral("files read"), outcome);
    return QString();
}

void VornOperationController::takeFeedFindings(SetUp &result, const OlderSetFeed &feed)
{
    result.ejectedVolumes = feed.ejectedVolumes;
    result.excludedItems = feed.excludedItems;
    result.skipLines = feed.skipLines;
    result.unreadableFolders = feed.permissionDeniedFolders;
}

void VornOperationController::traceHeldBackWalk() const
{
    // The account's index is held back: a job runner run walks the set
    // itself, as the runs before the index did.
    mOlder.logger->logDaemonTrace(
        QStringLiteral("WriteBackupsetObjectsToFile : Backup is following old production flow For User : %1 mISCDPBackupRunning :%2")
            .arg(mUser)
            .arg(int(mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch"))),
        true);
}

VornOperationController::UploadSink VornOperationController::sinkToDaemonThread(const QPointer<QObject> &self,
                                                                           VornOperationController *controller,
                                                                           const std::shared_ptr<std::atomic<bool>> &stop,
                                                                           SetUp &result, bool whole)
{
    result.fed = true;
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    return [self, controller, stop, inFlight, whole](QList<OlderDedupLinks::File> slice, QList<OlderDedupLinks::File> inSync) {
        while (inFlight->load() >= 2 && !*stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++*inFlight;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, controller, inFlight, whole, slice = std::move(slice), inSync = std::move(inSync)] {
                if (self)
                    controller->feedUploads(slice, inSync, whole);
                --*inFlight;
            },
            Qt::QueuedConnection);
    };
}

bool VornOperationController::prepareLinksAccount(const OlderContext &older, SetUp &result,
                                                  const std::shared_ptr<OlderDedupLinks> &links,
                                                  const QString &user, bool runnerRun,
                                                  const std::shared_ptr<std::atomic<bool>> &stop)
{
    const bool sorted = links->prepareAccount(&result.failure);
    result.errorCode = links->errorCode();
    if (!sorted && result.failure.isEmpty() && !*stop)
        trace(older, QStringLiteral("The account database of %1 cannot be opened; every file goes up").arg(user));
    // A runner run that ends on its index check's account-level
    // error counts the failures that error stands for (a wrong
    // password is one), though no file was read.
    if (!sorted && runnerRun && !result.failure.isEmpty())
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            result.checkFailed = errors->failuresCounted(result.failure);
    return sorted;
}

void VornOperationController::sortFromIndex(const OlderContext &older, SetUp &result, const QStringList &set,
                                            const QString &user, const QString &profile,
                                            int listSize, const std::shared_ptr<OlderDedupLinks> &links, OlderSetFeed &feed,
                                            const std::shared_ptr<std::atomic<bool>> &stop, const UploadSink &sink,
                                            const std::shared_ptr<const EngineEnd> &engines, bool pendingPages, bool runnerRun)
{
    // The walk goes into the profile's file index and the sort takes
    // it back page by page, so a large set is never held whole.
    qint64 considered = 0;
    // Outside a job runner run the slices are gathered here, with the
    // files the server holds already, each shown as such later.
    // (Copies still to be linked are not held yet.)
    const UploadSink gather = [&result, &links](QList<OlderDedupLinks::File> slice, QList<OlderDedupLinks::File>) {
        result.uploads += slice;
        result.inSyncFiles += links->takeInSync();
    };
    result.failure = walkAndSortFromIndex(older, set, user, profile, listSize, links.get(), feed, stop, &result.uploads,
                                          &considered, pendingPages, sink ? sink : gather, engines,
                                          nullptr, runnerRun);
    if (!sink)
        result.inSyncFiles += links->takeInSync();
    // A failed dedup check ends a run that asked for it, with the
    // set's files counted failed.
    if (result.failure.isEmpty() && !links->checkFailure().isEmpty()) {
        result.failure = links->checkFailure();
        result.setFiles = considered;
        result.checkFailed = std::max<qint64>(considered, links->checkFailedCount());
    } else if (runnerRun && !result.failure.isEmpty() && considered > 0) {
        // A runner run whose index page failed counts the files it
        // read as failed too: none of them was sent.
        result.setFiles = result.checkFailed = considered;
    }
    // The first kind's checksum records (the second kind pages the
    // index's pending rows by their considered marks instead).
    if (result.failure.isEmpty() && !*stop && links->traceSetCounts() && !pendingPages)
        refreshChecksumRecords(user, profile, *stop);
    // The empty files are listed before the others: they need no
    // check with the service.
    std::stable_partition(result.uploads.begin(), result.uploads.end(),
                          [](const OlderDedupLinks::File &f) { return f.size == 0; });
    takeFeedFindings(result, feed);
    result.sorted = true;
}

void VornOperationController::listFromFileIndex(const OlderContext &older, SetUp &result, const QStringList &set,
                                                const QString &user,
                                                const QString &profile, int listSize, OlderSetFeed &feed,
                                                const std::shared_ptr<std::atomic<bool>> &stop, const UploadSink &sink,
                                                const std::shared_ptr<const EngineEnd> &engines, bool runnerRun)
{
    qint64 considered = 0;
    bool enumerationExcluded = false;
    result.failure = walkAndSortFromIndex(older, set, user, profile, listSize, nullptr, feed, stop, &result.uploads, &considered,
                                          false, sink, engines, &enumerationExcluded, runnerRun);
    if (!result.failure.isEmpty() && considered > 0)
        result.setFiles = result.checkFailed = considered;
    takeFeedFindings(result, feed);
    result.excludedItems = result.excludedItems || enumerationExcluded;
}

void VornOperationController::walkWholeSet(SetUp &result, const QStringList &set, const QString &user, const QString &profile,
                                           int listSize, OlderSetFeed &feed, const std::shared_ptr<std::atomic<bool>> &stop,
                                           const UploadSink &sink, bool classicFeed)
{
    QList<OlderDedupLinks::File> files;
    const qint64 holdAfter = walkHoldRows();
    qint64 found = 0;
    feed.walk(set, user, profile, 2 * listSize + (classicFeed ? 1 : 0), [&](const QString &path, qint64 size) {
        if (*stop)
            return;
        if (holdAfter > 0 && ++found == holdAfter)
            holdWalkUntil(*stop);
        files.append({path, size});
        // A runner run's walk hands its files on in slices as well.
        if (sink && files.size() >= 2 * listSize + (classicFeed ? 1 : 0))
            sink(std::exchange(files, {}), {});
    });
    if (sink && !files.isEmpty())
        sink(std::exchange(files, {}), {});
    takeFeedFindings(result, feed);
    result.uploads = files;
}

void VornOperationController::sortInBackground()
{
    // The walk, the hashing and the service's checks take long on a large
    // set: the daemon's thread goes on serving its clients meanwhile.
    const QPointer<QObject> self(this);
    // The job runner's runs of other accounts also list their set from the
    // file index, so that they too never hold the whole walk at once.
    const bool runnerRun = mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool();
    const bool listFromIndex = !mLinks && ((runnerRun && mEnumerationStatus) || mIndexFlow);
    if (runnerRun && !mEnumerationStatus)
        traceHeldBackWalk();
    *mWalkEnded = false;
    // The console's browsers are told every few seconds that the file list
    // is being prepared while the set is walked.
    mLog->dashboardStarted();
    std::thread([self, controller = this, older = mOlder, set = mSet, user = mUser, profile = mProfile, runAs = mRunAs,
                 listSize = mListSize,
                 links = mLinks, stop = mStopFlag, walkEnded = mWalkEnded, engines = std::shared_ptr<const EngineEnd>(mEngineEnd), listFromIndex,
                 runnerRun, classic = mClassic,
                 pendingPages = mType == UserAccountType::Dedup,
                 firstKind = mType == UserAccountType::DedupBySettings]() mutable {
        SetUp result;
        // A job runner run hands each slice to the driver on the daemon's
        // thread as the paging goes on, so its engines start on their first
        // lists while the rest is still read and nothing waits for the
        // whole set. At most two slices are on their way at a time: the
        // paging waits for the daemon's thread rather than pile them up.
        UploadSink sink;
        // A classic account's walk hands on each batch of more than two
        // lists' worth as it is found: its engines start on their first
        // lists while the rest of the set is still walked.
        const bool classicFeed = classic && !runnerRun && !links && !listFromIndex;
        // The checksum pages' hand-overs are each written whole, as one
        // list per engine.
        if (runnerRun || classicFeed)
            sink = sinkToDaemonThread(self, controller, stop, result, runnerRun && firstKind);
        OlderSetFeed feed;
        // The set is walked with the rights of the user the utility runs as.
        feed.walkAs = runAs;
        feed.hiddenSwitchFromMonitor = classic;
        feed.classicWalk = classic;
        feed.dropRepeatedEntries = runnerRun;
        bool sorted = false;
        if (links)
            sorted = prepareLinksAccount(older, result, links, user, runnerRun, stop);
        if (result.failure.isEmpty() && !*stop && sorted && firstKind)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, controller] {
                    if (self)
                        controller->checksStarting();
                },
                Qt::QueuedConnection);
        if (result.failure.isEmpty() && !*stop && sorted && runnerRun && firstKind) {
            pageChecksumsOfRunnerRun(result, set, user, profile, listSize, *links, feed, stop, sink, engines);
            takeFeedFindings(result, feed);
            result.sorted = true;
        } else if (result.failure.isEmpty() && !*stop && sorted) {
            sortFromIndex(older, result, set, user, profile, listSize, links, feed, stop, sink, engines, pendingPages, runnerRun);
        } else if (result.failure.isEmpty() && !*stop && listFromIndex) {
            listFromFileIndex(older, result, set, user, profile, listSize, feed, stop, sink, engines, runnerRun);
        } else if (result.failure.isEmpty() && !*stop) {
            walkWholeSet(result, set, user, profile, listSize, feed, stop, sink, classicFeed);
        }
        // The controller's reference is the one that counts from here.
        links.reset();
        *walkEnded = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, controller, result = std::move(result)] {
                if (self)
                    controller->sortEnded(result);
            },
            Qt::QueuedConnection);
    }).detach();
}

void VornOperationController::sendStart()
{
    if (!std::exchange(mStartSent, true))
        send(QStringLiteral("Start"));
}

void VornOperationController::checksStarting()
{
    if (mEnded || mStopped || mSizeTold)
        return;
    sendStart();
    send(QStringLiteral("SizeCalculated"));
    mSizeTold = true;
    mDriver->startClock();
}

void VornOperationController::feedUploads(const QList<OlderDedupLinks::File> &files, const QList<OlderDedupLinks::File> &inSync,
                                          bool whole)
{
    if (mEnded || mStopped || mListsEnded)
        return;
    if (!inSync.isEmpty())
        sendStart();
    // The slice counts whole in the set's files and bytes before any of it
    // is shown.
    mFilesHandedOver += files.size() + inSync.size();
    // A classic run's engines start from the writing of their first lists:
    // the run (its tunnel with it) is under way before the first list is
    // written.
    if (mClassic && !mFeedStarted && !OlderEngineDriver::isJobRunnerRequest(mRequest)
        && std::any_of(files.begin(), files.end(), [this](const OlderDedupLinks::File &f) { return mDriver->wouldList(f.path, f.size); })) {
        mFeedStarted = true;
        mConsidered = files.size();
        startRun(true);
    }
    mDriver->setWholeHandOvers(whole);
    for (const OlderDedupLinks::File &f : files)
        mDriver->addFile(f.path, f.size, f.line);
    showInSync(inSync, false, mFilesHandedOver);
    // A hand-over writes what it dealt: the engines need not wait for the
    // next one.
    mDriver->endBatch();
    mDriver->setWholeHandOvers(false);
    if (mFeedStarted || mDriver->lists().count() == 0)
        return;
    mFeedStarted = true;
    mConsidered = mDriver->run().filesConsidered;
    trace(mOlder, QStringLiteral("Online backup of %1: the engines start on the first lists while the file index is still read").arg(mUser));
    startRun();
}

void VornOperationController::showInSync(const QList<OlderDedupLinks::File> &files, bool setSized, qint64 knownFiles, bool afterUploads)
{
    if (files.isEmpty())
        return;
    sendStart();
    qint64 bytes = 0;
    for (const OlderDedupLinks::File &f : files)
        bytes += f.size;
    mDriver->addInSync(files.size(), bytes);
    // The files already held are done at once, each shown as such (at
    // most a frame every 0.25 s goes out; the rest update the held one).
    for (const OlderDedupLinks::File &f : files) {
        const QVariantMap d = mDriver->fileInSync(f.path, f.size, setSized, knownFiles, afterUploads);
        if (d.isEmpty())
            continue;
        // Its record carries no transfer status: it is marked here.
        takeProgress(d);
        if (!mEnded)
            markBackedUp(f.path, f.size);
        if (!mPaused)
            sendPendingProgress();
    }
}

void VornOperationController::sortEnded(const SetUp &result)
{
    if (mEnded)
        return;
    mListsEnded = true;
    mChecksumPagesDone = result.checksumPagesDone;
    // A classic run's start returns once its set is walked and its lists
    // written.
    if (mClassic && !OlderEngineDriver::isJobRunnerRequest(mRequest))
        trace(mOlder, QStringLiteral("Exit of ExecuteBackup"));
    // The list is prepared: the console's preparing records end, and what
    // its channels still queue is dropped.
    mLog->dashboardPaused();
    // A run already under way that was stopped ends when its engines
    // have: their end reports the cancel.
    if (mFeedStarted && mStopped && result.checkFailed == 0 && result.failure.isEmpty()) {
        mDriver->finishFeeding();
        return;
    }
    if (result.checkFailed > 0) {
        // A run that fails on its dedup check ends as a failed run: counted
        // in its session log and records, with no file sent.
        mEnded = true;
        mConsidered = result.setFiles;
        mTotalFileCount = mConsidered;
        mFailed = result.checkFailed;
        mLinks.reset();
        failed(result.failure);
        release();
        return;
    }
    if (!result.failure.isEmpty()) {
        // The index check's error is the run's own: no list is written
        // after it, and the stop traces name its code.
        if (result.errorCode != 0) {
            mEngineEnd->errorCode = result.errorCode;
            trace(mOlder, QStringLiteral("Online backup of %1 ends on the index check's error: mErrorCode = %2").arg(mUser).arg(result.errorCode));
        }
        refuse(result.failure);
        return;
    }
    if (!result.sorted) {
        mLinks.reset();
        // No links follow: the uploads' end is the backup's.
        mDriver->holdSuccessTrace(false);
    }
    if (mStopped) {
        // The files the walk found before the stop are never listed. A run
        // that lists from the file index ends on that flow's own lines.
        if (mSetWalked)
            mDriver->walkStopped(!result.uploads.isEmpty());
        OlderRunOutcome stopped;
        stopped.kind = OlderRunOutcome::Kind::Cancel;
        runEnded(stopped);
        return;
    }
    for (const QString &line : result.skipLines)
        mDriver->logSkipped(line);
    mDriver->addUnreadableFolders(result.unreadableFolders);
    for (const OlderDedupLinks::File &f : result.uploads)
        mDriver->addFile(f.path, f.size, f.line);
    mDriver->finishFeeding();
    mEjectedVolumes.unite(result.ejectedVolumes);
    if (runnerRecords())
        for (const QString &volume : std::as_const(mEjectedVolumes))
            RunnerRun::addEjectedVolume(volume);
    mExcludedItems = result.excludedItems;
    // What the profile's own enumeration of the set left out is what the
    // summary tells of, when that enumeration is there.
    if (const std::shared_ptr<DedupFileEnumeration> online
        = EnumerationRequests::enumeratorFor(mProfile, mUser, QStringLiteral("Online")))
        mExcludedItems = online->didExclude();
    const qint64 heldBack = (mLinks ? mLinks->linkCount() + mLinks->inSyncCount() + mLinks->checkedCount() : 0);
    // A set whose walk found nothing to send (empty folders, everything
    // excluded) ends done without an engine; a job runner's run and a
    // classic account's run refuse it in their own words.
    if (mDriver->lists().count() == 0 && heldBack == 0 && (OlderEngineDriver::isJobRunnerRequest(mRequest) || mClassic)) {
        refuse(OlderEngineDriver::isJobRunnerRequest(mRequest)
                   ? RunnerFailureDays::noFilesToBackupMessage()
                   : ClassicRsync::noFileListText());
        return;
    }
    // An interactive run of an account of the first kind knows its set's
    // size once sorted: the application turns to showing the share done
    // before any file of it is shown. (A job runner's run says so as its
    // engines start.)
    if (mType == UserAccountType::DedupBySettings && result.sorted && !OlderEngineDriver::isJobRunnerRequest(mRequest)
        && !std::exchange(mSizeTold, true)) {
        sendStart();
        send(QStringLiteral("SizeCalculated"));
    }
    mConsidered = mDriver->run().filesConsidered + heldBack;
    // The files held back never reach the engines: a deduplicating account's
    // progress counts them as already done.
    if (isDedup(mType)) {
        showInSync(result.inSyncFiles, true, mConsidered);
        mDriver->setDedupCounts(mConsidered, heldBack);
    }
    if (!mFeedStarted) {
        startRun();
        return;
    }
    // The engines started while the set was still read: its size is known
    // only now (a classic interactive run tells no size).
    if (mClassic && !OlderEngineDriver::isJobRunnerRequest(mRequest))
        return;
    if (mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("FolderWatch")
        && !std::exchange(mSizeTold, true))
        send(QStringLiteral("SizeCalculated"));
}

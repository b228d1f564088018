// The listing half of OlderLocalBackupController: the set's walk on a
// thread of its own, the engine lists it fills (streamed to the driver on
// the daemon's thread for a job runner's run), and what the daemon's thread
// does once the walk has ended.
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"
#include "older/OlderOperationsLink.h"

#include "older/OlderRunOutcome.h"
#include "older/OlderSetFeed.h"
#include "runner/RunnerFailureDays.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <array>
#include <chrono>
#include <thread>
#include <utility>

using namespace OlderLocalBackupControllerPrivate;

namespace {

// Under a test root, SOLVANE_TEST_LOCAL_WALK_HOLD=N holds a local backup's
// walk once it has listed N files, until the run is stopped or the file
// that SOLVANE_TEST_LOCAL_WALK_RELEASE names exists (at most two minutes),
// so that a test sees what the daemon does while a long walk goes on.
qint64 testWalkHold()
{
    if (qEnvironmentVariableIsEmpty("SOLVANE_ROOT"))
        return 0;
    return qEnvironmentVariable("SOLVANE_TEST_LOCAL_WALK_HOLD").toLongLong();
}

void holdTestWalk(HVBackupProgressLogger *logger, const std::atomic<bool> &stop)
{
    const QString release = qEnvironmentVariable("SOLVANE_TEST_LOCAL_WALK_RELEASE");
    logger->logInteractiveTrace(QStringLiteral("The walk of the set is held"), true);
    for (int i = 0; i < 12000 && !stop.load() && (release.isEmpty() || !QFileInfo::exists(release)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

void OlderLocalBackupController::walkInBackground()
{
    // The set's files: regular files only, no link followed. They reach
    // the driver in filtered batches of two lists' worth, and the lists are
    // written as they fill. A large set takes long to walk: the daemon's
    // thread serves every other client meanwhile. Until the walk has ended
    // only the walker touches the drivers; a stop or pause waits for it.
    mWalking = true;
    const QPointer<OlderLocalBackupController> self(this);
    auto feed = std::make_shared<OlderSetFeed>();
    feed->walkAs = mRunAs;
    feed->stop = mWalkStop;
    feed->listEmptyFolders = OlderEngineDriver::isJobRunnerRequest(mRequest);
    feed->dropRepeatedEntries = feed->listEmptyFolders;
    // A job runner's run hands its files to the driver on the daemon's
    // thread, a list's worth at a time, so that each engine starts on its
    // first full list while the rest of the set is still walked. At most
    // two slices are on their way: the walk waits rather than pile them up.
    // (A Wi-Fi drive's run still lists its whole set before its stages.)
    mStreamed = OlderEngineDriver::isJobRunnerRequest(mRequest) && !mWifi && !mSmallDriver;
    mWalker = std::thread([self, feed, logger = mOlder.logger, stop = mWalkStop, driver = mDriver, small = mSmallDriver,
                           smallFiles = &mSmallFiles, set = mSet, user = mUser, profile = mProfile, listSize = mListSize, streamed = mStreamed] {
        const qint64 holdAfter = testWalkHold();
        qint64 found = 0;
        auto inFlight = std::make_shared<std::atomic<int>>(0);
        QList<QPair<QString, qint64>> slice;
        const auto handOn = [&] {
            while (inFlight->load() >= 2 && !stop->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++*inFlight;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, inFlight, files = std::exchange(slice, {})] {
                    if (self)
                        self->feedSlice(files);
                    --*inFlight;
                },
                Qt::QueuedConnection);
        };
        feed->walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) {
            if (stop->load())
                return;
            if (streamed) {
                slice.append({path, size});
                if (slice.size() >= listSize)
                    handOn();
            } else {
                driver->addFile(path, size);
            }
            if (holdAfter > 0 && ++found == holdAfter)
                holdTestWalk(logger, *stop);
        });
        if (streamed && !slice.isEmpty() && !stop->load())
            handOn();
        // A streamed walk's end is dealt on the daemon's thread.
        if (!stop->load() && !streamed) {
            for (const QString &folder : std::as_const(feed->emptyFolders))
                driver->addEmptyFolder(folder);
            for (const QString &line : std::as_const(feed->skipLines))
                driver->logSkipped(line);
            driver->addUnreadableFolders(feed->permissionDeniedFolders);
            driver->finishFeeding();
            // A Wi-Fi drive's small files follow in a run of their own.
            if (small) {
                for (const auto &[path, size] : std::as_const(*smallFiles))
                    small->addFile(path, size);
                small->finishFeeding();
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, feed] {
                if (self)
                    self->walkEnded(*feed);
            },
            Qt::QueuedConnection);
    });
}

void OlderLocalBackupController::feedSlice(const QList<QPair<QString, qint64>> &files)
{
    if (mEnded || mStopped) {
        // The run ended under the walk (its engines stopped it): the walk
        // has nothing left to do.
        mWalkStop->store(true);
        return;
    }
    for (const auto &[path, size] : files)
        mDriver->addFile(path, size);
    if (!mEnginesStarted && mDriver->lists().count() > 0)
        startEngines();
}

void OlderLocalBackupController::walkEnded(const OlderSetFeed &feed)
{
    if (mWalker.joinable())
        mWalker.join();
    mWalking = false;
    const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
    if (runner && feed.stoppedInFolder)
        traceWalkStoppedInFolder();
    // Engines under way when the run was stopped or ended: their end is
    // the run's.
    if (mEnginesStarted && (mStopped || mEnded))
        return;
    if (runner && !mStopped && !mEnded)
        daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : Enumeration Completed"));
    if (mStreamed && !mStopped && !mEnded) {
        for (const QString &folder : std::as_const(feed.emptyFolders))
            mDriver->addEmptyFolder(folder);
        for (const QString &line : std::as_const(feed.skipLines))
            mDriver->logSkipped(line);
        mDriver->addUnreadableFolders(feed.permissionDeniedFolders);
        mDriver->finishFeeding();
    }
    if (runner && !mStopped && !mEnded)
        daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : Exit"));
    if (mStopped) {
        // Stopped while no engine ran: the walk's own stop.
        if (runner) {
            daemonTrace(QStringLiteral("Close Progress window.4"));
            daemonTrace(QStringLiteral("Retry count set to zero called from write Backup set objects to file function"));
        }
        wireDriver(mDriver);
        // Stopped while the set was walked: what was still to be dealt is
        // dropped and the run ends as a cancel (or for its drive).
        mEjectedVolumes.unite(feed.ejectedVolumes);
        const bool holding = mDriver->lists().hasPending();
        if (!mSmallFiles.isEmpty()) {
            // The walk's end names what it still held: the large files, the
            // small files collected for the device, and that no engine ran.
            if (holding)
                trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
            trace(QStringLiteral("Exit backup formally from did end calculation 2 "
                                 "(mSelectedFilePathsLessThan_3MB_ForWifiDevice has count)"));
            trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
        } else {
            mDriver->walkStopped(holding);
        }
        mDriver->cancel();
        // The runner's stop sequence ends as a backup's end does: the
        // account's listing mirror is asked for its update.
        if (runner)
            OlderOperationsLink::link().askListingMirror(mUser, mProfile, mSet);
        return;
    }
    QString why;
    if (!walked(feed, &why)) {
        trace(QStringLiteral("Local backup of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    if (mEnginesStarted) {
        // The engines started on the first lists; the set's size is known now.
        if (!mEnded && !mSizeCalculatedSent) {
            mSizeCalculatedSent = true;
            send(QStringLiteral("SizeCalculated"));
        }
        trace(QStringLiteral("Exit of ExecuteBackup"));
        return;
    }
    if (mNothingToSend) {
        // The run's first driver: the small-file run's when there is nothing large.
        wireDriver(mDriver);
        mDriver->concludeFormally();
        runEnded(OlderRunOutcome());
        return;
    }
    startEngines();
    // The set was listed and sized before the utility started: the
    // application is told so once the engine runs, and every record after it
    // may show its percentage (one that joins later learns it from the
    // record).
    if (!mEnded && !mSizeCalculatedSent) {
        mSizeCalculatedSent = true;
        send(QStringLiteral("SizeCalculated"));
    }
    trace(QStringLiteral("Exit of ExecuteBackup"));
}

void OlderLocalBackupController::traceWalkStoppedInFolder() const
{
    // A job runner's walk stopped inside a folder says with which run
    // state: the run still going unless it ended under the walk, cancelled
    // when stopped, its set not all listed, and the engines' retries.
    const std::array<int, 2> retries = mDriver ? mDriver->run().retryCount : std::array<int, 2>{};
    daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : shouldIterate return ; mIsRunning:%1  mIsBackupRunning:%2    "
                               "mIsBackupCancel:%3  mFilesEnumerationDone:0 mRetryCountEngine1:%4  mRetryCountEngine2:%5")
                    .arg(int(!mEnded))
                    .arg(int(!mEnded))
                    .arg(int(mStopped))
                    .arg(retries[0])
                    .arg(retries[1]));
}

bool OlderLocalBackupController::walked(const OlderSetFeed &feed, QString *why)
{
    mEjectedVolumes.unite(feed.ejectedVolumes);
    mExcludedItems = feed.excludedItems;
    if (mDriver->lists().count() == 0 && mSmallFiles.isEmpty()) {
        // A walk that found nothing to send (empty folders, everything
        // excluded) ends done without the engine; a job runner's run
        // refuses it in its own words.
        if (OlderEngineDriver::isJobRunnerRequest(mRequest)) {
            daemonTrace(QStringLiteral("Close Progress window.7"));
            daemonTrace(QStringLiteral("sendNotificationReports 9"));
            *why = RunnerFailureDays::noFilesToBackupMessage();
            return false;
        }
        mNothingToSend = true;
    }
    mCounts.considered = mDriver->run().filesConsidered + mSmallFiles.size();
    return !mWifi || prepareWifiDelivery(why);
}

// The release of an online backup once its run has ended: the listing
// mirror's catalogue handed over, the thumbnails and file states closed,
// the mirror update asked, the engines' pieces released, and the job
// unregistered once the set's walk has ended.
#include "older/VornOperationController.h"
#include "older/VornOperationControllerPrivate.h"

#include "foundation/ProfileFileReads.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "platform/Timing.h"
#include "runner/RunnerAccountErrors.h"
#include "thumbnails/ThumbnailOperationManager.h"

#include <QPointer>
#include <QTimer>

#include <atomic>

using namespace VornOperationControllerPrivate;

void VornOperationController::release()
{
    // The listing mirror's catalogue is normally handed over as the end
    // began, with its failure in the session log; an end that did not
    // goes on once it is.
    if (mMirrorCommits) {
        endMirrorCommits([this] { release(); });
        return;
    }
    // The job runner files a folder-watch run's session log into the day's
    // continuous-protection log (as an account-level end of any runner
    // backup asks too).
    if (!std::exchange(mSessionLogFiled, true)) {
        fileRunnerSessionLog([this] { release(); });
        return;
    }
    endThumbnails(false);
    // The last files reported (fewer than a batch) are marked too.
    if (mFileStates) {
        mFileStates->stopDBOperation();
        mFileStates->updateDataIntoMainDB();
        mFileStates.reset();
    }
    // A backup that ran asks for an update of the account's listing mirror.
    // The request goes after the run's end records: the machine's summary
    // it leads to reads the backup's time and counts those records write.
    if (std::exchange(mRan, false)) {
        auto ended = [user = mUser, profile = mProfile, set = mSet] {
            OlderOperationsLink::link().onlineBackupEnded(user, profile, set);
        };
        if (mLog)
            mLog->afterWrites(std::move(ended));
        else
            ended();
    }
    // The driver has ended its engines before it reported: none is left.
    trace(QStringLiteral("OperationController : online, delete Controller Obj ; mEnumerationDone= %1 ,enginesStopped= 0 ")
              .arg(mWalkEnded->load() ? 1 : 0));
    mPasswordFile.reset();
    mKeyFile.reset();
    // The driver has ended its engines before it reported the outcome; it
    // goes with the job.
    releasePiece(mDriver);
    if (mLinks) {
        // Released by the event loop: this may run inside its own signal.
        mLinks->disconnect(this);
        QTimer::singleShot(0, [links = std::exchange(mLinks, {})] {});
    }
    // The job stays registered (a new start of it refused) until the set's
    // walk has ended: a second run must not walk into the same file index
    // beside this one's. The walk stops at the engines' end; a tick a
    // second sees it gone.
    *mStopFlag = true;
    if (!mWalkEnded->load()) {
        auto *tick = new Timing::Timer(this);
        tick->setInterval(1000);
        connect(tick, &Timing::Timer::timeout, this, [this, tick] {
            if (!mWalkEnded->load())
                return;
            tick->stop();
            releaseJob();
        });
        tick->start();
        return;
    }
    releaseJob();
}

void VornOperationController::endMirrorCommits(std::function<void()> then)
{
    if (!mMirrorCommits) {
        then();
        return;
    }
    // The catalogue goes into the user's own folder: on a worker counted
    // against the home's owner, so that a home that does not answer holds
    // only this end. Never run, it is dropped wherever it is released,
    // without a write below the home.
    struct Hand {
        std::unique_ptr<OlderMirrorCommits> commits;
        bool handed = false;
        QString why;
        int written = 0;
        ~Hand()
        {
            if (commits)
                commits->drop();
        }
    };
    auto hand = std::make_shared<Hand>();
    hand->commits = std::move(mMirrorCommits);
    auto late = std::make_shared<std::atomic<bool>>(false);
    auto work = [hand, late] {
        std::unique_ptr<OlderMirrorCommits> commits = std::move(hand->commits);
        hand->handed = commits->flush(&hand->why, [late] { return !late->load(); });
        hand->written = commits->written();
    };
    auto done = [this, hand, late, then = std::move(then)](bool answered) {
        // Unanswered, the worker may still be at it: nothing of hand is
        // read.
        QString why;
        if (!answered) {
            // Given up: a write that comes after this takes no place in
            // the mirror folder.
            late->store(true);
            why = QStringLiteral("the home of %1 did not answer within %2 s").arg(mProfile).arg(ProfileFileReads::kReadWaitMs / 1000);
        } else if (hand->handed) {
            trace(QStringLiteral("Online backup of %1: %2 files for the listing mirror").arg(mUser).arg(hand->written));
        } else {
            why = hand->why.isEmpty() ? QStringLiteral("it could not be written there") : hand->why;
        }
        if (!why.isEmpty()) {
            const QString text = QStringLiteral("The progress catalogue of the listing mirror was not handed over: %1").arg(why);
            trace(QStringLiteral("Online backup of %1: %2").arg(mUser, text));
            if (mLog)
                mLog->addLine(u'\n' + text);
        }
        then();
    };
    onWorkerBelowHome(std::move(work), std::move(done));
}

void VornOperationController::fileRunnerSessionLog(std::function<void()> then)
{
    RunnerAccountErrors *errors =
        mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool() ? RunnerAccountErrors::installed() : nullptr;
    if (!errors) {
        then();
        return;
    }
    // Filing reads the log (and the day's) back from the user's folder: a
    // home that does not answer holds this end only, never the daemon's
    // thread.
    auto work = [errors, user = mUser, profile = mProfile, log = mLog && mLog->isOpen() ? mLog->sessionPath() : QString(),
                 continuous = folderWatchRun()] { errors->runEnded(user, profile, log, continuous); };
    auto done = [this, then = std::move(then)](bool answered) {
        if (!answered)
            trace(QStringLiteral("Online backup of %1: its session log was not filed: the home of %2 did not answer within %3 s")
                      .arg(mUser, mProfile)
                      .arg(ProfileFileReads::kReadWaitMs / 1000));
        then();
    };
    // After the log's own writes: its lines and the day's record, which a
    // log that cannot be filed points at itself, are there by then.
    if (!mLog) {
        onWorkerBelowHome(std::move(work), std::move(done));
        return;
    }
    mLog->afterWrites([self = QPointer<VornOperationController>(this), work = std::move(work), done = std::move(done)]() mutable {
        if (self)
            self->onWorkerBelowHome(std::move(work), std::move(done));
    });
}

void VornOperationController::releaseJob()
{
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

void VornOperationController::endThumbnails(bool completed)
{
    const std::shared_ptr<ThumbnailOperationManager> queue = std::exchange(mThumbnails, {});
    if (!queue)
        return;
    if (completed) {
        queue->creatAndUploadResidualThumbnail();
        // The attributes of the set's Time Machine stores, which the
        // file uploads do not carry, go up beside each stored store.
        OlderOperationsLink::link().uploadTimeMachineStores(mSet, isDedup(mType) ? QString() : u'/' + mMpc, queue);
    } else {
        queue->cancelAllOperations();
    }
}

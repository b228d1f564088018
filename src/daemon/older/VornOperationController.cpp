#include "older/VornOperationController.h"

#include "runner/RunnerRootListing.h"
#include "runner/RunnerRun.h"
#include "foundation/AccountKind.h"

#include "foundation/ProfileFileReads.h"
#include "older/OlderRunAs.h"

#include <QFileInfo>

#include "enumeration/EnumerationRequests.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "utility/ProxySettings.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderDedupLinks.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "older/OlderEngineDriver.h"
#include "older/RsyncOperationManager.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderSetFeed.h"
#include "older/SentFileLine.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentTable.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderRunOutcome.h"
#include "thumbnails/ThumbnailOperationManager.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QPointer>
#include <QTimer>

#include <QFile>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace {

const QString kOperation = QStringLiteral("IntBackup");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }


} // namespace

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

QStringList VornOperationController::uniqueSet(const QStringList &set)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &path : set) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

QString VornOperationController::cancelSummary(const StopReasons &r)
{
    if (!r.cutOffTime.isEmpty())
        return QStringLiteral("Backup stopped due to cut-off time (%1) set by you. Click here to edit the cut-off time.\n")
            .arg(r.cutOffTime);
    if (!r.cancelText.isEmpty())
        return r.cancelText + u'\n';
    if (!r.backupSetChange)
        return QStringLiteral("Backup operation cancelled by the user\n");
    if (r.verifyNow)
        return QStringLiteral(
            "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify Now button .\n");
    if (r.excludeModified)
        return QStringLiteral("Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are modified.\n");
    if (r.timerBackup)
        return QStringLiteral("Backup operation cancelled by the user\n");
    return QStringLiteral("Backup operation cancelled since backup set is changed during on going backup\n");
}

VornOperationController::VornOperationController(const BackupRestoreMessage &request, std::function<void()> finished)
    : OlderPausableController(kOperation, request, std::move(finished))
{
    keepFramesToProfile(request, mProfile);
}

VornOperationController::~VornOperationController() = default;

void VornOperationController::send(const QString &state, const QVariant &data)
{
    sendFrame(state, data);
}

QString VornOperationController::preferencesPath()
{
    const QString value = HVLocalizedString(QStringLiteral("DeamonPreferencePath"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

void VornOperationController::consolePaused()
{
    mEngineEnd->paused = true;
    if (mLinks)
        mLinks->setPaused(true);
    if (mLog)
        mLog->dashboardPaused();
}

void VornOperationController::resumeProcess()
{
    mEngineEnd->paused = false;
    if (mLinks)
        mLinks->setPaused(false);
    OlderPausableController::resumeProcess();
}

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
    if (mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool())
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->runEnded(mUser, mProfile, mLog && mLog->isOpen() ? mLog->sessionPath() : QString(), folderWatchRun());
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

void VornOperationController::releaseJob()
{
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

bool VornOperationController::isRetry() const { return mDriver && !mEnded && mDriver->isRetrying(); }

void VornOperationController::stopProcess(const BackupRestoreMessage &request)
{
    if (holdsStop(request) || mEnded || mStopped)
        return;
    if (request.extra.contains(QStringLiteral("BackupSetChanged"))) {
        // A "Verify Now" of this user since the last such stop words it.
        mReasons.backupSetChange = true;
        mReasons.stoppedForSetChange = true;
        if (EnumerationRequests::takeVerifyNowPressed(mUser))
            mReasons.verifyNow = true;
        else if (request.extra.contains(QStringLiteral("excludeSettingsModified")))
            mReasons.excludeModified = true;
    }
    if (const QString at = request.extra.value(QStringLiteral("CutOffTime")).toString(); !at.isEmpty())
        mReasons.cutOffTime = at;
    if (const QString why = request.extra.value(QStringLiteral("CancelReason")).toString().trimmed(); !why.isEmpty())
        mReasons.cancelText = why;
    mStopped = true;
    // Told before anything of the stop is done: the paging of the file
    // index that sees its walk stopped must read a cancel, not a new
    // enumeration of the set.
    mEngineEnd->runningAtCancel = mDriver && !mDriver->hasEnded() && (mDriver->isEngineRunning(0) || mDriver->isEngineRunning(1));
    mEngineEnd->cancelled = true;
    *mStopFlag = true;
    // A stop for a changed set is followed by a new walk of that set, which
    // must go on.
    if (!mReasons.stoppedForSetChange)
        stopOnlineEnumeration();
    if (mDriver && !mDriver->hasEnded())
        mDriver->cancel(mReasons.cutOffTime);
    if (mLinks)
        mLinks->cancel();
}

void VornOperationController::volumeUnmounted(const QString &mountPoint)
{
    if (!mEnded)
        noteUnmountedSetVolume(mSet, mountPoint, mEjectedVolumes);
}

void VornOperationController::bandwidthThrottleChange(qint64 percent)
{
    const QString path = preferencesPath();
    if (percent < 0 || percent > 100 || path.isEmpty())
        return;
    const int number = int(percent);
    const QString key = mBandwidthKey.isEmpty() ? OlderOperationsLink::link().bandwidthThrottleKeyFor(mUser) : mBandwidthKey;
    // Written where the throttle is read: the user's entry when the
    // preferences have one, else the top level. The driver picks the new
    // value up within a second.
    updatePropertyList(
        path,
        [&](QVariant &root) {
            QVariantMap prefs = root.toMap();
            if (prefs.contains(mUser) && prefs.value(mUser).typeId() == QMetaType::QVariantMap) {
                QVariantMap entry = prefs.value(mUser).toMap();
                entry.insert(key, number);
                prefs.insert(mUser, entry);
            } else {
                prefs.insert(key, number);
            }
            root = prefs;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

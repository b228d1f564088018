#include "runner/RunnerFolderWatchStart.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/Timing.h"

RunnerFolderWatchStart::~RunnerFolderWatchStart() { stopWatch(); }

void RunnerFolderWatchStart::stopWatch()
{
    if (mWatch) {
        mWatch->stop();
        delete mWatch.data();
    }
    mWatch = nullptr;
}

bool RunnerFolderWatchStart::startWatch(const RunnerFolderWatch::Account &account)
{
    mSetFileStamp = account.setFileStamp;
    if (!mHooks.makeWatch)
        return false;
    mWatch = mHooks.makeWatch(account);
    if (mWatch && mWatch->start())
        return true;
    stopWatch();
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("The folder watch of %1 did not start: no folder of its set can be watched").arg(account.user), true);
    return false;
}

void RunnerFolderWatchStart::initialize(const QString &signedIn, const std::optional<RunnerFolderWatch::Account> &watched)
{
    // One switch at a time: what is read while it waits is applied once
    // it has ended.
    if (mSwitch) {
        mReadDuringSwitch = Read{signedIn, watched};
        return;
    }
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (!watched || watched->user != signedIn) {
        mPreviousInterval = 0;
        stopWatch();
        return;
    }
    const qint64 interval = intervalSeconds(watched->frequency);
    if (watched->user == mPreviousUser) {
        if (watched->dedup) {
            // Continuous protection's driver has its changes; a watch made
            // before the account became a deduplicating one goes.
            if (mWatch) {
                stopWatch();
                mPreviousInterval = 0;
            }
            return;
        }
        if ((interval == mPreviousInterval && watched->setFileStamp == mSetFileStamp) || interval < 1 || interval > 3600)
            return;
        stopWatch();
        if (startWatch(*watched))
            logger->logDaemonTrace(QStringLiteral("STARTMonitoring --:%1; %2").arg(interval).arg(mPreviousInterval), true);
        mPreviousInterval = mWatch ? interval : 0;
        return;
    }
    // Another account: nothing of the earlier one's watch goes on.
    mPreviousInterval = 0;
    if (!mPreviousUser.isEmpty())
        stopWatch();
    if (!mHooks.cancelRun || !mHooks.cancelRun()) {
        finishSwitch(*watched);
        return;
    }
    // The cancelled run is given its time to end before anything of the
    // new account starts; the event loop goes on meanwhile.
    mSwitch = *watched;
    Timing::singleShot(kCancelWaitMs, &mWaitContext, [this] {
        const RunnerFolderWatch::Account account = std::move(*mSwitch);
        mSwitch.reset();
        finishSwitch(account);
        if (mReadDuringSwitch) {
            const Read read = std::move(*mReadDuringSwitch);
            mReadDuringSwitch.reset();
            initialize(read.signedIn, read.watched);
        }
    });
}

void RunnerFolderWatchStart::finishSwitch(const RunnerFolderWatch::Account &account)
{
    mPreviousUser = account.user;
    if (account.dedup)
        return;
    const qint64 interval = intervalSeconds(account.frequency);
    if (startWatch(account))
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Starting folder watch (old CDP )for user : %1 Interval : %2 PreviousTimeInterval : %3")
                .arg(account.user)
                .arg(interval)
                .arg(mPreviousInterval),
            true);
    mPreviousInterval = mWatch ? interval : 0;
}

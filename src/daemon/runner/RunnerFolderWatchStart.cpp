#include "runner/RunnerFolderWatchStart.h"

#include "logging/HVBackupProgressLogger.h"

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
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (!watched || watched->user != signedIn) {
        mPreviousInterval = 0;
        stopWatch();
        return;
    }
    const qint64 interval = intervalSeconds(watched->frequency);
    if (watched->user == mPreviousUser) {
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
    if (mHooks.cancelRun)
        mHooks.cancelRun();
    mPreviousUser = watched->user;
    if (startWatch(*watched))
        logger->logDaemonTrace(QStringLiteral("Starting folder watch (old CDP )for user : %1 Interval : %2 PreviousTimeInterval : %3")
                                   .arg(watched->user)
                                   .arg(interval)
                                   .arg(mPreviousInterval),
                               true);
    mPreviousInterval = mWatch ? interval : 0;
}

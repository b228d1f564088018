// The online pane's handling of the older job path's "Progress" messages
// and of the bandwidth throttle of the running backup.
#include "BackupBandwidth.h"
#include "BackupViewController.h"

#include "user/User.h"

void BackupViewController::didreceiveProgressMessage(const OlderProgressRecord &progress)
{
    switch (progress.state) {
    case OlderProgressState::Ended:
        mHooks->removeJob(mJobType);
        // Presence counts: a finished run caused by a change of the set.
        if (progress.end->status != RunStatus::Failure)
            isBackupSetChange = progress.end->summary.backupSetChange;
        runEnded(*progress.end);
        break;
    case OlderProgressState::Start:
        operationDidStart({});
        break;
    case OlderProgressState::SizeCalculated:
        backupsetSizeCalculationDidFinishSuccessfully();
        break;
    case OlderProgressState::InProgress:
        operationDidReceiveData(progress.progress);
        break;
    case OlderProgressState::BandwidthChanged:
        if (progress.bandwidth)
            mProgress.setBandwidthTrottle(progress.bandwidth->value, progress.bandwidth->key);
        break;
    case OlderProgressState::Retry:
        operationStartedRetrying({});
        break;
    case OlderProgressState::Resume:
        if (isPaused)
            mProgress.ongoingpause(false);
        break;
    case OlderProgressState::Unknown:
        return;
    }
    emit changed();
}

void BackupViewController::sendBandwidthchaged(int value)
{
    if (!sendMessage)
        return;
    const BackupRestoreMessage request =
        BackupBandwidth::changeRequest(mHooks->consoleUserName(), User::sharedUser()->mMPCName(), mHooks->userName(), value);
    sendMessage(request);
}

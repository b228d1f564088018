// The online pane's handling of the older job path's "Progress" messages
// and of the bandwidth throttle of the running backup.
#include "BackupBandwidth.h"
#include "BackupViewController.h"

#include "user/User.h"

void BackupViewController::didreceiveProgressMessage(const QVariantList &dataAndState)
{
    const QVariant data = dataAndState.value(0);
    const QString state = dataAndState.value(1).toString();
    const QVariantMap record = data.toMap();
    // Presence counts: a finished run caused by a change of the set.
    const auto setChange = [&] {
        return data.typeId() == QMetaType::QVariantMap && record.contains(QStringLiteral("IsBackupSetChange"));
    };
    if (const std::optional<RunOutcome> end = RunOutcome::fromOlderEnd(state, data)) {
        mHooks->removeJob(mJobType);
        if (end->status != RunStatus::Failure)
            isBackupSetChange = setChange();
        olderRunEnded(*end, record);
    } else if (state == QLatin1String("Start")) {
        operationDidStart({});
    } else if (state == QLatin1String("SizeCalculated")) {
        backupsetSizeCalculationDidFinishSuccessfully();
    } else if (state == QLatin1String("InProgress")) {
        operationDidReceiveData(record);
    } else if (state == QLatin1String("BandwidthChanged")) {
        const QVariantList pair = data.toList();
        if (pair.size() >= 2)
            mProgress.setBandwidthTrottle(pair.at(1).toInt(), pair.at(0).toString());
    } else if (state == QLatin1String("Retry")) {
        operationStartedRetrying({});
    } else if (state == QLatin1String("Resume")) {
        if (isPaused)
            mProgress.ongoingpause(false);
    } else {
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

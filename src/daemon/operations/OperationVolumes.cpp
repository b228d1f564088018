// An unmounted volume and the running operations: the daemon's volume
// watch tells every running controller, which decides what the loss means
// for its operation.
#include "operations/SolvaneCoreOperationMainController.h"

#include "records/SolvaneOperationDataModel.h"

namespace {

// Containment by folder boundary; the volume path may end with "/".
bool liesOn(const QString &path, QString volume)
{
    while (volume.size() > 1 && volume.endsWith(u'/'))
        volume.chop(1);
    if (volume.isEmpty() || path.isEmpty())
        return false;
    return path == volume || path.startsWith(volume == QLatin1String("/") ? volume : volume + u'/');
}

bool samePath(QString a, QString b)
{
    while (a.size() > 1 && a.endsWith(u'/'))
        a.chop(1);
    while (b.size() > 1 && b.endsWith(u'/'))
        b.chop(1);
    return !a.isEmpty() && a == b;
}

} // namespace

void SolvaneCoreOperationManager::localBackupDestinationEjectedDuringBackup()
{
    SolvaneOperationDataModel *data = operationData();
    if (!data)
        return;
    const int state = data->operationCurrentState();
    if (state != SolvaneOperationDataModel::kRunning && state != SolvaneOperationDataModel::kPaused)
        return;
    setErrorDescription(destinationEjectedText());
    data->setOperationCurrentState(SolvaneOperationDataModel::kFailed);
    stopOperation();
}

void SolvaneCoreOperationMainController::volumeUnmountNotificationForVolumeName(const QString &volumePath)
{
    SolvaneCoreOperationManager *manager = operationManager();
    if (!manager || volumePath.isEmpty())
        return;
    const SolvaneOperationDataModel &data = opModelData();
    using T = CoreOperationType;
    const T type = this->type();

    if (type == T::OnlineBackup || type == T::LocalBackup) {
        const QStringList set = data.operationSet();
        for (const QString &item : set)
            if (liesOn(item, volumePath)) {
                writeTraceWithString(
                    QStringLiteral("Volume UnMounted observed during interactive backup: %1").arg(volumePath), false);
                manager->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration);
                break;
            }
    }
    if (type == T::LocalBackup && samePath(data.localBackupDrivePath(), volumePath))
        manager->localBackupDestinationEjectedDuringBackup();
    if (type == T::LocalRestore && samePath(data.localBackupDrivePath(), volumePath))
        manager->localBackupDestinationEjectedDuringRestore();
    if ((type == T::OnlineRestore || type == T::LocalRestore) && liesOn(data.restoreDestinationPath(), volumePath)) {
        writeTraceWithString(QStringLiteral("Volume UnMounted observed during online restore: %1").arg(volumePath),
                             false);
        manager->restoreDestinationEjectedDuringRestore();
    }
}

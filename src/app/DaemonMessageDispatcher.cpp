#include "DaemonMessageDispatcher.h"

#include "protocol/BackupRestoreMessage.h"
#include "CoreOperationRouter.h"
#include "channel/DaemonChannel.h"
#include "protocol/AccountRequestMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString appFile(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QStringList readList(const QString &path)
{
    return PropertyList::readFile(path).toStringList();
}

const QString kMachineDeletedText = QStringLiteral("You have been logged out as this computer has been deleted");
} // namespace

DaemonMessageDispatcher::DaemonMessageDispatcher(DaemonChannel *channel, CoreOperationRouter *router,
                                                 const ShellViews &views, const QString &profileName)
    : mChannel(channel)
    , mRouter(router)
    , mViews(views)
    , mProfileName(profileName)
{
}

QVariantList DaemonMessageDispatcher::messageArray(const QJsonObject &message)
{
    static const char *const keys[] = {"type",      "data",        "State",   "UserName",
                                       "operation", "destination", "profile", "newOperation"};
    QVariantList array;
    for (const char *key : keys) {
        const QString k = QString::fromLatin1(key);
        if (message.contains(k))
            array << message.value(k).toVariant();
    }
    return array;
}

bool DaemonMessageDispatcher::sameUser(const QVariant &data) const
{
    return data.toMap().value(QStringLiteral("UserName")).toString() == User::sharedUser()->UserName();
}

bool DaemonMessageDispatcher::disconnected() const
{
    return mViews.login && mViews.login->isDisconnected();
}

bool DaemonMessageDispatcher::send(const QString &type, const QVariantMap &data)
{
    return mChannel && mChannel->send(QJsonObject{{QStringLiteral("type"), type},
                                                  {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}});
}

void DaemonMessageDispatcher::didReceiveIPCMessage(const QVariantList &message)
{
    const QString type = message.value(0).toString();
    const QVariant data = message.value(1);
    const QVariantMap map = data.toMap();
    BackupFlowView *backup = mViews.backup;
    ShellHooks *hooks = mViews.hooks;
    LoginFlowView *login = mViews.login;

    if (type == QLatin1String("ArchiveCleanupDBRecreationComplete")) {
        if (hooks)
            hooks->archiveCleanupDBRecreationComplete(map.value(QStringLiteral("isSuccessFull")).toBool());
    } else if (type == RemoteManageMessage::messageType()) {
        // The kinds read their own keys, from the record's data.
        if (const std::optional<RemoteManageMessage> notice = RemoteManageMessage::fromData(data))
            updateClientUI(*notice);
    } else if (type == QLatin1String("LocalDriveUsedSpace")) {
        const std::optional<LocalDriveUsedSpaceMessage> answer = LocalDriveUsedSpaceMessage::fromData(data);
        if (mViews.localBackup && answer)
            mViews.localBackup->localDriveUsedSpaceAnswered(*answer);
    } else if (type == QLatin1String("UpdateFileCount")) {
        updateFileCountUI(map);
    } else if (type == QLatin1String("enumDisplayFile")) {
        const QVariantList pair = data.toList();
        if (backup)
            backup->showEnumerationProgress(pair.value(0), 1);
        updateFileCountUI(pair.value(1).toMap());
    } else if (type == QLatin1String("updateTimerDetails")) {
        if (backup)
            backup->updateTimerDetails(data);
    } else if (type == QLatin1String("scanningStatus")) {
        if (map.value(QStringLiteral("backuptype")).toString() != QLatin1String("Online") || !backup)
            return;
        const QString state = map.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("start")) {
            backup->setEnumerationRunning(true);
            backup->showEnumerationProgress(QVariant(), 1);
        } else if (state == QLatin1String("stop")) {
            backup->setEnumerationRunning(false);
            backup->showEnumerationProgress(QVariant(), 0);
        } else if (state == QLatin1String("dbCleaning")) {
            backup->showDatabaseInitialising();
        }
    } else if (type == QLatin1String("refreshView")) {
        if (backup) {
            backup->refreshTree();
            backup->setEnumerationRunning(true);
            backup->showEnumerationProgress(QVariant(), 1);
        }
    } else if (type == QLatin1String("IncorrectEncryptionKey")) {
        if (login)
            login->setEncryptionFailedFromRUZ(true);
        trace(QStringLiteral("Incorrect Encryption Message Received\n"));
        if (hooks)
            hooks->showEncryptionVerificationFailed();
    } else if (type == QLatin1String("logoutOnAdopt")) {
        trace(QStringLiteral("Received logoutOnAdopt message"));
        if (sameUser(data) && !disconnected() && login) {
            login->disconnectAccount();
            login->resetLoginWindowIfComputerIsAdopted(
                QStringLiteral("You have been logged out as this computer has been replaced by another computer."));
        }
    } else if (type == QLatin1String("logoutOnMachineDelete")) {
        trace(QStringLiteral("Received logoutOnMachineDelete message"));
        // The daemon sent it: nothing is told back.
        const std::optional<LogoutOnMachineDeleteMessage> logout = LogoutOnMachineDeleteMessage::fromData(data);
        if (logout && logout->userName == User::sharedUser()->UserName() && !disconnected())
            performLogoutOnComputerDeleteWithIPCMessage(false);
    } else if (type == QLatin1String("StopSyncOnLogout")) {
        trace(QStringLiteral("Received StopSyncOnLogout message"));
        if (sameUser(data) && hooks)
            hooks->setSyncStatusOff();
    } else if (type == QLatin1String("FullDiskAccessCheck")) {
        trace(QStringLiteral("Received FullDiskAccessCheck message in Drive"));
        if (hooks)
            hooks->checkDaemonFullDiskAccess(message);
    } else if (type == QLatin1String("InvalidDeviceId")) {
        trace(QStringLiteral("InvalidDeviceId Message Received\n"));
        if (mViews.restore)
            mViews.restore->checkForDevicesAndShowAdoptWindow(false);
    } else if (type == QLatin1String("BackupWillRestart")) {
        trace(QStringLiteral("Interactive backup will restart due to Change backupSet/Verify Now/Exclude\n"));
        if (hooks)
            hooks->showBackupUnderway();
    } else if (type == QLatin1String("archiveCleanup")) {
        trace(QStringLiteral("Received archiveCleanup status %1").arg(map.value(QStringLiteral("state")).toString()));
        const QString state = map.value(QStringLiteral("state")).toString();
        if (backup && (state == QLatin1String("Error") || state == QLatin1String("FetchComplete")))
            backup->archiveCleanupStatus(state);
    } else if (type == QLatin1String("Progress")) {
        olderJobProgress(message);
    } else if (type == QLatin1String("versionRestore")) {
        versionRestore(message);
    } else if (type == PingMessage::messageType()) {
        if (const std::optional<PingMessage> answer = PingMessage::fromData(data))
            takeOverRunningOperations(answer->inProgress.value_or(QStringList()));
    }
    // Any other type is ignored.
}

void DaemonMessageDispatcher::takeOverRunningOperations(const QStringList &names)
{
    trace(QStringLiteral("The daemon names the operations in progress: %1").arg(names.join(QStringLiteral(", "))));
    if (disconnected())
        return;
    for (const QString &name : names) {
        if (name == QLatin1String("Backup") || name == QLatin1String("Schedule Backup")) {
            if (mViews.backup && !mViews.backup->backupRunning())
                mViews.backup->takeOverRunningOperation(name);
        } else if (name == QLatin1String("Restore") || name == QLatin1String("Schedule Restore")
                   || name == QLatin1String("Local Restore")) {
            if (mViews.restore && !mViews.restore->restoreRunning())
                mViews.restore->takeOverRunningOperation(name);
        } else if (name == QLatin1String("Local Backup")) {
            if (mViews.localBackup && !mViews.localBackup->backupRunning())
                mViews.localBackup->takeOverRunningOperation(name);
        }
    }
}

void DaemonMessageDispatcher::olderJobProgress(const QVariantList &message)
{
    if (message.value(3).toString() != User::sharedUser()->UserName() || disconnected())
        return;
    const QString job = message.value(4).toString();
    const QVariant data = message.value(1);
    RestoreFlowView *restore = mViews.restore;
    BackupFlowView *backup = mViews.backup;
    LocalBackupFlowView *local = mViews.localBackup;
    if (mRouter && !mRouter->currentProcess().contains(job)) {
        mRouter->currentProcess().append(job);
        if (job == QLatin1String("IntRestore") || job == QLatin1String("IntLocalRestore")) {
            if (restore) {
                if (job == QLatin1String("IntRestore")) {
                    const bool trashTree = data.toMap().value(QStringLiteral("isDedupTrashRestore")).toBool();
                    restore->setIsTrashTreeViewRestoreRunning(trashTree);
                    if (mViews.hooks)
                        mViews.hooks->setTrashTreeViewRestoreProgress(trashTree);
                }
                restore->setMOtherClient(true);
                restore->setMIsLocalDiskRestore(job == QLatin1String("IntLocalRestore"));
                restore->setIsInteractive(true);
                restore->updateRestoreSet();
            }
        } else if (job == QLatin1String("SchRestore")) {
            if (restore) {
                restore->setMOtherClient(true);
                restore->setMIsLocalDiskRestore(false);
                restore->setIsInteractive(false);
            }
        } else if (job == QLatin1String("IntBackup") || job == QLatin1String("SchOnlineBackup")) {
            const bool scheduled = job == QLatin1String("SchOnlineBackup");
            if (scheduled && mViews.hooks)
                mViews.hooks->launchMonitor();
            if (backup) {
                backup->setProgressValueWithJobType(job);
                backup->setMInteractiveOperation(!scheduled);
                backup->setMOtherClient(true);
            }
        } else if (job == QLatin1String("IntLocalBackup") || job == QLatin1String("SchLocalBackup")) {
            if (local) {
                local->setProgressValueWithJobType(job);
                local->setMInteractiveOperation(job == QLatin1String("IntLocalBackup"));
                local->setMOtherClient(true);
            }
        }
    }
    const QVariantList pair{data, message.value(2)};
    if (job == QLatin1String("IntBackup") || job == QLatin1String("SchOnlineBackup")) {
        if (backup)
            backup->didreceiveProgressMessage(pair);
    } else if (job == QLatin1String("IntLocalBackup") || job == QLatin1String("SchLocalBackup")) {
        if (local)
            local->didreceiveProgressMessage(pair);
    } else if (job == QLatin1String("IntRestore") || job == QLatin1String("SchRestore")
               || job == QLatin1String("IntLocalRestore")) {
        if (restore)
            restore->didreceiveProgressMessage(pair);
    }
}

void DaemonMessageDispatcher::versionRestore(const QVariantList &message)
{
    if (message.value(3).toString() != User::sharedUser()->UserName() || disconnected() || !mViews.restore)
        return;
    const QString event = message.value(4).toString();
    if (event == QLatin1String("versionWillStart") || event == QLatin1String("versionDidFinish")
        || event == QLatin1String("versionDidDownloadLatest") || event == QLatin1String("VersiondidCancel"))
        mViews.restore->versionRestoreEvent(event, message);
}

void DaemonMessageDispatcher::updateFileCountUI(const QVariantMap &data)
{
    if (!mViews.backup)
        return;
    if (data.value(QStringLiteral("backuptype")).toString() == QLatin1String("Online")
        && data.contains(QStringLiteral("fileSize")))
        mViews.backup->updateFileCount(data);
    if (data.contains(QStringLiteral("deleteAction")))
        mViews.backup->closeBackupSetWindow();
}

void DaemonMessageDispatcher::replaceLocalBackupSet()
{
    // One rename puts the new list in place of the old: the old list stays
    // whole until the new one is there, and a missing new list keeps it.
    const QString list = appFile(AppFileCode::LocalBackupsetPath);
    const QString replacement = appFile(AppFileCode::TempLocalBackupsetPath);
    if (list.isEmpty() || replacement.isEmpty())
        return;
    if (std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(list).constData()) != 0)
        trace(QStringLiteral("Local backup set not replaced from %1: %2")
                  .arg(replacement, QString::fromLocal8Bit(std::strerror(errno))));
}

void DaemonMessageDispatcher::updateClientUI(const RemoteManageMessage &notice)
{
    ShellHooks *hooks = mViews.hooks;
    // A propagated change names its kind apart from the notice's own.
    const QString propagated = notice.extra.value(QStringLiteral("PropChannelType")).toString();
    const QString channelType = propagated.isEmpty() ? notice.channelType() : propagated;
    if (channelType == QLatin1String("OnlineBackupSet")) {
        if (!propagated.isEmpty() && !HVUtility::isDedupUser()) {
            // The list is written back whole, atomically, so the daemon never
            // reads a half-written one.
            const QString path = appFile(AppFileCode::BackupsetPath);
            if (QFileInfo::exists(path))
                PropertyList::writeFile(path, readList(path));
        }
        if (mViews.backup)
            mViews.backup->refreshTree();
        if (hooks)
            hooks->applyBackupSetLocks();
        return;
    }
    if (channelType == QLatin1String("LocalBackupSet")) {
        replaceLocalBackupSet();
        if (mViews.localBackup)
            mViews.localBackup->reloadBackupSet(readList(appFile(AppFileCode::LocalBackupsetPath)));
        if (hooks)
            hooks->applyBackupSetLocks();
        return;
    }
    if (!propagated.isEmpty())
        return;
    if (channelType == QLatin1String("Scheduler")) {
        if (mViews.scheduler)
            mViews.scheduler->reloadSchedule();
        return;
    }
    if (channelType == QLatin1String("StartStop")) {
        if (mViews.scheduler)
            mViews.scheduler->setIsDirtyWindow(false);
        if (mViews.login && notice.block.value_or(QVariant()).toBool())
            mViews.login->blockProfile();
    }
    // The console's change hooks read the keys of their own kind.
    if (hooks && !channelType.isEmpty())
        hooks->consoleChange(channelType, notice.toData().toMap());
}

void DaemonMessageDispatcher::performLogoutOnComputerDeleteWithIPCMessage(bool tell)
{
    const QString user = User::sharedUser()->UserName();
    LoginFlowView *login = mViews.login;
    if (login)
        login->setIsMachineDeletedFromWeb(true);
    if (tell)
        sendRecord(StopSyncMessage{user, mProfileName, {}});
    if (login) {
        login->disconnectAccount();
        login->resetLoginWindowIfComputerIsAdopted(kMachineDeletedText);
        login->setIsMachineDeletedFromWeb(false);
    }
    if (mViews.hooks)
        mViews.hooks->setSyncStatusOff();
    if (tell)
        sendRecord(MachineDeleteMessage{user, {}});
}

void DaemonMessageDispatcher::stopAllChannels(const QString &user)
{
    sendRecord(StopAllChannelMessage{mProfileName, user, {}});
}

void DaemonMessageDispatcher::stopOngoingOperationsforUser(const QString &user)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    if (!QFileInfo::exists(path))
        return;
    const QVariantList jobs = PropertyList::readDictionary(path).value(User::sharedUser()->UserName()).toList();
    BackupRestoreMessage record =
        BackupRestoreMessage::clientRequest(QString(), QStringLiteral("Stop"), user, mProfileName, User::sharedUser()->mMPCName());
    auto sendStop = [&](const QString &jobType) {
        record.JobType = jobType;
        send(BackupRestoreMessage::messageType(), record.toData().toMap());
    };
    for (const QVariant &entry : jobs) {
        const QVariantMap job = entry.toMap();
        if (job.value(QStringLiteral("profileName")).toString() != mProfileName
            || job.value(QStringLiteral("operationStartType")).toInt() == 1)
            continue;
        const int type = job.value(QStringLiteral("operationType")).toInt();
        const int detailed = job.value(QStringLiteral("operationDetailedType")).toInt();
        if (type == 0 && detailed == 0) {
            sendStop(QStringLiteral("IntBackup"));
            if (mViews.backup)
                mViews.backup->setMBackupRunning(false);
        } else if (type == 2 || type == 3) {
            sendStop(QStringLiteral("IntRestore"));
            if (mViews.restore)
                mViews.restore->setIsRestoreRunning(false);
        } else if (type == 1) {
            sendStop(QStringLiteral("IntLocalBackup"));
            if (mViews.localBackup)
                mViews.localBackup->setMBackupRunning(false);
        }
    }
}

void DaemonMessageDispatcher::sendLogReportDetailsToDaemonWithDetails(const QVariantMap &record)
{
    if (!User::sharedUser()->mIsSubAccount() && !User::sharedUser()->isSuperAccount())
        return;
    LogReportsMessage report;
    report.extra = record;
    report.extra.remove(QStringLiteral("profileName"));
    report.extra.remove(QStringLiteral("userName"));
    report.profileName = mProfileName;
    report.userName = User::sharedUser()->UserName();
    if (mChannel)
        mChannel->send(report.toFrame());
}

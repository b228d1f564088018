#include "core/ChannelMessages.h"

#include "protocol/MonitorNoticeMessages.h"
#include "protocol/SizeCalculationMessages.h"
#include "utility/HVUtility.h"

namespace ChannelMessages {

QVariantMap message(const QString &type, const QVariant &data)
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QVariantMap pingNotice()
{
    return message(QStringLiteral("PingMessage"));
}

QVariantMap scheduledBackupStatusStart()
{
    return message(QStringLiteral("ScheduledBackupStatus"), QVariantMap{{QStringLiteral("message"), QStringLiteral("Start")}});
}

QVariantMap scheduledBackupToolTip()
{
    return message(QStringLiteral("SetToolTip"),
                   QVariantMap{{QStringLiteral("message"), QStringLiteral("Scheduled Backup is in progress.")}});
}

QVariantMap resetProfileUser(const QVariantMap &profileUsers)
{
    return message(QStringLiteral("ResetProfileUser"), profileUsers);
}

QVariantMap lockDetailsRequest(const QString &consoleUser, const QString &user)
{
    return message(QStringLiteral("RemoteManage"), QVariantMap{
                                                       {QStringLiteral("ChannelType"), QStringLiteral("UpdateLockDetails")},
                                                       {QStringLiteral("profile"), consoleUser},
                                                       {QStringLiteral("UserName"), user},
                                                       {QStringLiteral("tabType"), QStringLiteral("AllTabs")},
                                                   });
}

QVariantMap legacyProgress(const QString &operation, const QString &state, const QString &user, const QVariant &data)
{
    QVariantMap m = message(QStringLiteral("Progress"), data);
    m.insert(QStringLiteral("operation"), operation);
    m.insert(QStringLiteral("State"), state);
    m.insert(QStringLiteral("UserName"), user);
    return m;
}

QVariantMap setPermisson()
{
    return message(QStringLiteral("SetPermisson"));
}

namespace {
QVariantMap accessFlag(bool hasAccess)
{
    return QVariantMap{{QStringLiteral("IsDaemonFullDiskAccess"), hasAccess ? QStringLiteral("YES") : QStringLiteral("NO")}};
}
} // namespace

QVariantMap fullDiskAccessCheck(bool hasAccess)
{
    return message(QStringLiteral("FullDiskAccessCheck"), accessFlag(hasAccess));
}

QVariantMap fdaMessage(bool hasAccess)
{
    FDAMessageMessage answer;
    answer.isDaemonFullDiskAccess = hasAccess ? QStringLiteral("YES") : QStringLiteral("NO");
    return answer.toFrame().toVariantMap();
}

QVariantMap scanningStatus(const QString &profile, const QString &user, const QString &backupType, const QString &state)
{
    return message(QStringLiteral("scanningStatus"), QVariantMap{
                                                         {QStringLiteral("profile"), profile},
                                                         {QStringLiteral("UserName"), user},
                                                         {QStringLiteral("backuptype"), backupType},
                                                         {QStringLiteral("state"), state},
                                                     });
}

QVariantMap updateFileCountZero(const QString &profile, const QString &user, const QString &backupType)
{
    return message(QStringLiteral("UpdateFileCount"),
                   QVariantMap{
                       {QStringLiteral("profile"), profile},
                       {QStringLiteral("fileCount"), 0},
                       {QStringLiteral("fileSize"), HVUtility::formatedFileSizeAsString(QVariant(0))},
                       {QStringLiteral("backuptype"), backupType},
                       {QStringLiteral("UserName"), user},
                   });
}

QVariantMap archiveCleanupFetchStart(const QString &profile, const QString &user)
{
    return archiveCleanupState(profile, user, QStringLiteral("FetchStart"));
}

QVariantMap archiveCleanupState(const QString &profile, const QString &user, const QString &state)
{
    return message(QStringLiteral("archiveCleanup"), QVariantMap{
                                                         {QStringLiteral("profile"), profile},
                                                         {QStringLiteral("UserName"), user},
                                                         {QStringLiteral("backuptype"), QStringLiteral("Online")},
                                                         {QStringLiteral("state"), state},
                                                     });
}

QVariantMap archiveCleanupDBRecreationComplete(bool success)
{
    return message(QStringLiteral("ArchiveCleanupDBRecreationComplete"),
                   QVariantMap{{QStringLiteral("isSuccessFull"), success}});
}

QVariantMap inProgressLog(const QVariantMap &notice)
{
    return message(QStringLiteral("InProgressLog"), notice);
}

QVariantMap localDriveUsedSpace(const QString &profile, const QString &user, const QString &status, const QString &error)
{
    LocalDriveUsedSpaceMessage answer;
    answer.profileName = profile;
    answer.solvaneUserName = user;
    answer.status = status;
    if (!error.isEmpty())
        answer.errorMssg = error;
    return answer.toFrame().toVariantMap();
}

} // namespace ChannelMessages

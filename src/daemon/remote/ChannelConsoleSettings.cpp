// The console's configuration commands: settings, schedules, the periodic
// cleanup and the backup sets of the channel's profile.
#include "remote/ChannelReadWriteOperation.h"

#include "foundation/UserDS.h"
#include "remote/BackupSetRecord.h"
#include "remote/ConnectedChannels.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteOperations.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"

#include <QMutex>


namespace {

// Console records are applied one at a time, whichever channel or pass
// brings them, so two records never interleave their rewrites.
QMutex &recordLock()
{
    static QMutex lock;
    return lock;
}


} // namespace

void ChannelReadWriteOperation::settingsParseData(const QVariant &data)
{
    std::optional<QVariantMap> found = commandRecord(data, QStringLiteral("settings"));
    if (!found)
        return;
    QVariantMap record = *found;
    if (shouldFollowPollingFlow()
        && (record.contains(QStringLiteral("lst_partexclude")) || record.contains(QStringLiteral("lst_fullexclude")))) {
        // The XML reader folds the line breaks inside the lists.
        const QString request = data.toString();
        trace(QStringLiteral("Settings channel. getContentFullExclude.%1").arg(traceTail()));
        record.insert(QStringLiteral("lst_partexclude"), SettingsRecord::rawAttribute(request, QStringLiteral("lst_partexclude")));
        record.insert(QStringLiteral("lst_fullexclude"), SettingsRecord::rawAttribute(request, QStringLiteral("lst_fullexclude")));
    }
    {
        QMutexLocker locker(&recordLock());
        SettingsRecord::apply(mContext, mProfileName, mUserName, record);
    }
    trace(QStringLiteral("Settings channel. update UI. %1").arg(traceTail()));
    ProfileSettingsFiles::announceChange(mContext, mProfileName, mUserName, QStringLiteral("Settings"));
    // The store keeps this machine's view of what it applied.
    if (mSession)
        mSession->pushDataToDBForChannelType(QStringLiteral("Settings"));
}

void ChannelReadWriteOperation::schedulerParseData(const QVariant &data)
{
    const std::optional<QVariantMap> found = commandRecord(data, QStringLiteral("scheduler"));
    if (!found)
        return;
    {
        QMutexLocker locker(&recordLock());
        if (!SchedulerRecord::apply(mProfileName, mUserName, *found))
            trace(QStringLiteral("Schedule channel. the schedules were not changed.%1").arg(traceTail()));
    }
    ProfileSettingsFiles::announceChange(mContext, mProfileName, mUserName, QStringLiteral("Scheduler"));
    trace(QStringLiteral("Schedule channel. updating UI.%1").arg(traceTail()));
    if (mSession)
        mSession->pushDataToDBForChannelType(QStringLiteral("Scheduler"));
}

void ChannelReadWriteOperation::updatePeriodicCleanupDetails(const QVariantMap &record)
{
    {
        QMutexLocker locker(&recordLock());
        PeriodicCleanupRecord::apply(mProfileName, mUserName, record);
    }
    ProfileSettingsFiles::announceCleanupChange(mContext, mProfileName, mUserName);
    if (mSession)
        mSession->pushDataToDBForChannelType(QStringLiteral("archivecleanup"));
}

void ChannelReadWriteOperation::backupsetParseData(const QString &name)
{
    QString kind;
    if (name == QStringLiteral("Default BackupSet_") + mProfileName)
        kind = QStringLiteral("OnlineBackupSet");
    else if (name == QStringLiteral("LocalBackupSet_") + mProfileName)
        kind = QStringLiteral("LocalBackupSet");
    if (kind.isEmpty() || !mSession) {
        trace(QStringLiteral("Backupset channel. not a set of this profile: %1%2").arg(name, traceTail()));
        return;
    }
    trace(QStringLiteral("Backupset channel %1 changed. %2").arg(kind, traceTail()));
    HttpError error;
    const std::optional<QJsonValue> value = mSession->httpsCall(
        QStringLiteral("sub"),
        {{QStringLiteral("cname"), mSession->channelForUpdateType(kind)},
         {QStringLiteral("seq"), QStringLiteral("1")},
         {QStringLiteral("ps"), QStringLiteral("1")},
         {QStringLiteral("st"), mSession->serverTime()}},
        &error);
    if (!error.isNull())
        trace(QStringLiteral("Error code : %1  while fetching backupset changes from remote User: %2 Profile: %3 ")
                  .arg(error.code)
                  .arg(mUserName, mProfileName));
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    // A reply without content ("ok", "noop" or none) leaves the set as it
    // is: emptying it would drop the whole backup on a quiet channel.
    if (!reply || !reply->hasContent)
        return;
    trace(QStringLiteral("Backupset channel. got changes. %1").arg(traceTail()));
    // The console's list is the set: a folder it no longer names leaves
    // the backup.
    QString failure;
    BackupSetRecord::Replaced stored;
    {
        QMutexLocker locker(&recordLock());
        stored = BackupSetRecord::replace(mContext, kind, mProfileName, mUserName,
                                          BackupSetRecord::pathsFromText(reply->decodedContent()), &failure);
    }
    if (stored == BackupSetRecord::Replaced::NothingAdmitted)
        trace(QStringLiteral("Backupset channel. no path of the list may be backed up: the set stays. %1").arg(traceTail()));
    else if (stored == BackupSetRecord::Replaced::Failed)
        trace(QStringLiteral("Backupset channel. the set was not stored: %1%2").arg(failure, traceTail()));
}

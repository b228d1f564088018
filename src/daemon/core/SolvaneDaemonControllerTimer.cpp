// The delayed start of a backup after an enumeration: the per-profile timer
// records that the controller arms and checks, the "FireBackupTimer"
// request, and the size details the enumerators hand over when a walk ends.
#include "core/SolvaneDaemonController.h"

#include "foundation/UserDS.h"
#include "remote/RemoteAccess.h"
#include "logging/HVBackupProgressLogger.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <thread>

namespace {

QString describe(const QVariantMap &data)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact));
}

} // namespace

void SolvaneDaemonController::initiateBackupTimer(const QVariantMap &details)
{
    const QString profile = details.value(QStringLiteral("profileName")).toString();
    const QString user = details.value(QStringLiteral("userName")).toString();
    UserDS *registry = mContext.users;
    if (profile.isEmpty() || user.isEmpty() || !registry->isDedupServerForUserName(user, profile))
        return;

    std::shared_ptr<TimerData> record;
    {
        QMutexLocker lock(&mTimerRecordLock);
        record = registry->GetTimerDataForProfileName(profile);
        if (record && record->username() != user) {
            registry->RemoveTimerDataForProfile(profile);
            record.reset();
        }
        if (!record) {
            record = registry->createTimerDataWithDetailsAndAdd(details);
            record->setMainController(this);
        }
        record->setIsCDPEvent(details.value(QStringLiteral("isCDP")).toBool());
    }
    logger()->logDaemonTrace(QStringLiteral("Delayed backup start armed for user: %1 in profile: %2 isCDP: %3")
                                 .arg(user, profile)
                                 .arg(int(record->isCDPEvent())),
                             true);
    // The record's own start gets the request on a thread of its own.
    std::thread([record, details] { record->initiateBackupTimer(details); }).detach();
}

bool SolvaneDaemonController::validateBackupTimer(const QString &profile)
{
    const std::shared_ptr<TimerData> record = mContext.users->GetTimerDataForProfileName(profile);
    return record && record->hasValidTimer();
}

void SolvaneDaemonController::updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user,
                                                                      const QString &profile,
                                                                      const QVariantMap &details, bool shouldUpdateDB)
{
    // The dashboard learns the size through the profile's remote-management
    // session of that account.
    mContext.remote->updateBackupSetSizeDetailsForBackupType(isOnline, user, profile, details, shouldUpdateDB);
}

void SolvaneDaemonController::fireBackupTimer(const FireBackupTimerMessage &message)
{
    logger()->logDaemonTrace(QStringLiteral("FireBackupTimer Message Received = %1").arg(describe(message.toData().toMap())),
                             true);
    // The start's details, as the enumeration hands them in too.
    QVariantMap start;
    if (message.profileName)
        start.insert(QStringLiteral("profileName"), *message.profileName);
    if (message.userName)
        start.insert(QStringLiteral("userName"), *message.userName);
    if (message.isCDP)
        start.insert(QStringLiteral("isCDP"), *message.isCDP);
    initiateBackupTimer(start);
}

#include "core/OperationStopHelpers.h"

#include "foundation/ProfileFileReads.h"
#include "core/ChannelDispatcher.h"
#include "notices/ChannelMessages.h"
#include "core/ChannelServer.h"
#include "core/SolvaneDaemonController.h"
#include "core/ClientRegistration.h"
#include "core/ContinuousProtectionLink.h"
#include "core/DaemonCoreContext.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "platform/Volumes.h"
#include "protocol/DaemonNoticeMessages.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/ConnectedChannels.h"
#include "remote/PropagationChannel.h"
#include "remote/RemoteAccess.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "foundation/SchedulerFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>


namespace OperationStopHelpers {

namespace {
void trace(const DaemonCoreContext &context, const QString &text) { context.logger->logDaemonTrace(text, false); }
} // namespace

void InstalledHooks::setScheduleRemover(std::function<void(const QString &user, const QString &profile)> remover)
{
    QMutexLocker lock(&mLock);
    mScheduleRemover = std::move(remover);
}

std::function<void(const QString &user, const QString &profile)> InstalledHooks::scheduleRemover() const
{
    QMutexLocker lock(&mLock);
    return mScheduleRemover;
}

void InstalledHooks::setAdoption(std::optional<AdoptionHooks> hooks)
{
    QMutexLocker lock(&mLock);
    mAdoption = std::move(hooks);
}

std::optional<AdoptionHooks> InstalledHooks::adoption() const
{
    QMutexLocker lock(&mLock);
    return mAdoption;
}

void setScheduleRemover(const DaemonCoreContext &context,
                        std::function<void(const QString &user, const QString &profile)> remover)
{
    context.stops->setScheduleRemover(std::move(remover));
}

bool hasScheduleRemover(const DaemonCoreContext &context) { return bool(context.stops->scheduleRemover()); }

bool InstalledHooks::removeSchedulesOfUser(const QString &user, const QString &profile) const
{
    // Called outside the lock: the remover posts to the scheduler's thread.
    const std::function<void(const QString &, const QString &)> remover = scheduleRemover();
    if (!remover)
        return false;
    remover(user, profile);
    return true;
}

bool InstalledHooks::removeSchedulesOfAccount(const QString &user) const
{
    return !user.isEmpty() && removeSchedulesOfUser(user, QString());
}

void setAdoptionHooks(const DaemonCoreContext &context, std::optional<AdoptionHooks> hooks)
{
    context.stops->setAdoption(std::move(hooks));
}

std::optional<AdoptionHooks> adoptionHooks(const DaemonCoreContext &context) { return context.stops->adoption(); }

QStringList stopConnectedChannelForUser(const DaemonCoreContext &context, const QString &user,
                                        const std::optional<QString> &onlyProfile)
{
    QStringList stopped;
    if (user.isEmpty())
        return stopped;
    UserDS *ds = context.users;
    const auto channels = ds->allConnectedChannels();
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        // The session's own account: the profile's login details may name
        // another account by now, or be gone.
        const auto session = std::dynamic_pointer_cast<ConnectedChannels>(it.value());
        if (!session || (onlyProfile && it.key() != *onlyProfile) || session->userName() != user)
            continue;
        context.logger->logRemoteTrace(
            QStringLiteral("Machine adopted :stopping and removing connected channel for User:%1 in Profile:%2 ")
                .arg(user, it.key()),
            false);
        it.value()->setStopOperation(true);
        ds->removeConnChannelsforProfile(it.key());
        stopped << it.key();
    }
    // The account's propagation polling ends with its last session.
    PropagationChannels::stop(context.remote->context(), user, nullptr);
    return stopped;
}

void stopAllChannelsForUser(const DaemonCoreContext &context, const QString &user, const std::optional<QString> &onlyProfile)
{
    stopConnectedChannelForUser(context, user, onlyProfile);
    if (onlyProfile)
        AdminConsoleChannels::stopForProfile(context.remote->context(), user, *onlyProfile);
    else
        AdminConsoleChannels::stopForUser(context.remote->context(), user);
}

bool recreateLocalDbConnections(UserDS &users, const QString &path, const QString &user, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Only an account's own catalogue file, named by a plain path.
    if (!Paths::isSafeName(user))
        return refuse(QStringLiteral("no usable account name"));
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || path.contains(QLatin1Char('\n')))
        return refuse(QStringLiteral("\"%1\" is not a plain absolute path").arg(path));
    const QFileInfo file(path);
    if (file.fileName() != user + QLatin1String(LocalSVDatabaseWrapper::kCatalogueExtension))
        return refuse(QStringLiteral("\"%1\" is not the catalogue of %2").arg(path, user));
    UserDS *ds = &users;
    const bool dedup = ds->isDedupServerForUserName(user, QString());
    const std::optional<Volumes::Volume> volume = Volumes::volumeForPath(path);
    const QString drive = volume ? volume->mountPoint : QString();
    // Made anew, unopened: its next use opens the file again (on the drive
    // only, never through a link).
    ds->deleteOldAndRecreateLocalDBQueueWrapperObject<LocalDBQueueWrapper>(
        path, dedup, [&](const QString &, bool isDedup) {
            return std::make_shared<LocalDBQueueWrapper>(file.path(), user, isDedup, drive);
        });
    return true;
}

AdoptionHooks daemonAdoptionHooks(const DaemonCoreContext &context)
{
    return AdoptionHooks{
        .stopConnectedChannelForUser = [context](const QString &user) { stopConnectedChannelForUser(context, user); },
        .stopAdminChannelForUser = [remote = context.remote](const QString &user) {
            AdminConsoleChannels::stopForUser(remote->context(), user);
        },
        .cancelAllServerDBDownloadOperationForUserName =
            [users = context.users](const QString &user) {
                ServerDatabaseDownloadScheduler *scheduler = ServerDatabaseDownloadScheduler::installed();
                const auto profiles = users->profilesForUser(user);
                if (!scheduler || !profiles)
                    return;
                // The scheduler's work belongs to its own thread.
                for (const QString &profile : *profiles)
                    QMetaObject::invokeMethod(
                        scheduler,
                        [scheduler, user, profile] { scheduler->cancelAllServerDBDownloadOperationForUserName(user, profile); },
                        Qt::QueuedConnection);
            },
    };
}

bool stopAllOperationOnMachineAdoptforUser(const DaemonCoreContext &context, const QString &user, const QString &deviceId, const QString &consoleUser)
{
    const QString home = consoleUser.isEmpty() ? QString() : Paths::homeFolder(consoleUser);
    const QString stored = home.isEmpty() ? QString()
                                          : SizeListFiles::readList(home, SizeListFiles::userFilePath("DeviceInfoPath", home, user))
                                                .value(QStringLiteral("device_id"))
                                                .toString();
    // No stored identifier matches any device.
    if (stored.isEmpty() || stored != deviceId) {
        trace(context, QStringLiteral("Device id doesn't match.Hence, not stopping channels"));
        return false;
    }
    trace(context, QStringLiteral("Removing all channels since the device ID:%1 adopted for user : %2 ").arg(deviceId, user));
    const std::optional<AdoptionHooks> hooks = adoptionHooks(context);
    if (hooks)
        QThreadPool::globalInstance()->start([hooks, user] {
            hooks->stopConnectedChannelForUser(user);
            hooks->stopAdminChannelForUser(user);
        });
    const QString adopted = SizeListFiles::userFilePath("MachineAdoptStatus", home, user);
    if (!QFileInfo::exists(adopted)
        && SizeListFiles::writeList(home, consoleUser, adopted, QVariantMap{{QStringLiteral("IsMachineAdopted"), QStringLiteral("YES")}}))
        trace(context, QStringLiteral("MachineAdoptStatus file created for user : %1 ").arg(user));
    SchedulerFiles::resetDeviceTrust(user, consoleUser);
    if (hooks)
        hooks->cancelAllServerDBDownloadOperationForUserName(user);
    const QVariantMap message = ChannelMessages::frameOf(LogoutOnAdoptMessage{user, {}});
    // The channel's sockets belong to the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [users = context.users, message, user] { users->sendData(message, 0, QString(), user); });
    trace(context, QStringLiteral("logoutOnAdopt message sent to App  for user : %1 ").arg(user));
    return true;
}

void stopAllOperationsForUser(const DaemonCoreContext &context, const QString &user, const QString &profile)
{
    stopBackgroundWorkForUser(context, user, profile);
    context.entry->stopAllCoreOperationsForUser(user, profile);
}

void stopBackgroundWorkForUser(const DaemonCoreContext &context, const QString &user, const QString &profile)
{
    UserDS *ds = context.users;
    if (ds->isDedupServerForUserName(user, profile)) {
        const QString online = QStringLiteral("Online");
        if (const auto status = ds->getEnumerationControllerForProfile(profile, user, online)) {
            ds->RemoveTimerDataForProfile(profile);
            if (auto *enumerator = dynamic_cast<DedupFileEnumeration *>(status.get()))
                enumerator->stopEnumeration();
            ds->removeEnumerationControllerForProfile(profile, online);
        }
    }
    stopContinuousProtectionServing(*context.protection, user, profile);
    context.stops->removeSchedulesOfUser(user, profile);
}

bool isAnyBackupRinning(const QString &user, const QString &)
{
    const QVariantMap jobs = ProfileFileReads::readDictionaryAt(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))));
    for (const QVariant &entry : jobs.value(user).toList()) {
        const QVariant type = entry.toMap().value(QStringLiteral("operationDetailedType"));
        if (type.isValid() && type.toString() == QLatin1String("0"))
            return true;
    }
    return false;
}

QStringList getProfileListForUser(const QString &user, const QStringList &candidates)
{
    QStringList profiles;
    for (const QString &profile : candidates) {
        const QString home = Paths::homeFolder(profile);
        const auto uid = home.isEmpty() ? std::nullopt : SizeListFiles::profileOwner(profile, home);
        if (!uid || profiles.contains(profile))
            continue;
        // The home may never answer (a hung mount): the read is bounded and
        // counted against its user, and a profile not read is not listed.
        QString why;
        const std::optional<bool> holds = ProfileFileReads::bounded(
            *uid, [profile, owner = *uid, user, home] {
                return ClientRegistration::loginDetailsHoldAccount(profile, owner, user, nullptr, home);
            },
            &why);
        if (!holds)
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("Whether %1 is signed in to %2 was not read: %3").arg(profile, user, why), true);
        else if (*holds)
            profiles << profile;
    }
    return profiles;
}

QStringList stopSyncForUser(const DaemonCoreContext &context, const QString &user, const QString &stayingProfile, const QStringList &candidates)
{
    QStringList sent;
    for (const QString &profile : getProfileListForUser(user, candidates)) {
        if (profile == stayingProfile)
            continue;
        context.users->sendData(ChannelMessages::frameOf(StopSyncOnLogoutMessage{profile, user, {}}), 0, profile, user);
        trace(context, QStringLiteral("StopSync message sent to App on machine Delete from User : %1 profile: %2").arg(user, profile));
        sent << profile;
    }
    return sent;
}

void installChannelActions(ChannelDispatcher *dispatcher, SolvaneDaemonController *controller)
{
    if (dispatcher) {
        const DaemonCoreContext &context = controller->context();
        dispatcher->setAction(ChannelMessageType::StopSync, [context, controller](const ChannelFrame &frame) {
            const StopSyncMessage &stop = frame.as<StopSyncMessage>();
            const QString user = stop.solvaneUserName;
            // Whether a profile is signed in to the account is read from its
            // home, which may never answer: the candidates are gathered here
            // and the homes read on a worker.
            QString staying;
            QStringList candidates;
            if (!frame.peer.isRoot()) {
                // A user's request speaks for its own profile only: the
                // same account signed in at another profile is that
                // profile's own, and only its application is told.
                candidates = {frame.peer.userName};
            } else {
                // The local users, and the profiles whose applications are
                // registered now.
                staying = stop.profileName;
                candidates = controller->homeDirProfile().values() + context.users->getProfileUserDetails().keys();
            }
            QThreadPool::globalInstance()->start(
                [context, user, staying, candidates] { stopSyncForUser(context, user, staying, candidates); });
        });
        // The application's catalogue was rebuilt: the daemon's connection
        // to it is made anew.
        dispatcher->setAction(ChannelMessageType::LocalReIndexing, [context](const ChannelFrame &frame) {
            const LocalReIndexingMessage &reindexed = frame.as<LocalReIndexingMessage>();
            QString why;
            const bool made = recreateLocalDbConnections(*context.users, reindexed.dbPath, reindexed.userName, &why);
            context.logger->logDaemonTrace(
                made ? QStringLiteral("LocalReIndexing: the connection to the local catalogue %1 is made anew").arg(reindexed.dbPath)
                     : QStringLiteral("LocalReIndexing refused: %1").arg(why),
                true);
        });
        // An application stops the remote-management channels of its
        // account at its own profile; root those of every profile. The
        // stops join the channels' threads: off the channel's thread.
        dispatcher->setAction(ChannelMessageType::StopAllChannel, [context](const ChannelFrame &frame) {
            const QString user = frame.as<StopAllChannelMessage>().userName;
            if (user.isEmpty())
                return;
            const std::optional<QString> only =
                frame.peer.isRoot() ? std::nullopt : std::optional<QString>(frame.peer.userName);
            QThreadPool::globalInstance()->start([context, user, only] { stopAllChannelsForUser(context, user, only); });
        });
        if (ClientRegistration *registration = dispatcher->registration())
            registration->services().stopAllOperationsForUser = [context](const QString &user, const QString &profile) {
                stopAllOperationsForUser(context, user, profile);
            };
    }
}

} // namespace OperationStopHelpers

// Remote management in the daemon: the operations it reaches through
// RemoteOperations, the console's link into the operation logs, the
// bootstrap at start-up and the sleep and wake notices. The network's
// comings and goings reach the sessions from the reachability probe
// (SolvaneDaemonControllerSystemEvents.cpp).
#include "core/SolvaneDaemonController.h"

#include "browse/DaemonVornListingController.h"
#include "core/DaemonComposition.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/DaemonAccountLayer.h"
#include "core/LocalBackupUsageReport.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "platform/PowerEvents.h"
#include "core/OperationStopHelpers.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/MachineDeletion.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteDashboardLogs.h"
#include "remote/RemoteOperations.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/AccountScript.h"
#include "scheduler/ConsoleLogRecords.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <thread>

namespace {

// The local profiles that may be signed in to an account: the known
// homes' users and the console user.
QStringList localProfiles(const SolvaneDaemonController *daemon)
{
    QStringList candidates = daemon->homeDirProfile().values();
    if (const QString console = daemon->getConsoleUserName(); !console.isEmpty() && !candidates.contains(console))
        candidates << console;
    return candidates;
}

// Which of candidates are signed in to user's account, then the machine's
// deletion for those: on a worker, as whether a profile is signed in is
// read from its home, which may never answer.
void deleteMachineLater(const RemoteContext &remote, const QString &user, const QStringList &candidates, bool fromAccount)
{
    QThreadPool::globalInstance()->start([remote, user, candidates, fromAccount] {
        MachineDeletion::deleteForProfiles(remote, user, OperationStopHelpers::getProfileListForUser(user, candidates),
                                           candidates, fromAccount);
    });
}

// Installed once for the life of the process; it serves the running
// daemon's controller, whichever that is when the remote thread asks (tests
// start several daemons in one process, one after another).
class DaemonRemoteOperations : public RemoteOperations {
public:
    explicit DaemonRemoteOperations(const DaemonCoreContext &context)
        : mContext(context)
    {
    }

    QStringList profiles() override
    {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        if (!daemon)
            return {};
        QStringList out = daemon->homeDirProfile().values();
        if (const QString console = daemon->getConsoleUserName(); !console.isEmpty() && !out.contains(console))
            out << console;
        return out;
    }
    bool isNetworkRechable() override
    {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        if (!daemon)
            return false;
        if (const std::optional<bool> known = daemon->knownNetworkState())
            return *known;
        // Nothing found yet (the start-up check is still out): find out now
        // rather than leave a session waiting for the next restart. Never
        // on the main thread, which the check would hold: there the probe's
        // first answer restarts the session.
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            return false;
        daemon->settleNetworkState(HVUtility::isActiveInternetAvailable());
        return daemon->isNetworkRechable();
    }
    bool validateUser(const QVariantMap &loginDetails) override { return DaemonAccountLayer::validateUser(loginDetails); }
    void localBackupDriveSet(const QString &user, const QString &profile) override
    {
        LocalBackupUsageReport::requestUnlessApplicationRuns(mContext.operations(), user, profile);
    }
    QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user) override
    {
        return ConsoleLogRecords::records(profile, user);
    }
    std::optional<QByteArray> postAccountScript(const QString &path, const QByteArray &body, QString *error) override
    {
        return AccountScript::postForm(path, body, error);
    }
    void clientMessage(const QString &type, const QVariantMap &data) override
    {
        // The daemon's own frame (no socket), on the channel's thread like
        // a client's.
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        ChannelServer *server = daemon ? daemon->channelServer() : nullptr;
        if (!server || !server->dispatcher())
            return;
        QPointer<ChannelDispatcher> dispatcher = server->dispatcher();
        QMetaObject::invokeMethod(
            dispatcher,
            [dispatcher, type, data] {
                if (dispatcher)
                    dispatcher->didReceiveIPCMessage(type, data, nullptr);
            },
            Qt::QueuedConnection);
    }
    void rememberMonitorStatus(const QString &profile, const RemoteManageMessage &status) override
    {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        ChannelServer *server = daemon ? daemon->channelServer() : nullptr;
        if (server && server->dispatcher())
            if (ClientRegistration *registration = server->dispatcher()->registration())
                registration->setMonitorEnableDisable(profile, status);
    }
    QString localRestoreListing(const QString &profile, const QString &user, const QString &drive,
                                const QString &rootName, bool pollingFlow) override
    {
        return Daemon::DaemonVornListingController::listAndWait(profile, user, drive, rootName, pollingFlow);
    }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request) override
    {
        // The console's requests start like a client's, on the
        // coordinator's thread; the channel that asked does not wait.
        QMetaObject::invokeMethod(
            mContext.coordinator, [entry = mContext.entry, request] { entry->receivedCoreOperationMessageWithDetails(request); },
            Qt::QueuedConnection);
    }

    void stopAllOperationsForUser(const QString &user, const QString &profile) override
    {
        OperationStopHelpers::stopAllOperationsForUser(mContext, user, profile);
    }
    void stopBackgroundWorkForUser(const QString &user, const QString &profile) override
    {
        OperationStopHelpers::stopBackgroundWorkForUser(mContext, user, profile);
    }
    bool doesOperationExistForUser(const QString &user, const QString &profile) override
    {
        return mContext.entry->doesOperationExistForUser(user, profile);
    }
    bool isOnlineBackupRunning(const QString &user, const QString &profile) override
    {
        return mContext.coordinator
               && mContext.coordinator->doesOperationExistForUser(user, int(CoreOperationType::OnlineBackup), profile);
    }
    void machineAdopted(const QString &user, const QString &deviceId) override
    {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(mContext, user, deviceId,
                                                                    daemon ? daemon->getConsoleUserName() : QString());
    }
    void redownloadAccountDatabases(const QString &user, const QString &profile) override
    {
        ServerDatabaseDownloadScheduler *scheduler = ServerDatabaseDownloadScheduler::installed();
        if (!scheduler)
            return;
        // The downloads belong to the scheduler's thread.
        QMetaObject::invokeMethod(
            scheduler, [scheduler, user, profile] { scheduler->redownloadAfterAdoption(user, profile); }, Qt::QueuedConnection);
    }

    void initiateBackupTimer(const QVariantMap &details) override
    {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        if (!daemon)
            return;
        QPointer<SolvaneDaemonController> target(daemon);
        QMetaObject::invokeMethod(
            daemon,
            [target, details] {
                if (target)
                    target->initiateBackupTimer(details);
            },
            Qt::QueuedConnection);
    }

    bool updateLoginDetailsForUser(const QString &user, const QString &profile, const QString &server) override
    {
        return mContext.accounts && mContext.accounts->updateLoginDetailsForUser(user, profile, server);
    }

private:
    const DaemonCoreContext mContext;
};

} // namespace

void SolvaneDaemonController::registerRemoteManageChannelAction(ChannelDispatcher &dispatcher)
{
    // A sign-in starts the profile's session, or replaces one of another
    // account or server; the previous account's polling stops.
    if (ClientRegistration *registration = dispatcher.registration()) {
        RegistrationServices &services = registration->services();
        services.connChannelUserForProfile = [remote = mContext.remote](const QString &profile) {
            return remote->connChannelUserForProfile(profile);
        };
        services.resetRemoteOnLoginForUser = [remote = mContext.remote](const QString &user, const QString &profile) {
            remote->resetRemoteOnLoginForUser(user, profile);
        };
        // The stop joins the polling threads: off the channel's thread.
        services.stopPropagationChannelforUser = [remote = mContext.remote](const QString &user, const QString &profile) {
            std::thread([remote, user, profile] { remote->stopPropagationChannelForUser(user, profile); }).detach();
        };
        // The administrator's channel follows the sign-ins of its
        // sub-accounts: the locks of a first sign-in, an account switch,
        // and a server of the administrator's own that changed while the
        // account's stayed. Each waits on the network: off the channel's
        // thread.
        const RemoteContext &remote = mContext.remote->context();
        services.pullLockDetailsForUser = [remote](const QString &user, const QString &profile) {
            std::thread([remote, user, profile] { AdminConsoleChannels::pullLockDetails(remote, user, profile); }).detach();
        };
        services.stopAndStartAdminChannelforUser = [remote](const QString &user, const QString &profile,
                                                            const QString &previous) {
            std::thread([remote, user, profile, previous] {
                AdminConsoleChannels::stopAndStart(remote, user, profile, previous);
            }).detach();
        };
        services.adminChannelOnOtherServer = AdminConsoleChannels::runsOnOtherServer;
        services.resetAdminChannelForAdmin = [remote](const QString &parent, const QString &subAccount,
                                                      const QString &profile) {
            std::thread([remote, parent, subAccount, profile] {
                AdminConsoleChannels::resetForAdmin(remote, parent, subAccount, profile);
            }).detach();
        };
    }
    dispatcher.setAction(ChannelMessageType::RemoteManage, [remote = mContext.remote](const ChannelFrame &frame) {
        const RemoteManageMessage &notice = frame.as<RemoteManageMessage>();
        // An application speaks for its own profile only: the profile of
        // the connection, whatever the notice names.
        const QString profile = frame.peer.isRoot() ? notice.Profile.value_or(QString()) : frame.peer.userName;
        if (!profile.isEmpty())
            remote->invokeConnectedChannels(profile, notice);
    });
}

void SolvaneDaemonController::registerMachineDeleteChannelAction(ChannelDispatcher &dispatcher)
{
    dispatcher.setAction(ChannelMessageType::MachineDelete, [this](const ChannelFrame &frame) {
        const QString user = frame.as<MachineDeleteMessage>().solvaneUserName;
        if (user.isEmpty())
            return;
        // An application deletes the machine for its own profile only, and
        // only where the account is signed in.
        deleteMachineLater(mContext.remote->context(), user,
                           frame.peer.isRoot() ? localProfiles(this) : QStringList{frame.peer.userName}, false);
    });
}

void addDeviceCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks, const DaemonCoreContext &context)
{
    // Each stops channels, sessions or other operations: off the thread
    // the run ends on.
    hooks.machineAdopted = [context](const QString &user, const QString &profile, const QString &deviceId) {
        QThreadPool::globalInstance()->start([context, user, profile, deviceId] {
            OperationStopHelpers::stopAllOperationOnMachineAdoptforUser(context, user, deviceId, profile);
        });
    };
    hooks.deviceTrustLost = [](const QString &user, const QString &profile) {
        QThreadPool::globalInstance()->start([user, profile] { SchedulerFiles::resetDeviceTrust(user, profile); });
    };
    hooks.machineDeletedFromAccount = [remote = context.remote](const QString &user) {
        SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
        if (!daemon)
            return;
        deleteMachineLater(remote->context(), user, localProfiles(daemon), true);
    };
}

bool SolvaneDaemonController::isDaemonStartedWithin5mins() const
{
    return mContext.remote->isDaemonStartedWithin5mins();
}

void installRemoteOperations(const DaemonCoreContext &context)
{
    // One for the life of the process.
    static DaemonRemoteOperations *operations = new DaemonRemoteOperations(context);
    RemoteOperations::install(operations);
    RemoteDashboardLogs::install(context.remote->context());
}

void SolvaneDaemonController::startSubsystemRemoteManagement()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    PowerEvents *power = mContext.power;
    RemoteAccess *remote = mContext.remote;
    QObject::connect(power, &PowerEvents::willSleep, power, [remote] { remote->machineSleepWake(true); });
    QObject::connect(power, &PowerEvents::didWake, power, [remote] { remote->machineSleepWake(false); });
    remote->startRemoteManage();
}

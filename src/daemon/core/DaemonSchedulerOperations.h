#pragma once
// The daemon's side of SchedulerOperations: the profiles it knows, the
// core-operation entry that starts and stops the scheduler's jobs, the
// quick-restart flag of the remote-management start, and the
// remote-management session that hears of changed schedules and moved
// console addresses. The daemon controller makes one at start-up.
#include "core/DaemonCoreContext.h"
#include "scheduler/SchedulerOperations.h"

#include <atomic>
#include <functional>

class RemoteAccess;
class SolvaneDaemonController;
class SolvaneSchedulerController;

// The scheduler the scheduler's start-up step made (one for the life of
// the process) and its operations, as the completion hooks, the controller
// and the hook census reach them: the process has one (the context's
// scheduler), asked from any thread.
struct SchedulerLinkState {
    std::atomic<SolvaneSchedulerController *> scheduler{nullptr};
    std::atomic<SchedulerOperations *> operations{nullptr};
};

class DaemonSchedulerOperations : public SchedulerOperations {
public:
    // Serves the running daemon's controller (SolvaneDaemonController::
    // sharedController()), whichever that is when the scheduler asks, with
    // the context's registry, entry, coordinator and remote management.
    explicit DaemonSchedulerOperations(const DaemonCoreContext &context);

    QStringList knownProfiles() override;
    QString consoleUserName() override;
    int typeOfUser(const QString &user, const QString &profile) override;

    void startScheduleOperationWithDetails(const CoreOperationRequest &request) override;
    void stopOperationForOpDetails(const CoreOperationRequest &request, int cancellationType) override;
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &user, int operationType) override;
    bool isVornCDPBackupRunning(const CoreOperationRequest &details) override;
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &details) override;
    void deduplicationCheckMethodWithDetails(const QVariantMap &details) override;

    bool isDaemonStartedWithin5mins() override;
    void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &lastLogin, const QString &profile) override;
    void updateRemotePostScheduleOperation(const QString &profile, const QString &user) override;
    // Tells the profile's console session that the account's schedules
    // moved on (also after the job runner's scheduled runs).
    static void tellConsoleSchedulesChanged(RemoteAccess *remote, const QString &profile, const QString &user);

private:
    void onCoordinatorThread(std::function<void()> fn) const;

    const DaemonCoreContext mContext;
};

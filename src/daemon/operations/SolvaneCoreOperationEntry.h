#pragma once
// SolvaneCoreOperationEntry: the one entry of every core operation. The
// channel's "clientCoreOperation" and "bandwidthThrottleChanged" frames,
// the scheduler, the continuous-protection timer and the web console's
// commands all come here with a CoreOperationRequest; the entry turns the
// request's action into a call on the coordinator.
//
// A start whose operation type, detailed type or account user name the
// daemon cannot serve is refused here, with a trace line: such a request
// would otherwise hold its slot and its current-jobs entry for good.
#include "operations/CoreOperationsContext.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/SettingsChangeMessages.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class SolvaneCoreOperationsCoordinator;

class SolvaneCoreOperationEntry {
public:
    explicit SolvaneCoreOperationEntry(SolvaneCoreOperationsCoordinator *coordinator);

    // The daemon's entry, over the shared coordinator.
    static SolvaneCoreOperationEntry *sharedEntry();

    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request);
    // A pause, resume or stop from a client is first offered to this check,
    // which answers whether it took the request (a job runner run of the
    // account); the core's own jobs get the rest. Set once at start-up.
    using RunControl = std::function<bool(const CoreOperationRequest &request)>;
    void setRunControl(RunControl control) { mRunControl = std::move(control); }
    bool hasRunControl() const { return bool(mRunControl); }
    void startScheduleOperationWithDetails(const CoreOperationRequest &request);
    void startCDPBackupOperationWithDetails(const CoreOperationRequest &request);
    void performActionForOperation(const CoreOperationRequest &request);
    void startCoreOperationWithDetails(const CoreOperationRequest &request);
    bool processExtraSettingsForOperationWithDetails(const CoreOperationRequest &request);

    // A stop of the operation the request names (its account, profile,
    // operation type and, when it has them, start, server and detailed
    // types) for cancelType.
    void stopOperationForOpDetails(const CoreOperationRequest &request, int cancelType);
    void stopLocalBackupAndStartOnlineBackupForUserWithDetails(const CoreOperationRequest &request);
    bool isVornCDPBackupRunning(const CoreOperationRequest &request) const;
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &request);
    void stopAllCoreOperationsForUser(const QString &user, const QString &profile);
    // The user's online backup is stopped (with the notice's "cancelType"),
    // the set enumerated again and the stopped backup queued to start once it
    // has ended. After a change of the account's deduplication state the
    // re-enumeration waits 4 s for the stop to take hold: on a timer when
    // called on the coordinator's thread, else (the enumeration requests'
    // queue) in the caller's thread. The restarted backup is made on the
    // coordinator's thread either way.
    void stopBackupAndRestartEnumerationAndBackupWithDetails(const QVariantMap &details);

    // What the re-enumeration calls (the enumeration requests by default).
    struct EnumerationHooks {
        std::function<void(const QVariantMap &request)> startEnumeration;
        std::function<void(const QString &user)> reStartEnumerationForUser;
    };
    void setEnumerationHooks(EnumerationHooks hooks) { mEnumerationHooks = std::move(hooks); }
    static constexpr int kDedupStateChangeWaitMs = 4000;
    bool doesOperationExistForUser(const QString &user, const QString &profile) const;
    bool doesBackupRestoreOperationExistForUser(const QString &user, const QString &profile) const;
    void sendProgressForOngoingCoreOperationToUser(const QString &user, const QString &profile);
    void receivedBandwidthThrottleChangedMessageWithDetails(const BandwidthThrottleChangedMessage &message);
    void updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
    // The progress panel's bandwidth control during the account's backup on
    // this path ("BackupRestore" "BandwidthChanged"): the percentage (0 to
    // 100, as the request's record takes it) goes under the throttle entry
    // in force and the backup reads it again. False when no backup of the
    // account runs here.
    bool bandwidthChangedForRunningBackup(const QString &user, const QString &profile, qint64 percent);

    // Why a start cannot be served; null when it can.
    QString refusalForStart(const CoreOperationRequest &request) const;

private:
    RunControl mRunControl;
    void restartEnumerationAndBackup(const QString &user, const QString &profile, int cancelType,
                                     const std::optional<CoreOperationRequest> &restart);

    // The registry and logger of its coordinator.
    UserDS *users() const { return mContext.users; }
    HVBackupProgressLogger *logger() const { return mContext.logger; }

    SolvaneCoreOperationsCoordinator *mCoordinator;
    CoreOperationsContext mContext;
    EnumerationHooks mEnumerationHooks;
};

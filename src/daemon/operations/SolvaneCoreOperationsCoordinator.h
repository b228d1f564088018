#pragma once
// SolvaneCoreOperationsCoordinator: keeps the running core operations, at
// most one "Backup" (operation types 0 and 1) and one "Restore" (2 and 3)
// per account user, whatever the profile. It applies the collision rule to
// a start, records the job in the current-jobs file while it runs, makes
// the operation's main controller, routes pause, resume and stop to it
// (only from the profile the operation runs for),
// and at completion frees the slot and starts the user's pending request.
//
// Threads. Starts, stops and queries come from the main thread, the
// scheduler's thread and the web console's handlers; completions come on
// the operations' own threads. The tables are guarded by one mutex that is
// never held while waiting. The collision wait (a busy backup slot is
// tested again three times, a second apart) runs on timers of the timing
// layer on the coordinator's thread, so that no caller's thread sleeps.
// A finished controller is released on the coordinator's thread.
//
// The current-jobs file (settings key "CurrentJobs") maps each account
// user to an array of {"profileName", "operationDetailedType",
// "operationStartType", "operationType"}; it is read, changed and written
// whole under its file lock (and the daemon controller's job lock), root's
// and readable by all (0644).
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "operations/CoreOperationsContext.h"
#include "protocol/CoreOperationRequest.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SolvaneCoreOperationMainController;
class SolvaneIntercativeBackupOperationController;

class SolvaneCoreOperationsCoordinator : public QObject, public DedupFileEnumerationOperationsLookup {
    Q_OBJECT
public:
    // The collision wait of a backup start.
    static constexpr int kCollisionRetries = 3;
    static constexpr qint64 kCollisionRetryMs = 1000;

    using ControllerFactory = std::function<std::shared_ptr<SolvaneCoreOperationMainController>(
        SolvaneCoreOperationsCoordinator *coordinator, const CoreOperationRequest &request)>;

    // The daemon's coordinator, made on first use (call it first on the
    // main thread); it answers the enumeration's questions from then on.
    static SolvaneCoreOperationsCoordinator *sharedCoordinator();

    // Its controllers take the context's registry and logger.
    explicit SolvaneCoreOperationsCoordinator(CoreOperationsContext context, QObject *parent = nullptr);
    ~SolvaneCoreOperationsCoordinator() override;

    // Controllers for backups (default: the interactive backup controller)
    // and restores (default: the interactive restore controller).
    void setBackupControllerFactory(ControllerFactory factory);
    void setRestoreControllerFactory(ControllerFactory factory);
    bool hasControllerForOperationType(int operationType) const;

    // ---- Starting and stopping ------------------------------------------
    // A start goes the way of its start type.
    void startCoreOperationWithDetails(const CoreOperationRequest &request);
    void startInteractiveOperationWithOperationDetails(const CoreOperationRequest &request);
    void startCDPInteractiveOperationWithOperationDetails(const CoreOperationRequest &request);
    void startOperationOncePreviousCancelledOperationCompletesWithDetails(const CoreOperationRequest &request);
    void stopCoreOperationWithDetails(const CoreOperationRequest &request);
    void pauseResumeCoreOperationWithPauseState(bool pause, const CoreOperationRequest &request);
    // The daemon is ending: from now on no operation starts (a start is
    // answered as refused, a pending one is dropped), so that the stop of
    // the running ones is not followed by a fresh run the end then cuts.
    void refuseNewStarts();
    bool refusesNewStarts() const { return mRefuseStarts.load(); }
    static constexpr const char *kEndingBackupRefusal =
        "Unable to start the backup operation. \nReason: The backup service is ending.";
    static constexpr const char *kEndingRestoreRefusal =
        "Unable to start the restore operation. \nReason: The backup service is ending.";

    // ---- From the main controllers --------------------------------------
    // The run of the controller has ended and its completion is about to
    // go to the clients: its slot is freed now, so that a start sent the
    // moment the completion arrives is taken. The controller stays held,
    // and its current-jobs entry kept, until its completion is processed
    // (its logs end meanwhile). Nothing when the controller is not the one
    // in its slot.
    void releaseSlotOfEndedOperation(int operationType, const QString &user,
                                     const SolvaneCoreOperationMainController *controller);
    // The end of the controller's completion (null: the one in the slot):
    // frees the slot when that was not done yet, drops the current-jobs
    // entry, runs what completion asks of other parts, releases the
    // controller and starts the user's pending request.
    void operationCompletedWithOperationType(int operationType, const QString &user,
                                             const SolvaneCoreOperationMainController *controller = nullptr);
    void processPreScheduleOperationCompletionWithData(const QVariantMap &data);
    void scheduleOperationCompletedWithData(const QVariantMap &data);

    // ---- Queries (by account user; the type selects the slot) -------------
    std::shared_ptr<SolvaneCoreOperationMainController> getOperationControllerForUser(const QString &user,
                                                                                      int operationType) const;
    bool doesOperationExistForUser(const QString &user, int operationType) const override;
    bool doesOperationExistForUser(const QString &user, int operationType, const QString &profile) const override;
    bool isOperationRunning(const QString &user, int operationType) const;
    std::optional<QVariantMap> currentOperationDetailsForUser(const QString &user, int operationType,
                                                              const QString &profile) const override;
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &user, int operationType) const;
    std::shared_ptr<SolvaneCoreOperationMainController> getBackupOpControllerForUser(const QString &user,
                                                                                     const QString &profile) const;
    QList<std::shared_ptr<SolvaneCoreOperationMainController>> getAllBackupOperationController() const;
    QList<std::shared_ptr<SolvaneCoreOperationMainController>> getAllOperationController() const;
    // Whether a controller whose slot was freed still ends its completion
    // (its logs, its current-jobs entry).
    bool hasFinishingOperations() const;
    // The user's pending request by its slot; empty when none.
    QHash<QString, CoreOperationRequest> pendingOperationForUser(const QString &user) const;

    // ---- What completion asks of other parts -------------------------------
    // Each may be empty: nothing is then done for it.
    struct CompletionHooks {
        // A backup that met symbolic links changed the profile's repository
        // database: have it rebuilt from the server.
        std::function<void(const QString &profile)> recreateRepositoryDatabase;
        // A scheduled job has ended.
        std::function<void()> resetSchedulerFlagOnScheduleOperationCompletion;
        // A scheduled job's end, before its logs (the schedule moves on),
        // and after them ({"shouldShutDown": bool}).
        std::function<void(const QVariantMap &data)> resetSchedulerPlistAfterScheduleOperation;
        std::function<void(const QVariantMap &data)> scheduleOperationCompleted;
        // A backup to the local drive has ended (whatever its status;
        // succeeded: it completed without a failure); the drive's usage is
        // measured for the account.
        std::function<void(const QString &user, const QString &profile, bool succeeded)> localBackupCompleted;
        // An online backup (either path, scheduled or not) has ended or was
        // stopped: the account's listing mirror is due for an update.
        std::function<void(const QString &user, const QString &profile, const QStringList &set)> onlineBackupEnded;
        // A run the server ended because another computer took this one's
        // place under the account (deviceId: the computer's id the run
        // used), because the account no longer trusts this computer, or
        // because the computer was deleted from the account.
        std::function<void(const QString &user, const QString &profile, const QString &deviceId)> machineAdopted;
        std::function<void(const QString &user, const QString &profile)> deviceTrustLost;
        std::function<void(const QString &user)> machineDeletedFromAccount;
    };
    void setCompletionHooks(CompletionHooks hooks);
    CompletionHooks completionHooks() const;
    // The error a run ends with when the server could not be reached.
    static constexpr const char *kNetworkRetryDescription =
        "Connection Failed. Unable to connect to the server. Try later";

    // ---- Sleep and wake ---------------------------------------------------
    // What the scheduler answers and does around a sleep; each hook may be
    // empty until a scheduler is installed (then: nothing prevents sleep,
    // and there is nothing to wake for).
    struct SchedulerSleepHooks {
        std::function<bool()> shouldPreventSystemSleepForOngoingScheduleOperation;
        std::function<void()> wakeSystemForUpcomingScheduleOperation;
        std::function<void()> resetScheduledSleep;
    };
    void setSchedulerSleepHooks(SchedulerSleepHooks hooks);
    SchedulerSleepHooks schedulerSleepHooks() const;

    // ---- Runs outside the coordinator -----------------------------------------
    // While this answers true (asked on any thread), a backup start is
    // answered as a collision with a running backup: the job runner's run
    // holds the engines.
    void setBackupHoldCheck(std::function<bool()> check);
    bool hasBackupHoldCheck() const;
    // The daemon's sleep and wake observers call this. Before a sleep: a
    // running scheduled job, or an interactive backup whose user wants the
    // machine kept awake, holds it (that backup arms a wake alarm 40 s
    // ahead); otherwise the scheduler arms the wake for its next job. After
    // a wake: the scheduler forgets the wake it arranged.
    void manageSystemSleepForCoreOperations(bool goingToSleep);
    bool shouldPreventSleepForOngoingInteractiveOperation();
    // Arms the machine's wake alarm; YES when it was accepted.
    bool didWakeSystemOnDate(const QDateTime &date);
    static constexpr int kInteractiveWakeDelaySeconds = 40;

    // ---- Current jobs -------------------------------------------------------
    static QString currentJobsFilePath();
    // Adds the request's entry, or removes the first entry with its
    // detailed type (9 also matches 8) and every entry equal to it.
    bool updateCurrentJobsFileWithDetails(const CoreOperationRequest &request, bool shouldAdd);
    // The oldest entry of that kind of (profile, user).
    void removeJobFromCurrentJobWithOperationType(int detailedType, const QString &user, const QString &profile);

    // The answer to a start the daemon does not take: a completion frame
    // ("completionStatus" 1 and the reason as its "errorString") to the
    // request's profile, which the application shows as the operation's
    // failure. Only starts the user asked for get one.
    static void answerRefusedStart(const CoreOperationRequest &request, const QString &reason);

    // The registry and logger it was made with, for the controllers it makes.
    const CoreOperationsContext &context() const { return mContext; }

signals:
    // A start was dropped by the collision rule (after its answer went out).
    void operationRefused(const CoreOperationRequest &request);
    // A controller was registered and begun.
    void operationStarted(const CoreOperationRequest &request);
    // A slot was freed.
    void operationCompleted(const QString &user, int operationType);

private:
    UserDS *users() const { return mContext.users; }
    HVBackupProgressLogger *logger() const { return mContext.logger; }
    bool backupHeld(int operationType) const;
    struct UserSlots {
        QHash<QString, std::shared_ptr<SolvaneCoreOperationMainController>> bySlot;
    };

    // signInProven: the start's credentials were accepted by the service
    // (asked first where another local user's sign-in names the account).
    void tryInteractiveStart(const CoreOperationRequest &request, int retriesLeft, bool signInProven = false);
    // The running operation a stop, pause or resume request names: the
    // account's one in the request's slot, and only when it runs for the
    // request's profile.
    std::shared_ptr<SolvaneCoreOperationMainController> controllerForRequest(const CoreOperationRequest &request,
                                                                             const char *action) const;
    // Makes, registers and begins the controller; false when the slot is
    // taken or no controller serves the type.
    bool createAndBegin(const CoreOperationRequest &request, const QString &traceLine, bool checkBusy);
    std::shared_ptr<SolvaneCoreOperationMainController> controllerLocked(const QString &user, const QString &slot) const;
    void checkForAnyPendingOperationForUser(const QString &user, const QString &slot);

    // A stop, pause or resume that names a controller whose set-up still
    // waits for the profile's files: held, and applied once it has begun,
    // as if it had come just after. A stop wins over a pause; a pause and
    // then a resume cancel out.
    struct HeldActions {
        QString profile; // the start's (the controller learns it as it begins)
        std::optional<CoreOperationRequest> stop;
        std::optional<bool> pause;
        CoreOperationRequest pauseRequest;
    };
    // True when c has not begun yet (what was asked is then held).
    bool holdForSetUp(const SolvaneCoreOperationMainController *c, const std::function<void(HeldActions &)> &hold);
    void applyHeldActions(const std::shared_ptr<SolvaneCoreOperationMainController> &c, const CoreOperationRequest &r);
    // Online starts whose sign-in check still runs have no controller yet:
    // what is asked of them meanwhile is held under the start's user and
    // slot, and handed to the controller the start makes (applied as it
    // begins). A start that is refused drops what was held for it.
    struct SignInWait {
        int starts = 0; // starts of the user and slot not yet begun or refused
        HeldActions held;
    };
    static QString signInWaitKey(const CoreOperationRequest &r) { return r.user() + u'\n' + r.slotName(); }
    void awaitSignIn(const CoreOperationRequest &r);
    // A start waiting for its sign-in check has begun (with its controller)
    // or was refused: what was held for it when it begun.
    HeldActions endSignInWait(const CoreOperationRequest &r, bool begun);
    bool holdForSignIn(const CoreOperationRequest &request, const std::function<void(HeldActions &)> &hold);
    // The start r has its controller: what was held for it goes there.
    void handOverSignInHeld(const CoreOperationRequest &r);
    void applyHeld(const std::shared_ptr<SolvaneCoreOperationMainController> &c, const CoreOperationRequest &r,
                   const HeldActions &held);
    // A stop, pause or resume that meets no operation, running or starting:
    // the client that sent it is told (a refusal it shows).
    void answerNothingToControl(const CoreOperationRequest &request, const char *action) const;
    // Holds what the request asks of a start that has no controller yet.
    bool holdWhileStarting(const CoreOperationRequest &request, const char *action,
                           const std::function<void(HeldActions &)> &hold);

    const CoreOperationsContext mContext;
    mutable QMutex mLock;
    // Controllers made whose set-up waits for the profile's files (under
    // mLock).
    QHash<const SolvaneCoreOperationMainController *, HeldActions> mAwaitingSetUp;
    // Starts waiting for their sign-in check, by signInWaitKey (under mLock).
    QHash<QString, SignInWait> mAwaitingSignIn;
    std::function<bool()> mBackupHoldCheck;
    std::atomic<bool> mRefuseStarts{false};
    QHash<QString, UserSlots> mUserOperations;
    // Controllers whose slot was freed while their completion is processed.
    QList<std::shared_ptr<SolvaneCoreOperationMainController>> mFinishing;
    QHash<QString, QHash<QString, CoreOperationRequest>> mPendingOperations;
    ControllerFactory mBackupFactory;
    ControllerFactory mRestoreFactory;
    SchedulerSleepHooks mSleepHooks;
    CompletionHooks mCompletionHooks;
};

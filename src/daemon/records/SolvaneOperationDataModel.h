#pragma once
// SolvaneOperationDataModel: the description and the live state of one core
// operation (a backup or a restore of the core-operation path). The
// operation's main controller fills one from the request and shares it with
// the manager, the list creator, the engine pool, the engines, the output
// parsers and the operation logs. Its integer codes are the only
// coordination between them: loops re-read them on every pass.
//
// Threads. The codes are atomics; texts, lists and the extra data sit
// behind the record's own lock. The state changes that decide an
// operation's outcome are compare-and-swap steps, so two threads that race
// (a stop from the channel against a critical error from an engine, two
// engines with critical errors, a completion against a stop) leave exactly
// one winner:
//   - pause 0 -> 1, resume 1 -> 0;
//   - stop 0|1 -> 2;
//   - a critical error 0 -> 3, and only the winner's code is stored, so the
//     first cause stays;
//   - another failure (pre-start check, retry limit, ejected destination)
//     0|1 -> 3;
//   - completion 0|1 -> 4; a stopped or failed operation stays as it is.
// The list and engine progress codes only ever rise, and the one report of
// the outcome is claimed once (claimOutcomeReport).
//
// The plain setters remain for filling the record from a request and for
// tests; live code moves the state through the steps above.
#include "protocol/CoreOperationRequest.h"
#include "records/SolvaneEnginePoolOperationData.h"
#include "records/SolvaneVersionRestoreModel.h"

#include "platform/Timing.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

class SolvaneOperationDataModel : public SolvaneEnginePoolOperationData {
public:
    // operationCurrentState
    static constexpr int kRunning = 0, kPaused = 1, kStopped = 2, kFailed = 3, kCompleted = 4;
    // engineFileCreationState (kAllInputListsWritten = 4002 in the base)
    static constexpr int kListCreationNotStarted = 0, kListCreationRequested = 4000, kListCreationUnderWay = 4001;
    // linkEngineFileCreationState
    static constexpr int kLinkCreationNone = 0, kLinkCreationRequested = 5000, kLinkCreationUnderWay = 5001,
                         kLinkCreationCompleted = 5002;

    // Keys of operationExtraData; each present key maps to 1.
    static const QString kEDExcludeDuringEnumeration;
    static const QString kEDEjectedDriveDuringEnumeration;
    static const QString kEDMissingBackupsetContent;
    static const QString kEDPermissionDeniedBackupsetFolders;
    static const QString kEDPermissionDeniedBackupsetFiles;

    // The reason text the operation logs append to "%@ operation cancelled
    // %@." for a cancellation type; cutOffTime fills type 1. Type 6 names
    // the other start only for a continuous-protection run (start type 2);
    // a type of no cancellation says nothing.
    static QString cancellationReasonText(CoreOperationCancelType cancellationType, CoreOperationStartType startType,
                                          const QString &cutOffTime = QString());
    // Types 3, 4, 5 and 9 ask a stopped scheduled backup to start again.
    static bool shouldRestartScheduleForCancellationType(CoreOperationCancelType cancellationType);
    static bool shouldRestartScheduleForCancellationType(int cancellationType)
    {
        return shouldRestartScheduleForCancellationType(CoreOperationCancelType(cancellationType));
    }

    SolvaneOperationDataModel() = default;
    SolvaneOperationDataModel(const SolvaneOperationDataModel &) = delete;
    SolvaneOperationDataModel &operator=(const SolvaneOperationDataModel &) = delete;

    // ---- Live state steps (any thread) --------------------------------------
    bool pauseOperationState();
    bool resumeOperationState();
    // False when the operation was no longer running or paused.
    bool requestStop();
    // A critical error: state 3 and its code, only from running. False
    // when an earlier cause already ended the operation.
    bool recordCriticalError(qint64 errorCode);
    // Any other failure, from running or paused.
    bool recordFailure();
    // Completion: 4 from running or paused; answers the state afterwards.
    int completeOperationState();
    // YES in states 2, 3 and 4 or with an error code: loops end.
    bool shouldExitOperation() const;
    // A loop's pause between its looks at the state: up to ms, ended at
    // once by a change of the state or the error code (a stop must not wait
    // out the pause). Answers shouldExitOperation().
    bool pauseUnlessExitingMs(qint64 ms) const;
    // The same, also ended when the operation leaves the paused state.
    void pauseWhilePausedMs(qint64 ms) const;
    // Raises a progress code; a lower or equal value changes nothing.
    // Answers whether the code changed.
    bool raiseEngineFileCreationState(int state);
    bool raiseEnginesProcessingState(int state);
    // Only from 0 (5000 asked while nothing was asked yet) or upwards.
    bool raiseLinkEngineFileCreationState(int state);
    // True once, for the one report of the operation's outcome.
    bool claimOutcomeReport() { return !mOutcomeReported.exchange(true); }
    bool isOutcomeReported() const { return mOutcomeReported.load(); }
    // Adds a fact of the run (keys are never removed).
    void addOperationExtraDataKey(const QString &key);

    // ---- Fields -------------------------------------------------------------
    // The request's types are kept as its enums; the number forms are the
    // engine pool's view and a request's numbers as they came.
    CoreOperationType type() const { return mOperationType.load(); }
    CoreOperationDetailedType detailedType() const { return mOperationDetailedType.load(); }
    int operationType() const override { return int(type()); }
    // Also sets operationNameForTrace, which follows the type alone.
    void setOperationType(CoreOperationType v);
    void setOperationType(int v) { setOperationType(CoreOperationType(v)); }
    int operationDetailedType() const override { return int(detailedType()); }
    void setOperationDetailedType(CoreOperationDetailedType v) { mOperationDetailedType = v; }
    void setOperationDetailedType(int v) { setOperationDetailedType(CoreOperationDetailedType(v)); }
    int operationCurrentState() const { return mOperationCurrentState.load(); }
    void setOperationCurrentState(int v)
    {
        mOperationCurrentState = v;
        mStateChanged.wake();
    }
    AccountServerType serverType() const override { return mServerType.load(); }
    void setServerType(AccountServerType v) { mServerType = v; }
    CoreOperationStartType startType() const { return mOperationStartType.load(); }
    int operationStartType() const { return int(startType()); }
    void setOperationStartType(CoreOperationStartType v) { mOperationStartType = v; }
    void setOperationStartType(int v) { setOperationStartType(CoreOperationStartType(v)); }
    int engineFileCreationState() const override { return mEngineFileCreationState.load(); }
    void setEngineFileCreationState(int v) { mEngineFileCreationState = v; }
    int linkEngineFileCreationState() const { return mLinkEngineFileCreationState.load(); }
    void setLinkEngineFileCreationState(int v) { mLinkEngineFileCreationState = v; }
    int enginesProcessingState() const override { return mEnginesProcessingState.load(); }
    void setEnginesProcessingState(int state) override { mEnginesProcessingState = state; }
    QString destinationForEngine() const;
    void setDestinationForEngine(const QString &v);
    QStringList operationSet() const;
    void setOperationSet(const QStringList &v);
    // The paths a continuous-protection run (start type 2) backs up, in
    // place of the whole set.
    QStringList cdpBackupSet() const;
    void setCdpBackupSet(const QStringList &v);
    qint64 operationErrorCode() const { return mOperationErrorCode.load(); }
    void setOperationErrorCode(qint64 v)
    {
        mOperationErrorCode = v;
        mStateChanged.wake();
    }
    // 0 FAT ("msdos"), 1 any other file system.
    int localBackupDriveFileSystem() const { return mLocalBackupDriveFileSystem.load(); }
    void setLocalBackupDriveFileSystem(int v) { mLocalBackupDriveFileSystem = v; }
    // 0 the maker's Wi-Fi device, 1 another Wi-Fi disk, 2 any other drive.
    int localBackupDriveType() const { return mLocalBackupDriveType.load(); }
    void setLocalBackupDriveType(int v) { mLocalBackupDriveType = v; }
    QString localBackupDrivePath() const;
    void setLocalBackupDrivePath(const QString &v);
    QString restoreDestinationPath() const;
    void setRestoreDestinationPath(const QString &v);
    QString snapShotEndDate() const;
    void setSnapShotEndDate(const QString &v);
    SolvaneVersionRestoreModel versionModel() const;
    void setVersionModel(const SolvaneVersionRestoreModel &v);
    bool isOpStartedFromRemote() const { return mIsOpStartedFromRemote.load(); }
    void setIsOpStartedFromRemote(bool v) { mIsOpStartedFromRemote = v; }
    CoreOperationCancelType cancellationType() const { return mOperationCancellationType.load(); }
    int operationCancellationType() const { return int(cancellationType()); }
    void setOperationCancellationType(CoreOperationCancelType v) { mOperationCancellationType = v; }
    void setOperationCancellationType(int v) { setOperationCancellationType(CoreOperationCancelType(v)); }
    // The daemon's end stopped the run: its records say so, not that the
    // user cancelled it.
    bool stoppedByDaemonEnd() const { return mStoppedByDaemonEnd.load(); }
    void setStoppedByDaemonEnd() { mStoppedByDaemonEnd = true; }
    QVariantMap operationExtraData() const;
    void setOperationExtraData(const QVariantMap &v);
    QString operationNameForTrace() const override;
    void setOperationNameForTrace(const QString &v);
    bool shouldEnumerateForOnlineBackup() const { return mShouldEnumerateForOnlineBackup.load(); }
    void setShouldEnumerateForOnlineBackup(bool v) { mShouldEnumerateForOnlineBackup = v; }
    // 1 for a trash restore whose request data carry "newDBVorn".
    int trashRestoreType() const { return mTrashRestoreType.load(); }
    void setTrashRestoreType(int v) { mTrashRestoreType = v; }
    // 1 for a trash restore (detailed type 3) whose request data carry
    // "newDBVorn", whatever its value; 0 otherwise.
    static int trashRestoreTypeFor(CoreOperationDetailedType detailedType, const QVariantMap &operationData);

private:
    bool moveState(std::initializer_list<int> from, int to);
    static bool raise(std::atomic<int> &code, int state);

    std::atomic<CoreOperationType> mOperationType{CoreOperationType::OnlineBackup};
    std::atomic<CoreOperationDetailedType> mOperationDetailedType{CoreOperationDetailedType::OnlineBackupOp};
    std::atomic<int> mOperationCurrentState{kRunning};
    std::atomic<AccountServerType> mServerType{AccountServerType::Storage};
    std::atomic<CoreOperationStartType> mOperationStartType{CoreOperationStartType::InteractiveStartType};
    std::atomic<int> mEngineFileCreationState{0};
    std::atomic<int> mLinkEngineFileCreationState{0};
    std::atomic<int> mEnginesProcessingState{0};
    std::atomic<qint64> mOperationErrorCode{0};
    // Both start at 0 like every other figure; only a local backup's
    // set-up gives them meaning (0 FAT / 1 any other; 0 own Wi-Fi disk,
    // 1 other Wi-Fi disk, 2 any other drive).
    std::atomic<int> mLocalBackupDriveFileSystem{0};
    std::atomic<int> mLocalBackupDriveType{0};
    std::atomic<bool> mIsOpStartedFromRemote{false};
    std::atomic<CoreOperationCancelType> mOperationCancellationType{CoreOperationCancelType::User};
    std::atomic<bool> mStoppedByDaemonEnd{false};
    std::atomic<bool> mShouldEnumerateForOnlineBackup{false};
    std::atomic<int> mTrashRestoreType{0};
    std::atomic<bool> mOutcomeReported{false};
    // Told of every change of the state and the error code.
    mutable Timing::WakeableWait mStateChanged;

    mutable QMutex mLock;
    QString mDestinationForEngine;
    QStringList mOperationSet;
    QStringList mCdpBackupSet;
    QString mLocalBackupDrivePath;
    QString mRestoreDestinationPath;
    QString mSnapShotEndDate;
    SolvaneVersionRestoreModel mVersionModel;
    QVariantMap mOperationExtraData;
    QString mOperationNameForTrace;
};

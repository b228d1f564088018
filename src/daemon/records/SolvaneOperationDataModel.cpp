/*
 * Holds one operation's live state and settles races between the threads that change it. Outcome
 * steps such as stop, failure and completion go through moveState, which swaps the state code only
 * from the permitted starting values and then wakes waiting loops. Progress codes go through
 * raise, which refuses to go backwards. Texts, lists and the extra data are copied in and out
 * under one mutex, so readers work on snapshots. The remaining functions are pure lookups that
 * turn request or cancellation values into texts and flags.
 */
#include "records/SolvaneOperationDataModel.h"

#include "protocol/CoreOperationRequest.h"

#include <QMutexLocker>

// Map keys match by exact, case-sensitive text, so use these constants rather than retyping the
// words.
const QString SolvaneOperationDataModel::kEDExcludeDuringEnumeration = QStringLiteral("EDExcludeDuringEnumeration");
const QString SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration = QStringLiteral("EDEjectedDriveDuringEnumeration");
const QString SolvaneOperationDataModel::kEDMissingBackupsetContent = QStringLiteral("EDMissingBackupsetContent");
const QString SolvaneOperationDataModel::kEDPermissionDeniedBackupsetFolders =
    QStringLiteral("EDPermissionDeniedBackupsetFolders");
const QString SolvaneOperationDataModel::kEDPermissionDeniedBackupsetFiles =
    QStringLiteral("EDPermissionDeniedBackupsetFiles");

QString SolvaneOperationDataModel::cancellationReasonText(CoreOperationCancelType cancellationType, CoreOperationStartType startType,
                                                          const QString &cutOffTime)
{
    using C = CoreOperationCancelType;
    // There is no default branch: a type without a case falls through to the empty string below.
    // That includes a number cast to the enum that matches no enumerator.
    switch (cancellationType) {
    case C::User:
        return QStringLiteral("by the user");
    case C::ScheduleCutOff:
        // The %1 is filled from cutOffTime, so a caller that leaves that argument out gets empty
        // brackets in the sentence.
        return QStringLiteral("due to cut off time (%1) set by you.\nSome files selected for backup may not have been backed up")
            .arg(cutOffTime);
    case C::BatteryLow:
        return QStringLiteral("due to low battery");
    case C::RestartAfterReEnumeration:
        return QStringLiteral("since user clicked on Verify Now button");
    case C::ExcludeSettingsChanged:
        return QStringLiteral("since exclude settings are modified");
    case C::BackupSetChanged:
        return QStringLiteral("since backup set is changed during on going backup");
    case C::ForAnotherOperation:
        return startType == CoreOperationStartType::VornCDPStartType ? QStringLiteral("as interactive/scheduled backup is initiated")
                                                                     : QStringLiteral("by the user");
    case C::DeviceDeleted:
        return QStringLiteral("Device deleted from account");
    case C::RestartAfterDedupStateChange:
        return QStringLiteral("as user modified CPU optimization settings");
    }
    return QString();
}

bool SolvaneOperationDataModel::shouldRestartScheduleForCancellationType(CoreOperationCancelType cancellationType)
{
    using C = CoreOperationCancelType;
    // Every other type answers false, so a stop by the user, at the cut-off time or for low
    // battery does not ask for a restart.
    return cancellationType == C::RestartAfterReEnumeration || cancellationType == C::ExcludeSettingsChanged
           || cancellationType == C::BackupSetChanged || cancellationType == C::RestartAfterDedupStateChange;
}

int SolvaneOperationDataModel::trashRestoreTypeFor(CoreOperationDetailedType detailedType, const QVariantMap &operationData)
{
    // Both conditions must hold to give 1, since && binds tighter than the conditional. The key in
    // the data of any other detailed type still gives 0.
    return detailedType == CoreOperationDetailedType::OnlineRestoreTrashOp && operationData.contains(QStringLiteral("newDBVorn")) ? 1 : 0;
}

// ---- State steps ----------------------------------------------------------

bool SolvaneOperationDataModel::moveState(std::initializer_list<int> from, int to)
{
    // Loaded once only: a failed swap below writes the fresh value into current, and the next pass
    // checks it against the permitted list again. Say requestStop reads 0 while a critical error
    // sets 3. Its swap fails, current becomes 3, which is neither 0 nor 1, and the stop answers
    // false.
    int current = mOperationCurrentState.load();
    for (;;) {
        bool allowed = false;
        for (int f : from)
            allowed = allowed || f == current;
        if (!allowed)
            return false;
        if (mOperationCurrentState.compare_exchange_weak(current, to)) {
            // Wake only after the swap, so that a woken loop testing its condition sees the new
            // state.
            mStateChanged.wake();
            return true;
        }
    }
}

bool SolvaneOperationDataModel::pauseOperationState()
{
    return moveState({kRunning}, kPaused);
}

bool SolvaneOperationDataModel::resumeOperationState()
{
    return moveState({kPaused}, kRunning);
}

bool SolvaneOperationDataModel::requestStop()
{
    return moveState({kRunning, kPaused}, kStopped);
}

bool SolvaneOperationDataModel::recordCriticalError(qint64 errorCode)
{
    // A paused operation is refused here, unlike in recordFailure. Losing the step returns before
    // the code is touched, which keeps the earlier cause.
    if (!moveState({kRunning}, kFailed))
        return false;
    mOperationErrorCode = errorCode;
    // moveState woke the waiters before the code was stored, so they are told again now that it
    // is.
    mStateChanged.wake();
    return true;
}

bool SolvaneOperationDataModel::recordFailure()
{
    return moveState({kRunning, kPaused}, kFailed);
}

int SolvaneOperationDataModel::completeOperationState()
{
    // The result is ignored on purpose: if a stop came first, the state stays 2 and the caller
    // learns that from the value returned below.
    moveState({kRunning, kPaused}, kCompleted);
    return mOperationCurrentState.load();
}

bool SolvaneOperationDataModel::shouldExitOperation() const
{
    const int state = mOperationCurrentState.load();
    // A nonzero error code ends loops by itself, even in state 0 or 1. Being paused is not a
    // reason to exit.
    return state == kStopped || state == kFailed || state == kCompleted || mOperationErrorCode.load() != 0;
}

bool SolvaneOperationDataModel::pauseUnlessExitingMs(qint64 ms) const
{
    // The condition reads only atomics, so it needs no mLock. A pause or resume leaves it false,
    // and the wait goes on.
    return mStateChanged.waitMs(ms, [this] { return shouldExitOperation(); });
}

void SolvaneOperationDataModel::pauseWhilePausedMs(qint64 ms) const
{
    // Here a resume (1 to 0) does end the wait. If the operation is not paused on entry, the
    // condition already holds.
    mStateChanged.waitMs(ms, [this] { return mOperationCurrentState.load() != kPaused || shouldExitOperation(); });
}

bool SolvaneOperationDataModel::raise(std::atomic<int> &code, int state)
{
    int current = code.load();
    // A failed swap reloads current and the comparison runs again. If one thread raises 4000 to
    // 4001 while another has just set 4002, the first finds 4001 > 4002 false and gives up, so the
    // code never drops back.
    while (state > current) {
        if (code.compare_exchange_weak(current, state))
            return true;
    }
    return false;
}

bool SolvaneOperationDataModel::raiseEngineFileCreationState(int state)
{
    return raise(mEngineFileCreationState, state);
}

bool SolvaneOperationDataModel::raiseEnginesProcessingState(int state)
{
    return raise(mEnginesProcessingState, state);
}

bool SolvaneOperationDataModel::raiseLinkEngineFileCreationState(int state)
{
    if (state == kLinkCreationRequested) {
        int none = kLinkCreationNone;
        // The strong form is needed because there is no retry loop: a weak swap may fail for no
        // reason and lose the request. The first request turns 0 into 5000 and answers true; a
        // second finds 5000 and answers false.
        return mLinkEngineFileCreationState.compare_exchange_strong(none, state);
    }
    return raise(mLinkEngineFileCreationState, state);
}

void SolvaneOperationDataModel::addOperationExtraDataKey(const QString &key)
{
    // One lock spans the whole change. Reading the map, adding a key and setting it back through
    // the accessors would lose a key added by another thread in between.
    QMutexLocker lock(&mLock);
    mOperationExtraData.insert(key, 1);
}

// ---- Fields ----------------------------------------------------------------

void SolvaneOperationDataModel::setOperationType(CoreOperationType v)
{
    mOperationType = v;
    // This setter takes mLock itself, and QMutex is not recursive by default, so do not call it
    // with the lock held.
    setOperationNameForTrace(CoreOperationRequest::operationTypeName(v));
}

// Generates a getter and setter pair for one field. The getter copies the value while the lock is
// held, so a later set cannot disturb what the caller received. Each call locks separately, so two
// fields read one after the other may come from different moments.
#define SOLVANE_LOCKED_FIELD(Type, getter, setter, member)                                                             \
    Type SolvaneOperationDataModel::getter() const                                                                     \
    {                                                                                                                  \
        QMutexLocker lock(&mLock);                                                                                     \
        return member;                                                                                                 \
    }                                                                                                                  \
    void SolvaneOperationDataModel::setter(const Type &v)                                                              \
    {                                                                                                                  \
        QMutexLocker lock(&mLock);                                                                                     \
        member = v;                                                                                                    \
    }

// A new text or list field needs its line here as well as its declarations in the class.
SOLVANE_LOCKED_FIELD(QString, destinationForEngine, setDestinationForEngine, mDestinationForEngine)
SOLVANE_LOCKED_FIELD(QStringList, operationSet, setOperationSet, mOperationSet)
SOLVANE_LOCKED_FIELD(QStringList, cdpBackupSet, setCdpBackupSet, mCdpBackupSet)
SOLVANE_LOCKED_FIELD(QString, localBackupDrivePath, setLocalBackupDrivePath, mLocalBackupDrivePath)
SOLVANE_LOCKED_FIELD(QString, restoreDestinationPath, setRestoreDestinationPath, mRestoreDestinationPath)
SOLVANE_LOCKED_FIELD(QString, snapShotEndDate, setSnapShotEndDate, mSnapShotEndDate)
SOLVANE_LOCKED_FIELD(SolvaneVersionRestoreModel, versionModel, setVersionModel, mVersionModel)
SOLVANE_LOCKED_FIELD(QVariantMap, operationExtraData, setOperationExtraData, mOperationExtraData)
SOLVANE_LOCKED_FIELD(QString, operationNameForTrace, setOperationNameForTrace, mOperationNameForTrace)

#undef SOLVANE_LOCKED_FIELD

// What a stop, pause or resume asks of a core operation whose set-up still
// waits for the profile's files: held, then applied as it begins.
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "operations/SolvaneCoreOperationMainController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QMutexLocker>

bool SolvaneCoreOperationsCoordinator::holdForSetUp(const SolvaneCoreOperationMainController *c,
                                                    const std::function<void(HeldActions &)> &hold)
{
    QMutexLocker lock(&mLock);
    const auto it = mAwaitingSetUp.find(c);
    if (it == mAwaitingSetUp.end())
        return false;
    hold(it.value());
    return true;
}

void SolvaneCoreOperationsCoordinator::applyHeldActions(const std::shared_ptr<SolvaneCoreOperationMainController> &c,
                                                        const CoreOperationRequest &r)
{
    HeldActions held;
    {
        QMutexLocker lock(&mLock);
        held = mAwaitingSetUp.take(c.get());
    }
    if (!held.stop && !held.pause)
        return;
    // A start that already ended (its set-up failed) has nothing to stop
    // or pause: its completion was told.
    if (getOperationControllerForUser(r.user(), int(r.type())) != c) {
        logger()->logInteractiveTrace(
            QStringLiteral("The held %1 of %2's operation was dropped: it ended as it began")
                .arg(held.stop ? QStringLiteral("stop") : QStringLiteral("pause"), r.user()),
            true);
        return;
    }
    if (held.stop) {
        logger()->logInteractiveTrace(QStringLiteral("Applying the stop held while %1's operation was set up").arg(r.user()),
                                      true);
        c->cancelOperationWithDetails(*held.stop);
    } else {
        logger()->logInteractiveTrace(QStringLiteral("Applying the %1 held while %2's operation was set up")
                                          .arg(*held.pause ? QStringLiteral("pause") : QStringLiteral("resume"), r.user()),
                                      true);
        c->pauseResumeOperationWithPauseState(*held.pause, held.pauseRequest);
    }
}

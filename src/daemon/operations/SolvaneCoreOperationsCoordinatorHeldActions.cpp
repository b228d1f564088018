// What a stop, pause or resume asks of a core operation whose set-up still
// waits for the profile's files, or whose start still waits for its
// account's sign-in check: held, then applied as it begins.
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
    applyHeld(c, r, held);
}

void SolvaneCoreOperationsCoordinator::applyHeld(const std::shared_ptr<SolvaneCoreOperationMainController> &c,
                                                 const CoreOperationRequest &r, const HeldActions &held)
{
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

void SolvaneCoreOperationsCoordinator::awaitSignIn(const CoreOperationRequest &r)
{
    QMutexLocker lock(&mLock);
    SignInWait &wait = mAwaitingSignIn[signInWaitKey(r)];
    if (wait.starts++ == 0)
        wait.held = HeldActions{r.profile(), std::nullopt, std::nullopt, CoreOperationRequest()};
}

SolvaneCoreOperationsCoordinator::HeldActions SolvaneCoreOperationsCoordinator::endSignInWait(const CoreOperationRequest &r,
                                                                                                bool begun)
{
    QMutexLocker lock(&mLock);
    const auto it = mAwaitingSignIn.find(signInWaitKey(r));
    if (it == mAwaitingSignIn.end())
        return HeldActions();
    // Only the profile's own start that begins takes what was asked of it:
    // a duplicate refused meanwhile leaves it to the start that waits on.
    if (begun && it->held.profile == r.profile()) {
        HeldActions held = it->held;
        mAwaitingSignIn.erase(it);
        return held;
    }
    if (--it->starts <= 0)
        mAwaitingSignIn.erase(it);
    return HeldActions();
}

bool SolvaneCoreOperationsCoordinator::holdForSignIn(const CoreOperationRequest &request,
                                                     const std::function<void(HeldActions &)> &hold)
{
    QMutexLocker lock(&mLock);
    const auto it = mAwaitingSignIn.find(signInWaitKey(request));
    if (it == mAwaitingSignIn.end() || it->held.profile != request.profile())
        return false;
    hold(it->held);
    return true;
}

bool SolvaneCoreOperationsCoordinator::holdWhileStarting(const CoreOperationRequest &request, const char *action,
                                                         const std::function<void(HeldActions &)> &hold)
{
    if (!holdForSignIn(request, hold))
        return false;
    logger()->logInteractiveTrace(QStringLiteral("Holding the %1 of %2's operation until its sign-in check ends")
                                      .arg(QLatin1String(action), request.user()),
                                  true);
    return true;
}

void SolvaneCoreOperationsCoordinator::handOverSignInHeld(const CoreOperationRequest &r)
{
    const HeldActions held = endSignInWait(r, true);
    if (!held.stop && !held.pause)
        return;
    const std::shared_ptr<SolvaneCoreOperationMainController> c = getOperationControllerForUser(r.user(), int(r.type()));
    if (!c)
        return;
    // A set-up still waiting takes them with its own; one that has begun
    // meets them now.
    const bool waiting = holdForSetUp(c.get(), [&](HeldActions &setUp) {
        if (held.stop)
            setUp.stop = held.stop;
        if (held.pause) {
            setUp.pause = held.pause;
            setUp.pauseRequest = held.pauseRequest;
        }
    });
    if (!waiting)
        applyHeld(c, r, held);
}

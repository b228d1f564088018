#include "operations/OlderProgressController.h"

#include "foundation/UserDS.h"

OlderProgressController::OlderProgressController(QString operation, QString user, int tag)
    : mFrameOperation(std::move(operation)), mFrameUser(std::move(user)), mFrameTag(tag)
{
}

void OlderProgressController::sendFrame(const QString &state, const QVariant &data)
{
    const QVariantMap message = OlderJob::progressMessage(mFrameOperation, state, mFrameUser, data);
    noteFinal(message);
    if (state == QLatin1String("InProgress"))
        mLastProgress = message;
    UserDS::userDsObject()->sendData(message, mFrameTag, QString(), mFrameUser);
}

void OlderProgressController::holdProgress(const QVariant &data)
{
    mLastProgress = OlderJob::progressMessage(mFrameOperation, QStringLiteral("InProgress"), mFrameUser, data);
    mProgressSent = false;
}

void OlderProgressController::sendPendingProgress()
{
    if (mProgressSent || mLastProgress.isEmpty() || (mSinceProgress.isValid() && mSinceProgress.elapsed() < kProgressIntervalMs))
        return;
    UserDS::userDsObject()->sendData(mLastProgress, mFrameTag, mProgressProfile, mFrameUser);
    mProgressSent = true;
    mSinceProgress.start();
}

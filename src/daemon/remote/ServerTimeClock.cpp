#include "remote/ServerTimeClock.h"

#include "remote/SessionWait.h"
#include "user/urlEncode.h"

void ServerTimeClock::setLocked(double seconds)
{
    mSeconds = seconds;
    mToken = urlEncode::encryptServerTime(QString::number(mSeconds, 'f', 6));
}

void ServerTimeClock::set(const QString &token, const std::atomic<bool> &stop)
{
    {
        QMutexLocker lock(&mLock);
        setLocked(urlEncode::decrtyptServerTime(token).toDouble());
    }
    if (mTicker.joinable())
        return;
    mTicker = std::thread([this, &stop] {
        while (!SessionWait::waitUnlessStopped(stop, kTickMs)) {
            QMutexLocker lock(&mLock);
            setLocked(mSeconds + 10);
        }
    });
}

void ServerTimeClock::setSeconds(double seconds)
{
    QMutexLocker lock(&mLock);
    setLocked(seconds);
}

QString ServerTimeClock::token() const
{
    QMutexLocker lock(&mLock);
    return mToken;
}

QString ServerTimeClock::seconds() const
{
    QMutexLocker lock(&mLock);
    return mToken.isEmpty() ? QString() : QString::number(qint64(mSeconds));
}

void ServerTimeClock::join()
{
    if (mTicker.joinable() && mTicker.get_id() != std::this_thread::get_id())
        mTicker.join();
}

/*
 * Holds one profile's backup timer and its settings, shared between threads under a single mutex.
 * The record owns the timer it is given: replacing it, invalidating it or destroying the record
 * has the timer deleted through its own thread's event loop. The pointer is taken out under the
 * lock and the timer disposed of after the lock is released.
 */
#include "foundation/TimerData.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace {

// A timer belongs to the thread that made it, so it is stopped and deleted
// there; deleting it also stops it.
void dropTimer(const QPointer<Timing::Timer> &timer)
{
    if (timer)
        timer->deleteLater();
}

} // namespace

TimerData::TimerData() = default;

TimerData::~TimerData()
{
    dropTimer(mStartBackupTimer);
}

Timing::Timer *TimerData::startBackupTimer() const
{
    QMutexLocker lock(&mLock);
    return mStartBackupTimer.data();
}

void TimerData::setStartBackupTimer(Timing::Timer *timer)
{
    QPointer<Timing::Timer> old;
    {
        QMutexLocker lock(&mLock);
        // Setting the same timer again must stop here, or the code below would schedule the
        // deletion of the timer just kept.
        if (mStartBackupTimer == timer)
            return;
        old = mStartBackupTimer;
        mStartBackupTimer = timer;
    }
    dropTimer(old);
}

bool TimerData::hasValidTimer() const
{
    QMutexLocker lock(&mLock);
    // The pointer clears itself when the timer is deleted elsewhere, so it is tested before use.
    return mStartBackupTimer && mStartBackupTimer->isActive();
}

qint64 TimerData::timerCount() const
{
    QMutexLocker lock(&mLock);
    return mTimerCount;
}

void TimerData::setTimerCount(qint64 count)
{
    QMutexLocker lock(&mLock);
    mTimerCount = count;
}

bool TimerData::isTimerEnabled() const
{
    QMutexLocker lock(&mLock);
    return mIsTimerEnabled;
}

void TimerData::setIsTimerEnabled(bool enabled)
{
    QMutexLocker lock(&mLock);
    mIsTimerEnabled = enabled;
}

QString TimerData::username() const
{
    QMutexLocker lock(&mLock);
    return mUsername;
}

void TimerData::setUsername(const QString &name)
{
    QMutexLocker lock(&mLock);
    mUsername = name;
}

QObject *TimerData::mainController() const
{
    QMutexLocker lock(&mLock);
    return mMainController.data();
}

void TimerData::setMainController(QObject *controller)
{
    QMutexLocker lock(&mLock);
    mMainController = controller;
}

bool TimerData::isCDPEvent() const
{
    QMutexLocker lock(&mLock);
    return mIsCDPEvent;
}

void TimerData::setIsCDPEvent(bool isCDP)
{
    QMutexLocker lock(&mLock);
    mIsCDPEvent = isCDP;
}

void TimerData::InvalidateTimerData()
{
    QPointer<Timing::Timer> timer;
    {
        QMutexLocker lock(&mLock);
        // A timer that is not running stays in the record; only an active one is taken out.
        if (!mStartBackupTimer || !mStartBackupTimer->isActive())
            return;
        // The record forgets the timer at once; the timer itself is stopped
        // later on its own thread, where nothing else can be using it.
        timer = mStartBackupTimer;
        mStartBackupTimer = nullptr;
    }
    // Queued to the timer's own thread, so the call returns before the timer has stopped, and the
    // stop waits until that thread runs its event loop.
    QMetaObject::invokeMethod(
        timer.data(),
        [timer] {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        },
        Qt::QueuedConnection);
}

void TimerData::initiateBackupTimer(const QVariantMap &) {}

void TimerData::checkForTimerCount(const QVariantMap &) {}

void TimerData::checkForTimerDetails(const QString &consoleUserName)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(consoleUserName);
    const QString path = files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault);
    const QVariantMap settings = path.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
    // The settings are keyed by this record's username, while the file read is the console user's.
    // An unreadable file or a missing entry gives an empty map, hence a disabled timer and a count
    // of 1.
    const QVariantMap entry = settings.value(username()).toMap();

    const bool enabled = entry.value(QStringLiteral("StartBackupTimer")).toBool();
    // Asked before the lock is taken below, because hasValidTimer() locks the same mutex.
    const bool running = hasValidTimer();
    QMutexLocker lock(&mLock);
    mIsTimerEnabled = enabled;
    const QVariant count = entry.value(QStringLiteral("StartBackupTimerTextFieldValue"));
    // A missing count resets to 1 even while a timer runs. A stored count is taken only when the
    // timer is enabled and none is running: a stored 5 replaces the current count when idle, but
    // leaves it alone during a run.
    if (!count.isValid())
        mTimerCount = 1;
    else if (enabled && !running)
        mTimerCount = count.toLongLong();
}

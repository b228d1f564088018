/*
 * Polls the Wi-Fi name on a short-lived worker thread and turns differences between reads into
 * calls of the two hooks. poll() starts a read, the answer is queued back to the application's
 * thread, and nameRead() decides whether it is a change before serializeNotification() acts on it.
 */
#include "WifiNetworkWatcher.h"

#include "platform/Timing.h"
#include "logging/HVLogger.h"
#include "utility/SVWifi.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

WifiNetworkWatcher::WifiNetworkWatcher(QObject *parent)
    : QObject(parent)
    , mReader([] { return SVWifi().getWifiName1(); })
    , mTimer(new Timing::Timer(this))
{
    mTimer->setInterval(kPollMs);
    connect(mTimer, &Timing::Timer::timeout, this, &WifiNetworkWatcher::poll);
}

WifiNetworkWatcher::~WifiNetworkWatcher() = default;

void WifiNetworkWatcher::start()
{
    mTimer->start();
    // Reads at once instead of waiting the first five seconds.
    poll();
}

void WifiNetworkWatcher::stop()
{
    // Only the timer stops; a read already under way still delivers its answer.
    mTimer->stop();
}

bool WifiNetworkWatcher::isRunning() const
{
    return mTimer->isActive();
}

void WifiNetworkWatcher::poll()
{
    if (mReading)   // NetworkManager still answering the last one
        return;
    mReading = true;
    QPointer<WifiNetworkWatcher> self(this);
    // The worker uses its own copy of the reader, so it does not touch this object's members.
    Reader reader = mReader;
    QThread *thread = QThread::create([self, reader] {
        const QString name = reader();
        // Delivered on the interface thread, and not at all once this is gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, name] {
            if (!self)
                return;
            self->mReading = false;
            self->nameRead(name);
            emit self->readDone();
        }, Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void WifiNetworkWatcher::nameRead(const QString &name)
{
    if (!mHaveRead) {
        // The first answer calls no hook, it only sets what later reads are compared with.
        mHaveRead = true;
        mLastRead = name;
        if (!name.isNull())
            mCurrentSSID = name;
        return;
    }
    if (name == mLastRead)   // a null and an empty name are the same
        return;
    mLastRead = name;
    serializeNotification(name);
}

void WifiNetworkWatcher::serializeNotification(const QString &current)
{
    const QString previous = mCurrentSSID;
    // Going from "Home" to no network and then to "Office" therefore calls the remove hook with
    // "Home" both times.
    if (!current.isNull())
        mCurrentSSID = current;
    if (current.isEmpty() && previous.isEmpty())
        return;
    HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi network changed from \"%1\" to \"%2\"").arg(previous, current));
    if (mHooks.removeWifiDeviceFromList)
        mHooks.removeWifiDeviceFromList(previous);
    if (mHooks.addWifiDeviceToList)
        mHooks.addWifiDeviceToList(current);
}

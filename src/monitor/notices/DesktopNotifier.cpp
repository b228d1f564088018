#include "monitor/notices/DesktopNotifier.h"

#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace monitor {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), mBus(bus)
{
    mBus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    mBus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString &summary, const QString &body, const QStringList &actions, quint64 cookie,
                             const QVariantMap &hints, int expireMs, uint replacesId)
{
    // Without a session bus no reply would ever come: the result goes to
    // the fallback at once (from the event loop, as a reply would).
    if (!mBus.isConnected()) {
        HVLogger::logMonitorTrace(QStringLiteral("Desktop notification not shown: no session bus"));
        QMetaObject::invokeMethod(this, [this, cookie, summary, body] { emit notShown(cookie, summary, body); },
                                  Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << HVLocalizedString(QStringLiteral("ApplicationFullName")) << replacesId
         << HVLocalizedString(QStringLiteral("ApplicationIcon")) << summary << body << actions << hints << expireMs;
    auto *watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, cookie, summary, body](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            HVLogger::logMonitorTrace(QStringLiteral("Desktop notification not shown: %1").arg(reply.error().message()));
            emit notShown(cookie, summary, body);
            return;
        }
        emit notified(cookie, reply.value());
    });
}

void DesktopNotifier::close(uint id)
{
    if (id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    mBus.asyncCall(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &actionKey) { emit actionInvoked(id, actionKey); }
void DesktopNotifier::onNotificationClosed(uint id, uint reason) { emit closed(id, reason); }

} // namespace monitor

#pragma once
// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus): one call per
// notification, the user's clicks on its actions come back as signals.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace monitor {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Sends one notification; actions are pairs of (key, label). The id the
    // service gives comes with notified(); a request that fails leaves a
    // trace line and notifies nothing.
    // hints are the service's optional hints ("image-path" and the like);
    // expireMs -1 leaves the time on screen to the service; replacesId
    // names a notification of ours this one takes the place of (0: none).
    void notify(const QString &summary, const QString &body, const QStringList &actions, quint64 cookie,
                const QVariantMap &hints = {}, int expireMs = -1, uint replacesId = 0);
    // Takes a notification of ours off the screen.
    void close(uint id);

signals:
    void notified(quint64 cookie, uint id);
    // No service answered: the program shows the text its own way.
    void notShown(quint64 cookie, const QString &summary, const QString &body);
    void actionInvoked(uint id, const QString &actionKey);
    // The notification left the screen (reason as the service gives it:
    // 1 expired, 2 dismissed by the user, 3 closed by a call).
    void closed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection mBus;
};

} // namespace monitor

#pragma once
// A stand-in for the desktop's notification service, and a private
// session bus (dbus-daemon) to serve it on.
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
        int expireMs = -1;
        uint replacesId = 0;
    };
    QList<Call> calls;
    QList<uint> closed;

    // Serves this object as the notification service on bus.
    bool serveOn(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
               && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
public slots:
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int expireMs)
    {
        calls << Call{summary, body, actions, hints, expireMs, replacesId};
        // A replaced notification keeps its id, as the service does.
        return replacesId ? replacesId : uint(calls.size() + 40);
    }
    void CloseNotification(uint id) { closed << id; }
};

// A session bus of the test's own; the destructor ends it.
class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }
    // Starts the bus; its address, or "" when it did not start.
    QString start()
    {
        process.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!process.waitForReadyRead(10000))
            return QString();
        address = QString::fromUtf8(process.readLine()).trimmed();
        return address;
    }

    QProcess process;
    QString address;
};

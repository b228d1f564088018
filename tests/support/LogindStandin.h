#pragma once
// logind on a private bus of the test's own: a dbus-daemon with logind's
// name on it, whose manager records the calls it gets (Inhibit, Suspend,
// PowerOff…) and answers each with an empty reply (its idle hint as set),
// and which sends the
// signals logind sends (PrepareForSleep, SessionNew, the seat's change of
// active session). A program started with DBUS_SYSTEM_BUS_ADDRESS set to
// address() takes it for the system's.
#include "EventLoopWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

class LogindStandin {
public:
    ~LogindStandin() { stop(); }

    // Starts the bus with its socket at socketPath and takes logind's name.
    bool start(const QString &socketPath)
    {
        mBus.setProgram(QStringLiteral("dbus-daemon"));
        mBus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                           QStringLiteral("--address=unix:path=") + socketPath});
        mBus.start();
        if (!mBus.waitForStarted(5000) || !waitFor([&] { return mBus.canReadLine(); }, 10000))
            return false;
        mAddress = QString::fromUtf8(mBus.readLine()).trimmed();
        QDBusConnection connection = QDBusConnection::connectToBus(mAddress, kConnection);
        return connection.isConnected() && connection.registerService(QStringLiteral("org.freedesktop.login1"))
               && connection.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &mManager);
    }
    void stop()
    {
        if (mAddress.isEmpty())
            return;
        QDBusConnection::disconnectFromBus(kConnection);
        mBus.kill();
        mBus.waitForFinished(5000);
        mAddress.clear();
    }

    QString address() const { return mAddress; }
    // The manager's methods called so far, in order.
    const QStringList &calls() const { return mManager.calls; }
    // What the manager's "IdleHint" property answers.
    void setIdle(bool idle) { mManager.idle = idle; }

    // The machine is about to sleep (true) or has woken (false).
    bool prepareForSleep(bool start) const
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"), kManagerInterface,
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        return QDBusConnection(kConnection).send(signal);
    }
    bool announceSession(const QString &id) const
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"), kManagerInterface,
                                                         QStringLiteral("SessionNew"));
        signal << id << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/") + id));
        return QDBusConnection(kConnection).send(signal);
    }
    // seat0's active session changed.
    bool announceSeatSwitch() const
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/seat/seat0"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Seat") << QVariantMap() << QStringList{QStringLiteral("ActiveSession")};
        return QDBusConnection(kConnection).send(signal);
    }

private:
    class Manager : public QDBusVirtualObject {
    public:
        QString introspect(const QString &) const override { return QString(); }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.interface() == QLatin1String("org.freedesktop.login1.Manager"))
                calls << message.member();
            if (message.member() == QLatin1String("Get") && message.arguments().size() == 2
                && message.arguments().at(1).toString() == QLatin1String("IdleHint")) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(idle.load()))));
                return true;
            }
            connection.send(message.createReply());
            return true;
        }
        QStringList calls;
        std::atomic<bool> idle{false};
    };

    static inline const QString kConnection = QStringLiteral("logind-standin");
    static inline const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    QProcess mBus;
    QString mAddress;
    Manager mManager;
};

/*
 * Turns logind's D-Bus signals into Qt signals. start() finds the session object, subscribes to
 * its property changes and to the shutdown notice, then reads the current state once. That first
 * read and the later changes all go through deliverActive(), which compares them with mActive and
 * emits only on a difference.
 */
#include "platform/SessionEvents.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

SessionEvents::SessionEvents(QObject *parent)
    : QObject(parent)
{
}

SessionEvents *SessionEvents::shared()
{
    static SessionEvents *instance = new SessionEvents();
    return instance;
}

bool SessionEvents::start(QString *reason)
{
    if (mListening)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no system bus: %1").arg(bus.lastError().message());
        return false;
    }
    QDBusInterface manager(kService, kPath, kManager, bus);
    QDBusReply<QDBusObjectPath> session = manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
    // A process outside any session's scope, such as a user service, may get no session by its
    // PID; the id in the environment is the second way to one. When that is empty, the first
    // call's error stays in the reply and ends up in reason.
    if (!session.isValid()) {
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (!id.isEmpty())
            session = manager.call(QStringLiteral("GetSession"), id);
    }
    if (!session.isValid()) {
        if (reason)
            *reason = QStringLiteral("no login session for this process: %1").arg(session.error().message());
        return false;
    }
    mSessionPath = session.value().path();
    if (!bus.connect(kService, mSessionPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
        if (reason)
            *reason = QStringLiteral("cannot follow the session: %1").arg(bus.lastError().message());
        return false;
    }
    bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
    mListening = true;
    // Read after subscribing, so that a change between the two is not lost. mActive begins as
    // true: an active session emits nothing here, while one in the background emits
    // resignedActive() before start() returns.
    readActive();
    return true;
}

void SessionEvents::readActive()
{
    QDBusInterface properties(kService, mSessionPath, kProperties, QDBusConnection::systemBus());
    const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kSession, QStringLiteral("Active"));
    if (reply.isValid())
        deliverActive(reply.value().variant().toBool());
}

void SessionEvents::propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != kSession)
        return;
    // The signal carries either the new value or just the property's name among the invalidated
    // ones; the latter needs a fresh read.
    if (changed.contains(QStringLiteral("Active")))
        deliverActive(changed.value(QStringLiteral("Active")).toBool());
    else if (invalidated.contains(QStringLiteral("Active")))
        readActive();
}

void SessionEvents::prepareForShutdown(bool start)
{
    if (start)
        deliverPowerOff();
}

void SessionEvents::deliverActive(bool active)
{
    // Only changes count: logind repeats the property with others.
    if (active == mActive)
        return;
    // Stored before the emit, so a slot that calls back in sees the new state.
    mActive = active;
    if (active)
        emit becameActive();
    else
        emit resignedActive();
}

void SessionEvents::deliverPowerOff()
{
    emit willPowerOff();
}

/*
 * Keeps the name of the last known console user and turns logind's bus signals into at most one
 * report per change of user. start reads the present user first and then subscribes, so later
 * announcements have something to be compared with. Both slots lead through check to report, which
 * filters the reader's answer, updates mPresent and emits. A seat change can also emit
 * sessionSwitched, even when the user stayed the same.
 */
#include "core/ConsoleUserWatcher.h"

#include "utility/HVUtility.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSeatPath = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

ConsoleUserWatcher::ConsoleUserWatcher(QObject *parent)
    : QObject(parent), mReader([] { return HVUtility::consoleUserNameOrLoginWindow(); })
{
}

bool ConsoleUserWatcher::start(QString *reason)
{
    const QString now = mReader();
    // Set before the bus is tried, so the present user is known even when start returns false.
    mPresent = now == QLatin1String("loginwindow") ? QString() : now;

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no system bus");
        return false;
    }
    if (QDBusConnectionInterface *names = bus.interface())
        if (!names->isServiceRegistered(kService).value()) {
            if (reason)
                *reason = QStringLiteral("logind is not on the system bus");
            return false;
        }
    bool ok = bus.connect(kService, kManagerPath, kManager, QStringLiteral("SessionNew"), this,
                          SLOT(sessionsChanged()));
    // The connect call stands before "&& ok", so an earlier failure does not skip it. A false
    // result can therefore leave some subscriptions working.
    ok = bus.connect(kService, kManagerPath, kManager, QStringLiteral("SessionRemoved"), this,
                     SLOT(sessionsChanged()))
         && ok;
    ok = bus.connect(kService, kSeatPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(seatPropertiesChanged(QString, QVariantMap, QStringList)))
         && ok;
    if (!ok && reason)
        *reason = bus.lastError().message();
    return ok;
}

void ConsoleUserWatcher::sessionsChanged() { check(); }

void ConsoleUserWatcher::seatPropertiesChanged(const QString &interfaceName, const QVariantMap &changed,
                                               const QStringList &invalidated)
{
    Q_UNUSED(interfaceName);
    // The console user first, so that the switch finds the new one.
    check();
    const QString active = QStringLiteral("ActiveSession");
    // A changed property may arrive with its value or only by name in the invalidated list, so
    // both are looked at.
    if (changed.contains(active) || invalidated.contains(active))
        emit sessionSwitched();
}

void ConsoleUserWatcher::check() { report(mReader()); }

void ConsoleUserWatcher::report(const QString &user)
{
    if (user.isEmpty())
        return;   // no seat to ask: nothing to tell
    if (user == QLatin1String("loginwindow") || user == mPresent)
        return;
    // Stored before the signal, so that a directly connected slot asking presentConsoleUser gets
    // the new name.
    mPresent = user;
    emit consoleUserChanged(user);
}

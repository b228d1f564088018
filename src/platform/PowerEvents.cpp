/*
 * Turns logind's sleep signal into willSleep and didWake, and sends power requests and queries
 * back over the system bus. start() subscribes to the signal and takes a delay inhibitor; from
 * then on prepareForSleep() hands each notice to deliver(), which orders the emits around
 * releasing and retaking that inhibitor. The inhibitor is an open descriptor in mInhibitorFd, with
 * -1 meaning none is held. Wake alarms, suspend, power-off and the idle hint are static calls that
 * need no earlier start().
 */
#include "platform/PowerEvents.h"

#include "platform/Paths.h"
#include "platform/Timing.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

PowerEvents::PowerEvents(QObject *parent) : QObject(parent) {}

PowerEvents *PowerEvents::shared()
{
    static PowerEvents *instance = new PowerEvents();
    return instance;
}

bool PowerEvents::start(QString *reason)
{
    if (mListening)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no system bus: %1").arg(bus.lastError().message());
        return false;
    }
    if (!bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)))) {
        if (reason)
            *reason = QStringLiteral("cannot follow PrepareForSleep: %1").arg(bus.lastError().message());
        return false;
    }
    // Set only once the subscription stands, so a failed start() can be tried again, while a
    // repeated successful one does not subscribe twice.
    mListening = true;
    // The result is ignored on purpose of the return value: without an inhibitor the notices still
    // arrive, but the suspend does not wait for their handlers.
    takeInhibitor();
    return true;
}

bool PowerEvents::takeInhibitor()
{
    // A descriptor already held is kept; overwriting it would leak it and leave a delay that
    // nothing could release.
    if (mInhibitorFd >= 0)
        return true;
    QDBusInterface manager(kService, kPath, kManager, QDBusConnection::systemBus());
    const QDBusReply<QDBusUnixFileDescriptor> reply = manager.call(
        QStringLiteral("Inhibit"), QStringLiteral("sleep"), QStringLiteral("Solvane"),
        QStringLiteral("Keeping a running backup's wake-up arrangements"), QStringLiteral("delay"));
    if (!reply.isValid() || !reply.value().isValid())
        return false;
    // The descriptor in the reply closes with it: keep a duplicate.
    mInhibitorFd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return mInhibitorFd >= 0;
}

void PowerEvents::releaseInhibitor()
{
    if (mInhibitorFd >= 0) {
        ::close(mInhibitorFd);
        mInhibitorFd = -1;
    }
}

void PowerEvents::prepareForSleep(bool start)
{
    deliver(start);
}

void PowerEvents::deliver(bool goingToSleep)
{
    if (goingToSleep) {
        // Directly connected handlers finish inside this emit, so their work is done before the
        // release lets the suspend go on. A queued handler would run later, without that
        // protection.
        emit willSleep();
        releaseInhibitor();
    } else {
        // A notice delivered without a successful start() takes no inhibitor. When listening, it
        // is retaken before didWake, so the next sleep is already delayed while the handlers run.
        if (mListening)
            takeInhibitor();
        emit didWake();
    }
}

QString PowerEvents::wakeAlarmPath()
{
    return Paths::rooted(QStringLiteral("/sys/class/rtc/rtc0/wakealarm"));
}

bool PowerEvents::scheduleWakeAt(const QDateTime &when, QString *reason)
{
    const qint64 at = when.toSecsSinceEpoch();
    // The comparison is in whole seconds, so a time later within the current second is refused
    // too.
    if (!when.isValid() || at <= Timing::now().toSecsSinceEpoch()) {
        if (reason)
            *reason = QStringLiteral("the wake time is not in the future");
        return false;
    }
    // The clock refuses a new alarm while one is armed, so clear it first.
    for (const QByteArray &value : {QByteArray("0"), QByteArray::number(at)}) {
        // A new QFile for each value makes "0" and the time two separate writes from the start of
        // the file. If the second fails, the earlier alarm is already cleared.
        QFile alarm(wakeAlarmPath());
        // ExistingOnly keeps a missing clock from being replaced by a plain file. QFile buffers
        // what it is given, so a value the clock rejects shows up at flush() rather than at
        // write().
        if (!alarm.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) || alarm.write(value + '\n') < 0 || !alarm.flush()) {
            if (reason)
                *reason = QStringLiteral("cannot write %1: %2").arg(alarm.fileName(), alarm.errorString());
            return false;
        }
    }
    return true;
}

namespace {

bool callManager(const QString &method, QString *reason, bool *notReady)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no system bus");
        return false;
    }
    QDBusInterface manager(kService, kPath, kManager, bus);
    // false: no interactive authorisation; the daemon runs as root.
    const QDBusMessage reply = manager.call(method, false);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reason)
            *reason = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        // Matched by part of the error name. This is written only on an error reply, so the caller
        // must preset it: requestSuspend() does, and a missing bus then leaves it false.
        if (notReady)
            *notReady = reply.errorName().contains(QLatin1String("Inhibited"))
                        || reply.errorName().contains(QLatin1String("OperationInProgress"));
        return false;
    }
    return true;
}

} // namespace

bool PowerEvents::requestSuspend(QString *reason, bool *notReady)
{
    if (notReady)
        *notReady = false;
    return callManager(QStringLiteral("Suspend"), reason, notReady);
}

bool PowerEvents::requestPowerOff(QString *reason)
{
    // With no flag passed, a power-off held back by an inhibitor differs from other failures only
    // in the reason text.
    return callManager(QStringLiteral("PowerOff"), reason, nullptr);
}

std::optional<bool> PowerEvents::idleHint(QString *reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no system bus");
        return std::nullopt;
    }
    // Asked of the properties interface itself: the answer does not hang
    // on how the manager describes itself.
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kManager << QStringLiteral("IdleHint");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    // Get wraps the property in a D-Bus variant, which is unpacked here. An error or empty reply
    // becomes an invalid QVariant, so the type check below catches these cases along with a value
    // that is not a boolean.
    const QVariant hint = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? reply.arguments().constFirst().value<QDBusVariant>().variant()
                              : QVariant();
    if (hint.typeId() != QMetaType::Bool) {
        if (reason)
            *reason = reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QStringLiteral("no boolean idle hint");
        return std::nullopt;
    }
    return hint.toBool();
}

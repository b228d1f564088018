// The registry's frame sends to the applications and the monitors.
#include "channel/ClientChannelMessage.h"
#include "foundation/UserDS.h"

#include "logging/HVBackupProgressLogger.h"

#include <QTcpSocket>

namespace {

QString messageType(const QVariantMap &message)
{
    // A message without a "type" yields an empty string, so its trace lines show a blank where the
    // name would be.
    return message.value(QStringLiteral("type")).toString();
}

// The frame of a message, or none when it is too large to send.
std::optional<QByteArray> frameOrTrace(const QVariantMap &message)
{
    // The limit is checked on the encoded body, not on the number of keys in the map. Unlike the
    // drops for absent sockets, an oversized message is traced every time it is tried.
    const QByteArray body = ClientChannelMessage::bodyForMessage(message);
    std::optional<QByteArray> frame = ClientChannelMessage::frameForBody(body);
    if (!frame)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Message %1 of %2 bytes exceeds the channel limit of %3 bytes; not sent")
                .arg(messageType(message))
                .arg(body.size())
                .arg(ClientChannelMessage::kMaxBodySize),
            false);
    return frame;
}

} // namespace

// Takes no lock itself: the caller must already hold mSessionLock, as the send methods here do.
void UserDS::writeFrameLocked(const QList<QPointer<QTcpSocket>> &sockets, const QByteArray &frame)
{
    // One socket registered at two profiles still gets the frame once.
    QList<QTcpSocket *> done;
    for (const QPointer<QTcpSocket> &socket : sockets) {
        // A QPointer turns null once its socket is destroyed, so a list gathered from the registry
        // may hold entries with nothing behind them.
        if (!socket || done.contains(socket.data()))
            continue;
        done << socket.data();
        ClientChannelMessage::writeFrame(socket, frame);
    }
}

// Call with mSessionLock held. The key is the target, not the line: after the first drop for
// "monitor:p1", a message of another type to the same target is silent too.
void UserDS::traceDropLocked(const QString &target, const QString &line)
{
    // A progress stream for someone whose application is closed would
    // otherwise fill the trace: say it once until a socket registers.
    if (mReportedDrops.contains(target))
        return;
    mReportedDrops.insert(target);
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, false);
}

void UserDS::sendData(const QVariantMap &message, long tag, const QString &profile, const QString &user)
{
    Q_UNUSED(tag);
    // The frame is built before the lock is taken, so encoding a large message does not hold up
    // other users of the session registry.
    const std::optional<QByteArray> frame = frameOrTrace(message);
    if (!frame)
        return;
    QMutexLocker lock(&mSessionLock);
    QList<QPointer<QTcpSocket>> targets;
    // Null and empty differ here: a null profile means every profile, while an empty but non-null
    // one is looked up as a name.
    if (!profile.isNull()) {
        // Only the named profile's own windows, and only those signed in
        // with this user: a frame never reaches another user's session, and
        // every window of the profile that follows the account hears it.
        for (const ClientSocket &window : mProfileClientSocks.value(profile))
            if (window.socket && window.user == user)
                targets << window.socket;
        if (targets.isEmpty()) {
            // User "ann" at profile "p1" gives the key "client:p1:ann", apart from "client:*:ann"
            // used below, so each kind of drop is reported once. Passing both names to one arg()
            // call keeps a "%2" inside a name from being filled in.
            traceDropLocked(QStringLiteral("client:%1:%2").arg(profile, user),
                            QStringLiteral("No application socket of user %1 at profile %2: message %3 not sent")
                                .arg(user, profile, messageType(message)));
            return;
        }
    } else {
        // The same socket can be gathered from several profiles; writeFrameLocked drops the
        // repeats.
        for (const QList<ClientSocket> &windows : std::as_const(mProfileClientSocks))
            for (const ClientSocket &window : windows)
                if (window.socket && window.user == user)
                    targets << window.socket;
        if (targets.isEmpty()) {
            traceDropLocked(QStringLiteral("client:*:%1").arg(user),
                            QStringLiteral("No application socket of user %1: message %2 not sent")
                                .arg(user, messageType(message)));
            return;
        }
    }
    writeFrameLocked(targets, *frame);
}

// Bypasses the registry lookup and its drop trace: a null socket is ignored silently, though an
// oversized message has been traced by then. The socket must stay alive during the call.
void UserDS::sendDataTo(QTcpSocket *socket, const QVariantMap &message)
{
    const std::optional<QByteArray> frame = frameOrTrace(message);
    if (!frame || !socket)
        return;
    QMutexLocker lock(&mSessionLock);
    writeFrameLocked({QPointer<QTcpSocket>(socket)}, *frame);
}

// Leaving out the user argument selects the monitors instead of the application windows.
void UserDS::sendData(const QVariantMap &message, long tag, const QString &profile)
{
    Q_UNUSED(tag);
    const std::optional<QByteArray> frame = frameOrTrace(message);
    if (!frame)
        return;
    QMutexLocker lock(&mSessionLock);
    QList<QPointer<QTcpSocket>> targets;
    if (!profile.isNull()) {
        if (const QPointer<QTcpSocket> socket = mProfileMonitorSock.value(profile))
            targets << socket;
        if (targets.isEmpty()) {
            traceDropLocked(QStringLiteral("monitor:%1").arg(profile),
                            QStringLiteral("No monitor socket at profile %1: message %2 not sent")
                                .arg(profile, messageType(message)));
            return;
        }
    } else {
        // With no monitor connected, the list stays empty and nothing is written or traced, unlike
        // the named-profile case above.
        for (const QPointer<QTcpSocket> &socket : std::as_const(mProfileMonitorSock))
            if (socket)
                targets << socket;
    }
    writeFrameLocked(targets, *frame);
}

bool UserDS::hasMonitorAt(const QString &profile) const
{
    // The answer holds only while the lock does; a monitor may come or go right after the return.
    QMutexLocker lock(&mSessionLock);
    return !profile.isEmpty() && !mProfileMonitorSock.value(profile).isNull();
}

void UserDS::sendToEachMonitor(const std::function<QVariantMap(const QString &profile, const QString &user)> &frameFor)
{
    fanOutToMonitors(frameFor, nullptr);
}

// The caller owns the hash and may pass it again. A frame found there is sent without asking
// frameFor, so one hash must serve only one unchanged content.
void UserDS::sendToEachMonitor(const std::function<QVariantMap(const QString &profile, const QString &user)> &frameFor,
                               QHash<QString, QByteArray> &kept)
{
    fanOutToMonitors(frameFor, &kept);
}

// frameFor runs with mSessionLock held, so a slow one delays the other senders. Without a hash it
// is asked once per live monitor.
void UserDS::fanOutToMonitors(const std::function<QVariantMap(const QString &, const QString &)> &frameFor,
                                     QHash<QString, QByteArray> *kept)
{
    constexpr qsizetype kMostKept = 512;
    QMutexLocker lock(&mSessionLock);
    for (auto it = mProfileMonitorSock.constBegin(); it != mProfileMonitorSock.constEnd(); ++it) {
        if (!it.value())
            continue;
        const QString user = mProfileUser.value(it.key());
        if (!kept) {
            if (const std::optional<QByteArray> frame = frameOrTrace(frameFor(it.key(), user)))
                writeFrameLocked({it.value()}, *frame);
            continue;
        }
        // The profile's length first: no two pairs of names make one key.
        const QString pair = QString::number(it.key().size()) + QLatin1Char(':') + it.key() + user;
        auto found = kept->constFind(pair);
        if (found == kept->constEnd()) {
            const std::optional<QByteArray> frame = frameOrTrace(frameFor(it.key(), user));
            if (!frame)
                continue;
            // At the cap the whole hash is emptied rather than one entry. This happens before the
            // insert, so the iterator used for the write below points at a live entry.
            if (kept->size() >= kMostKept)
                kept->clear();
            found = kept->insert(pair, *frame);
        }
        writeFrameLocked({it.value()}, *found);
    }
}

/*
 * Opens one TCP connection at a time and turns its outcome into a reachability signal. The timer
 * drives probe(); connection, error and timeout each lead to finish(), which frees the slot and
 * passes the result to report().
 */
#include "core/ReachabilityProbe.h"

#include "settingskeys/HVLocalizedString.h"
#include "platform/Timing.h"

#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

ReachabilityProbe::ReachabilityProbe(QObject *parent) : QObject(parent) {}

ReachabilityProbe::~ReachabilityProbe() = default;

void ReachabilityProbe::start()
{
    if (mTimer)
        return;
    mTimer = new Timing::Timer(this);
    mTimer->setInterval(kProbeIntervalMs);
    connect(mTimer, &Timing::Timer::timeout, this, &ReachabilityProbe::probe);
    mTimer->start();
    probe();
}

void ReachabilityProbe::probe()
{
    if (mSocket)
        return;   // the previous probe is still waiting
    const QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (!url.isValid() || url.host().isEmpty()) {
        report(false);
        return;
    }
    auto *socket = new QTcpSocket(this);
    mSocket = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] { finish(socket, true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { finish(socket, false); });
    QPointer<QTcpSocket> guard(socket);
    Timing::singleShot(kConnectTimeoutMs, socket, [this, guard] {
        if (guard)
            finish(guard, false);
    });
    // A port in the address wins; without one http gives 80 and other schemes 443.
    socket->connectToHost(url.host(), quint16(url.port(url.scheme() == QLatin1String("http") ? 80 : 443)));
}

void ReachabilityProbe::finish(QTcpSocket *socket, bool reachable)
{
    if (socket != mSocket)
        return;
    // Cleared before abort(), so an outcome that still arrives for this socket fails the check
    // above, and the next probe() may start.
    mSocket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    report(reachable);
}

void ReachabilityProbe::report(bool reachable)
{
    // mLast is empty at first, so the first success is announced too.
    if (reachable && mLast == true)
        return;
    mLast = reachable;
    emit networkReachability(reachable);
}

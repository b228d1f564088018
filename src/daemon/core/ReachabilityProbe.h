#pragma once
// Whether the network is reachable, found by a probe: a TCP connection to
// the host (and port, 443 when the address names none) of the public web
// address (settings key "PublicWebSiteAddress"), tried at once and then
// every kProbeIntervalMs, each try given kConnectTimeoutMs. A loss is
// announced after every probe that fails; a regained network once.
#include <QObject>
#include <QString>

#include <optional>

namespace Timing {
class Timer;
}
class QTcpSocket;

class ReachabilityProbe : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kProbeIntervalMs = 30000;
    static constexpr qint64 kConnectTimeoutMs = 5000;

    explicit ReachabilityProbe(QObject *parent = nullptr);
    ~ReachabilityProbe() override;

    void start();
    // One probe now (its result arrives later).
    void probe();
    // The result of a probe: announces it as the rule says.
    void report(bool reachable);
    std::optional<bool> lastAnnounced() const { return mLast; }

signals:
    // "NetworkReachability" with {"Rechability": reachable}.
    void networkReachability(bool reachable);

private:
    void finish(QTcpSocket *socket, bool reachable);

    Timing::Timer *mTimer = nullptr;
    QTcpSocket *mSocket = nullptr;
    std::optional<bool> mLast;
};

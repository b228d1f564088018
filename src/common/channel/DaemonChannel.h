#pragma once
// What the windowed programs need of their link to the daemon: send a frame,
// hear frames, know whether the link is up. The application and the monitor
// hold the real client (`DaemonChannelClient`: trusted port file, root peer,
// frame cap, reconnection with back-off); controllers take this interface so
// that tests drive them with a recording fake.
#include <QJsonObject>
#include <QObject>

class DaemonChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DaemonChannel() override = default;

    // Starts connecting (and reconnecting after a loss) / stops for good.
    virtual void start() = 0;
    virtual void stop() = 0;

    virtual bool isConnected() const = 0;

    // Sends one frame; false (and nothing queued) while not connected.
    virtual bool send(const QJsonObject &frame) = 0;

    // The frame that opens every connection (the application's
    // registration, "PingMessage"): a channel sends it first on each
    // connection, before connected() is emitted, and nobody else sends it,
    // so the daemon hears it exactly once per connection. An empty object
    // sends none.
    void setGreeting(const QJsonObject &greeting) { mGreeting = greeting; }
    QJsonObject greeting() const { return mGreeting; }

signals:
    void connected();
    void disconnected();
    void frameReceived(const QJsonObject &frame);

protected:
    QJsonObject mGreeting;
};

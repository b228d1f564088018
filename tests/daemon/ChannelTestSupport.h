#pragma once
// What the daemon tests share: waiting on the event loop, and a client of
// the local channel that reads frames as the applications do.
#include "foundation/ClientChannelMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QVariantMap>

// Turns the event loop until done() holds or the time is up.
template <class Pred>
bool waitFor(Pred done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ChannelTestClient {
public:
    explicit ChannelTestClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
    }
    void write(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    qsizetype indexOf(const QString &type, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value(QStringLiteral("type")).toString() == type)
                return i;
        return -1;
    }
    bool has(const QString &type) const { return indexOf(type) >= 0; }
    // The first frame of that type from index from on; empty when none.
    QVariantMap at(const QString &type, qsizetype from = 0) const
    {
        const qsizetype i = indexOf(type, from);
        return i < 0 ? QVariantMap() : frames.at(i);
    }
    QVariantMap first(const QString &type) const { return at(type); }
    bool waitForType(const QString &type, qsizetype from = 0)
    {
        return waitFor([&] { return indexOf(type, from) >= 0; }, 15000);
    }
    bool waitForClose()
    {
        return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTcpSocket socket;
    ClientChannelMessage::Decoder decoder;
    QList<QVariantMap> frames;
    bool connected = false;
};

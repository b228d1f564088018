#pragma once
// What the daemon benches share: waiting with the event loop turning, and
// the real daemon under a bench's root with one client connection to it.
#include "channel/ClientChannelMessage.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>

#include <cstdio>
#include <functional>
#include <unistd.h>

template <class Pred>
bool waitFor(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(5000);
    }
    return true;
}

class BenchDaemon {
public:
    ~BenchDaemon()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    // Starts the daemon below root for the console user profile (with the
    // test clock's scale, 100 unless set, and the extra environment), waits
    // for its port file and connects. False, said on stderr, when it did
    // not come up.
    bool start(const QString &root, const QString &profile, const QMap<QString, QString> &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root);
        env.insert("SOLVANE_CONSOLE_USER", profile);
        env.insert("SOLVANE_TIME_SCALE", qEnvironmentVariable("SOLVANE_TIME_SCALE", "100"));
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(root + "/daemon.out");
        process.setStandardErrorFile(root + "/daemon.err");
        process.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
        const QString portFile = root + "/run/solvane/daemon-port.plist";
        const auto port = [&] { return PropertyList::readDictionary(portFile).value("port").toInt(); };
        if (!waitFor([&] { return port() > 0; }, 30000)) {
            std::fprintf(stderr, "the daemon did not start\n");
            return false;
        }
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                if (onFrame)
                    onFrame(m);
        });
        socket.connectToHost(QHostAddress::LocalHost, quint16(port()));
        socket.waitForConnected(5000);
        return true;
    }

    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }

    // Every frame the daemon sends this connection.
    std::function<void(const QVariantMap &)> onFrame;
    QProcess process;

private:
    QTcpSocket socket;
    ClientChannelMessage::Decoder decoder;
};

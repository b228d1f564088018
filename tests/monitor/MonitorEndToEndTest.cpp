// The monitor against the real daemon: registration, and registration
// again after the daemon restarts. The channel here is a minimal socket
// link of this test (trusting the test's own port file); the programs use
// the channel client of the windowed programs.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"

#include <QJsonDocument>

using namespace monitor;

namespace {

class SocketDaemonChannel : public DaemonChannel {
public:
    explicit SocketDaemonChannel(QString portFile) : mPortFile(std::move(portFile))
    {
        connect(&mSocket, &QTcpSocket::connected, this, [this] { emit connected(); });
        connect(&mSocket, &QTcpSocket::disconnected, this, [this] {
            emit disconnected();
            if (mRunning)
                mRetry.start(200);
        });
        connect(&mSocket, &QTcpSocket::errorOccurred, this, [this] {
            if (mRunning && mSocket.state() == QAbstractSocket::UnconnectedState)
                mRetry.start(200);
        });
        connect(&mSocket, &QTcpSocket::readyRead, this, [this] {
            mDecoder.feed(mSocket.readAll());
            QVariantMap m;
            while (mDecoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                emit frameReceived(QJsonObject::fromVariantMap(m));
        });
        mRetry.setSingleShot(true);
        connect(&mRetry, &Timing::Timer::timeout, this, [this] { connectNow(); });
    }
    ~SocketDaemonChannel() override
    {
        mSocket.disconnect(this);
        stop();
    }
    void start() override
    {
        mRunning = true;
        connectNow();
    }
    void stop() override
    {
        mRunning = false;
        mRetry.stop();
        mSocket.abort();
    }
    bool isConnected() const override { return mSocket.state() == QAbstractSocket::ConnectedState; }
    bool send(const QJsonObject &frame) override
    {
        if (!isConnected())
            return false;
        const auto bytes = ClientChannelMessage::encode(frame.toVariantMap());
        return bytes && mSocket.write(*bytes) == bytes->size();
    }

private:
    void connectNow()
    {
        mDecoder = ClientChannelMessage::Decoder();
        mSocket.abort();
        const quint16 port = quint16(PropertyList::readDictionary(mPortFile).value("port").toInt());
        mSocket.connectToHost(QHostAddress::LocalHost, port);
    }

    QString mPortFile;
    QTcpSocket mSocket;
    ClientChannelMessage::Decoder mDecoder;
    Timing::Timer mRetry;
    bool mRunning = false;
};

} // namespace

class MonitorEndToEnd : public MonitorTest {};

TEST_F(MonitorEndToEnd, RegistersWithTheDaemonAndAgainAfterItRestarts)
{
    if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)) || ::geteuid() != 0)
        GTEST_SKIP() << "needs the daemon program and root";
    const QString alice = QStringLiteral("alice@example.com");
    writeLoginDetails(alice);
    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), runningUser()));

    SocketDaemonChannel channel(daemon.portFile);
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QList<QJsonObject> received;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { received << f; });
    controller.awakeFromNib();
    // The daemon took the registration: it names this profile's account.
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(runningUser()).toString() == alice; }, 20000));

    daemon.stop();
    ASSERT_TRUE(waitFor([&] { return !channel.isConnected(); }, 10000));
    const QVariantMap before = controller.profileUser();
    received.clear();
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), runningUser()));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonObject &f : received)
                if (f.value("type").toString() == QLatin1String("ResetProfileUser")
                    && f.value("data").toObject().value(runningUser()).toString() == alice)
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(before.value(runningUser()).toString(), alice);
}

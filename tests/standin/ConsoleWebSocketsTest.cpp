// The console's WebSockets of the account-service stand-in, reached with
// Qt's own WebSocket client over real TLS on 127.0.0.1: the notification
// socket and its test interface, the store socket over the REST store's
// record sets, and the upgrade answered with a wrong Accept.
#include "ConsoleStandinSupport.h"
#include "TestRoot.h"
#include "EventLoopWait.h"
#include "user/urlEncode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

QString b64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString decoded(const QString &frame)
{
    return QString::fromUtf8(QByteArray::fromBase64(frame.toLatin1()));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString tokenAgo(qint64 seconds)
{
    return urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch() - seconds));
}

// One client socket and what it saw.
struct Client {
    QWebSocket socket;
    QStringList messages;
    bool connected = false, disconnected = false, failed = false;

    Client()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(sourceDir() + QStringLiteral("/resources/testca/ca.pem")));
        socket.setSslConfiguration(tls);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &t) { messages << t; });
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { failed = true; });
    }
    bool open(quint16 port, const QString &path, const QList<std::pair<QByteArray, QByteArray>> &headers)
    {
        QNetworkRequest request(QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(port).arg(path)));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        socket.open(request);
        return waitFor([this] { return connected || disconnected || failed; }, 10000) && connected;
    }
};

class ConsoleWebSockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
    }

    QByteArray call(const QByteArray &method, const QString &path, const QList<std::pair<QString, QString>> &query,
                    const QByteArray &body = {})
    {
        QUrlQuery q;
        for (const auto &[k, v] : query)
            q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        return console.call(method, path, q, body);
    }
    QString notifyPath() const { return "/ws/vornnotify/" + b64("ann") + "/" + b64("MID1_nobody") + "/"; }

    TestRoot root;
    ConsoleStandin console;
};

TEST_F(ConsoleWebSockets, TheNotificationSocketCarriesTheTestsMessagesBothWaysAndClosesWithTheirCode)
{
    Client client;
    ASSERT_TRUE(client.open(console.port, notifyPath(),
                            {{"mid", "MID1"}, {"cname", "ann"}, {"aname", "ann"}, {"st", tokenAgo(0).toLatin1()}}));

    // Sent Base64-encoded, or as it is.
    const QString timeout = compact({{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", "20"}});
    EXPECT_EQ(call("POST", "/test/console/ws/send", {{"mid", "MID1"}}, timeout.toUtf8()), "sent");
    EXPECT_EQ(call("POST", "/test/console/ws/sendraw", {{"mid", "MID1"}}, "not Base64 at all"), "sent");
    ASSERT_TRUE(waitFor([&] { return client.messages.size() == 2; }));
    EXPECT_EQ(decoded(client.messages.at(0)), timeout);
    EXPECT_EQ(client.messages.at(1), "not Base64 at all");
    EXPECT_EQ(call("POST", "/test/console/ws/send", {{"mid", "OTHER"}}, timeout.toUtf8()), "no socket for that machine");

    // What the client writes, decoded, oldest first; a frame that is not a
    // console message as it came.
    const QString reply = compact({{"bid", "b1"}, {"channeltype", "settings"}, {"content", QJsonObject{{"a", "1"}}}});
    client.socket.sendTextMessage(b64(reply));
    client.socket.sendTextMessage("plain");
    QStringList received;
    ASSERT_TRUE(waitFor([&] {
        received.clear();
        for (const QJsonValue &v : QJsonDocument::fromJson(call("GET", "/test/console/ws/received", {{"mid", "MID1"}})).array())
            received << v.toString();
        return received.size() == 2;
    }));
    EXPECT_EQ(received, (QStringList{reply, "plain"}));

    // The upgrade's headers are kept for the tests.
    const QJsonArray upgrades = QJsonDocument::fromJson(call("GET", "/test/console/ws/upgrades", {})).array();
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades.at(0)["path"].toString(), notifyPath());
    EXPECT_EQ(upgrades.at(0)["headers"]["mid"].toString(), "MID1");
    EXPECT_TRUE(upgrades.at(0)["accepted"].toBool());

    EXPECT_EQ(call("POST", "/test/console/ws/close", {{"mid", "MID1"}, {"code", "4009"}}), "closed");
    ASSERT_TRUE(waitFor([&] { return client.disconnected; }));
    EXPECT_EQ(int(client.socket.closeCode()), 4009);
    // The HTTPS routes stay on the same port.
    EXPECT_EQ(call("POST", "/test/console/clock", {{"offset", "0"}}), "clock");
}

TEST_F(ConsoleWebSockets, TheStoreSocketAnswersOneRequestFromTheStoreAndCloses)
{
    // An account whose Base64 name holds "/": the client puts its slash
    // token there.
    const QString account = "ops???";
    ASSERT_TRUE(b64(account).contains('/'));
    const QString part = QString(b64(account)).replace('/', "0123456789ab");
    const QJsonArray settings{QJsonObject{{"chk_cdp", "1"}}};
    call("POST", "/test/console/store",
         {{"aname", account}, {"table", "settings"}, {"cname", "ann"}, {"pname", "nobody"}, {"mid", "MID1"}},
         QJsonDocument(settings).toJson(QJsonDocument::Compact));
    const QJsonObject identity{{"cname", "ann"}, {"aname", account}, {"pname", "nobody"}, {"mid", "MID1"}};
    auto request = [&](QJsonObject fields) {
        for (auto it = identity.begin(); it != identity.end(); ++it)
            fields.insert(it.key(), it.value());
        return b64(compact(fields));
    };
    auto ask = [&](const QString &path, const QString &text, const QString &token, Client &client) {
        if (!client.open(console.port, path, {{"client", "c"}, {"st", token.toLatin1()}}))
            return false;
        client.socket.sendTextMessage(text);
        return waitFor([&] { return client.disconnected; });
    };

    Client read;
    ASSERT_TRUE(ask("/ws/vornnotifydb/" + part + "/", request({{"table", "settings"}, {"channeltype", "read"}, {"operation", "custom"}}),
                    tokenAgo(0), read));
    ASSERT_EQ(read.messages.size(), 1);
    EXPECT_EQ(decoded(read.messages.first()), compact({{"content", settings}}));
    EXPECT_EQ(read.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);

    Client insert;
    const QJsonArray schedule{QJsonObject{{"bksetname", "Default BackupSet_nobody"}}};
    ASSERT_TRUE(ask("/ws/vornnotifydb/" + part + "/prop/",
                    request({{"table", "scheduler"}, {"channeltype", "insert"}, {"content", schedule}}), tokenAgo(0), insert));
    ASSERT_EQ(insert.messages.size(), 1);
    EXPECT_EQ(decoded(insert.messages.first()), compact({{"type", "ok"}}));
    const QJsonArray stored =
        QJsonDocument::fromJson(call("GET", "/test/console/store", {{"aname", account}, {"table", "scheduler"}})).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0)["content"].toArray(), schedule);

    // A server time out of date: closed with 4009 and nothing answered.
    Client stale;
    ASSERT_TRUE(stale.open(console.port, "/ws/vornnotifydb/" + part + "/", {{"st", tokenAgo(3600).toLatin1()}}));
    ASSERT_TRUE(waitFor([&] { return stale.disconnected; }));
    EXPECT_EQ(int(stale.socket.closeCode()), 4009);
    EXPECT_TRUE(stale.messages.isEmpty());

    // An account part that is not the request's account changes nothing.
    Client other;
    ASSERT_TRUE(ask("/ws/vornnotifydb/" + b64("someone") + "/",
                    request({{"table", "scheduler"}, {"channeltype", "insert"}, {"content", QJsonArray{}}}), tokenAgo(0), other));
    EXPECT_TRUE(other.messages.isEmpty());
    EXPECT_EQ(other.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(QJsonDocument::fromJson(call("GET", "/test/console/store", {{"aname", account}, {"table", "scheduler"}}))
                  .array()
                  .at(0)["content"]
                  .toArray(),
              schedule);
}

TEST_F(ConsoleWebSockets, AnUpgradeAnsweredWithAWrongAcceptIsRefusedAndTheNextOneWorks)
{
    EXPECT_EQ(call("POST", "/test/console/ws/badaccept", {{"count", "1"}}), "badaccept");
    Client first;
    EXPECT_FALSE(first.open(console.port, notifyPath(), {{"mid", "MID1"}}));
    Client second;
    EXPECT_TRUE(second.open(console.port, notifyPath(), {{"mid", "MID1"}}));
    const QJsonArray upgrades = QJsonDocument::fromJson(call("GET", "/test/console/ws/upgrades", {})).array();
    ASSERT_EQ(upgrades.size(), 2);
    EXPECT_FALSE(upgrades.at(0)["accepted"].toBool());
    EXPECT_EQ(upgrades.at(0)["path"].toString(), notifyPath());
    EXPECT_TRUE(upgrades.at(1)["accepted"].toBool());
}

} // namespace

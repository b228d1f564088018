// The WebSocket client against a scripted peer on 127.0.0.1 that writes
// exact bytes: the upgrade, frames both ways, protocol faults, the close
// codes, one disconnect event, and certificate pinning over TLS.
#include "EventLoopWait.h"
#include "TestRoot.h"

#include "net/SolvaneSecurity.h"
#include "net/SolvaneWebSocket.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// A file that can't be opened gives an empty array, not an error, so a misspelt certificate name
// first shows as a certificate that isn't valid in the TLS tests.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString testCa(const QString &name)
{
    return sourceDir() + QStringLiteral("/resources/testca/") + name;
}

// Linux lists one directory per thread of the process here. The number includes the test's own
// thread and those of the libraries, so it means something only when compared with an earlier
// reading.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A server frame (never masked unless asked).
QByteArray serverFrame(quint8 first, const QByteArray &payload, bool masked = false)
{
    // The first byte goes out exactly as given, so a caller can also build frames the protocol
    // forbids. 0x81 is a final text frame, 0x01 the same without the FIN bit.
    QByteArray out(1, char(first));
    const qsizetype n = payload.size();
    const char maskBit = masked ? char(0x80) : char(0);
    // The shortest length form that fits is used. 125 bytes fit the 7-bit field; 126 bytes give
    // the marker 126 and then 00 7E; 65536 bytes give the marker 127 and eight bytes, 00 00 00 00
    // 00 01 00 00.
    if (n <= 125) {
        out.append(char(maskBit | n));
    } else if (n <= 0xFFFF) {
        out.append(char(maskBit | 126));
        char len[2];
        qToBigEndian<quint16>(quint16(n), len);
        out.append(len, 2);
    } else {
        out.append(char(maskBit | 127));
        char len[8];
        qToBigEndian<quint64>(quint64(n), len);
        out.append(len, 8);
    }
    if (masked) {
        // A fixed key is enough, since the tests only need the mask bit and a well-formed frame.
        // The key goes ahead of the payload, and each payload byte is XORed with key byte i % 4.
        const char key[4] = {1, 2, 3, 4};
        out.append(key, 4);
        for (qsizetype i = 0; i < n; ++i)
            out.append(char(payload[i] ^ key[i % 4]));
    } else {
        out.append(payload);
    }
    return out;
}

// A close payload is the code in network byte order followed by the reason: 1000 becomes 03 E8. An
// empty payload, or one of a single byte, can't be built here; the tests write those by hand.
QByteArray closePayload(quint16 code, const QByteArray &reason = {})
{
    QByteArray p(2, '\0');
    qToBigEndian<quint16>(code, p.data());
    return p + reason;
}

struct ClientFrame {
    quint8 first = 0;      // FIN, RSV and opcode
    // The raw 7-bit field, kept beside the payload so that a test can check which length form the
    // client chose. With 126 or 127 in it the real size is payload.size().
    quint8 lengthField = 0;
    bool masked = false;
    QByteArray payload;    // unmasked
    quint8 opcode() const { return first & 0x0F; }
    // Gives 0 when the payload is too short to hold a code, a value no test expects from a close
    // frame.
    quint16 closeCode() const { return payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0; }
};

// The peer: accepts one connection, records every byte, writes what the
// test tells it to.
class Peer {
public:
    // Takes ownership of a server that is passed in; without one it makes a plain TCP server. TLS
    // must be configured before this runs, because the constructor starts listening at once. Port
    // 0 lets the system pick a free port, which port() then reports.
    explicit Peer(QSslServer *tls = nullptr) : mServer(tls ? tls : new QTcpServer), mOwned(mServer)
    {
        // This signal comes once a connection is in the queue, which for a TLS server is after the
        // handshake. nextPendingConnection() therefore has a socket to give, and mConnections
        // doesn't count failed handshakes.
        QObject::connect(mServer, &QTcpServer::pendingConnectionAvailable, [this] {
            mSocket = mServer->nextPendingConnection();
            ++mConnections;
            QTcpSocket *s = mSocket;
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] { mReceived += s->readAll(); });
            // The socket is compared with the current one so that a late disconnect of an earlier
            // connection doesn't mark its successor as closed.
            QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
                if (s == mSocket)
                    mClosed = true;
            });
        });
        mServer->listen(QHostAddress::LocalHost, 0);
    }
    // The accepted sockets are children of the server and go with it. Deleting it in the
    // destructor's body means that a handler run by this still finds the other members alive.
    ~Peer() { delete mOwned; }

    quint16 port() const { return mServer->serverPort(); }
    bool hasRequest() const { return mReceived.contains("\r\n\r\n"); }
    // Call this only once hasRequest() is true. Without the blank line indexOf() gives -1 and the
    // result is just the first three bytes.
    QByteArray request() const { return mReceived.left(mReceived.indexOf("\r\n\r\n") + 4); }
    // The name is compared with its exact case, and trimmed() takes off the carriage return that
    // splitting at the line feed leaves. A header that isn't there gives an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : request().split('\n')) {
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed();
        }
        return {};
    }
    // The accept value is computed from the key in the received request, so the request must be
    // complete before this is called.
    QByteArray goodReply() const
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " + SolvaneWebSocket::acceptFor(header("Sec-WebSocket-Key")) + "\r\n\r\n";
    }
    // Needs an accepted connection, which callers ensure by waiting for hasRequest(). The flush
    // hands the bytes to the system now instead of at the next turn of the event loop, so that
    // separate calls can arrive as separate reads.
    void send(const QByteArray &bytes)
    {
        mSocket->write(bytes);
        mSocket->flush();
    }
    // Bytes still waiting to be written go out before the socket closes, so a frame sent just
    // before this call isn't lost.
    void closeConnection() { mSocket->disconnectFromHost(); }
    // Forgets the last connection, for the next one.
    void reset()
    {
        // mConnections is left alone, so a test can still count the connections of a reused peer.
        // Without clearing mReceived, request() would go on returning the first connection's
        // request.
        mReceived.clear();
        mClosed = false;
    }
    bool closed() const { return mClosed; }

    // The frames the client sent after its request.
    QList<ClientFrame> frames() const
    {
        // Decodes everything from the start on each call and keeps no position between calls, so a
        // test can poll it in a wait condition while frames come in.
        QList<ClientFrame> out;
        const QByteArray b = mReceived.mid(request().size());
        qsizetype at = 0;
        while (b.size() - at >= 2) {
            ClientFrame f;
            f.first = quint8(b[at]);
            f.masked = quint8(b[at + 1]) & 0x80;
            f.lengthField = quint8(b[at + 1]) & 0x7F;
            qsizetype h = 2;
            quint64 n = f.lengthField;
            if (n == 126) {
                n = qFromBigEndian<quint16>(b.constData() + at + 2);
                h = 4;
            } else if (n == 127) {
                n = qFromBigEndian<quint64>(b.constData() + at + 2);
                h = 10;
            }
            // An unmasked frame gets a key of zeros, so the XOR loop below leaves its payload as
            // it is and both kinds share one path.
            const QByteArray key = f.masked ? b.mid(at + h, 4) : QByteArray(4, '\0');
            // h is now the offset of the payload within the frame. For a masked frame of 200 bytes
            // that is 2 + 2 + 4 = 8.
            h += f.masked ? 4 : 0;
            if (quint64(b.size() - at - h) < n)
                break;
            f.payload = b.mid(at + h, qsizetype(n));
            for (qsizetype i = 0; i < f.payload.size(); ++i)
                f.payload[i] = char(f.payload[i] ^ key[i % 4]);
            out.append(f);
            // Steps over header, key and payload to the next frame. A masked ping with the payload
            // "p1" takes 2 + 4 + 2 = 8 bytes.
            at += h + qsizetype(n);
        }
        return out;
    }
    std::optional<ClientFrame> lastFrame() const
    {
        const auto all = frames();
        return all.isEmpty() ? std::nullopt : std::optional(all.last());
    }

    QTcpServer *mServer;
    QTcpServer *mOwned;
    // The newest connection, owned by the server and null until a client has connected.
    QTcpSocket *mSocket = nullptr;
    // Request and frames in one run of bytes, gathered over every connection since the last
    // reset().
    QByteArray mReceived;
    bool mClosed = false;
    int mConnections = 0;
};

// What the client's signals delivered.
struct Events {
    int connects = 0;
    QList<SolvaneWebSocketError> disconnects;
    QStringList texts;
    QList<QByteArray> datas;

    // The handlers hold a pointer to this object, so it has to stay where it is while the client
    // lives. Assigning {} to it only clears the contents: a client that is already being watched
    // goes on reporting here.
    void watch(SolvaneWebSocket &ws)
    {
        QObject::connect(&ws, &SolvaneWebSocket::websocketDidConnect, [this] { ++connects; });
        QObject::connect(&ws, &SolvaneWebSocket::websocketDidDisconnect,
                         [this](const SolvaneWebSocketError &e) { disconnects.append(e); });
        QObject::connect(&ws, &SolvaneWebSocket::didReceiveMessage, [this](const QString &t) { texts.append(t); });
        QObject::connect(&ws, &SolvaneWebSocket::didReceiveData, [this](const QByteArray &d) { datas.append(d); });
    }
};

// The condition never holds, so the event loop runs for the full 100 ms. Used before checks that
// something did not happen, where there is no event to wait for.
void settle()
{
    waitFor([] { return false; }, 100);
}

} // namespace

class WebSocketClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        root = std::make_unique<TestRoot>();
    }
    void TearDown() override
    {
        // The client goes first, while the settings and the test root are still in place.
        // Resetting the table then drops what setSetting() loaded, so it doesn't carry over into
        // the next test.
        ws.reset();
        SettingsKeyTable::reset();
        root.reset();
    }
    void setSetting(const QString &key, const QString &value)
    {
        // The built-in table is read afresh each time, so the file written holds the one override
        // of this call and not those of earlier calls.
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
        table.insert(key, value);
        const QString path = root->file(QStringLiteral("/settings-table.plist"));
        ASSERT_TRUE(PropertyList::writeFile(path, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    }

    // A client of the peer, connecting; the peer has its request.
    void startClient(Peer &peer, const QString &scheme = QStringLiteral("ws"), const QStringList &protocols = {})
    {
        // Only builds the client and attaches the events. The caller calls connect() itself, which
        // leaves room to set the origin, headers or security first. A client left in ws is
        // replaced.
        ws = std::make_unique<SolvaneWebSocket>(
            QUrl(QStringLiteral("%1://127.0.0.1:%2/notify/feed?id=7").arg(scheme).arg(peer.port())), protocols);
        events.watch(*ws);
    }
    // A client through a good upgrade.
    void open(Peer &peer)
    {
        // Runs the upgrade in the order it depends on: the request must be in before goodReply()
        // can answer its key. Clear events before opening again, because a connect count left at 1
        // would satisfy the wait at once and isConnected() would be asked too early.
        startClient(peer);
        ws->connect();
        ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));
        peer.send(peer.goodReply());
        ASSERT_TRUE(waitFor([&] { return events.connects == 1; }));
        ASSERT_TRUE(ws->isConnected());
    }
    // Waits for the end of the connection and a little longer, so that a
    // second event would show.
    void waitEnded(Peer &peer)
    {
        // Both ends must have seen the end: the owner through its event, the peer through its
        // socket. events has to be clear of earlier disconnects, since exactly one is expected.
        // isCreated() is waited for, not checked, as it may turn false only after the event.
        ASSERT_TRUE(waitFor([&] { return !events.disconnects.isEmpty() && peer.closed(); }));
        settle();
        EXPECT_EQ(events.disconnects.size(), 1);
        EXPECT_FALSE(ws->isConnected());
        EXPECT_TRUE(waitFor([&] { return !ws->isCreated(); }));
    }

    std::unique_ptr<TestRoot> root;
    std::unique_ptr<SolvaneWebSocket> ws;
    Events events;
};

TEST_F(WebSocketClient, UpgradeRequestHasTheFixedFieldsInOrder)
{
    Peer peer;
    startClient(peer, QStringLiteral("ws"), {QStringLiteral("chat"), QStringLiteral("v2")});
    ws->setOrigin(QStringLiteral("https://accounts.example"));
    // addHeader() takes the value first and the name second.
    ws->addHeader(QStringLiteral("token-1"), QStringLiteral("X-Token"));
    ws->addHeader(QStringLiteral("token-2"), QStringLiteral("X-Token")); // replaces
    ws->addHeader(QStringLiteral("a\r\nEvil: 1"), QStringLiteral("X-Split")); // refused
    ws->connect();
    ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));

    // The key is new for each connection, so it is copied from the request into the expected text
    // and its form is checked separately below.
    const QByteArray key = peer.header("Sec-WebSocket-Key");
    const QByteArray expected = "GET /notify/feed?id=7 HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" + QByteArray::number(peer.port()) + "\r\n"
                                "Sec-Websocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: " + key + "\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Protocol: chat,v2\r\n"
                                "Origin: https://accounts.example\r\n"
                                "X-Token: token-2\r\n\r\n";
    // Comparing the whole request fixes order, spelling and line ends at once, and shows that
    // neither the first token nor anything of X-Split was sent.
    EXPECT_EQ(peer.request(), expected);
    ASSERT_EQ(key.size(), 24);
    // 16 bytes make 24 base64 characters, padding included. The decoded bytes must be letters from
    // a to y.
    const QByteArray letters = QByteArray::fromBase64(key);
    ASSERT_EQ(letters.size(), 16);
    for (char c : letters)
        EXPECT_TRUE(c >= 'a' && c <= 'y') << c;
    EXPECT_NE(SolvaneWebSocket::generateWebSocketKey(), SolvaneWebSocket::generateWebSocketKey());

    // The default ports.
    const std::initializer_list<std::pair<const char *, int>> ports = {
        {"wss://h/", 443}, {"https://h/", 443}, {"ws://h/", 80}, {"http://h/", 80}};
    for (const auto &[url, port] : ports)
        EXPECT_EQ(SolvaneWebSocket(QUrl(QString::fromLatin1(url))).port(), port) << url;
    // The Host field names the port even when it is the scheme's default.
    EXPECT_TRUE(SolvaneWebSocket(QUrl(QStringLiteral("wss://h.example/x")))
                    .createHTTPRequest("k")
                    .contains("\r\nHost: h.example:443\r\n"));
}

// A refused upgrade ends the connection: one event, the socket closed, and
// the connection thread gone, however many times it happens.
TEST_F(WebSocketClient, RefusedUpgradeClosesTheSocketAndEndsItsThread)
{
    // Read before the first client exists. Two rounds of four cases make eight connections, so a
    // thread left behind by any of them would lift the final count above this. The last check
    // waits up to five seconds, since a thread may still be finishing when its event has arrived.
    const int baseline = threadCount();
    struct Case {
        const char *name;
        int status;
        // A function, not fixed bytes, because a good accept value depends on the key of the
        // request just received.
        std::function<QByteArray(const Peer &)> reply;
    };
    // Each case spoils one thing. The wrong accept is a fixed value that doesn't belong to the
    // client's random key; the 403 reply keeps a correct accept, so only the status can be at
    // fault. The endless header is over 17408 bytes without a blank line: the client must give up
    // by itself, and it reports status 0 although the first line says 101.
    const QList<Case> cases = {
        {"wrong accept", 101,
         [](const Peer &) {
             return QByteArray("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                               "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
         }},
        {"no accept", 101, [](const Peer &) { return QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n"); }},
        {"status 403", 403,
         [](const Peer &p) {
             QByteArray r = p.goodReply();
             return r.replace("101 Switching Protocols", "403 Forbidden");
         }},
        {"endless header", 0,
         [](const Peer &) { return "HTTP/1.1 101 OK\r\nX-Pad: " + QByteArray(17 * 1024, 'p'); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Peer peer;
            events = {};
            startClient(peer);
            ws->connect();
            ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));
            peer.send(c.reply(peer));
            waitEnded(peer);
            // value(0) gives a default error when the list is empty. That matters because a failed
            // ASSERT inside waitEnded() leaves only that helper and the test runs on to here.
            const SolvaneWebSocketError e = events.disconnects.value(0);
            EXPECT_EQ(e.domain, "SolvaneWebSocket");
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.detail, "Invalid HTTP upgrade");
            EXPECT_EQ(e.userInfo.value("HTTPResponseStatusCode").toInt(), c.status);
            EXPECT_EQ(events.connects, 0);
            // No close frame either: before a completed upgrade there is no WebSocket to close.
            EXPECT_TRUE(peer.frames().isEmpty());
            ws.reset();
        }
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() <= baseline; }, 5000)) << threadCount() << " vs " << baseline;
}

// The reply may come in pieces, and frame bytes may share its last read.
TEST_F(WebSocketClient, ReplySplitOverReadsAndFramesInTheSameRead)
{
    {
        Peer peer;
        startClient(peer);
        ws->connect();
        ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));
        // The short pause after each byte lets the client read it before the next one comes, so
        // line ends and the final blank line are split between reads too.
        for (char c : peer.goodReply()) {
            peer.send(QByteArray(1, c));
            waitFor([] { return false; }, 2);
        }
        ASSERT_TRUE(waitFor([&] { return events.connects == 1; }));
        peer.send(serverFrame(0x81, "after"));
        ASSERT_TRUE(waitFor([&] { return events.texts.size() == 1; }));
        EXPECT_EQ(events.texts[0], "after");
    }
    ws.reset();
    events = {};
    {
        Peer peer;
        startClient(peer);
        ws->connect();
        ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));
        // The whole message, its last byte too, comes with the reply.
        peer.send(peer.goodReply() + serverFrame(0x81, "x") + serverFrame(0x82, "yz"));
        // Nothing more is sent after that one write, so a client that waited for another read
        // before looking at the leftover bytes would time out here.
        ASSERT_TRUE(waitFor([&] { return events.texts.size() == 1 && events.datas.size() == 1; }));
        EXPECT_EQ(events.connects, 1);
        EXPECT_EQ(events.texts, QStringList{"x"});
        EXPECT_EQ(events.datas[0], "yz");
    }
}

TEST_F(WebSocketClient, LengthFormsBothWaysAndMaskedClientFrames)
{
    Peer peer;
    open(peer);
    // The edges of the three length forms: 0 and 125 fit the 7-bit field, 126 and 65535 need 16
    // bits, 65536 and 200000 need 64.
    const QList<int> sizes = {0, 125, 126, 65535, 65536, 200000};
    // Server frames, one split in the middle of its extended length.
    QByteArray all;
    // The fill letter depends on the size: v for 125, w for 126, p for 65535, q for 65536. A
    // payload that took bytes from its neighbour would show.
    for (int n : sizes)
        all += serverFrame(0x82, QByteArray(n, char('a' + n % 26)));
    // The first frame is the empty one, only two bytes long, and its first byte travels alone. The
    // next two bytes are its zero length and the first byte of the 125-byte frame; the rest starts
    // with that frame's length byte.
    peer.send(all.left(1));
    settle();
    peer.send(all.mid(1, 2)); // a 16-bit length field still incomplete
    settle();
    peer.send(all.mid(3));
    ASSERT_TRUE(waitFor([&] { return events.datas.size() == sizes.size(); }));
    for (int i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(events.datas[i], QByteArray(sizes[i], char('a' + sizes[i] % 26))) << sizes[i];

    // A message whose last byte comes alone is delivered without waiting for more.
    const QByteArray last = serverFrame(0x81, "tail");
    peer.send(last.chopped(1));
    settle();
    EXPECT_TRUE(events.texts.isEmpty());
    peer.send(last.right(1));
    ASSERT_TRUE(waitFor([&] { return events.texts.size() == 1; }));
    EXPECT_EQ(events.texts[0], "tail");

    // All writes are queued without waiting in between, so the frames must also keep their order.
    // An empty binary message does make a frame, unlike the empty string below, which gives six
    // binary frames and one text frame.
    for (int n : sizes)
        ws->writeData(QByteArray(n, 'q'));
    ws->writeString(QStringLiteral("héllo"));
    ws->writeString(QString()); // no text, no frame
    ASSERT_TRUE(waitFor([&] { return peer.frames().size() == sizes.size() + 1; }));
    const auto frames = peer.frames();
    for (int i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(frames[i].first, 0x82);
        EXPECT_TRUE(frames[i].masked);
        EXPECT_EQ(frames[i].lengthField, sizes[i] <= 125 ? sizes[i] : sizes[i] <= 65535 ? 126 : 127);
        EXPECT_EQ(frames[i].payload, QByteArray(sizes[i], 'q'));
    }
    EXPECT_EQ(frames.last().first, 0x81);
    EXPECT_TRUE(frames.last().masked);
    EXPECT_EQ(frames.last().payload, QString("héllo").toUtf8());

    // The masking keys differ from frame to frame.
    EXPECT_NE(SolvaneWebSocket::frame(1, "abcd").mid(2, 4), SolvaneWebSocket::frame(1, "abcd").mid(2, 4));
}

TEST_F(WebSocketClient, PingBetweenFragmentsIsAnsweredAndTheMessageCompletes)
{
    Peer peer;
    open(peer);
    // A text in three fragments (0x01, 0x00, 0x80) with control frames between them. The ping must
    // be answered without disturbing the collected text, while the two pongs need no answer. A
    // masked pong is let through, though a masked text frame is a fault in the next test.
    peer.send(serverFrame(0x01, "one ") + serverFrame(0x89, "are you there") + serverFrame(0x00, "two ")
              + serverFrame(0x8A, "pong") + serverFrame(0x8A, "masked pong", true) + serverFrame(0x80, "three"));
    ASSERT_TRUE(waitFor([&] { return events.texts.size() == 1; }));
    EXPECT_EQ(events.texts[0], "one two three");
    ASSERT_TRUE(waitFor([&] { return peer.frames().size() == 1; }));
    // 0x8A is a final pong. It has to carry the ping's payload back unchanged.
    EXPECT_EQ(peer.frames()[0].first, 0x8A);
    EXPECT_TRUE(peer.frames()[0].masked);
    EXPECT_EQ(peer.frames()[0].payload, "are you there");

    ws->writePing("p1");
    ASSERT_TRUE(waitFor([&] { return peer.frames().size() == 2; }));
    EXPECT_EQ(peer.frames()[1].first, 0x89);
    EXPECT_EQ(peer.frames()[1].payload, "p1");
    EXPECT_TRUE(ws->isConnected());
}

// Faults of the server's frames: the client answers with a close frame, and
// the owner hears of it exactly once; nothing sent after the fault reaches it.
TEST_F(WebSocketClient, ProtocolFaultsCloseWithTheirCode)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        quint16 code;
        const char *detail;
    };
    // Only a header: it announces one byte more than the cap and no such payload follows. The
    // client has to refuse on the announced length, before it collects anything.
    QByteArray overCap(1, char(0x82));
    overCap.append(char(127));
    char len[8];
    qToBigEndian<quint64>(quint64(SolvaneWebSocket::kMaxMessageBytes) + 1, len);
    overCap.append(len, 8);
    // The first bytes carry the fault: 0x09 and 0x08 are a ping and a close without FIN, 0xC1 sets
    // a reserved bit on a text frame, 0x83 has an opcode without a meaning. In the last case both
    // halves are under the cap and only their sum, at least one byte over, is too long. A null
    // detail means only the code is checked.
    const QList<Case> cases = {
        {"fragmented ping", serverFrame(0x09, "p"), 1002, "control frames can't be fragmented"},
        {"fragmented close", serverFrame(0x08, closePayload(1000)), 1002, "control frames can't be fragmented"},
        {"masked text", serverFrame(0x81, "m", true), 1002, "masked and rsv data is not currently supported"},
        {"reserved bit", serverFrame(0xC1, "r"), 1002, "masked and rsv data is not currently supported"},
        {"unknown opcode", serverFrame(0x83, "u"), 1002, "unknown opcode: 0x3"},
        {"continuation first", serverFrame(0x80, "c"), 1002, "first frame can't be a continue frame"},
        {"continuation before a message", serverFrame(0x00, "c"), 1002,
         "continue frame before a binary or text frame"},
        {"new message inside a message", serverFrame(0x01, "a") + serverFrame(0x81, "b"), 1002,
         "second and beyond of fragment message must be a continue frame"},
        {"frame over the cap", overCap, 1009, nullptr},
        {"message over the cap",
         serverFrame(0x02, QByteArray(SolvaneWebSocket::kMaxMessageBytes / 2 + 1, 'b'))
             + serverFrame(0x80, QByteArray(SolvaneWebSocket::kMaxMessageBytes / 2 + 1, 'b')),
         1009, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        events = {};
        open(peer);
        // Fault and text go out in one write, so the text may already be in the client's hands
        // when it finds the fault.
        peer.send(c.bytes + serverFrame(0x81, "too late"));
        // The peer neither answers the close frame nor closes its socket here, so the client has
        // to end the connection on its own.
        waitEnded(peer);
        const SolvaneWebSocketError e = events.disconnects.value(0);
        EXPECT_EQ(e.domain, "SolvaneWebSocket");
        EXPECT_EQ(e.code, c.code);
        if (c.detail) {
            EXPECT_EQ(e.detail, c.detail);
        }
        ASSERT_EQ(peer.frames().size(), 1);
        EXPECT_EQ(peer.frames()[0].first, 0x88);
        EXPECT_EQ(peer.frames()[0].closeCode(), c.code);
        EXPECT_TRUE(events.texts.isEmpty());
        // Writing on an ended connection must do nothing: the frame count stays at the single
        // close frame.
        ws->writeString(QStringLiteral("after the end"));
        settle();
        EXPECT_EQ(peer.frames().size(), 1);
        ws.reset();
    }
}

// Text that is not UTF-8 is refused with 1007 and never delivered; the
// server's answer then ends the connection, reported once.
TEST_F(WebSocketClient, InvalidTextIsRefusedWith1007)
{
    // 0xff occurs nowhere in UTF-8, c0 80 is an overlong form, and ed a0 80 encodes a surrogate.
    // The second sample starts with valid letters, which must not be delivered on their own.
    for (const QByteArray &bad : {QByteArray("\xff"), QByteArray("ab\xc0\x80"), QByteArray("\xed\xa0\x80")}) {
        SCOPED_TRACE(bad.toHex().constData());
        Peer peer;
        events = {};
        open(peer);
        peer.send(serverFrame(0x81, bad) + serverFrame(0x81, "later"));
        ASSERT_TRUE(waitFor([&] { return peer.frames().size() == 1; }));
        EXPECT_EQ(peer.frames()[0].closeCode(), 1007);
        // Unlike after a protocol fault, the peer answers and closes here. The client must not
        // reply to this close frame with a second one.
        peer.send(serverFrame(0x88, closePayload(1007)));
        peer.closeConnection();
        waitEnded(peer);
        EXPECT_EQ(events.disconnects.value(0).code, 1007);
        EXPECT_TRUE(events.texts.isEmpty());
        EXPECT_EQ(peer.frames().size(), 1); // one close frame only
        ws.reset();
    }
}

TEST_F(WebSocketClient, ServerCloseCodesAreAnsweredAndReported)
{
    struct Case {
        QByteArray payload;
        // Used only for the direct call of closeCodeFor(), which gets the payload without its
        // frame header. On the wire serverFrame() picks the long form by itself.
        bool longLengthField;
        quint16 code;
    };
    // The expected code is both the one sent back and the one reported. No payload counts as 1000,
    // and a single byte can't hold a code, so it gives 1002. 1000, 1003, 1011, 3000 and 4009 are
    // returned as they came; the other codes here become 1002, as does a reason that isn't UTF-8.
    // The last payload is 2 + 124 = 126 bytes, one more than a control frame may carry.
    const QList<Case> cases = {
        {{}, false, 1000},
        {QByteArray(1, 'x'), false, 1002},
        {closePayload(999), false, 1002},
        {closePayload(1000, "bye"), false, 1000},
        {closePayload(1003), false, 1003},
        {closePayload(1005), false, 1002},
        {closePayload(1006), false, 1002},
        {closePayload(1011), false, 1011},
        {closePayload(1012), false, 1002},
        {closePayload(2000), false, 1002},
        {closePayload(3000), false, 3000},
        {closePayload(4009), false, 4009},
        {closePayload(4009, "\xff\xfe"), false, 1002},
        {closePayload(1000, QByteArray(124, 'r')), true, 1002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.toHex().constData());
        Peer peer;
        events = {};
        open(peer);
        peer.send(serverFrame(0x88, c.payload));
        waitEnded(peer);
        EXPECT_EQ(events.disconnects.value(0).code, c.code);
        ASSERT_EQ(peer.frames().size(), 1);
        EXPECT_EQ(peer.frames()[0].first, 0x88);
        EXPECT_EQ(peer.frames()[0].closeCode(), c.code);
        EXPECT_EQ(SolvaneWebSocket::closeCodeFor(c.payload, c.longLengthField), c.code);
        ws.reset();
    }
}

// The owner leaves: its close frame, the server's answer and the stream's
// end give one event; a stream that just ends gives a null error.
TEST_F(WebSocketClient, OneDisconnectEventPerConnection)
{
    {
        Peer peer;
        open(peer);
        ws->disconnect();
        ASSERT_TRUE(waitFor([&] { return peer.frames().size() == 1; }));
        EXPECT_EQ(peer.frames()[0].closeCode(), 1000);
        // The close answer, a late text and the end of the stream arrive close together. Each
        // could raise an event of its own, but only the first may count, and the text after the
        // close frame must be dropped.
        peer.send(serverFrame(0x88, closePayload(1000)) + serverFrame(0x81, "late"));
        peer.closeConnection();
        waitEnded(peer);
        EXPECT_EQ(events.disconnects.value(0).code, 1000);
        EXPECT_EQ(peer.frames().size(), 1);
        EXPECT_TRUE(events.texts.isEmpty());
    }
    ws.reset();
    events = {};
    {
        Peer peer;
        open(peer);
        // The stream ends right behind the text, without a close frame. The text must still be
        // delivered, and with no code to report the error is null.
        peer.send(serverFrame(0x81, "last words"));
        peer.closeConnection();
        waitEnded(peer);
        EXPECT_TRUE(events.disconnects.value(0).isNull());
        EXPECT_EQ(events.texts, QStringList{"last words"});
        // The same object connects again once its connection has ended.
        peer.reset();
        events = {};
        // This works because waitEnded() has already seen isCreated() turn false; connect() on a
        // client still running does nothing, as the second call shows.
        ws->connect();
        ws->connect(); // running already: nothing
        ASSERT_TRUE(waitFor([&] { return peer.hasRequest(); }));
        peer.send(peer.goodReply());
        ASSERT_TRUE(waitFor([&] { return events.connects == 1; }));
        settle();
        // One connection from open() and one from the two connect() calls. The settle() before it
        // gives a third the time to show up.
        EXPECT_EQ(peer.mConnections, 2);
        peer.closeConnection();
        waitEnded(peer);
    }
}

// A ping too long for a control frame is refused with 1002; what follows it
// is not taken, and the server's end of the stream is the one event.
TEST_F(WebSocketClient, OversizedPingIsRefused)
{
    Peer peer;
    open(peer);
    // 126 bytes is the first size past the limit of 125 for control frames.
    peer.send(serverFrame(0x89, QByteArray(126, 'p')) + serverFrame(0x81, "ignored"));
    ASSERT_TRUE(waitFor([&] { return peer.frames().size() == 1; }));
    EXPECT_EQ(peer.frames()[0].closeCode(), 1002);
    settle();
    EXPECT_TRUE(events.texts.isEmpty());
    // The client has sent its close frame but reports nothing until the stream ends. The peer
    // therefore has to close, and the event then carries a null error, not 1002.
    EXPECT_TRUE(events.disconnects.isEmpty());
    peer.closeConnection();
    waitEnded(peer);
    EXPECT_TRUE(events.disconnects.value(0).isNull());
    EXPECT_EQ(peer.frames().size(), 1);
}

// ---- Pinning over TLS ----------------------------------------------------------

class WebSocketPinning : public WebSocketClient {
protected:
    // A TLS peer presenting one of the test certificates.
    std::unique_ptr<Peer> tlsPeer(const QString &name)
    {
        // Handed over to the Peer below, which deletes it.
        auto *server = new QSslServer;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(fileBytes(testCa(name + ".pem")), QSsl::Pem));
        conf.setPrivateKey(QSslKey(fileBytes(testCa(name + ".key")), QSsl::Rsa, QSsl::Pem));
        // The server doesn't ask the client for a certificate, so the tests judge only the
        // client's check of the server.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(conf);
        return std::make_unique<Peer>(server);
    }
    // The pin is made from the DER form of the certificate, so the PEM file is parsed and
    // converted first.
    static SolvaneSSLCert pin(const QString &name)
    {
        return SolvaneSSLCert::initWithData(QSslCertificate(fileBytes(testCa(name + ".pem")), QSsl::Pem).toDer());
    }
    // Connects to the peer over TLS; true when the upgrade completed.
    bool upgrades(Peer &peer, std::shared_ptr<const SolvaneSecurity> security, bool setExplicitly = true)
    {
        // With setExplicitly false, setSecurity() isn't called and the client keeps what it
        // attached from the setting by itself. An explicit null, by contrast, means no pinning.
        // The peer must be new or reset, or an old request would look like this client's.
        events = {};
        startClient(peer, QStringLiteral("wss"));
        if (setExplicitly)
            ws->setSecurity(std::move(security));
        // Makes the test CA the client's trusted authority, so that a certificate issued by it can
        // pass the normal evaluation.
        ws->setCaCertificates(QSslCertificate::fromPath(testCa("ca.pem")));
        ws->connect();
        // Either outcome ends the wait, because a client that refuses the server never sends its
        // request. The result is left to the caller, as many cases expect a refusal.
        waitFor([&] { return peer.hasRequest() || !events.disconnects.isEmpty(); });
        if (peer.hasRequest())
            peer.send(peer.goodReply());
        waitFor([&] { return events.connects == 1 || !events.disconnects.isEmpty(); });
        return events.connects == 1;
    }
};

TEST_F(WebSocketPinning, PinsAreCheckedOnTopOfNormalEvaluation)
{
    auto peer = tlsPeer("server");
    struct Case {
        const char *name;
        QList<SolvaneSSLCert> pins;
        // True compares public keys, false whole certificates.
        bool keys;
        bool passes;
    };
    // The server's certificate passes the normal evaluation in every case, so only the pins
    // decide. Pinning the CA doesn't admit a server it issued. An empty list admits no one, which
    // differs from the null security after the loop.
    const QList<Case> cases = {
        {"the leaf pinned", {pin("server")}, false, true},
        {"the leaf's key pinned", {pin("server")}, true, true},
        {"the key given as a key", {SolvaneSSLCert::initWithKey(SolvaneSecurity::extractPublicKey(pin("server").certData))}, true, true},
        {"only the CA pinned", {pin("ca")}, false, false},
        {"only the CA's key pinned", {pin("ca")}, true, false},
        {"another server pinned", {pin("other-server")}, false, false},
        {"another server's key pinned", {pin("other-server")}, true, false},
        {"no pins at all", {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool ok = upgrades(*peer, std::make_shared<SolvaneSecurity>(c.pins, c.keys));
        EXPECT_EQ(ok, c.passes);
        if (!c.passes) {
            ASSERT_EQ(events.disconnects.size(), 1);
            // This text comes from the pin check. A failed normal evaluation shows up with the
            // domain QAbstractSocket, as the next test expects, so the two refusals can be told
            // apart.
            EXPECT_EQ(events.disconnects[0].detail, "Invalid SSL certificate");
            EXPECT_EQ(events.disconnects[0].code, 1);
            EXPECT_FALSE(peer->hasRequest()); // nothing was sent to an unpinned server
        }
        ws.reset();
        peer->reset();
    }
    // No pinning: the normal evaluation alone.
    EXPECT_TRUE(upgrades(*peer, nullptr));
}

// A pin never stands in for the normal evaluation: a server whose chain
// leads to an untrusted authority, or that names another host, is refused
// even when its certificate or key is pinned.
TEST_F(WebSocketPinning, MatchingPinDoesNotExcuseAFailedEvaluation)
{
    for (const QString &name : {QStringLiteral("other-server"), QStringLiteral("elsewhere-server")}) {
        for (bool keys : {false, true}) {
            SCOPED_TRACE((name + (keys ? " keys" : " certs")).toStdString());
            auto peer = tlsPeer(name);
            EXPECT_FALSE(upgrades(*peer, std::make_shared<SolvaneSecurity>(QList{pin(name)}, keys)));
            ASSERT_EQ(events.disconnects.size(), 1);
            // The domain shows that the socket's own evaluation refused the server, although the
            // pin matches in all four combinations of name and mode.
            EXPECT_EQ(events.disconnects[0].domain, "QAbstractSocket");
            EXPECT_FALSE(peer->hasRequest());
            ws.reset();
        }
    }
    // Certificate mode evaluates against the pins alone, with the host name.
    SolvaneSecurity leaf({pin("elsewhere-server")}, false);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(testCa("elsewhere-server.pem"));
    // The pinned certificate names elsewhere.invalid, so the same chain passes for that host and
    // fails for 127.0.0.1. With setValidatedDN(false) the name no longer counts, and the call that
    // failed passes.
    EXPECT_TRUE(leaf.isValid(chain, QStringLiteral("elsewhere.invalid")));
    EXPECT_FALSE(leaf.isValid(chain, QStringLiteral("127.0.0.1")));
    leaf.setValidatedDN(false);
    EXPECT_TRUE(leaf.isValid(chain, QStringLiteral("127.0.0.1")));
}

// The setting attaches pinning only when it names pins.
TEST_F(WebSocketPinning, SettingAttachesPinsOnlyWhenItNamesThem)
{
    auto peer = tlsPeer("server");
    EXPECT_EQ(SolvaneSecurity::fromSettings(), nullptr); // empty by default
    EXPECT_TRUE(upgrades(*peer, nullptr, /*setExplicitly=*/false));
    ws.reset();
    peer->reset();

    // One pin is stored as PEM and one as DER, since the setting may name files of either form.
    root->writeFile(QStringLiteral("/etc/solvane/pins/server.pem"), fileBytes(testCa("server.pem")));
    root->writeFile(QStringLiteral("/etc/solvane/pins/other.der"),
                    QSslCertificate(fileBytes(testCa("other-server.pem"))).toDer());
    struct Case {
        QString value;
        bool attached;
        bool keys;
        bool passes;
    };
    // Names are separated by commas, spaces around them don't matter, and one matching pin is
    // enough. The prefix "keys:" switches to comparing public keys. A file that is missing still
    // attaches pinning and so refuses the server, instead of quietly turning the check off; only a
    // blank value means no pinning.
    const QList<Case> cases = {
        {QStringLiteral("/etc/solvane/pins/server.pem"), true, false, true},
        {QStringLiteral("/etc/solvane/pins/other.der, /etc/solvane/pins/server.pem"), true, false, true},
        {QStringLiteral("keys:/etc/solvane/pins/server.pem"), true, true, true},
        {QStringLiteral("/etc/solvane/pins/other.der"), true, false, false},
        {QStringLiteral("/etc/solvane/pins/missing.pem"), true, false, false},
        {QStringLiteral("  "), false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        setSetting(QStringLiteral("RemoteManagePins"), c.value);
        const auto security = SolvaneSecurity::fromSettings();
        EXPECT_EQ(security != nullptr, c.attached);
        if (security) {
            EXPECT_EQ(security->usePublicKeys(), c.keys);
        }
        // The client is created inside this call, after the setting was loaded, and gets no
        // security from the test. The outcome therefore shows that the client picks up the pins on
        // its own.
        EXPECT_EQ(upgrades(*peer, nullptr, /*setExplicitly=*/false), c.passes);
        ws.reset();
        peer->reset();
    }
}

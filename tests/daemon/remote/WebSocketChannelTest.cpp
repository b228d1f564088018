// The notification socket of a WebSocket-flow session against the console of
// the account-service stand-in (real TLS on 127.0.0.1): the socket comes up
// with the session's identity, the console's requests are answered, and a
// drop, an out-of-date server time or a refused upgrade leads to a new socket.
#include "remote/ConnectedChannels.h"
#include "remote/WebSocketChannel.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "utility/HavrelExtension.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString kProfile = QStringLiteral("nobody");
// Mixed case on purpose: headers and paths are expected in lower case, while the account folder
// keeps this spelling.
const QString kUser = QStringLiteral("WsUser@example.com");
const QString kPassword = QStringLiteral("secret-pw");

int threadCount()
{
    // Linux lists one folder for each thread of the process here, the main thread included.
    // Without NoDotAndDotDot the result would be two too high.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Runs this thread's event loop until done() holds, since the channel's signals and timers would
// not be delivered in a plain sleep. The condition is tried before the clock is looked at, so it
// is tested at least once. The limit is approximate because a slow done() or event handler can
// overrun it.
bool waitFor(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

class WebSocketChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        writeStandinAccount(root.path(), kProfile, "store1.example", kUser.toLower(), kPassword);
        const QString account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"remote_manage_websock_server", "yes"}}));
        const QString machineInfo = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(machineInfo).path()));
        ASSERT_TRUE(PropertyList::writeFile(machineInfo, QVariantMap{{"machineId", "MID-WS-1"}}));
        // Checks that the file just written is the one the lookup reads; otherwise a wrong machine
        // ID would surface later as a confusing header mismatch.
        ASSERT_EQ(HVUtility::machineIDForRemoteMange(), "MID-WS-1");
        session.setParams(QVariantMap{{"userName", kUser},
                                      {"profileName", kProfile},
                                      {"passwd", HavrelExtension::encryptedString(kPassword)},
                                      {"remote_manage_server_https", "127.0.0.1"},
                                      {"RemoteServerTime", urlEncode::encryptServerTime(QString::number(
                                                               QDateTime::currentSecsSinceEpoch() - 5000))},
                                      // The channel here is the test's own: the session
                                      // neither opens one nor writes the store.
                                      {"disableState", true}},
                          false);
        ChannelParams p = ChannelParams::withPassword(kUser, {}, kProfile, "127.0.0.1", QString::number(console.port),
                                                      session.macID(), "mac", {}, "127.0.0.1");
        channel = std::make_unique<WebSocketChannel>(p);
        // The channel gets its server time and its renewal from the session, which it holds by
        // pointer.
        channel->setConnectedChannelDelegates(&session);
        QObject::connect(channel.get(), &WebSocketChannel::socketConnected, [this] { ++connects; });
    }
    void TearDown() override
    {
        channel.reset();
        SettingsKeyTable::reset();
    }

    // The console picks the socket to act on by machine ID. The extra pairs carry what a route
    // needs besides, such as a close code or a count.
    QUrlQuery mid(const QList<std::pair<QString, QString>> &more = {}) const
    {
        QUrlQuery q;
        q.addQueryItem("mid", session.macID());
        for (const auto &[k, v] : more)
            q.addQueryItem(k, v);
        return q;
    }
    QJsonArray upgrades() const
    {
        return QJsonDocument::fromJson(console.call("GET", "/test/console/ws/upgrades", {})).array();
    }
    QList<QJsonObject> received() const
    {
        // Each entry is a string that holds a frame's JSON, so it is parsed a second time after
        // the list itself.
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(console.call("GET", "/test/console/ws/received", mid())).array())
            out << QJsonDocument::fromJson(v.toString().toUtf8()).object();
        return out;
    }
    // Both conditions are needed. The count alone would accept a socket that has dropped again,
    // and the connected state alone would accept the old socket while its close has not been
    // noticed yet.
    bool up(int count) { return waitFor([&] { return connects >= count && channel->isSocketConnected(); }, 15000); }

    TestRoot root;
    ConsoleStandin console;
    ConnectedChannels session;
    std::unique_ptr<WebSocketChannel> channel;
    int connects = 0;
};

TEST_F(WebSocketChannelTest, ComesUpWithTheSessionsIdentityAndAnswersARequestWithItsBid)
{
    channel->open();
    ASSERT_TRUE(up(1));
    const QJsonArray seen = upgrades();
    ASSERT_EQ(seen.size(), 1);
    const QJsonObject upgrade = seen.at(0).toObject();
    // The account part is the Base64 of the lower-case user name with "/" replaced, since a slash
    // would split the path into one part more.
    const QString account = QString::fromLatin1(kUser.toLower().toUtf8().toBase64()).replace('/', WebSocketChannel::kSlashToken);
    EXPECT_TRUE(upgrade.value("path").toString().startsWith("/ws/vornnotify/" + account + "/"))
        << upgrade.value("path").toString().toStdString();
    const QJsonObject headers = upgrade.value("headers").toObject();
    EXPECT_EQ(headers.value("cname").toString(), kUser.toLower());
    EXPECT_EQ(headers.value("aname").toString(), kUser.toLower());
    EXPECT_EQ(headers.value("pname").toString(), kProfile);
    EXPECT_EQ(headers.value("mid").toString(), session.macID());
    EXPECT_EQ(headers.value("client").toString(), WebSocketChannel::kClientToken);
    EXPECT_EQ(headers.value("st").toString(), session.serverTime());
    // The user stands under no parent account, so cname and aname are equal and this header is
    // left out.
    EXPECT_FALSE(headers.contains("cnameb64"));

    console.call("POST", "/test/console/ws/send", mid(),
                 R"({"bid":"B42","channeltype":"getsettings","content":""})");
    ASSERT_TRUE(waitFor([&] { return !received().isEmpty(); }, 10000));
    const QJsonObject answer = received().first();
    EXPECT_EQ(answer.value("bid").toString(), "B42");
    EXPECT_FALSE(answer.value("channeltype").toString().isEmpty());

    // A frame that is not a console message leaves the socket up.
    console.call("POST", "/test/console/ws/sendraw", mid(), "not base64 !!");
    console.call("POST", "/test/console/ws/send", mid(), R"({"bid":"B43","channeltype":"getsettings","content":""})");
    ASSERT_TRUE(waitFor([&] { return received().size() >= 2; }, 10000));
    // The second answer belongs to B43, so the unreadable frame before it got no answer of its
    // own. The unchanged connect count then shows that this was still the first socket.
    EXPECT_EQ(received().at(1).value("bid").toString(), "B43");
    EXPECT_EQ(connects, 1);
}

TEST_F(WebSocketChannelTest, ThePingIntervalIsTwoSecondsInsideTheServersTimeOut)
{
    channel->open();
    ASSERT_TRUE(up(1));
    // No interval is set until the server has announced its time-out.
    EXPECT_EQ(channel->pingIntervalMs(), 0);
    const struct {
        const char *timeout;
        qint64 ms;
    } cases[] = {{"20", 18000}, {"3", 1000}, {"2", 3000}, {"2.5", 500}, {"30", 28000}};
    // Neighbouring rows expect different intervals, so a wait cannot be satisfied by the value of
    // the row before. "2.5" gives 500 ms, which shows that fractions are kept, and "2" leaves
    // nothing after the subtraction and falls back to 3000 ms.
    for (const auto &c : cases) {
        console.call("POST", "/test/console/ws/send", mid(),
                     QStringLiteral(R"({"bid":"dummy","channeltype":"timeout","content":"%1"})").arg(c.timeout).toUtf8());
        EXPECT_TRUE(waitFor([&] { return channel->pingIntervalMs() == c.ms; }, 5000))
            << c.timeout << ": " << channel->pingIntervalMs();
    }
}

TEST_F(WebSocketChannelTest, AServerTimeOutOfDateCloseRenewsTheTokenAndReconnects)
{
    channel->open();
    ASSERT_TRUE(up(1));
    const QString before = session.serverTime();
    // The wait before the reconnection must leave the thread's event loop
    // running (other sockets and timers share it).
    QElapsedTimer sinceTick;
    sinceTick.start();
    // The ticker fires every 100 ms, and restart() returns the time since the last tick while
    // starting anew. The largest such gap is therefore the longest time the event loop stood
    // still.
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(100);
    QElapsedTimer sinceClose;
    sinceClose.start();
    console.call("POST", "/test/console/ws/close", mid({{"code", "4009"}}));
    // The event loop keeps running through the wait: the socket's close is
    // seen at once, long before the reconnection.
    ASSERT_TRUE(waitFor([&] { return !channel->isSocketConnected(); }, 5000));
    ASSERT_TRUE(up(2));
    // The clock was started before the close was asked for, so the elapsed time covers the whole
    // wait. The 500 ms taken off allow for timers that fire early.
    EXPECT_GE(sinceClose.elapsed(), WebSocketChannel::kReconnectWaitMs - 500);
    EXPECT_LT(sinceClose.elapsed(), 15000);
    EXPECT_LT(longestGap, 2000);
    const QJsonArray seen = upgrades();
    ASSERT_EQ(seen.size(), 2);
    const std::string st = seen.at(1).toObject().value("headers").toObject().value("st").toString().toStdString();
    EXPECT_NE(st, before.toStdString());
    // The second upgrade must carry the session's present server time, so the renewal has to be
    // complete before the new socket is opened.
    EXPECT_EQ(st, session.serverTime().toStdString());
}

TEST_F(WebSocketChannelTest, ARefusedUpgradeIsRetriedAndLeavesOneConnectionThread)
{
    channel->open();
    ASSERT_TRUE(up(1));
    // Set while the first socket is up, so it strikes the next upgrade and is then used up.
    console.call("POST", "/test/console/ws/badaccept", mid({{"count", "1"}}));
    // The test's own requests start helper threads of their own; count
    // once they are there.
    upgrades();
    const int threadsWhileUp = threadCount();
    console.call("POST", "/test/console/ws/close", mid({{"code", "1001"}}));
    // The first attempt meets the wrong Accept and is refused; the next
    // one comes up.
    ASSERT_TRUE(waitFor([&] { return connects >= 2 && channel->isSocketConnected(); }, 30000));
    const QJsonArray seen = upgrades();
    // The console also lists refused upgrades: the first socket, the refused attempt and the one
    // that came up.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_FALSE(seen.at(1).toObject().value("accepted").toBool());
    EXPECT_TRUE(seen.at(2).toObject().value("accepted").toBool());
    // Idle pool threads may end meanwhile: the refused connection must
    // leave no thread more than were there.
    EXPECT_TRUE(waitFor([&] { return threadCount() <= threadsWhileUp; }, 5000))
        << threadCount() << " threads, " << threadsWhileUp << " while the first socket was up";
}

TEST_F(WebSocketChannelTest, AfterTheDaemonClosedTheChannelADropBringsNoNewSocket)
{
    channel->open();
    ASSERT_TRUE(up(1));
    channel->clearWebsocketConnection();
    // The condition never holds, so this simply keeps the event loop running past the reconnect
    // wait, with 1500 ms to spare. A reconnection still pending would fire in that time and show
    // as a second upgrade.
    waitFor([] { return false; }, WebSocketChannel::kReconnectWaitMs + 1500);
    EXPECT_EQ(upgrades().size(), 1);
    EXPECT_FALSE(channel->isSocketConnected());
}

// Names whose Base64 holds "/" ("?" gives "Pz8/"): the slash token stands
// for it in the URL and in "anameb64", never in "cnameb64".
TEST(WebSocketChannelAddress, AccountAndMachinePartsAndTheirHeaders)
{
    const QString t = WebSocketChannel::kSlashToken;
    // In url and anameb64 an "@" marks the place of the slash token; the plain names keep theirs.
    // A parent that equals the user apart from case counts as none, while a real parent adds the
    // user as a path part of its own. The last part is the Base64 of "MID_p", machine ID and
    // profile.
    struct Case {
        const char *user, *parent, *url, *aname, *anameb64, *cnameb64;
    } cases[] = {
        {"Ann@X.com", "", "wss://h:443/ws/vornnotify/YW5uQHguY29t/TUlEX3A=/", "ann@x.com", "YW5uQHguY29t", nullptr},
        {"Ann@X.com", "ANN@x.com", "wss://h:443/ws/vornnotify/YW5uQHguY29t/TUlEX3A=/", "ann@x.com", "YW5uQHguY29t",
         nullptr},
        {"Ann", "Corp", "wss://h:443/ws/vornnotify/Y29ycA==/YW5u/TUlEX3A=/", "corp", "Y29ycA==", "YW5u"},
        {"???", "", "wss://h:443/ws/vornnotify/Pz8@/TUlEX3A=/", "???", "Pz8@", nullptr},
        {"???", "corp", "wss://h:443/ws/vornnotify/Y29ycA==/Pz8@/TUlEX3A=/", "corp", "Y29ycA==", "Pz8/"},
    };
    for (const Case &c : cases) {
        const QString expectedUrl = QString::fromLatin1(c.url).replace(u'@', t);
        EXPECT_EQ(WebSocketChannel::socketUrl("h", "443", c.user, c.parent, "MID", "p"), expectedUrl) << c.user;
        QMap<QString, QString> headers;
        for (const auto &[name, value] : WebSocketChannel::requestHeaders(c.user, "p", c.parent, "MID", "ST1"))
            headers.insert(name, value);
        EXPECT_EQ(headers.value("cname"), QString::fromLatin1(c.user).toLower());
        EXPECT_EQ(headers.value("aname"), c.aname) << c.user;
        EXPECT_EQ(headers.value("anameb64"), QString::fromLatin1(c.anameb64).replace(u'@', t)) << c.user;
        // A null in the table means that the header must be absent altogether, which value() alone
        // could not tell from an empty one.
        EXPECT_EQ(headers.contains("cnameb64"), c.cnameb64 != nullptr) << c.user;
        if (c.cnameb64)
            EXPECT_EQ(headers.value("cnameb64"), c.cnameb64);
        EXPECT_EQ(headers.value("st"), "ST1");
    }
    // With an empty server time the header is left out instead of being sent empty.
    bool hasSt = false;
    for (const auto &h : WebSocketChannel::requestHeaders("a", "p", "", "MID", ""))
        hasSt = hasSt || h.first == "st";
    EXPECT_FALSE(hasSt);
}

} // namespace

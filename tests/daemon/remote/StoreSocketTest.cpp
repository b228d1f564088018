// The server store over store sockets against the console of the
// account-service stand-in (real TLS on 127.0.0.1): records written and read
// through the socket are the REST store's, an out-of-date server time is
// renewed, failures end after three attempts, and a socket the server never
// closes ends at the request's limit.
#include "remote/RemoteContext.h"
#include "remote/ConnectedChannels.h"
#include "remote/DBReadWriteWebSocketConnection.h"
#include "remote/PropagationChannel.h"
#include "remote/SettingsRecord.h"
#include "remote/StoreRequest.h"
#include "remote/StoreWorker.h"
#include "remote/WebSocketChannel.h"
#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"

#include "StoreStandinFixture.h"

#include <QElapsedTimer>

#include <future>

namespace {

QString tokenAgo(qint64 seconds)
{
    return storeTokenAgo(seconds);
}

// Store requests wait on their own thread, never on the main one.
template <typename F>
auto offMainThread(F fn)
{
    // The async launch policy forces a new thread, where the default policy could run fn in the
    // caller's own thread inside get(). Because get() blocks until fn is done, the lambdas may
    // capture the test's locals by reference. An exception thrown in fn comes out here.
    return std::async(std::launch::async, std::move(fn)).get();
}

// Used where a test builds a StoreRequest itself instead of going through a client. The capitals
// are deliberate input: the account names arrive at the store in lower case, so "Corp" is looked
// up as "corp".
const ServerStoreClient::Identity kAnn{QStringLiteral("Ann"), QStringLiteral("Corp"), QStringLiteral("ann"),
                                       QStringLiteral("MID1")};

class StoreSocket : public StoreStandinTest {
protected:
    // Hides the fixture's own client(), so a test in this class gets the socket transport unless
    // it sets another one. A secondsBehind of 1000 makes the first server time out of date, and
    // renewalWorks false makes renewals keep handing out refused ones.
    ServerStoreClient client(qint64 secondsBehind = 0, bool renewalWorks = true)
    {
        ServerStoreClient c = StoreStandinTest::client(secondsBehind, renewalWorks);
        c.setTransport(ServerStoreClient::Transport::StoreSocket);
        return c;
    }
    QUrl storeUrl() const
    {
        return DBReadWriteWebSocketConnection::storeSocketUrl("127.0.0.1", QString::number(console.port), "Corp");
    }
    // Puts a record set into the store through the console, past the client, so a test of reads
    // does not depend on a write having worked. The identity is spelled in lower case because that
    // is how a client's own requests name it; with "Corp" here a read would look under another
    // account.
    void store(const QString &table, const QJsonArray &records) const
    {
        QUrlQuery q;
        // The first pair is written out to fix the element type of the list; the plain braces
        // after it are then converted to that same pair type.
        for (const auto &[k, v] : {std::pair{"aname", "corp"}, {"cname", "ann"}, {"pname", "ann"}, {"mid", "MID1"}})
            q.addQueryItem(k, v);
        q.addQueryItem("table", table);
        console.call("POST", "/test/console/store", q, QJsonDocument(records).toJson());
    }
    // The store socket's upgrades, oldest first.
    QList<QJsonObject> storeUpgrades() const
    {
        QList<QJsonObject> out;
        // The console lists the upgrades of all its sockets together. Notification sockets use
        // /ws/vornnotify/, so the prefix needs its "db/" to leave them out. Refused tokens still
        // count, since the upgrade is recorded before the close with 4009.
        for (const QJsonValue &v : QJsonDocument::fromJson(console.call("GET", "/test/console/ws/upgrades", {})).array())
            if (v.toObject().value("path").toString().startsWith("/ws/vornnotifydb/"))
                out << v.toObject();
        return out;
    }
    void route(const char *path, const char *name, int value) const
    {
        QUrlQuery q;
        q.addQueryItem(name, QString::number(value));
        console.call("POST", QString::fromLatin1(path), q);
    }
};

TEST_F(StoreSocket, RecordsWrittenThroughTheSocketAreTheRestStoresAndReadBackThroughIt)
{
    ServerStoreClient sockets = client();
    // Copied before the first request, because a renewal would overwrite the fixture's token and
    // the header check further down would then compare with the wrong one.
    const QString st = token;
    // The nickname holds "&", "=", "+" and "/", which change their meaning in a query or in Base64
    // text. Comparing whole records afterwards shows that they survive both directions.
    const QJsonArray settings{QJsonObject{{"chk_cdp", "1"}, {"nickname", "a&b=c+d/e"}}};
    ASSERT_TRUE(offMainThread([&] { return sockets.write("settings", settings); }));

    const QJsonArray sets = stored("settings");
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets.first().toObject().value("cname").toString(), "ann");
    EXPECT_EQ(sets.first().toObject().value("mid").toString(), "MID1");
    EXPECT_EQ(sets.first().toObject().value("content").toArray(), settings);

    // The socket's read, the socket's read of everything, and the HTTPS
    // client's read all see the same set.
    EXPECT_EQ(ServerStoreClient::contentOf(offMainThread([&] { return sockets.read("settings", "custom"); })),
              QJsonValue(settings));
    const auto all = ServerStoreClient::contentOf(offMainThread([&] { return sockets.read("all", "custom"); }));
    ASSERT_TRUE(all && all->isObject());
    EXPECT_EQ(all->toObject().value("settings").toArray(), settings);
    // The HTTPS client may be used straight from the main thread, unlike the socket one. Its read
    // opens no store socket, so it does not show in the count of upgrades below.
    ServerStoreClient rest = client();
    rest.setTransport(ServerStoreClient::Transport::Rest);
    EXPECT_EQ(ServerStoreClient::contentOf(rest.read("settings", "custom")), QJsonValue(settings));
    // Nothing stored is an answer, with no content.
    const auto missing = offMainThread([&] { return sockets.read("userinformation", "pkey"); });
    // Two outcomes must stay apart: an empty optional means that no reply came, while a reply
    // without content means that the store has nothing under that name.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(ServerStoreClient::contentOf(missing));

    // The upgrades: the account part of the parent account, the client
    // token and the server time.
    const QList<QJsonObject> upgrades = storeUpgrades();
    // One socket for each request: the write, the read of settings, the read of all tables and the
    // read of the missing record.
    ASSERT_EQ(upgrades.size(), 4);
    EXPECT_EQ(upgrades.first().value("path").toString(), "/ws/vornnotifydb/Y29ycA==/");
    const QJsonObject headers = upgrades.first().value("headers").toObject();
    EXPECT_EQ(headers.value("client").toString(), WebSocketChannel::kClientToken);
    EXPECT_EQ(headers.value("st").toString(), st);
    // The requests as they came: the insert with its records, the socket's
    // read with its operation and no content.
    const QStringList seen = requests();
    // The log puts a word and a space before the JSON of a request. That prefix is five characters
    // for the insert and four for a read, whose word is "sub", hence mid(5) here and mid(4) below.
    const QJsonObject insert = QJsonDocument::fromJson(seen.first().mid(5).toUtf8()).object();
    EXPECT_EQ(insert.value("channeltype").toString(), "insert");
    EXPECT_EQ(insert.value("content").toArray(), settings);
    EXPECT_EQ(insert.value("aname").toString(), "corp");
    EXPECT_EQ(insert.value("pname").toString(), "ann");
    const QJsonObject read = QJsonDocument::fromJson(seen.last().mid(4).toUtf8()).object();
    EXPECT_EQ(read.value("channeltype").toString(), "read");
    EXPECT_EQ(read.value("operation").toString(), "pkey");
    // This differs from the HTTPS read, which repeats its operation inside the content.
    EXPECT_FALSE(read.contains("content"));
}

TEST_F(StoreSocket, AnOutOfDateServerTimeClosedWith4009IsRenewedAtOnceAndTheNextAttemptCarriesTheNewOne)
{
    for (const bool isWrite : {true, false}) {
        renewals = 0;
        // Upgrades add up over both rounds of the loop. The count taken here lets mid(before)
        // below cut the list down to this round's: 0 are skipped for the write and 2 for the read.
        const qsizetype before = storeUpgrades().size();
        ServerStoreClient sockets = client(1000);
        // A renewal after the first refusal comes at once: a long renewal
        // pause would show in the time taken.
        sockets.setPauses(50, 60000);
        // Taken after client(), which sets the out-of-date token, and before the request, whose
        // renewal replaces it.
        const QString stale = token;
        QElapsedTimer took;
        took.start();
        const auto reply = offMainThread([&] {
            return isWrite ? sockets.write("scheduler", QJsonArray{QJsonObject{{"recno", "1"}}})
                           : sockets.read("scheduler", "custom");
        });
        // Half of the 60000 ms renewal pause set above: a run that waited through that pause even
        // once could not finish below this limit, while a slow machine still has ample room.
        EXPECT_LT(took.elapsed(), 30000) << isWrite;
        ASSERT_TRUE(reply) << isWrite;
        EXPECT_EQ(renewals.load(), 1) << isWrite;
        const QList<QJsonObject> upgrades = storeUpgrades().mid(before);
        // Exactly two sockets: the one closed for its old server time and the one that carried the
        // renewed time. A third would mean that the renewed time was refused as well or that an
        // attempt was wasted.
        ASSERT_EQ(upgrades.size(), 2) << isWrite;
        EXPECT_EQ(upgrades.at(0).value("headers").toObject().value("st").toString(), stale);
        EXPECT_EQ(upgrades.at(1).value("headers").toObject().value("st").toString(), token);
        EXPECT_NE(token, stale);
    }
    // The write round left this set behind; the read round adds nothing to it.
    EXPECT_EQ(stored("scheduler").size(), 1);
}

TEST_F(StoreSocket, ThreeFailedAttemptsGiveNoReply)
{
    // Each row gives one cause of failure and what it should cost. A refused server time costs a
    // renewal for each of the three attempts, an unreadable reply costs attempts but no renewal,
    // and an empty server time ends the call before a socket is opened.
    struct Case {
        const char *what;
        qint64 secondsBehind;
        int storeFailures;   // replies that are not Base64
        bool noToken;
        int sockets;
        int renewals;
    } cases[] = {
        {"renewals that never help", 1000, 0, false, 3, 3},
        {"replies that are not Base64", 0, 3, false, 3, 0},
        {"no server time at all", 0, 0, true, 0, 0},
    };
    for (const Case &c : cases) {
        renewals = 0;
        const qsizetype before = storeUpgrades().size();
        // Renewal is set not to work in all rows, so it cannot rescue a call by accident. The
        // token is emptied after this line because client() would set it again.
        ServerStoreClient sockets = client(c.secondsBehind, false);
        if (c.noToken)
            token.clear();
        // A count of 0 also clears what an earlier row might have left. The second row's 3
        // failures are used up by its own three attempts.
        failNext(c.storeFailures);
        EXPECT_FALSE(offMainThread([&] { return sockets.write("backupset", QJsonArray{QJsonObject{{"a", "1"}}}); }))
            << c.what;
        EXPECT_EQ(storeUpgrades().size() - before, c.sockets) << c.what;
        EXPECT_EQ(renewals.load(), c.renewals) << c.what;
    }
    // All three rows write to this one table, so a single look at the end covers them.
    EXPECT_TRUE(stored("backupset").isEmpty());
}

// The server's idle time sets the pings; a socket that is never closed ends
// at the request's limit with no reply, and the client's next attempt goes
// out.
TEST_F(StoreSocket, ASocketTheServerNeverClosesEndsAtTheLimitAndIsTriedAgain)
{
    // With an idle time of 3 seconds the ping interval is (3 - 2) * 1000 = 1000 ms, short enough
    // for a ping to go out before the 2500 ms limit below. The hold count of 1 keeps just the next
    // store socket open.
    route("/test/console/ws/dbtimeout", "seconds", 3);
    route("/test/console/ws/dbhold", "count", 1);
    StoreRequest request = StoreRequest::read("settings", "custom", kAnn);
    request.limitMs = 2500;
    // A bare connection makes a single attempt, so the result shows how that attempt ended. The
    // client would hide it behind its retry.
    DBReadWriteWebSocketConnection connection(request);
    token = tokenAgo(0);
    QElapsedTimer took;
    took.start();
    const auto result = offMainThread([&] { return connection.send(storeUrl(), token); });
    // A coarse timer may fire up to 5% early.
    EXPECT_GE(took.elapsed(), 2000);
    // The upper bound tells the request's own limit of 2500 ms apart from an end that came from
    // some longer wait.
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_TRUE(result.timedOut()) << result.error.description().toStdString();
    // The "timeout" message did arrive on this socket, so the check would fail if the first
    // message received were taken as the reply.
    EXPECT_FALSE(result.reply) << "the time-out message is no answer to a request that never finished";
    EXPECT_EQ(connection.pingIntervalMs(), 1000);
    EXPECT_GE(connection.pingsSent(), 1);

    // The store's reply, not the "timeout" before it, is the answer.
    store("settings", QJsonArray{QJsonObject{{"chk_cdp", "1"}}});
    // The longer idle time gives pings every 18000 ms, far beyond the 2000 ms limit set below, so
    // this half does not depend on pings. The hold has to be posted again because the first socket
    // used it up.
    route("/test/console/ws/dbtimeout", "seconds", 20);
    route("/test/console/ws/dbhold", "count", 1);
    ServerStoreClient sockets = client();
    // The limit holds for one attempt and not for the whole call: the held socket uses up its 2000
    // ms and the second attempt starts with a limit of its own.
    sockets.setStoreRequestLimit(2000);
    const auto reply = offMainThread([&] { return sockets.read("settings", "custom"); });
    EXPECT_EQ(ServerStoreClient::contentOf(reply), QJsonValue(QJsonArray{QJsonObject{{"chk_cdp", "1"}}}));
    // Three in all: one from the bare connection above and two from this client.
    EXPECT_EQ(storeUpgrades().size(), 3) << "the held socket, then the one that answered";
    route("/test/console/ws/dbtimeout", "seconds", 0);
}

// Each request owns its socket: requests made at once for different tables
// each get their own table's records, never another's reply.
TEST_F(StoreSocket, RequestsMadeAtOnceEachGetTheirOwnReply)
{
    const QStringList tables{"settings", "scheduler", "backupset", "logs"};
    // Each table gets a record that names the table itself, so a reply delivered to the wrong
    // request is visible in its content.
    for (const QString &table : tables)
        store(table, QJsonArray{QJsonObject{{"table", table}}});
    ServerStoreClient sockets = client();
    std::vector<std::future<std::optional<QJsonValue>>> replies;
    // Three rounds over four tables put twelve requests in flight, with three at once for the same
    // table. Each task takes its own copy of the client, so no two threads work on one client
    // object.
    for (int round = 0; round < 3; ++round)
        for (const QString &table : tables)
            replies.push_back(std::async(std::launch::async, [sockets, table]() mutable {
                return sockets.read(table, "custom");
            }));
    for (size_t i = 0; i < replies.size(); ++i) {
        // The futures were stored in the order of the loops above, so the remainder gives the
        // table back: i = 5 is the second round's second request, 5 % 4 = 1, "scheduler".
        const QString table = tables.at(int(i % tables.size()));
        EXPECT_EQ(ServerStoreClient::contentOf(replies[i].get()), QJsonValue(QJsonArray{QJsonObject{{"table", table}}}))
            << table.toStdString();
    }
}

TEST_F(StoreSocket, ARequestOnTheMainThreadIsRefusedWithoutASocket)
{
    // This test leaves out offMainThread on purpose. The bare connection shows the error domain
    // and code; the client further down reduces the same refusal to an empty reply.
    DBReadWriteWebSocketConnection connection(StoreRequest::read("settings", "custom", kAnn));
    const auto result = connection.send(storeUrl(), tokenAgo(0));
    EXPECT_FALSE(result.reply);
    EXPECT_EQ(result.error.domain, StoreRequest::kErrorDomain);
    EXPECT_EQ(result.error.code, StoreRequest::OnMainThread);
    ServerStoreClient sockets = client();
    EXPECT_FALSE(sockets.write("settings", QJsonArray{QJsonObject{{"a", "1"}}}));
    // Covers both calls above: the refusal comes before any connection is made, also for the
    // client with its several attempts.
    EXPECT_TRUE(storeUpgrades().isEmpty());
}

// An adoption announcement goes to the adopted machine's notification
// socket with that machine's headers and no client token.
TEST_F(StoreSocket, AnAdoptionAnnouncementCarriesTheAdoptedMachinesHeadersAndItsRecord)
{
    // Ann adopts from MID1 while the address names the other machine, DEV-9 with profile bob. The
    // identity passed to sendAdopt below must name that same machine, or address and headers would
    // disagree.
    const QString url = WebSocketChannel::socketUrl("127.0.0.1", QString::number(console.port), "Ann", "Corp", "DEV-9",
                                                    "bob");
    StoreRequest request = StoreRequest::adopt(QJsonObject{{"adoptfrom", "MID1"}});
    request.limitMs = 10000;
    DBReadWriteWebSocketConnection connection(request);
    const QString st = tokenAgo(0);
    const auto result = offMainThread(
        [&] { return connection.sendAdopt(QUrl(url), st, {"ann", "bob", "corp", "DEV-9"}); });
    // The server answers the announcement and closes.
    EXPECT_FALSE(result.timedOut());
    EXPECT_TRUE(result.reply.has_value());

    QUrlQuery q;
    q.addQueryItem("mid", "DEV-9");
    const QJsonArray received = QJsonDocument::fromJson(console.call("GET", "/test/console/ws/received", q)).array();
    // The console files frames under the machine they came in for, so asking for DEV-9 also proves
    // that the announcement used the right socket. The record goes out wrapped in a one-element
    // content array.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(received.first().toString().toUtf8()).object(),
              (QJsonObject{{"channeltype", "adopt"}, {"content", QJsonArray{QJsonObject{{"adoptfrom", "MID1"}}}}}));
    // Read directly and not through storeUpgrades(), whose filter would drop this socket because
    // its path is that of a notification socket.
    const QJsonArray upgrades = QJsonDocument::fromJson(console.call("GET", "/test/console/ws/upgrades", {})).array();
    ASSERT_EQ(upgrades.size(), 1);
    const QJsonObject headers = upgrades.first().toObject().value("headers").toObject();
    // Comparing the whole object, not single names, also fails on a header too many, which is how
    // the absent client token is checked.
    EXPECT_EQ(headers, (QJsonObject{{"cname", "ann"},
                                    {"pname", "bob"},
                                    {"aname", "corp"},
                                    {"mid", "DEV-9"},
                                    {"anameb64", "Y29ycA=="},
                                    {"st", st},
                                    {"cnameb64", "YW5u"}}));
}

// A session of the WebSocket flow hands its store client the socket
// transport, with its own server time and renewal: a stale time is
// renewed by the session's remote login and the write lands in the store.
// A long-poll session's client stays on HTTPS.
TEST_F(StoreSocket, AWebSocketFlowSessionsStoreClientWritesThroughTheSocketWithTheSessionsRenewal)
{
    const QString user = QStringLiteral("WsUser@example.com");
    // The session's remote login needs this account. Its password is the one handed to the session
    // below, so without a match the stale server time could not be renewed.
    writeStandinAccount(root.path(), "nobody", "store1.example", user.toLower(), "secret-pw");
    const QString machineInfo = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(machineInfo).path()));
    ASSERT_TRUE(PropertyList::writeFile(machineInfo, QVariantMap{{"machineId", "MID-WS-1"}}));
    // Apart from the profile, the two sessions differ in one key of LoginDetails.plist, which
    // selects the flow. The file is written before setParams so that the session finds it.
    auto sessionFor = [&](const QString &profile, bool websocket) {
        const QString account = root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + user);
        QVariantMap login{{"Username", user}};
        if (websocket)
            login.insert("remote_manage_websock_server", "yes");
        EXPECT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist", login));
        auto session = std::make_unique<ConnectedChannels>();
        // Switched off: the session's own start-up writes nothing here.
        session->setParams(QVariantMap{{"userName", user},
                                       {"profileName", profile},
                                       {"passwd", HavrelExtension::encryptedString("secret-pw")},
                                       {"remote_manage_server_https", "127.0.0.1"},
                                       {"RemoteServerTime", tokenAgo(5000)},
                                       {"disableState", true}},
                           false);
        return session;
    };
    const auto polling = sessionFor("daemon", false);
    EXPECT_EQ(ServerStoreClient::forSession(*polling).transport(), ServerStoreClient::Transport::Rest);

    const auto session = sessionFor("nobody", true);
    ServerStoreClient sockets = ServerStoreClient::forSession(*session);
    ASSERT_EQ(sockets.transport(), ServerStoreClient::Transport::StoreSocket);
    // The renewal belongs to the session here, so the old value is taken from it; the fixture's
    // token and its renewal count play no part in this test.
    const QString stale = session->serverTime();
    const QJsonArray settings{QJsonObject{{"chk_cdp", "1"}}};
    ASSERT_TRUE(offMainThread([&] { return sockets.write("settings", settings); }));
    EXPECT_NE(session->serverTime(), stale);
    const QList<QJsonObject> upgrades = storeUpgrades();
    ASSERT_EQ(upgrades.size(), 2);
    // The session has no parent account, so the path carries the user's own name in lower case.
    EXPECT_EQ(upgrades.at(0).value("path").toString(),
              "/ws/vornnotifydb/" + QString::fromLatin1(user.toLower().toUtf8().toBase64()) + "/");
    EXPECT_EQ(upgrades.at(1).value("headers").toObject().value("st").toString(), session->serverTime());
    QUrlQuery q;
    // The set lies under the user's own account and not under "corp", so the query is built here
    // with that name.
    q.addQueryItem("aname", user.toLower());
    q.addQueryItem("table", "settings");
    const QJsonArray sets = QJsonDocument::fromJson(console.call("GET", "/test/console/store", q)).array();
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets.first().toObject().value("pname").toString(), "nobody");
    EXPECT_EQ(sets.first().toObject().value("content").toArray(), settings);
}

// Without waiting: the request runs on the client's worker, its reply
// reaches done there, in the order posted; a stopped worker takes nothing
// and the caller hears so at once.
TEST_F(StoreSocket, RequestsWithoutWaitingRunOnTheWorkerInOrderAndAStoppedWorkerRefusesThem)
{
    StoreWorker worker;
    ServerStoreClient sockets = client();
    // Without a worker the call is refused by its return value; it does not fall back to running
    // the request in the calling thread.
    EXPECT_FALSE(sockets.writeWithoutWaiting("settings", {})) << "no worker";
    // The return value of post() is passed on, which is how a stopped worker's refusal reaches the
    // caller of writeWithoutWaiting.
    sockets.setWorker([&worker](std::function<void()> job) { return worker.post(std::move(job)); });
    const QJsonArray settings{QJsonObject{{"chk_cdp", "1"}}};
    // The callbacks run on the worker and set these promises by reference, so they must stay alive
    // until both replies are in. The two get() calls below wait for that.
    std::promise<std::optional<QJsonValue>> written, read;
    ASSERT_TRUE(sockets.writeWithoutWaiting("settings", settings,
                                            [&](const std::optional<QJsonValue> &reply) { written.set_value(reply); }));
    ASSERT_TRUE(sockets.readWithoutWaiting("settings", "custom",
                                           [&](const std::optional<QJsonValue> &reply) { read.set_value(reply); }));
    EXPECT_TRUE(written.get_future().get());
    // The table was empty before, so the read can find the record only if it ran after the write,
    // although it was posted before the write's reply was awaited.
    EXPECT_EQ(ServerStoreClient::contentOf(read.get_future().get()), QJsonValue(settings)) << "read after the write";
    worker.stop();
    EXPECT_FALSE(sockets.writeWithoutWaiting("settings", settings));
}

// The full pull of the WebSocket flow reads the account's own record set
// (the account as profile and machine) at the propagation path; a
// sub-account's session applies it, and a store with nothing for the
// account changes nothing.
TEST_F(StoreSocket, ThePropagationPullReadsTheAccountsRecordsAtThePropPathAndASubAccountAppliesThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write another user's settings";
    const QString user = QStringLiteral("Sub@Example.com");
    const QString profile = QStringLiteral("nobody");
    const QString account = root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/" + user);
    ASSERT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist",
                                        QVariantMap{{"Username", user}, {"remote_manage_websock_server", "yes"}}));
    const QString machineInfo = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(machineInfo).path()));
    ASSERT_TRUE(PropertyList::writeFile(machineInfo, QVariantMap{{"machineId", "MID-SUB"}}));
    ConnectedChannels session;
    session.setParams(QVariantMap{{"userName", user},
                                  {"profileName", profile},
                                  {"parentName", "Corp"},
                                  {"remote_manage_server_https", "127.0.0.1"},
                                  {"RemoteServerTime", tokenAgo(0)},
                                  {"disableState", true}},
                      false);
    // Guards the rest of the test: the pull over the socket belongs to the WebSocket flow, which
    // the key in LoginDetails.plist has to have selected.
    ASSERT_FALSE(session.shouldFollowPollingFlow());
    const auto chkCdp = [&] { return SettingsRecord::dictionary(RemoteContext::process(), profile, user).value("chk_cdp").toString(); };
    const QString before = chkCdp();
    // Picks whichever value is not in force now, so that applying the record must show as a
    // change. An absent setting counts as not "1" and gives "1".
    const QString other = before == "1" ? "0" : "1";

    offMainThread([&] { PropagationChannels::pullAccountText(session); });
    EXPECT_EQ(chkCdp(), before) << "nothing stored, nothing applied";

    QUrlQuery q;
    for (const auto &[k, v] : {std::pair{"aname", "corp"}, {"cname", "sub@example.com"}, {"pname", "corp"}, {"mid", "corp"}})
        q.addQueryItem(k, v);
    q.addQueryItem("table", "settings");
    // The value of a setting is itself JSON text with a time and a value, for example
    // {"time":"100","value":"1"}, so it is serialized first and then placed as a string in the
    // outer record.
    const QString entry = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"time", "100"}, {"value", other}}).toJson(QJsonDocument::Compact));
    console.call("POST", "/test/console/store", q, QJsonDocument(QJsonArray{QJsonObject{{"chk_cdp", entry}}}).toJson());
    offMainThread([&] { PropagationChannels::pullAccountText(session); });
    EXPECT_EQ(chkCdp(), other);

    const QList<QJsonObject> upgrades = storeUpgrades();
    // One socket for each pull, the empty one included. The single read asks for all tables at
    // once.
    ASSERT_EQ(upgrades.size(), 2);
    EXPECT_EQ(upgrades.last().value("path").toString(), "/ws/vornnotifydb/Y29ycA==/prop/");
    const QJsonObject read = QJsonDocument::fromJson(requests().last().mid(4).toUtf8()).object();
    EXPECT_EQ(read.value("table").toString(), "all");
    EXPECT_EQ(read.value("operation").toString(), "custom");
    EXPECT_EQ(read.value("cname").toString(), "sub@example.com");
    EXPECT_EQ(read.value("pname").toString(), "corp");
    EXPECT_EQ(read.value("mid").toString(), "corp");
}

TEST(StoreSocketParts, AddressesHeadersAndPingIntervals)
{
    // "???" is "Pz8/" in Base64: the slash token stands for its "/".
    EXPECT_EQ(DBReadWriteWebSocketConnection::storeSocketUrl("h", "443", "???").toString(),
              "wss://h:443/ws/vornnotifydb/Pz8" + WebSocketChannel::kSlashToken + "/");
    EXPECT_EQ(DBReadWriteWebSocketConnection::storeSocketUrl("h", "443", "Ann@X.com").toString(),
              "wss://h:443/ws/vornnotifydb/YW5uQHguY29t/");
    EXPECT_EQ(DBReadWriteWebSocketConnection::propagationStoreSocketUrl("h", "443", "???").toString(),
              "wss://h:443/ws/vornnotifydb/Pz8" + WebSocketChannel::kSlashToken + "/prop/");
    // cnameb64 only for a user under another account; anameb64 keeps its "/".
    const auto headers = [](const DBReadWriteWebSocketConnection::AdoptIdentity &who) {
        QMap<QString, QString> out;
        for (const auto &[name, value] : DBReadWriteWebSocketConnection::adoptHeaders(who, "ST"))
            out.insert(name, value);
        return out;
    };
    // The third name is the parent account. When it equals the user or is empty, the user stands
    // under no other account and the header is left out.
    EXPECT_FALSE(headers({"ann", "p", "ann", "D"}).contains("cnameb64"));
    EXPECT_FALSE(headers({"ann", "p", "", "D"}).contains("cnameb64"));
    EXPECT_EQ(headers({"ann", "p", "???", "D"}).value("anameb64"), "Pz8/");
    EXPECT_FALSE(headers({"ann", "p", "???", "D"}).contains("client"));

    // Above 2 seconds the interval is the idle time less 2 seconds: 20 gives 18000 and 3 gives
    // 1000. At 2 or 0 nothing positive would be left, and the interval is a fixed 3000 ms.
    const struct {
        double seconds;
        qint64 ms;
    } pings[] = {{20, 18000}, {30, 28000}, {3, 1000}, {2, 3000}, {0, 3000}};
    for (const auto &p : pings)
        EXPECT_EQ(DBReadWriteWebSocketConnection::pingIntervalFor(p.seconds), p.ms) << p.seconds;
}

} // namespace

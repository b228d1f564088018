// The server store's HTTPS client against the console of the account-service
// stand-in (real HTTPS on 127.0.0.1): requests, record sets, retries and
// token renewal.
#include "StoreStandinFixture.h"

#include <QFile>

namespace {

using ServerStore = StoreStandinTest;

TEST_F(ServerStore, AWrittenSetIsStoredUnderItsAccountReadBackAndReplacedByTheNextWrite)
{
    ServerStoreClient store = client();
    const QJsonArray first{QJsonObject{{"chk_cdp", "1"}, {"nickname", "a&b=c+d/e"}}};
    ASSERT_TRUE(store.write("settings", first));

    const QJsonArray sets = stored("settings");
    ASSERT_EQ(sets.size(), 1);
    const QJsonObject set = sets.first().toObject();
    EXPECT_EQ(set.value("cname").toString(), "ann");
    EXPECT_EQ(set.value("pname").toString(), "ann");
    EXPECT_EQ(set.value("mid").toString(), "MID1");
    EXPECT_EQ(set.value("content").toArray(), first);

    const QJsonArray second{QJsonObject{{"chk_cdp", "0"}}};
    ASSERT_TRUE(store.write("settings", second));
    ASSERT_EQ(stored("settings").size(), 1);
    EXPECT_EQ(ServerStoreClient::contentOf(store.read("settings", "custom")), QJsonValue(second));
    // All tables at once, and a table with nothing in it.
    const std::optional<QJsonValue> all = ServerStoreClient::contentOf(store.read("all", "custom"));
    ASSERT_TRUE(all && all->isObject());
    EXPECT_EQ(all->toObject().value("settings").toArray(), second);
    const std::optional<QJsonValue> missing = store.read("userinformation", "pkey");
    ASSERT_TRUE(missing) << "the store answers a missing record";
    EXPECT_FALSE(ServerStoreClient::contentOf(missing));

    // A read carries its operation both in the request and in its content.
    const QString read = requests().last();
    ASSERT_TRUE(read.startsWith("sub ")) << read.toStdString();
    const QJsonObject request = QJsonDocument::fromJson(read.mid(4).toUtf8()).object();
    EXPECT_EQ(request.value("channeltype").toString(), "read");
    EXPECT_EQ(request.value("operation").toString(), "pkey");
    EXPECT_EQ(request.value("aname").toString(), "corp");
    EXPECT_EQ(request.value("content").toArray(), (QJsonArray{QJsonObject{{"operation", "pkey"}}}));
}

TEST_F(ServerStore, RepliesThatAreNotBase64AreTriedAgainUpToThreeAttempts)
{
    struct Case {
        int failures;
        bool answered;
        int attempts;
    };
    for (const Case c : {Case{0, true, 1}, Case{2, true, 3}, Case{3, false, 3}}) {
        const qsizetype before = requests().size();
        ServerStoreClient store = client();
        failNext(c.failures);
        EXPECT_EQ(bool(store.write("scheduler", QJsonArray{QJsonObject{{"recno", "1"}}})), c.answered) << c.failures;
        EXPECT_EQ(requests().size() - before, c.attempts) << c.failures;
    }
    failNext(0);
    // Each refused reply is traced with its body and the attempt.
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString traced = QString::fromUtf8(trace.readAll());
    for (const char *line : {"JSON parsing failed, response received(synchronousRestCallWithURL) ", " retry 0", " retry 2"})
        EXPECT_TRUE(traced.contains(QLatin1String(line))) << line;
}

TEST_F(ServerStore, ARefusedTokenIsRenewedAndTheNextAttemptCarriesTheNewOne)
{
    ServerStoreClient store = client(1000);
    ASSERT_TRUE(store.write("settings", QJsonArray{QJsonObject{{"chk_cdp", "1"}}}));
    EXPECT_EQ(renewals.load(), 1);
    EXPECT_EQ(stored("settings").size(), 1);

    // A renewal that keeps handing out refused tokens: three attempts,
    // three renewals, nothing returned and nothing stored.
    renewals = 0;
    ServerStoreClient stale = client(1000, false);
    EXPECT_FALSE(stale.write("scheduler", QJsonArray{QJsonObject{{"recno", "1"}}}));
    EXPECT_EQ(renewals.load(), 3);
    EXPECT_TRUE(stored("scheduler").isEmpty());
}

TEST_F(ServerStore, AStoppedCallSendsNothing)
{
    std::atomic<bool> stop{true};
    ServerStoreClient store = client();
    store.setStopFlag(&stop);
    const qsizetype before = requests().size();
    EXPECT_FALSE(store.write("settings", QJsonArray{QJsonObject{{"chk_cdp", "1"}}}));
    EXPECT_EQ(requests().size(), before);
}

} // namespace

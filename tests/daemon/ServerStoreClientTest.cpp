// The server store's HTTPS client against the console of the account-service
// stand-in (real HTTPS on 127.0.0.1): requests, record sets, retries and
// token renewal.
#include "remote/ServerStoreClient.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"
#include "utility/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Builds a token from the encrypted clock time the given number of seconds back. In these tests an
// age of 0 is accepted and an age of 1000 seconds is refused.
QString tokenAgo(qint64 seconds)
{
    return urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch() - seconds));
}

class ServerStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        // The table is reset before and after each test because it is reached through static calls
        // and outlives the fixture.
        SettingsKeyTable::reset();
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    // A client of "Ann" under the parent account "Corp"; its token starts
    // secondsBehind the stand-in's clock, and a renewal hands out a
    // current one.
    ServerStoreClient client(qint64 secondsBehind = 0, bool renewalWorks = true)
    {
        // The token lives in the fixture, not in the client: both callbacks go through this, so a
        // renewal's assignment is what the next token request returns. A second client made in the
        // same test overwrites the token of the first, and no client may outlive the fixture.
        token = tokenAgo(secondsBehind);
        ServerStoreClient c(QStringLiteral("127.0.0.1"), QString::number(console.port),
                            {QStringLiteral("Ann"), QStringLiteral("Corp"), QStringLiteral("ann"), QStringLiteral("MID1")},
                            [this] { return token; },
                            [this, renewalWorks] {
                                ++renewals;
                                // The failing kind of renewal still reports success but hands out
                                // a token 1000 seconds old, so it is the limit on attempts that
                                // ends the call.
                                token = renewalWorks ? tokenAgo(0) : tokenAgo(1000);
                                return true;
                            });
        c.setPauses(50, 100);
        return c;
    }
    QJsonArray stored(const QString &table) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("aname"), QStringLiteral("corp"));
        q.addQueryItem(QStringLiteral("table"), table);
        return QJsonDocument::fromJson(console.call("GET", QStringLiteral("/test/console/store"), q)).array();
    }
    QStringList requests() const
    {
        QStringList out;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(console.call("GET", QStringLiteral("/test/console/storerequests"), {})).array())
            out << v.toString();
        return out;
    }
    void failNext(int count) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("count"), QString::number(count));
        console.call("POST", QStringLiteral("/test/console/storefail"), q);
    }

    TestRoot root;
    ConsoleStandin console;
    QString token;
    int renewals = 0;
};

TEST_F(ServerStore, AWrittenSetIsStoredUnderItsAccountReadBackAndReplacedByTheNextWrite)
{
    ServerStoreClient store = client();
    // The nickname holds characters with a meaning in URL-encoded forms, which would come back
    // changed if the client did not escape them.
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
    // Two separate outcomes: read gives a value once the store has answered, while contentOf gives
    // one only if that answer carries a record.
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
    // With 2 failures, attempts one and two fail and the third is answered; with 3, the last
    // attempt fails too and the write returns false.
    for (const Case c : {Case{0, true, 1}, Case{2, true, 3}, Case{3, false, 3}}) {
        // The request log keeps growing through the loop, so attempts are counted as a difference.
        const qsizetype before = requests().size();
        ServerStoreClient store = client();
        failNext(c.failures);
        EXPECT_EQ(bool(store.write("scheduler", QJsonArray{QJsonObject{{"recno", "1"}}})), c.answered) << c.failures;
        EXPECT_EQ(requests().size() - before, c.attempts) << c.failures;
    }
    failNext(0);
}

TEST_F(ServerStore, ARefusedTokenIsRenewedAndTheNextAttemptCarriesTheNewOne)
{
    // The first attempt goes out with a token 1000 seconds old and is refused; the one renewal
    // sets a current token and the second attempt stores the set.
    ServerStoreClient store = client(1000);
    ASSERT_TRUE(store.write("settings", QJsonArray{QJsonObject{{"chk_cdp", "1"}}}));
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(stored("settings").size(), 1);

    // A renewal that keeps handing out refused tokens: three attempts,
    // three renewals, nothing returned and nothing stored.
    renewals = 0;
    ServerStoreClient stale = client(1000, false);
    EXPECT_FALSE(stale.write("scheduler", QJsonArray{QJsonObject{{"recno", "1"}}}));
    // Three and not two: the token is renewed after the last refused attempt as well.
    EXPECT_EQ(renewals, 3);
    // This needs a table other than "settings", which already holds the set written by the first
    // client.
    EXPECT_TRUE(stored("scheduler").isEmpty());
}

TEST_F(ServerStore, AStoppedCallSendsNothing)
{
    // The client gets only a pointer to the flag, so the flag is declared first and outlives it.
    std::atomic<bool> stop{true};
    ServerStoreClient store = client();
    store.setStopFlag(&stop);
    const qsizetype before = requests().size();
    EXPECT_FALSE(store.write("settings", QJsonArray{QJsonObject{{"chk_cdp", "1"}}}));
    EXPECT_EQ(requests().size(), before);
}

} // namespace

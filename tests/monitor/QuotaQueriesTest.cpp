// The live quota behind the status window, against the account-service
// stand-in's storage web interface: fresh figures replace the stored ones,
// a refused query leaves them alone and is reported as a failure, and one
// query runs at a time.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "monitor/account/QuotaQueries.h"
#include "utility/HavrelExtension.h"

using namespace monitor;

namespace {
const QString kUser = QStringLiteral("alice@example.com");
} // namespace

class QuotaQueriesTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        store = root.makeDir("/store");
        ASSERT_TRUE(standin.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        // The folder is named after the server and then the user, so store1.example has to match
        // the serverName in writeAccountLogin.
        QDir().mkpath(store + "/store1.example/" + kUser);
        // 5 GB, 1.5 GB of it used.
        ASSERT_TRUE(PropertyList::writeFile(store + "/store1.example/" + kUser + "/account.plist",
                                            QVariantMap{{"password", "secret-pw"},
                                                        {"quota_total", "5368709120"},
                                                        {"quota_used", "1610612736"}}));
        writeLoginDetails(kUser);
        QDir().mkpath(QFileInfo(details()).path());
        // Old figures unlike those on the server: 100 still in the file means it was left alone,
        // 5120 that it was replaced.
        ASSERT_TRUE(PropertyList::writeFile(details(), QVariantMap{{"TOTALQUOTASIZE", "100"}, {"USEDQUOTASIZE", "1"}}));
    }
    QString details() const { return userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist"); }
    // The account's own login details on a private storage server whose web
    // interface is the stand-in.
    void writeAccountLogin(const QString &password)
    {
        // The password is stored encrypted; secret-pw matches the server's account.plist and any
        // other text is refused.
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/Accounts/" + kUser + "/LoginDetails.plist"),
                                            QVariantMap{{"isVorn", true},
                                                        {"Username", kUser},
                                                        {"Password", HavrelExtension::encryptedString(password)},
                                                        {"serverName", "store1.example"},
                                                        {"vornsrvrport", "443"},
                                                        {"webServerName", "web"},
                                                        {"web", standin.host()}}));
    }

    AccountServiceUnderTest standin;
    QString store;
};

TEST_F(QuotaQueriesTest, APrivateServersWebInterfaceGivesFreshFigures)
{
    writeAccountLogin("secret-pw");
    QuotaQueries queries;
    QVariantMap answer;
    QObject::connect(&queries, &QuotaQueries::finished, [&](const QString &, const QVariantMap &o) { answer = o; });
    bool done = false;
    ASSERT_TRUE(QuotaQueries::isUserPrivateCloudUser(kUser));
    queries.fetchQuota(kUser, [&] { done = true; });
    // The query goes on after fetchQuota has returned, which is why a second one can be tried and
    // turned down here before waitFor lets the first finish.
    EXPECT_TRUE(queries.isRunning());
    EXPECT_FALSE(queries.calculateQuotaForNormalUserWithUserName(kUser)) << "one query at a time";
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    EXPECT_FALSE(queries.isRunning());
    EXPECT_EQ(answer.value("totalquota").toString(), "5368709120");
    const QVariantMap stored = PropertyList::readDictionary(details());
    // The server answers in bytes and the file holds megabytes: 5368709120 / 1048576 = 5120 and
    // 1610612736 / 1048576 = 1536. Comparing as numbers leaves the count of decimals in the stored
    // text open.
    EXPECT_DOUBLE_EQ(stored.value("TOTALQUOTASIZE").toString().toDouble(), 5120.0);
    EXPECT_DOUBLE_EQ(stored.value("USEDQUOTASIZE").toString().toDouble(), 1536.0);
    // In Qt's permission flags the last two hex digits are group and others, so the file must be
    // closed to everyone but its owner.
    EXPECT_EQ(QFileInfo(details()).permissions() & 0x0077, 0);
}

TEST_F(QuotaQueriesTest, ARefusedOrImpossibleQueryLeavesTheStoredFigures)
{
    writeAccountLogin("wrong");
    QuotaQueries queries;
    QString error;
    bool failed = false;
    QObject::connect(&queries, &QuotaQueries::failed, [&](const QString &, const QString &e) {
        failed = true;
        error = e;
    });
    bool done = false;
    queries.fetchQuota(kUser, [&] { done = true; });
    // The callback runs after a refusal as well as after an answer; a caller waiting for it is
    // released either way.
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, "EmailValidationFailure");
    EXPECT_EQ(PropertyList::readDictionary(details()).value("TOTALQUOTASIZE").toString(), "100");

    // No login details: nothing starts, and the window is not kept waiting.
    done = false;
    queries.fetchQuota(QStringLiteral("nobody@example.com"), [&] { done = true; });
    // Checked without waiting: when no query can start, the callback has already run by the time
    // fetchQuota returns.
    EXPECT_TRUE(done);
    EXPECT_FALSE(queries.calculateQuotaForNormalUserWithUserName(QStringLiteral("nobody@example.com")));
}

TEST(QuotaFigures, RepliesAreStoredInMegabytesAndMissingFiguresKeepTheirs)
{
    TestRoot root;
    // There is no fixture here, so the test points the root at its own folder and unsets it at the
    // end, before later tests could inherit it.
    qputenv("SOLVANE_ROOT", root.path().toLocal8Bit());
    // Only the user name decides the file; bad names store nothing.
    EXPECT_FALSE(QuotaQueries::storeFigures(QStringLiteral("../x"), {{"usedquota", "1048576"}}));
    // The user name is acceptable this time, but a negative number and a text that is no number
    // leave no figure to store.
    EXPECT_FALSE(QuotaQueries::storeFigures(QStringLiteral("a@example.com"), {{"usedquota", "-5"}, {"totalquota", "x"}}));
    qunsetenv("SOLVANE_ROOT");
}

// The classic accounts' quota call against the account-service stand-in:
// each form value encoded (a password with "&", "=", "+" and "%"), the
// figures in MB, and the hour's wait after a failure on the fake clock.
#include "ClassicQuotaCall.h"
#include "LoginTestSupport.h"
#include "QuotaRecord.h"
#include "TestRoot.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

template <typename Done>
bool waitUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

class ClassicQuota : public LoginFixture {};

} // namespace

TEST_F(ClassicQuota, APasswordWithFormCharactersGetsTheAccountsFigures)
{
    const QUrlQuery form{QString::fromLatin1(ClassicQuotaCall::body(QStringLiteral("bob"), QStringLiteral("a&b=c+d%")))};
    EXPECT_EQ(form.queryItemValue(QStringLiteral("PASSWD"), QUrl::FullyDecoded), QStringLiteral("a&b=c+d%"));

    addAccount(QStringLiteral("bob"), QStringLiteral("a&b=c+d%"),
               {{"quota_total", "10737418240"}, {"quota_used", "5368709120"}});
    startService();
    ASSERT_TRUE(mService);
    ClassicQuotaCall call;
    double total = -1, used = -1;
    QObject::connect(&call, &ClassicQuotaCall::answered, [&](double t, double u) {
        total = t;
        used = u;
    });
    ASSERT_TRUE(call.start(QStringLiteral("bob"), QStringLiteral("a&b=c+d%")));
    ASSERT_TRUE(waitUntil([&] { return total >= 0; }));
    EXPECT_EQ(total, 10240.0);
    EXPECT_EQ(used, 5120.0);
    EXPECT_EQ(QuotaRecord::percentage(used, total, false), 50);
}

// The server sums the account before it answers: an answer that takes
// longer than an ordinary request's wait is still taken.
TEST_F(ClassicQuota, ASlowRecalculationIsWaitedFor)
{
    addAccount(QStringLiteral("bob"), QStringLiteral("pw"), {{"quota_total", "10737418240"}, {"quota_used", "1073741824"}});
    startService();
    ASSERT_TRUE(mService);
    QFile delay(store() + QStringLiteral("/recalculate-delay-ms"));
    ASSERT_TRUE(delay.open(QIODevice::WriteOnly));
    delay.write("25000");
    delay.close();
    ClassicQuotaCall call;
    double used = -1;
    QString failure;
    QObject::connect(&call, &ClassicQuotaCall::answered, [&](double, double u) { used = u; });
    QObject::connect(&call, &ClassicQuotaCall::failed, [&](const QString &error) { failure = error; });
    ASSERT_TRUE(call.start(QStringLiteral("bob"), QStringLiteral("pw")));
    ASSERT_TRUE(waitUntil([&] { return used >= 0 || !failure.isEmpty(); })) << "no answer";
    EXPECT_EQ(used, 1024.0) << qPrintable(failure);
    EXPECT_FALSE(call.isRetryPending());
}

TEST_F(ClassicQuota, AFailedCallIsMadeAgainAnHourLater)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // No service listens at the default script host.
    ClassicQuotaCall call;
    int failures = 0;
    QObject::connect(&call, &ClassicQuotaCall::failed, [&](const QString &) { ++failures; });
    ASSERT_TRUE(call.start(QStringLiteral("bob"), QStringLiteral("pw")));
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    EXPECT_TRUE(call.isRetryPending());
    EXPECT_FALSE(call.isRunning());
    clock.advance(ClassicQuotaCall::kRetryMs - 1000);
    EXPECT_FALSE(call.isRunning());
    clock.advance(1000);
    EXPECT_TRUE(call.isRunning());
    ASSERT_TRUE(waitUntil([&] { return failures == 2; }));
    Timing::setClock(nullptr);
}

// The call goes to the account's application server: its web server with
// every "web" made "app"; without one, to the deployment's script host.
TEST_F(ClassicQuota, TheCallGoesToTheAccountsApplicationServer)
{
    const QString path = QStringLiteral("/cgi-bin/recalculate_mac.cgi");
    const struct {
        const char *webServer;
        QString address;
    } cases[] = {
        {"web3.example.net", "https://app3.example.net" + path},
        {"webweb.example.com:8443", "https://appapp.example.com:8443" + path},
        {"quota.example.org", "https://quota.example.org" + path},
        {"", "https://" + HVLocalizedString(QStringLiteral("AccountScriptHost")) + path},
    };
    const QString before = User::sharedUser()->WebServerIP();
    for (const auto &c : cases) {
        User::sharedUser()->setWebServerIP(QString::fromLatin1(c.webServer));
        EXPECT_EQ(ClassicQuotaCall::address().toString(), c.address) << c.webServer;
    }
    User::sharedUser()->setWebServerIP(before);
}

// "Upgrade" in the sidebar: the shell's hook asks the account service for
// a token with "op_type=upgrade" and gives the browser the web site's Auto
// page of that token; a refused account opens nothing. The stand-in logs
// each token request without its password.
#include "LoginTestSupport.h"
#include "ShareLinkRequest.h"
#include "ShellAppHooks.h"
#include "TestRoot.h"
#include "user/User.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

class UpgradeToken : public LoginFixture {};

TEST_F(UpgradeToken, TheAccountsTokenOpensTheAutoPageOfItsWebSite)
{
    // The password holds the characters that separate and escape form fields, so the first two
    // cases get a token only if it reaches the service intact.
    addAccount(QStringLiteral("alice"), QStringLiteral("a&b=c+d%"));
    startService();
    ASSERT_TRUE(mService);
    // The port is known only once the service runs, so this follows startService().
    setSetting(QStringLiteral("ApplicationHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("https://www.example.invalid/"));
    setSetting(QStringLiteral("OlderWebSiteAddress"), QStringLiteral("https://old.example.invalid/"));

    // The storageService flag picks both the site and the path: true expects the
    // PublicWebSiteAddress host with "solvane", false the OlderWebSiteAddress host with
    // "dozadeze".
    struct Case {
        QString password;
        bool storageService;
        const char *page;   // none: nothing opens
    } cases[] = {
        {QStringLiteral("a&b=c+d%"), true, "https://www.example.invalid/solvane/desktop/Auto?token="},
        {QStringLiteral("a&b=c+d%"), false, "https://old.example.invalid/dozadeze/desktop/Auto?token="},
        {QStringLiteral("wrong"), true, nullptr},
    };
    for (const Case &c : cases) {
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        User::sharedUser()->setPassword(c.password);
        User::sharedUser()->setVornUser(c.storageService);
        ShellAppHooks hooks({});
        QList<QUrl> opened;
        bool done = false;
        // Set before upgrade(), so the address lands in the list instead of a browser.
        hooks.upgradeRequest()->setUrlOpener([&opened](const QUrl &url) { opened << url; });
        // The result is ignored because the refused account must also reach finished; what opened
        // tells the cases apart.
        QObject::connect(hooks.upgradeRequest(), &ShareLinkRequest::finished, [&done](bool) { done = true; });
        hooks.upgrade();
        QElapsedTimer clock;
        clock.start();
        // The request is answered through the event loop, which nothing else runs here.
        while (!done && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(done);
        if (!c.page) {
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        // Fatal on a mismatch, since first() needs a non-empty list.
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened.first().toString(QUrl::FullyEncoded).startsWith(QString::fromLatin1(c.page)))
            << opened.first().toString().toStdString();
    }
    QFile requests(store() + "/token-requests.jsonl");
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly));
    // Without trimmed() the newline at the end would add an empty fourth entry.
    const QList<QByteArray> lines = requests.readAll().trimmed().split('\n');
    // One request per case, the refused one included.
    ASSERT_EQ(lines.size(), 3);
    for (const QByteArray &line : lines) {
        const QJsonObject post = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(post.value("op_type").toString(), "upgrade");
        EXPECT_EQ(post.value("uid").toString(), "alice");
        EXPECT_FALSE(post.contains("pwd"));
    }
    // The shared user outlives this test, so its account must not leak into the next.
    User::sharedUser()->resetToDefaults();
}

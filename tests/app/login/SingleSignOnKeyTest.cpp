// A single sign-on account that keeps its own encryption key: after the
// browser's sign-in (the page fetched, then a poll) the private-key view
// asks for the key; cancelling it goes back to the single sign-on view,
// not to the password view.
#include "LoginTestSupport.h"
#include "LoginViewController.h"
#include "SingleSignOn.h"
#include "WebSignIn.h"

#include "platform/Timing.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

namespace {

// Opens the sign-in page, where the user signs in at once.
class PageOpener : public QObject {
public:
    PageOpener() { mNetwork.setProxy(QNetworkProxy::NoProxy); }
    bool fetched = false;
    void open(const QUrl &url)
    {
        QNetworkReply *reply = mNetwork.get(QNetworkRequest(url));
        reply->ignoreSslErrors();
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            fetched = true;
        });
    }

private:
    QNetworkAccessManager mNetwork;
};

} // namespace

TEST_F(LoginFixture, CancellingTheKeyOfASingleSignOnAccountReturnsToItsView)
{
    addAccount(QStringLiteral("dora"), QStringLiteral("account pw"),
               {{"sso", true},
                {"sso_secret", "idp-secret-2207"},
                {"cnfgstat", "SET"},
                {"pvtkey", "k3y&x"}});
    startService();
    LoginViewController controller;
    SingleSignOn sso(&controller);
    PageOpener browser;
    sso.webSignIn()->setOpener([&](const QUrl &url) { browser.open(url); });
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    sso.setUserName(QStringLiteral("dora"));
    sso.performSSOLogin();
    ASSERT_TRUE(waitFor([&] { return browser.fetched; }, 30000)) << trace().right(2000).toStdString();
    clock.advance(WebSignIn::kPollIntervalMs);
    ASSERT_TRUE(waitFor([&] { return controller.currentView() == LoginViewKind::PrivateKey; }, 60000))
        << sso.errorText().toStdString() << trace().right(2000).toStdString();
    controller.closeEncryptionView();
    EXPECT_EQ(controller.currentView(), LoginViewKind::SingleSignOn);
    EXPECT_TRUE(trace().contains(QStringLiteral("Login:close encryption set sso view"))) << trace().right(2000).toStdString();
    Timing::setClock(nullptr);
}

// A single sign-on account that keeps its own encryption key: after the
// browser's sign-in the private-key view asks for the key; cancelling it
// goes back to the single sign-on view, not to the password view.
#include "LoginTestSupport.h"
#include "LoginViewController.h"
#include "SingleSignOn.h"
#include "WebSignIn.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

namespace {

// Opens the page and follows its redirect to the loopback listener.
class RedirectFollower : public QObject {
public:
    RedirectFollower() { mNetwork.setProxy(QNetworkProxy::NoProxy); }
    void open(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = mNetwork.get(request);
        reply->ignoreSslErrors();
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
            if (!back.isValid())
                return;
            QNetworkReply *page = mNetwork.get(QNetworkRequest(back));
            connect(page, &QNetworkReply::finished, page, &QObject::deleteLater);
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
    RedirectFollower browser;
    sso.webSignIn()->setOpener([&](const QUrl &url) { browser.open(url); });
    sso.setUserName(QStringLiteral("dora"));
    sso.performSSOLogin();
    ASSERT_TRUE(waitFor([&] { return controller.currentView() == LoginViewKind::PrivateKey; }, 60000))
        << sso.errorText().toStdString() << trace().right(2000).toStdString();
    controller.closeEncryptionView();
    EXPECT_EQ(controller.currentView(), LoginViewKind::SingleSignOn);
    EXPECT_TRUE(trace().contains(QStringLiteral("Login:close encryption set sso view"))) << trace().right(2000).toStdString();
}

// Single sign-on end to end: the program Solvane as "nobody" with the real
// daemon and the stand-ins. A remembered single sign-on user starts in the
// single sign-on view and presses Return; the browser (the driver records
// what the program opens, the test fetches the page as a browser would)
// signs in at the stand-in's identity provider, and the program's next
// poll of the token URL brings the secret. A sign-in nobody completes in
// the browser ends after its polls with its text.
#include "AppProgramEndToEnd.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {

class SingleSignOnEndToEnd : public SolvaneProgramFixture {
protected:
    void rememberSingleSignOnUser(const QString &name)
    {
        const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
        ASSERT_TRUE(QDir().mkpath(solvane));
        const QString last = solvane + QStringLiteral("/LastUserLoginDetails.plist");
        ASSERT_TRUE(PropertyList::writeFile(last,
                                            QVariantMap{{"SolvaneUsername", name}, {"Username", name},
                                                        {"LoginTypeSSO", 1}, {"RememberDetails", 0}},
                                            PropertyList::Format::Xml, 0600));
        chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
        ::chmod(QFile::encodeName(solvane).constData(), 0700);
    }

    // The browser: the user signs in at the page of the opened address.
    // Every address it was given, and the page, go into the log.
    bool browse(const QUrl &url, QStringList *log)
    {
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        log->append(url.toString());
        QNetworkReply *page = network.get(QNetworkRequest(url));
        page->ignoreSslErrors();
        if (!waitFor([&] { return page->isFinished(); }, 30000))
            return false;
        log->append(QString::fromUtf8(page->readAll()));
        page->deleteLater();
        return page->error() == QNetworkReply::NoError;
    }
};

TEST_F(SingleSignOnEndToEnd, ARememberedUserPressesReturnAndSignsInInTheBrowser)
{
    addAccount(QStringLiteral("ann"), QStringLiteral("account pw"), {{"sso", true}, {"sso_secret", "idp-secret-4711"}});
    chownAll(store(), kNobody, mGid);
    rememberSingleSignOnUser(QStringLiteral("ann"));
    startProgram();

    // The single sign-on view with the remembered name: the sign-in button
    // has the focus, so Return signs in.
    const QString focus = waitForLine(QStringLiteral("focus "), 90000);
    EXPECT_EQ(focus, QStringLiteral("focus ssoSignIn")) << driverLines().join(u'\n').toStdString();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("sso-view.png"));
    command(QStringLiteral("return ssoSignIn"));
    const QString opened = waitForLine(QStringLiteral("opened "), 60000);
    ASSERT_FALSE(opened.isEmpty()) << driverLines().join(u'\n').toStdString() << programTrace().right(2000).toStdString();
    command(QStringLiteral("shot sso-waiting.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved sso-waiting.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("sso-waiting.png"), QStringLiteral("sso-waiting-for-browser.png"));

    const QUrl page = QUrl::fromEncoded(opened.mid(7).toLatin1());
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.path(), QStringLiteral("/sso/authorize"));
    QStringList browserLog;
    ASSERT_TRUE(browse(page, &browserLog)) << browserLog.join(u'\n').toStdString();
    EXPECT_TRUE(browserLog.join(u'\n').contains(QStringLiteral("You are signed in")));

    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("sso-signed-in.png"));
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : ann Profile : nobody"));
    }, 20000)) << daemonTrace().right(3000).toStdString();
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(last).value("SolvaneUsername") == QStringLiteral("ann")
                                     && PropertyList::readDictionary(last).value("LoginTypeSSO").toInt() == 1; }, 20000))
        << PropertyList::readDictionary(last).keys().join(u' ').toStdString();

    // The secret went through no address, trace or browser page.
    EXPECT_FALSE(browserLog.join(u'\n').contains(QStringLiteral("idp-secret"))) << browserLog.join(u'\n').toStdString();
    EXPECT_FALSE(driverLines().join(u'\n').contains(QStringLiteral("idp-secret")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("idp-secret")));
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("idp-secret")));
    // The first poll brought the secret, and the polling ended with it.
    EXPECT_TRUE(programTrace().contains(QStringLiteral("SSO Retry for getting credentials:0")));
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Success response while getting SSO credentials")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("SSO Retry for getting credentials:1")));

    // "Sign in as a different user" from the account pop-up asks the
    // switch question once: answered Yes, the single sign-on view comes
    // back with its name let go, and leaving it for the password view asks
    // nothing more.
    command(QStringLiteral("account loginAsDifferentUser"));
    bool asked = false;
    for (int tries = 0; tries < 40 && !asked; ++tries) {
        command(QStringLiteral("answer differentUserQuestion Yes"));
        asked = waitFor([&] { return !driverLines().filter(QStringLiteral("answered differentUserQuestion")).isEmpty(); }, 2000);
    }
    ASSERT_TRUE(asked) << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Logout Received User : ann Profile : nobody")); }, 30000));
    QString name;
    int asks = 0;
    ASSERT_TRUE(waitFor([&] {
        command(QStringLiteral("text ssoUserName"));
        name = waitForLine(QStringLiteral("text ssoUserName"), 5000, ++asks);
        return name == QStringLiteral("text ssoUserName ");
    }, 30000)) << "the single sign-on view still holds the account: " << name.toStdString();
    command(QStringLiteral("shot sso-different-user.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved sso-different-user.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("sso-different-user.png"), QStringLiteral("sso-different-user.png"));
    command(QStringLiteral("click ssoPasswordView"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked ssoPasswordView"), 20000).isEmpty()) << driverLines().join(u'\n').toStdString();
    waitFor([] { return false; }, 1500);
    command(QStringLiteral("answer ssoSwitchQuestion No"));
    EXPECT_EQ(waitForLine(QStringLiteral("answered ssoSwitchQuestion"), 3000), QString()) << "the switch question came twice";
    EXPECT_FALSE(waitForLine(QStringLiteral("no question ssoSwitchQuestion"), 20000).isEmpty()) << driverLines().join(u'\n').toStdString();
}

// Nobody signs in at the page the program opened: twelve polls find the
// sign-in not completed, the tick after them ends the wait with its text
// and the view is usable again (the program's timers run ten times as
// fast: a tick each second).
TEST_F(SingleSignOnEndToEnd, ASignInNobodyCompletesEndsAfterItsPolls)
{
    addAccount(QStringLiteral("ann"), QStringLiteral("account pw"), {{"sso", true}, {"sso_secret", "idp-secret-4711"}});
    chownAll(store(), kNobody, mGid);
    rememberSingleSignOnUser(QStringLiteral("ann"));
    mProgramTimeScale = 10;
    startProgram();
    ASSERT_EQ(waitForLine(QStringLiteral("focus "), 90000), QStringLiteral("focus ssoSignIn"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("return ssoSignIn"));
    ASSERT_FALSE(waitForLine(QStringLiteral("opened "), 60000).isEmpty()) << programTrace().right(2000).toStdString();
    const QString text = QStringLiteral("text ssoError The sign-in in your web browser was not completed within 2 minute(s).");
    QString shown;
    int asks = 0;
    ASSERT_TRUE(waitFor([&] {
        command(QStringLiteral("text ssoError"));
        shown = waitForLine(QStringLiteral("text ssoError"), 5000, ++asks);
        return shown.startsWith(text);
    }, 90000)) << shown.toStdString() << "\n" << programTrace().right(3000).toStdString();
    command(QStringLiteral("shot sso-not-completed.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved sso-not-completed.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("sso-not-completed.png"), QStringLiteral("sso-sign-in-not-completed.png"));
    const QString trace = programTrace();
    EXPECT_TRUE(trace.contains(QStringLiteral("SSO Retry for getting credentials:11")));
    EXPECT_TRUE(trace.contains(QStringLiteral("SSO exceeded retry:13")));
    EXPECT_EQ(trace.count(QStringLiteral("SSO Retry for getting credentials:")), 13);
    // The sign-in button is usable again, and nothing signed in.
    command(QStringLiteral("text ssoSignIn"));
    EXPECT_FALSE(waitForLine(QStringLiteral("text ssoSignIn"), 10000).endsWith(QStringLiteral("(disabled)")));
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("NormalLogin Received User : ann")));
}

} // namespace

namespace {

TEST_F(SingleSignOnEndToEnd, TheSocialSignInButtonSignsTheLinkedAccountIn)
{
    addAccount(QStringLiteral("dora"), QStringLiteral("dora's pw"));
    QFile linked(store() + QStringLiteral("/social-account"));
    ASSERT_TRUE(linked.open(QIODevice::WriteOnly));
    linked.write("dora");
    linked.close();
    chownAll(store(), kNobody, mGid);
    QFile atLogin(mShots + QStringLiteral("/commands-at-login"));
    ASSERT_TRUE(atLogin.open(QIODevice::WriteOnly));
    atLogin.close();
    startProgram();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login.png"), 90000).isEmpty()) << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("login-with-web-sign-ins.png"));
    command(QStringLiteral("click socialSignIn"));
    const QString opened = waitForLine(QStringLiteral("opened "), 60000);
    ASSERT_FALSE(opened.isEmpty()) << driverLines().join(u'\n').toStdString() << programTrace().right(2000).toStdString();
    QStringList browserLog;
    ASSERT_TRUE(browse(QUrl::fromEncoded(opened.mid(7).toLatin1()), &browserLog)) << browserLog.join(u'\n').toStdString();
    // The next poll, 10 s after the browser opened, brings the account.
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(last).value("LoginTypeGoogle").toBool(); }, 20000))
        << PropertyList::readDictionary(last).keys().join(u' ').toStdString();
    QFile deletes(store() + QStringLiteral("/social-deletes.jsonl"));
    EXPECT_TRUE(waitFor([&] { return deletes.open(QIODevice::ReadOnly) && deletes.readAll().count('\n') == 1; }, 20000));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("dora's pw")));
}

} // namespace

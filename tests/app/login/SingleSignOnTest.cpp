// Single sign-on and the social sign-in: the token request and the host's
// replies as tables, then the whole sign-in against the account-service
// stand-in (real HTTPS) with a browser that fetches the sign-in page when
// the test lets it, the 10-s polls driven on a fake clock: a sign-in the
// browser completes after some polls, one the provider refuses, and one
// that is never completed.
#include "LoginTestSupport.h"

#include "LoginView.h"
#include "LoginViewController.h"
#include "LoginViewStack.h"
#include "ProfileBlock.h"
#include "SingleSignOn.h"
#include "SingleSignOnView.h"
#include "SocialSignIn.h"
#include "ThinClient.h"
#include "WebSignIn.h"

#include "LoginTexts.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"
#include "registries/SVSupportFileManager.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

const QString kKey = QStringLiteral("Q4m!Tz8#Lr2@Vx6&");
const QString kIv = QStringLiteral("N7c$Hw3*Pj9%Bd5e");

// A browser for tests: remembers every address it was given and fetches
// the sign-in page (which completes the sign-in at the stand-in) at once,
// or when the test says so.
class TestBrowser : public QObject {
public:
    TestBrowser() { mNetwork.setProxy(QNetworkProxy::NoProxy); }
    QStringList visited;
    bool follow = true;
    QStringList pages;

    void open(const QUrl &url)
    {
        visited.append(url.toString());
        if (follow)
            fetch(url);
    }
    // The user signs in at the page the program opened last.
    void signInNow() { fetch(QUrl(visited.last())); }

private:
    void fetch(const QUrl &url)
    {
        QNetworkReply *reply = mNetwork.get(QNetworkRequest(url));
        reply->ignoreSslErrors();
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            pages.append(QString::fromUtf8(reply->readAll()));
        });
    }
    QNetworkAccessManager mNetwork;
};

// One tick of the polling timer, and its poll answered.
void tickOnce(Timing::FakeClock &clock, WebSignIn *web)
{
    clock.advance(WebSignIn::kPollIntervalMs);
    waitFor([&] { return !web->isPolling(); }, 30000);
    // The answer's own handling (it may end the run) has happened too.
    QCoreApplication::processEvents();
}

} // namespace

TEST(SingleSignOnRules, TokenRequestChecksTheNameAndSealsIt)
{
    using namespace SingleSignOnRules;
    struct Case {
        QString name;
        bool sent;
        QString error;
    };
    const QString longest(255, u'a');
    const Case cases[] = {
        {QStringLiteral("   \t "), false, emptyNameText()},
        {longest, true, QString()},
        {longest + u'a', false, QStringLiteral("Username field can contain upto 255 characters")},
        {QStringLiteral("  ann@example.com "), true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        const TokenRequest request = tokenRequest(c.name, kKey, kIv);
        EXPECT_EQ(request.url.isValid(), c.sent);
        EXPECT_EQ(request.error, c.error);
    }
    // Blanks only: the text with the link to the public web site.
    EXPECT_TRUE(tokenRequest(QStringLiteral("  "), kKey, kIv).emptyName);
    EXPECT_TRUE(emptyNameRichText().contains(QStringLiteral("<a href=\"%1\"")
                                                 .arg(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")))));

    // An e-mail address goes escaped, trimmed, and "auth" opens to it.
    const QUrl url = tokenRequest(QStringLiteral("  ann@example.com "), kKey, kIv).url;
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/sso/token"));
    const QString query = url.query(QUrl::FullyEncoded);
    EXPECT_TRUE(query.startsWith(QStringLiteral("username=ann%40example.com&from=desktop&auth="))) << query.toStdString();
    const QString auth = QUrlQuery(url).queryItemValue(QStringLiteral("auth"), QUrl::FullyDecoded);
    EXPECT_EQ(HVUtility::AES128Operation(1, QByteArray::fromBase64(auth.toLatin1()), kKey, kIv).value_or(QByteArray()),
              QByteArray("ann@example.com"));

    // 47 bytes fit one Base64 line; 48 break it with an escaped CR LF.
    EXPECT_FALSE(sealedName(QString(47, u'b'), kKey, kIv).contains(QStringLiteral("\r\n")));
    EXPECT_EQ(sealedName(QString(48, u'b'), kKey, kIv).indexOf(QStringLiteral("\r\n")), 64);
    EXPECT_TRUE(tokenRequest(QString(48, u'b'), kKey, kIv).url.query(QUrl::FullyEncoded).contains(QStringLiteral("%0D%0A")));

    // A key or IV that is not exactly 16 bytes refuses the request instead
    // of sealing under an all-zero key.
    for (const auto &[key, iv] : {std::pair{kKey + u'x', kIv}, std::pair{kKey, kIv.left(15)}, std::pair{QString(), kIv}}) {
        EXPECT_TRUE(sealedName(QStringLiteral("ann"), key, iv).isEmpty());
        EXPECT_FALSE(tokenRequest(QStringLiteral("ann"), key, iv).url.isValid());
        EXPECT_EQ(tokenRequest(QStringLiteral("ann"), key, iv).error, tryAgainLaterText());
    }
}

TEST(SingleSignOnRules, RepliesOfTheHost)
{
    using namespace SingleSignOnRules;
    struct Case {
        const char *body;
        QString value;
        QString error;
    };
    const Case tokenCases[] = {
        {R"({"code":200,"result":{"token_url":"https://h/t"}})", QStringLiteral("https://h/t"), QString()},
        {R"({"code":200,"result":{"token_url":""}})", QString(), tryAgainLaterText()},
        {R"({"code":401,"message":"Not allowed"})", QString(), QStringLiteral("Unable to connect to server. Reason: Not allowed")},
        {R"({"code":500})", QString(), connectionFailureText()},
        {"not json", QString(), connectionFailureText()},
    };
    for (const Case &c : tokenCases) {
        SCOPED_TRACE(c.body);
        const Verdict v = judgeTokenReply(c.body);
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.error, c.error);
    }
    // A poll's answer at a count of polls: a secret, the next tick, or the
    // end with a text.
    struct PollCase {
        const char *body;
        qint64 count;
        bool wait;
        QString secret;
        QString error;
    };
    const PollCase pollCases[] = {
        {R"({"message":"SUCCESS","code":200,"result":{"secret":"s"}})", 1, false, QStringLiteral("s"), QString()},
        {R"({"message":"SUCCESS","code":200,"result":{}})", 3, false, QString(), tryAgainLaterText()},
        // "SUCCESS" counts only with code 200: judged by "error_code".
        {R"({"message":"SUCCESS","code":201,"error_code":401,"result":{"secret":"s"}})", 12, true, QString(), QString()},
        {R"({"message":"SUCCESS","code":201,"result":{"secret":"s"}})", 12, false, QString(), QStringLiteral("SUCCESS")},
        // Not ready: any non-zero code but 400 keeps polling, at the 12th too.
        {R"({"message":"Waiting","error_code":401})", 1, true, QString(), QString()},
        {R"({"message":"Waiting","error_code":401})", 12, true, QString(), QString()},
        {R"({"message":"Denied","code":400,"error_code":400})", 2, false, QString(), QStringLiteral("Denied")},
        {R"({"code":400,"error_code":400})", 2, false, QString(), tryAgainLaterText()},
        // Without "error_code": final only at the twelfth poll.
        {R"({"message":"Expired"})", 11, true, QString(), QString()},
        {R"({"message":"Expired","error_code":0})", 12, false, QString(), QStringLiteral("Expired")},
        {"<html>", 1, false, QString(), connectionFailureText()},
    };
    for (const PollCase &c : pollCases) {
        SCOPED_TRACE(std::string(c.body) + " at " + std::to_string(c.count));
        const PollVerdict v = judgeCredentialReply(c.body, c.count);
        EXPECT_EQ(v.wait, c.wait);
        EXPECT_EQ(v.secret, c.secret);
        EXPECT_EQ(v.error, c.error);
    }
}

class SingleSignOnFlow : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("ann"), QStringLiteral("account pw"),
                   {{"sso", true}, {"sso_secret", "idp-secret-4711"}});
        addAccount(QStringLiteral("bob"), QStringLiteral("bob pw"),
                   {{"sso", true}, {"sso_secret", "bob-secret-0815"}, {"sso_refuse", true}});
        addAccount(QStringLiteral("carl"), QStringLiteral("carl pw"));
        startService();
        Timing::setClock(&mClock);
        mController = std::make_unique<LoginViewController>();
        mSso = std::make_unique<SingleSignOn>(mController.get());
        mSso->webSignIn()->setOpener([this](const QUrl &url) { mBrowser.open(url); });
        QObject::connect(mController.get(), &LoginViewController::signedIn, [this] { mSignedIn = true; });
    }
    void TearDown() override
    {
        mSso.reset();
        mController.reset();
        Timing::setClock(nullptr);
        LoginFixture::TearDown();
    }

    bool polling() { return waitFor([&] { return mSso->webSignIn()->isRunning() || !mSso->busy(); }, 30000) && mSso->webSignIn()->isRunning(); }
    bool ended() { return waitFor([&] { return mSignedIn || (!mSso->busy() && !mSso->errorText().isEmpty()); }, 60000); }
    void tick() { tickOnce(mClock, mSso->webSignIn()); }
    int polls() const { return requests(QStringLiteral("/sso/authorize")); }
    // "ann" signs in from the stack's single sign-on view: the browser
    // page at once, then the first poll.
    bool signInAnnThrough(LoginViewStack &stack)
    {
        stack.singleSignOn()->webSignIn()->setOpener([this](const QUrl &url) { mBrowser.open(url); });
        bool signedIn = false;
        const QMetaObject::Connection watch =
            QObject::connect(stack.controller(), &LoginViewController::signedIn, [&] { signedIn = true; });
        stack.showView(LoginViewKind::SingleSignOn);
        stack.singleSignOn()->setUserName(QStringLiteral("ann"));
        stack.singleSignOn()->performSSOLogin();
        const int pages = int(mBrowser.pages.size());
        if (waitFor([&] { return stack.singleSignOn()->webSignIn()->isRunning() && mBrowser.pages.size() > pages; }, 30000))
            tickOnce(mClock, stack.singleSignOn()->webSignIn());
        const bool done = waitFor([&] { return signedIn; }, 60000);
        QObject::disconnect(watch);
        return done;
    }

    Timing::FakeClock mClock;
    TestBrowser mBrowser;
    std::unique_ptr<LoginViewController> mController;
    std::unique_ptr<SingleSignOn> mSso;
    bool mSignedIn = false;
};

// The browser opens the token URL; the polls wait until the user has
// signed in there, and the next one brings the secret.
TEST_F(SingleSignOnFlow, TheBrowserSignInSignsTheAccountInWithItsSecret)
{
    mBrowser.follow = false;
    mSso->setUserName(QStringLiteral(" ann "));
    mSso->performSSOLogin();
    EXPECT_TRUE(mSso->busy());
    ASSERT_TRUE(polling()) << trace().right(2000).toStdString();
    ASSERT_EQ(mBrowser.visited.size(), 1);
    const QUrl page(mBrowser.visited.first());
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.path(), QStringLiteral("/sso/authorize"));
    // Nothing is asked before the first tick.
    EXPECT_EQ(polls(), 0);

    tick();
    tick();
    EXPECT_EQ(polls(), 2);
    EXPECT_TRUE(mSso->busy());
    EXPECT_FALSE(mSignedIn);

    mBrowser.signInNow();
    ASSERT_TRUE(waitFor([&] { return !mBrowser.pages.isEmpty(); }, 30000));
    tick();
    ASSERT_TRUE(ended()) << trace().right(2000).toStdString();
    EXPECT_TRUE(mSignedIn) << mSso->errorText().toStdString();
    EXPECT_EQ(mController->loggedInUserDetails().value(QStringLiteral("LoginTypeSSO")).toBool(), true);
    const QString lines = trace();
    for (const char *line : {"SSO recieved token URL", "SSO Retry for getting credentials:0",
                             "SSO Retry for getting credentials:2", "Success response while getting SSO credentials"})
        EXPECT_TRUE(lines.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(lines.contains(QStringLiteral("SSO Retry for getting credentials:3")));

    // The polling has ended: later ticks ask nothing.
    mClock.advance(5 * WebSignIn::kPollIntervalMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(polls(), 3);
    EXPECT_FALSE(mSso->webSignIn()->isRunning());
    for (const QString &address : mBrowser.visited)
        EXPECT_FALSE(address.contains(QStringLiteral("idp-secret"))) << address.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("idp-secret")));
}

// Nobody signs in in the browser: twelve polls, and the tick after them
// ends the wait with its text, the view usable again.
TEST_F(SingleSignOnFlow, ASignInNeverCompletedEndsAtTheThirteenthTick)
{
    mBrowser.follow = false;
    mSso->setUserName(QStringLiteral("ann"));
    mSso->performSSOLogin();
    ASSERT_TRUE(polling()) << trace().right(2000).toStdString();
    for (int n = 1; n <= WebSignIn::kMaxPolls; ++n)
        tick();
    EXPECT_EQ(polls(), WebSignIn::kMaxPolls);
    EXPECT_TRUE(mSso->busy());
    EXPECT_TRUE(mSso->errorText().isEmpty());

    tick();
    ASSERT_TRUE(ended());
    EXPECT_FALSE(mSignedIn);
    EXPECT_EQ(mSso->errorText(), SingleSignOnRules::notCompletedText());
    EXPECT_TRUE(mSso->errorText().startsWith(QStringLiteral("The sign-in in your web browser was not completed within 2 minute(s).")));
    EXPECT_EQ(polls(), WebSignIn::kMaxPolls);
    EXPECT_TRUE(trace().contains(QStringLiteral("SSO Retry for getting credentials:12")));
    EXPECT_TRUE(trace().contains(QStringLiteral("SSO exceeded retry:13")));
    EXPECT_FALSE(mSso->webSignIn()->isRunning());

    // The browser sign-in finished too late signs nothing in.
    mBrowser.signInNow();
    mClock.advance(3 * WebSignIn::kPollIntervalMs);
    QCoreApplication::processEvents();
    EXPECT_FALSE(mSignedIn);
    EXPECT_EQ(polls(), WebSignIn::kMaxPolls);
}

// Signed out with no last-login file to tell the account's kind (it is
// written after each sign-in; here the sign-in alone ran): the single
// sign-on account gets its view back with its name locked.
TEST_F(SingleSignOnFlow, WithoutALastLoginFileTheSignedOutViewFollowsTheAccountsKind)
{
    LoginViewStack stack;
    ASSERT_TRUE(signInAnnThrough(stack)) << trace().right(2000).toStdString();
    ASSERT_FALSE(QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath)));
    stack.showView(LoginViewKind::Normal);
    ProfileBlock::blockProfile(&stack);
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::SingleSignOn));
    EXPECT_EQ(stack.singleSignOn()->userName(), QStringLiteral("ann"));
    EXPECT_FALSE(stack.singleSignOn()->userNameEditable());
    EXPECT_TRUE(stack.singleSignOn()->editButtonVisible());

    // An account signed in with its password: the sign-in view.
    EXPECT_TRUE(signIn(*stack.controller(), QStringLiteral("carl"), QStringLiteral("carl pw")));
    ProfileBlock::blockProfile(&stack);
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::Normal));
    EXPECT_TRUE(stack.singleSignOn()->userName().isEmpty());
}

// The server says the account was cancelled: a single sign-on account is
// signed out into its own view, named, with the cancellation text; typing
// another name there takes the text away.
TEST_F(SingleSignOnFlow, ACancelledSingleSignOnAccountIsSignedOutIntoItsView)
{
    LoginViewStack stack;
    stack.resize(560, 520);
    ASSERT_TRUE(signInAnnThrough(stack)) << trace().right(2000).toStdString();

    stack.controller()->signOut();
    stack.controller()->performLogOutOnAccountCancel();
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::SingleSignOn));
    SingleSignOn *sso = stack.singleSignOn();
    EXPECT_EQ(sso->userName(), QStringLiteral("ann"));
    EXPECT_FALSE(sso->userNameEditable());
    EXPECT_TRUE(sso->errorText().contains(QStringLiteral("Reason: Account has been canceled."))) << sso->errorText().toStdString();
    EXPECT_TRUE(stack.controller()->userName().isEmpty());
    EXPECT_TRUE(stack.controller()->errorText().isEmpty());
    stack.show();
    auto *error = stack.findChild<QLabel *>(QStringLiteral("ssoError"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisibleTo(&stack));

    // The pencil lets the name go; typing a new one clears the text.
    sso->editRememberedName(true);
    auto *field = stack.findChild<QLineEdit *>(QStringLiteral("ssoUserName"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitFor([&] { return field->isEnabled(); }, 5000));
    EXPECT_FALSE(sso->errorText().isEmpty());
    QTest::keyClicks(field, QStringLiteral("bo"));
    EXPECT_EQ(sso->userName(), QStringLiteral("bo"));
    EXPECT_TRUE(sso->errorText().isEmpty());
    EXPECT_FALSE(error->isVisibleTo(&stack));
}

TEST_F(SingleSignOnFlow, RefusalsAndUnknownAccountsShowTheirTexts)
{
    // The identity provider refuses in the browser: the next poll ends
    // with its text, nothing signed in.
    mSso->setUserName(QStringLiteral("bob"));
    mSso->performSSOLogin();
    ASSERT_TRUE(polling());
    ASSERT_TRUE(waitFor([&] { return !mBrowser.pages.isEmpty(); }, 30000));
    tick();
    ASSERT_TRUE(ended());
    EXPECT_FALSE(mSignedIn);
    EXPECT_EQ(mSso->errorText(), QStringLiteral("The identity provider refused the sign-in."));
    EXPECT_FALSE(mSso->busy());
    EXPECT_EQ(polls(), 1);

    // An account without single sign-on: the host's message, no browser.
    mSso->setUserName(QStringLiteral("carl"));
    mSso->performSSOLogin();
    ASSERT_TRUE(ended());
    EXPECT_FALSE(mSignedIn);
    EXPECT_EQ(mSso->errorText(),
              QStringLiteral("Unable to connect to server. Reason: Single sign-on is not enabled for this account"));
    EXPECT_EQ(mBrowser.visited.size(), 1);   // bob's page only
    {
        SingleSignOnView view(mSso.get());
        view.resize(560, 460);
        EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("ssoError"))->text().contains(QStringLiteral("Single sign-on is not enabled")));
        view.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + QStringLiteral("/sso-view-refused.png"));
    }

    // Blanks only: the text with its link, no request.
    mSso->setUserName(QStringLiteral("   "));
    mSso->performSSOLogin();
    EXPECT_TRUE(mSso->errorIsRichText());
    EXPECT_TRUE(mSso->errorText().contains(QStringLiteral("<a href=")));
    EXPECT_FALSE(mSso->busy());
}

TEST(WebSignInRules, OnlyHttpsOnTheApplicationHostIsOpened)
{
    const QString host = HVLocalizedString(QStringLiteral("ApplicationHost"));
    EXPECT_TRUE(WebSignIn::isAcceptableTokenUrl(QUrl(QStringLiteral("https://%1/sso/authorize?t=1").arg(host))));
    EXPECT_FALSE(WebSignIn::isAcceptableTokenUrl(QUrl(QStringLiteral("http://%1/sso/authorize").arg(host))));
    EXPECT_FALSE(WebSignIn::isAcceptableTokenUrl(QUrl(QStringLiteral("https://elsewhere.invalid/sso/authorize"))));
    EXPECT_FALSE(WebSignIn::isAcceptableTokenUrl(QUrl(QStringLiteral("https://u:p@%1/x").arg(host))));
    EXPECT_FALSE(WebSignIn::isAcceptableTokenUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
    // A refused one opens nothing and starts no polling.
    WebSignIn web;
    int opened = 0;
    web.setOpener([&](const QUrl &) { ++opened; });
    EXPECT_FALSE(web.start(QUrl(QStringLiteral("file:///tmp/x.desktop"))));
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(web.isRunning());
}

// ---- Social sign-in ------------------------------------------------------------

TEST(SocialSignInRules, ThePasswordIsTheEnvelopeAfterItsBlock)
{
    const QString key = QStringLiteral("7q#Vz9!Kp3$Wm5^R");
    const QByteArray block(16, 'r');
    auto seal = [&](const QByteArray &plain) {
        return QString::fromLatin1(HVUtility::AES128Operation(0, plain, key).value_or(QByteArray()).toBase64());
    };
    EXPECT_EQ(SocialSignInRules::openPassword(seal(block + "pw 1"), key, QStringLiteral("any")), QStringLiteral("pw 1"));
    // Exactly the block: an empty password; shorter, or not an envelope: none.
    EXPECT_EQ(SocialSignInRules::openPassword(seal(block), key, QString()), QString());
    EXPECT_FALSE(SocialSignInRules::openPassword(seal("short"), key, QString()).has_value());
    EXPECT_FALSE(SocialSignInRules::openPassword(QStringLiteral("bm90IGFuIGVudmVsb3Bl"), key, QString()).has_value());
}

TEST(SocialSignInRules, PollAnswers)
{
    using SocialSignInRules::judgePoll;
    struct Case {
        const char *body;
        qint64 count;
        bool wait;
        QString error;
    };
    const Case cases[] = {
        // Not finished: "result" null, whatever "error" says.
        {R"({"error":false,"result":null})", 12, true, QString()},
        {R"({"error":true,"result":null})", 12, true, QString()},
        // Half an answer: the next tick.
        {R"({"error":false,"result":{"username":"dora"}})", 3, true, QString()},
        {R"({"error":false,"result":{"username":"dora","password":"cGFzcw=="}})", 3, false, QString()},
        // An error is final only at the twelfth poll.
        {R"({"error":true,"result":{"message":"Denied"}})", 11, true, QString()},
        {R"({"error":true,"result":{"message":"Denied"}})", 12, false, QStringLiteral("Denied")},
        {"<html>", 1, false, QStringLiteral("(missing)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.body) + " at " + std::to_string(c.count));
        const SocialSignInRules::PollVerdict v = judgePoll(c.body, c.count);
        EXPECT_EQ(v.wait, c.wait);
        if (c.error == QLatin1String("(missing)"))
            EXPECT_FALSE(v.error.isEmpty());   // the parser's own description
        else
            EXPECT_EQ(v.error, c.error);
    }
    EXPECT_EQ(judgePoll(R"({"error":false,"result":{"username":"dora","password":"cGFzcw=="}})", 3).userName,
              QStringLiteral("dora"));
}

class SocialSignInFlow : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("dora"), QStringLiteral("dora's pw"));
        addAccount(QStringLiteral("emil"), QStringLiteral("emil pw"), {{"social_refuse", true}});
        startService();
        Timing::setClock(&mClock);
        mController = std::make_unique<LoginViewController>();
        mSocial = std::make_unique<SocialSignIn>(mController.get());
        mSocial->webSignIn()->setOpener([this](const QUrl &url) { mBrowser.open(url); });
        QObject::connect(mController.get(), &LoginViewController::signedIn, [this] { mSignedIn = true; });
        QObject::connect(mController.get(), &LoginViewController::failed, [this](const QString &t) { mFailure = t; });
    }
    void TearDown() override
    {
        mSocial.reset();
        mController.reset();
        Timing::setClock(nullptr);
        LoginFixture::TearDown();
    }
    void linkAccount(const QByteArray &name)
    {
        QFile f(store() + QStringLiteral("/social-account"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    QStringList deletes() const
    {
        QFile f(store() + QStringLiteral("/social-deletes.jsonl"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    bool polling()
    {
        return waitFor([&] { return mSocial->webSignIn()->isRunning() || !mFailure.isEmpty(); }, 30000)
               && mSocial->webSignIn()->isRunning();
    }
    void tick() { tickOnce(mClock, mSocial->webSignIn()); }
    // Every POST to the token URL: the polls and the delete.
    int posts() const { return requests(QStringLiteral("/social/authorize")); }

    Timing::FakeClock mClock;
    TestBrowser mBrowser;
    std::unique_ptr<LoginViewController> mController;
    std::unique_ptr<SocialSignIn> mSocial;
    bool mSignedIn = false;
    QString mFailure;
};

TEST_F(SocialSignInFlow, TheLinkedAccountSignsInAndTheTokenIsDeletedOnce)
{
    linkAccount("dora");
    mSocial->performGoogleLogin();
    ASSERT_TRUE(polling()) << trace().right(2000).toStdString();
    ASSERT_TRUE(waitFor([&] { return !mBrowser.pages.isEmpty(); }, 30000));
    tick();
    ASSERT_TRUE(waitFor([&] { return mSignedIn || !mFailure.isEmpty(); }, 60000)) << trace().right(2000).toStdString();
    EXPECT_TRUE(mSignedIn) << mFailure.toStdString();
    EXPECT_TRUE(mController->loggedInUserDetails().value(QStringLiteral("LoginTypeGoogle")).toBool());
    EXPECT_TRUE(waitFor([&] { return deletes().size() == 1; }));
    EXPECT_EQ(mSocial->deletesSent(), 1);
    EXPECT_TRUE(trace().contains(QStringLiteral("Google login exceeded retry:1")));
    EXPECT_TRUE(trace().contains(QStringLiteral("******** Got Google sign in details ******")));
    EXPECT_TRUE(mBrowser.visited.value(0).startsWith(QStringLiteral("https://")));
    EXPECT_FALSE(mBrowser.visited.join(u' ').contains(QStringLiteral("dora's")));
    EXPECT_FALSE(trace().contains(QStringLiteral("dora's pw")));
}

// The linked account's name is an e-mail address: a social sign-in takes
// it as the account's name and never looks it up as an address.
TEST_F(SocialSignInFlow, AnAddressAsTheLinkedNameIsNotLookedUp)
{
    addAccount(QStringLiteral("eva@example.com"), QStringLiteral("eva pw"));
    linkAccount("eva@example.com");
    mSocial->performGoogleLogin();
    ASSERT_TRUE(polling()) << trace().right(2000).toStdString();
    ASSERT_TRUE(waitFor([&] { return !mBrowser.pages.isEmpty(); }, 30000));
    tick();
    ASSERT_TRUE(waitFor([&] { return mSignedIn || !mFailure.isEmpty(); }, 60000)) << trace().right(2000).toStdString();
    EXPECT_TRUE(mSignedIn) << mFailure.toStdString();
    EXPECT_EQ(requests(QStringLiteral("/cgi-bin/v1/user-list.cgi")), 0);
}

// A refusal is final at the twelfth poll; a sign-in nobody completes ends
// at the thirteenth tick. Each ends its run with one delete.
TEST_F(SocialSignInFlow, ARefusalEndsAtTheTwelfthPollAndNoSignInAtTheThirteenthTick)
{
    linkAccount("emil");
    mSocial->performGoogleLogin();
    ASSERT_TRUE(polling());
    ASSERT_TRUE(waitFor([&] { return !mBrowser.pages.isEmpty(); }, 30000));
    for (int n = 1; n < WebSignIn::kMaxPolls; ++n)
        tick();
    EXPECT_TRUE(mFailure.isEmpty()) << mFailure.toStdString();
    EXPECT_TRUE(mSocial->busy());
    tick();
    ASSERT_TRUE(waitFor([&] { return !mFailure.isEmpty(); }));
    EXPECT_FALSE(mSignedIn);
    EXPECT_EQ(mFailure, QStringLiteral("The account refused the sign-in"));
    EXPECT_TRUE(waitFor([&] { return deletes().size() == 1; }));
    EXPECT_EQ(posts(), WebSignIn::kMaxPolls + 1);

    mFailure.clear();
    mBrowser.follow = false;
    linkAccount("dora");
    mSocial->performGoogleLogin();
    ASSERT_TRUE(polling());
    for (int n = 1; n <= WebSignIn::kMaxPolls; ++n)
        tick();
    EXPECT_TRUE(mFailure.isEmpty()) << mFailure.toStdString();
    tick();
    ASSERT_TRUE(waitFor([&] { return !mFailure.isEmpty(); }));
    EXPECT_EQ(mFailure, QStringLiteral("There was some problem.Try again later."));
    EXPECT_FALSE(mSignedIn);
    EXPECT_TRUE(waitFor([&] { return deletes().size() == 2; })) << deletes().join(u'\n').toStdString();
    EXPECT_EQ(mSocial->deletesSent(), 2);
    EXPECT_EQ(posts(), 2 * (WebSignIn::kMaxPolls + 1));
    EXPECT_EQ(trace().count(QStringLiteral("Google login exceeded retry:13")), 2);
}

// While the browser sign-in waits the sign-in view starts nothing else:
// the fields, the sign-in and both web sign-in buttons, the remember box,
// "Forgot Password?" and the account creation are off; the end of the
// wait gives them back with its text.
TEST_F(SocialSignInFlow, WhileTheBrowserWaitsTheSignInViewIsBusy)
{
    linkAccount("dora");
    LoginViewStack stack;
    stack.resize(480, 640);
    stack.show();
    auto *social = stack.findChild<SocialSignIn *>();
    ASSERT_TRUE(social);
    TestBrowser browser;
    browser.follow = false;
    social->webSignIn()->setOpener([&browser](const QUrl &url) { browser.open(url); });
    LoginView *view = stack.loginView();
    const QStringList controls{"userName", "password", "signIn", "mRememberMeCheckBox", "ForGotPassword",
                               "SignUpForNewAccount", "ssoEntry", "socialSignIn"};
    auto enabled = [&] {
        QStringList on;
        for (const QString &name : controls) {
            auto *w = view->findChild<QWidget *>(name);
            if (!w)
                on << name + "(missing)";
            else if (w->isEnabled())
                on << name;
        }
        return on;
    };
    ASSERT_EQ(enabled(), controls);
    view->findChild<QPushButton *>(QStringLiteral("socialSignIn"))->click();
    ASSERT_TRUE(waitFor([&] { return social->webSignIn()->isRunning(); }, 30000)) << trace().right(2000).toStdString();
    EXPECT_EQ(enabled(), QStringList()) << enabled().join(u' ').toStdString();

    for (int n = 0; n <= WebSignIn::kMaxPolls; ++n)
        tickOnce(mClock, social->webSignIn());
    ASSERT_TRUE(waitFor([&] { return !social->busy(); }));
    EXPECT_EQ(stack.controller()->errorText(), SocialSignInRules::notCompletedText());
    EXPECT_EQ(enabled(), controls);
}

// ---- Thin-client windows ---------------------------------------------------------

TEST(ThinClientRules, FloatingWindowProxyHintAndCloseButton)
{
    EXPECT_EQ(ThinClientRules::floatingHeight(false, 40), 475);
    EXPECT_EQ(ThinClientRules::floatingHeight(true, 14), 475);   // one short line
    EXPECT_EQ(ThinClientRules::floatingHeight(true, 15), 490);
    EXPECT_EQ(ThinClientRules::floatingHeight(true, 48), 523);

    struct Hint {
        QString text;
        bool offered;
    };
    const Hint hints[] = {
        {QStringLiteral("Open PROXY SETTINGS to fix it"), true},
        {QString::fromUtf8("Vérifiez les Préférences du proxy"), true},   // lower-cased first
        {QStringLiteral("Prüfen Sie die Voreinstellungen"), true},
        {QStringLiteral("Revise las Preferencias"), true},
        {QStringLiteral("If you are behind a proxy server, click here"), false},
    };
    for (const Hint &h : hints)
        EXPECT_EQ(ThinClientRules::offersProxySettings(h.text), h.offered) << h.text.toStdString();

    using Action = ThinClientRules::CloseAction;
    EXPECT_EQ(ThinClientRules::closeAction(LoginViewKind::Normal), Action::Quit);
    EXPECT_EQ(ThinClientRules::closeAction(LoginViewKind::SingleSignOn), Action::Quit);
    EXPECT_EQ(ThinClientRules::closeAction(LoginViewKind::Configuration), Action::ConfigurationClosed);
    EXPECT_EQ(ThinClientRules::closeAction(LoginViewKind::PrivateKey), Action::Nothing);
    EXPECT_EQ(ThinClientRules::onlineHelpUrl().path(), QStringLiteral("/help/mac/login"));
    // The help buttons' pages by tag and mode; none where the mode has none.
    const struct {
        int tag;
        bool thin;
        QString path;
    } pages[] = {
        {555, true, QStringLiteral("/help/mac/login")},          {555, false, QStringLiteral("/help/Mac/sign_in")},
        {666, true, QStringLiteral("/help/mac-thin/sso_login")}, {666, false, QStringLiteral("/help/Mac/single_sign_on")},
        {777, true, QStringLiteral("/help/mac-thin/encryption")}, {777, false, QString()},
        {1, true, QString()},                                    {1, false, QString()},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.tag * 10 + int(p.thin));
        const QUrl url = LoginViewController::loginHelpUrl(p.tag, p.thin);
        EXPECT_EQ(url.isValid(), !p.path.isEmpty());
        EXPECT_EQ(url.path(), p.path);
    }
    EXPECT_TRUE(ThinClientRules::successMessage().startsWith(
        QStringLiteral("You have successfully logged into your account. To manage backup, restore and other settings log in to ")));
}

TEST_F(LoginFixture, OnlyARootOwnedThinClientFileIsBelieved)
{
    const QString path = mRoot->file(QStringLiteral("/var/lib/solvane/ThinClientCheck.plist"));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    if (::geteuid() == 0) {
        EXPECT_TRUE(ThinClientRules::isThinClientFile(path));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        EXPECT_FALSE(ThinClientRules::isThinClientFile(path));   // the user's own
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    EXPECT_FALSE(ThinClientRules::isThinClientFile(path));       // writable by others
    const QString link = path + QStringLiteral(".link");
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(ThinClientRules::isThinClientFile(link));
}

// ---- A profile blocked from the web console ------------------------------------

TEST_F(LoginFixture, AProfileBlockRefillsTheRememberedUserAndSignsNothingIn)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret pw"));
    startService();
    const QString last =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("secret pw")},
                                                          {"RememberDetails", 1}}));
    LoginViewStack stack;
    bool signedIn = false;
    QObject::connect(stack.controller(), &LoginViewController::signedIn, [&] { signedIn = true; });
    ProfileBlock::blockProfile(&stack);
    EXPECT_EQ(stack.controller()->userName(), QStringLiteral("alice"));
    EXPECT_EQ(stack.controller()->password(), QStringLiteral("secret pw"));
    EXPECT_TRUE(stack.controller()->isDisconnected());
    EXPECT_FALSE(stack.controller()->isAutoLogin());
    EXPECT_FALSE(stack.controller()->isSigningIn());
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::Normal));
    QCoreApplication::processEvents();
    EXPECT_FALSE(signedIn);

    // A single sign-on user: the single sign-on view with the name locked.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"}, {"LoginTypeSSO", 1}, {"RememberDetails", 0}}));
    ProfileBlock::blockProfile(&stack);
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::SingleSignOn));
    EXPECT_EQ(stack.singleSignOn()->userName(), QStringLiteral("alice"));
    EXPECT_FALSE(stack.singleSignOn()->userNameEditable());
    EXPECT_FALSE(stack.controller()->isSigningIn());

    // Then an account of another kind signs out: the earlier single
    // sign-on name does not stay behind in that view.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "bob"}, {"RememberDetails", 0}}));
    ProfileBlock::blockProfile(&stack);
    EXPECT_EQ(stack.currentWidget(), stack.view(LoginViewKind::Normal));
    EXPECT_EQ(stack.controller()->userName(), QStringLiteral("bob"));
    EXPECT_TRUE(stack.singleSignOn()->userName().isEmpty());
    EXPECT_TRUE(stack.singleSignOn()->userNameEditable());
    EXPECT_FALSE(stack.singleSignOn()->editButtonVisible());
}

TEST_F(LoginFixture, TheFloatingWindowSaysAReplacedComputerAndGrowsForTheText)
{
    const QString last =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"}, {"Username", "alice"}}));
    LoginViewStack *stack = new LoginViewStack;
    ThinClientWindow window(stack, nullptr);
    window.displayFloatingWindow();
    EXPECT_EQ(window.height(), 475);
    EXPECT_TRUE(stack->controller()->errorText().isEmpty());
    // Its own title bar in its white, with the title and the close button,
    // instead of the system's.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    auto *title = window.findChild<QLabel *>(QStringLiteral("thinClientTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), HVLocalizedString(QStringLiteral("ApplicationName")));
    ASSERT_TRUE(window.findChild<QToolButton *>(QStringLiteral("thinClientClose")));

    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("MachineAdoptStatus")).replace(QLatin1String("%@"), QLatin1String("alice")));
    QDir().mkpath(QFileInfo(marker).path());
    ASSERT_TRUE(PropertyList::writeFile(marker, QVariantMap{{"IsMachineAdopted", true}}));
    stack->controller()->setUserName(QStringLiteral("alice"), QStringLiteral("pw"));
    window.displayFloatingWindow();
    EXPECT_TRUE(stack->controller()->password().isEmpty());
    EXPECT_EQ(stack->controller()->errorText(), LoginTexts::computerReplaced());
    EXPECT_GT(window.height(), 475);
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + QStringLiteral("/thin-client-replaced-computer.png"));
}

// The sign-in window's own controls: Help opens the sign-in's help page; a
// failure naming the proxy preferences (French, capital P) offers the proxy
// settings and the window grows for the text, keeping its width; a "click
// here" text offers none. The close button acts by the shown view: the
// set-up window brings the sign-in window back (the program stays), the
// sign-in and single sign-on windows end the program.
TEST_F(LoginFixture, TheThinClientWindowsHelpProxyHintAndCloseButton)
{
    addAccount(QStringLiteral("nina"), QStringLiteral("pw"), {{QStringLiteral("cnfgstat"), QStringLiteral("NOT SET")}});
    startService();
    auto *stack = new LoginViewStack;
    ThinClientWindow window(stack, nullptr);
    int quits = 0;
    QList<QUrl> opened;
    window.quit = [&] { ++quits; };
    window.openUrl = [&](const QUrl &url) { opened << url; };
    window.displayFloatingWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int width = window.width();

    auto *help = window.findChild<QPushButton *>(QStringLiteral("thinClientHelp"));
    ASSERT_TRUE(help);
    help->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/help/mac/login"));

    auto *proxy = window.findChild<QPushButton *>(QStringLiteral("thinClientProxySettings"));
    ASSERT_TRUE(proxy);
    LoginViewController &controller = *stack->controller();
    controller.showSignOutReason(QString::fromUtf8(
        "Connexion impossible au serveur. Vérifiez les Préférences du proxy de cet ordinateur, puis réessayez de vous "
        "connecter à votre compte."));
    window.displayFloatingWindow();
    EXPECT_FALSE(proxy->isHidden());
    EXPECT_GT(window.height(), 475);
    EXPECT_EQ(window.width(), width);
    // The whole text shows: its label has the height its lines need.
    QCoreApplication::processEvents();
    auto *text = stack->view(LoginViewKind::Normal)->findChild<QLabel *>(QStringLiteral("loginError"));
    ASSERT_TRUE(text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + QStringLiteral("/thin-client-proxy-hint.png"));
    controller.showSignOutReason(QStringLiteral("If you are behind a proxy server, click here"));
    window.displayFloatingWindow();
    EXPECT_TRUE(proxy->isHidden());

    controller.showSignOutReason(QString());
    window.displayFloatingWindow();
    EXPECT_EQ(window.height(), 475);

    // The set-up window of a new account: closed, the sign-in window is
    // back, nothing signed in, the program stays.
    EXPECT_FALSE(signIn(controller, QStringLiteral("nina"), QStringLiteral("pw")));
    ASSERT_EQ(controller.currentView(), LoginViewKind::Configuration);
    QWidget *setUp = window.windowFor(LoginViewKind::Configuration);
    ASSERT_TRUE(setUp->isVisible());
    setUp->close();
    EXPECT_EQ(controller.currentView(), LoginViewKind::Normal);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(setUp->isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(trace().contains(QStringLiteral("Login:configuration window closed (WindowClosed)")));

    // The sign-in window's close button, and the single sign-on window's.
    auto *close = window.findChild<QToolButton *>(QStringLiteral("thinClientClose"));
    ASSERT_TRUE(close);
    close->click();
    EXPECT_EQ(quits, 1);
    stack->showView(LoginViewKind::SingleSignOn);
    ASSERT_TRUE(window.windowFor(LoginViewKind::SingleSignOn)->isVisible());
    window.windowFor(LoginViewKind::SingleSignOn)->close();
    EXPECT_EQ(quits, 2);
}

// Thin-client mode has a window per view: a private-key account's sign-in
// moves from the sign-in window to the key window (the sign-in window
// closes, the key field has the focus), the key signs in there; the single
// sign-on view has its own window too, and the key window's Cancel goes
// back to the sign-in window.
TEST_F(LoginFixture, EachThinClientViewHasItsOwnWindow)
{
    addAccount(QStringLiteral("kate"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("SET")}, {QStringLiteral("pvtkey"), QStringLiteral("k3y&x")}});
    startService();
    auto *stack = new LoginViewStack;
    ThinClientWindow window(stack, nullptr);
    window.displayFloatingWindow();
    QWidget *keyWindow = window.windowFor(LoginViewKind::PrivateKey);
    QWidget *ssoWindow = window.windowFor(LoginViewKind::SingleSignOn);
    ASSERT_NE(keyWindow, &window);
    ASSERT_NE(ssoWindow, &window);
    EXPECT_NE(window.windowFor(LoginViewKind::Configuration), keyWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(stack->window(), &window);

    // The single sign-on view: its own window, and back.
    stack->showView(LoginViewKind::SingleSignOn);
    EXPECT_TRUE(ssoWindow->isVisible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(stack->window(), ssoWindow);
    stack->showView(LoginViewKind::Normal);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(ssoWindow->isVisible());

    LoginViewController &controller = *stack->controller();
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    EXPECT_FALSE(signIn(controller, QStringLiteral("kate"), QStringLiteral("pw")));
    ASSERT_EQ(controller.currentView(), LoginViewKind::PrivateKey);
    EXPECT_TRUE(keyWindow->isVisible());
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(keyWindow));
    auto *key = keyWindow->findChild<QLineEdit *>(QStringLiteral("privateKeyField"));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->hasFocus());
    EXPECT_TRUE(keyWindow->grab().save(QCoreApplication::applicationDirPath()
                                       + QStringLiteral("/../screenshots/thin-client-key-window.png")));

    // The key window's close button does nothing; its Cancel goes back to
    // the sign-in window, nothing signed in.
    keyWindow->close();
    EXPECT_TRUE(keyWindow->isVisible());
    EXPECT_EQ(controller.currentView(), LoginViewKind::PrivateKey);
    keyWindow->findChild<QPushButton *>(QStringLiteral("privateKeyCancel"))->click();
    EXPECT_EQ(controller.currentView(), LoginViewKind::Normal);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(keyWindow->isVisible());
    EXPECT_FALSE(signedIn);

    EXPECT_FALSE(signIn(controller, QStringLiteral("kate"), QStringLiteral("pw")));
    ASSERT_TRUE(keyWindow->isVisible());
    QTest::keyClicks(key, QStringLiteral("k3y&x"));
    QTest::keyClick(key, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().right(2000).toStdString();
}

// The parts of a sign-in between the account check and the main window:
// the code windows of a two-step account, the private key typed at its
// view, and the encryption set-up of a new account, against the
// account-service stand-in; and the rules each applies before it sends.
#include "LoginTestSupport.h"

#include "ConfigurationView.h"
#include "KeyRules.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "LoginValidator.h"
#include "LoginViewStack.h"
#include "PrivateKeyView.h"
#include "TwoStepVerification.h"
#include "VerificationCodeWindow.h"

#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTest>

namespace {

// The pictures go to a folder beside the one that holds the test program. It is created here
// because saving a picture does not create folders.
QString shots()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir;
}

QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> lines;
    QFile f(path);
    // A log that does not exist yet reads as no entries, so a test can compare sizes before the
    // service has written anything.
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    // The break after the last entry leaves an empty piece at the end of the split, which would
    // otherwise be counted as one entry too many.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

} // namespace

// Two sets of rules are compared: one for a key that already exists and is typed again, and one
// for a new key chosen at set-up. Their limits differ, 4 to 255 characters against 6 to 250.
TEST(KeyRulesTest, AcceptanceAndConfigurationRulesInTheirOrder)
{
    const QString minimum4 = QStringLiteral("Encryption key must contain 4 or more characters");
    const QString minimum6 = QStringLiteral("Encryption key must contain 6 or more characters");
    // The lengths sit on both sides of each limit: 3 and 4, 255 and 256. A tab is refused with the
    // same text as a blank.
    struct Case {
        QString key;
        QString expected;
    } acceptance[] = {
        {QString(3, u'k'), minimum4},
        {QString(4, u'k'), QString()},
        {QString(255, u'k'), QString()},
        {QString(256, u'k'), QStringLiteral("Encryption key can contain upto 255 characters")},
        {QStringLiteral("has blank"), QStringLiteral("Encryption key should not contain any spaces")},
        {QStringLiteral("has\ttab"), QStringLiteral("Encryption key should not contain any spaces")},
        // The length goes first.
        {QString(150, u'k') + QString(150, u' '), QStringLiteral("Encryption key can contain upto 255 characters")},
    };
    for (const Case &c : acceptance)
        EXPECT_EQ(KeyRules::acceptanceError(c.key), c.expected) << c.key.size();

    // The table follows the order of the checks. The first two pairs are unequal as well, yet they
    // get the text for the empty field, so emptiness is tested before equality. "a blank" has 7
    // characters and is refused for its blank alone.
    struct Pair {
        QString key, confirmation, expected;
    } configuration[] = {
        {QString(), QStringLiteral("x"), QStringLiteral("Enter private encryption key")},
        {QStringLiteral("abcdef"), QString(), QStringLiteral("Confirm the Encryption Key")},
        // Equality before length: a short key typed differently.
        {QStringLiteral("abc"), QStringLiteral("abd"), QStringLiteral("Encryption key and Confirm encryption key must be the same")},
        {QString(5, u'k'), QString(5, u'k'), minimum6},
        {QString(6, u'k'), QString(6, u'k'), QString()},
        {QString(250, u'k'), QString(250, u'k'), QString()},
        {QString(251, u'k'), QString(251, u'k'), QStringLiteral("Encryption key can contain upto 250 characters")},
        {QStringLiteral("a blank"), QStringLiteral("a blank"), QStringLiteral("Spaces are not allowed for private encryption key")},
    };
    for (const Pair &c : configuration)
        EXPECT_EQ(KeyRules::configurationError(c.key, c.confirmation), c.expected) << c.key.toStdString();
}

// These rules need neither a service nor a window, so the objects are used directly. The code is
// kept as text, which is why the leading zeros of "0042" survive.
TEST(TwoStepRulesTest, CodeFilterAddressAndReplies)
{
    LoginValidator validator;
    TwoStepVerification twoStep(&validator);
    // The result says whether the input had to be altered: true when the letter is dropped or
    // eight digits are cut to six, false when "0042" is taken as it is. A field can use that to
    // know when to show the stored text again.
    EXPECT_TRUE(twoStep.setCode(QStringLiteral("12a")));
    EXPECT_EQ(twoStep.code(), QStringLiteral("12"));
    EXPECT_TRUE(twoStep.setCode(QStringLiteral("12345678")));   // pasted
    EXPECT_EQ(twoStep.code(), QStringLiteral("123456"));
    EXPECT_FALSE(twoStep.setCode(QStringLiteral("0042")));
    EXPECT_EQ(twoStep.code(), QStringLiteral("0042"));

    // The row of stars is the same for "tina.long" and for "nodomain", so it does not give away
    // the length of the name. An address without a domain still ends in the at sign, and a phone
    // number is shown whole.
    EXPECT_EQ(TwoStepVerification::maskedAddress(TwoStepVerificationType::Email, QStringLiteral("tina.long@example.org")),
              QStringLiteral("***********@example.org"));
    EXPECT_EQ(TwoStepVerification::maskedAddress(TwoStepVerificationType::Email, QStringLiteral("nodomain")), QStringLiteral("***********@"));
    EXPECT_EQ(TwoStepVerification::maskedAddress(TwoStepVerificationType::Mobile, QStringLiteral("+1 555 0100")), QStringLiteral("+1 555 0100"));

    // The check's wire types, and the code escaped like every value.
    EXPECT_TRUE(LoginValidator::verifyBody(TwoStepVerificationType::Email, "u", "p", "12 3").endsWith("&otp=12%203&twofatype=1"));
    // The numbers sent are fixed for each kind: 1 for e-mail, 2 for the authenticator and 3 for a
    // phone. They are part of the request and must not follow a reordering of the enumeration.
    EXPECT_TRUE(LoginValidator::verifyBody(TwoStepVerificationType::Mobile, "u", "p", "1").endsWith("twofatype=3"));
    EXPECT_TRUE(LoginValidator::verifyBody(TwoStepVerificationType::Authenticator, "u", "p", "1").endsWith("twofatype=2"));
    // Where the administrator demands the set-up there is no code to check, so no request body is
    // formed at all.
    EXPECT_TRUE(LoginValidator::verifyBody(TwoStepVerificationType::AdminEnforced, "u", "p", "1").isEmpty());
    QString text;
    EXPECT_TRUE(LoginValidator::parseVerifyReply(R"({"error":0})", &text));
    // A reply without an error field counts as accepted, just like one with error 0.
    EXPECT_TRUE(LoginValidator::parseVerifyReply(R"({})", &text));
    EXPECT_FALSE(LoginValidator::parseVerifyReply(R"({"error":1,"message":"Entered verification code is invalid"})", &text));
    EXPECT_EQ(text, QStringLiteral("Entered verification code is invalid"));
    // text still holds the refusal of the call before. A reply that is not JSON must empty it, or
    // the old message would be shown for a new failure.
    EXPECT_FALSE(LoginValidator::parseVerifyReply("<html>", &text));
    EXPECT_TRUE(text.isEmpty());
}

// The set-up reply is plain text and may hold more than one sentence, so these cases fix which
// sentence wins and what happens when none is known.
TEST(ConfigurationReplyTest, RepliesAndBodies)
{
    const QString again = QStringLiteral("Encryption could not be configured. Try again.");
    // The second reply holds both the "already" and the success sentence and counts as a success.
    // With the "already" sentence alone the set-up fails with a text of its own.
    struct Case {
        QByteArray reply;
        bool success;
        QString text;
    } cases[] = {
        {"YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY", true, QString()},
        {"YOUR ACCOUNT IS ALREADY CONFIGURED ... YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY", true, QString()},
        {"YOUR ACCOUNT IS ALREADY CONFIGURED", false, QStringLiteral("Your account is already configured.")},
        {"", false, again},
        // Neither text: an end rather than a view busy for ever.
        {"Internal error", false, again},
    };
    for (const Case &c : cases) {
        QString text;
        EXPECT_EQ(LoginValidator::parseConfigurationOutput(c.reply, &text), c.success) << c.reply.constData();
        EXPECT_EQ(text, c.text) << c.reply.constData();
    }
    // For the default type the key argument is left out of the body, even when one is passed. The
    // type is sent in lower case, and the ampersand in the name is escaped because it would
    // otherwise start a new field.
    EXPECT_EQ(LoginValidator::configureBody("u&1", "p w", "Default", "ignored"), QByteArray("uid=u%261&pwd=p%20w&enctype=default"));
    EXPECT_EQ(LoginValidator::configureBody("u", "p", "Private", "k&y"), QByteArray("uid=u&pwd=p&enctype=private&pvtkey=k%26y"));
}

// This follows one code window through its whole life: refusal, the message that clears itself,
// expiry, resend and acceptance. The steps share one clock and one window, so their order matters.
TEST_F(LoginFixture, TwoStepCodeFromTheOutboxSignsInAndExpiredCodesAreResent)
{
    // No kind is given for the second step, and the test expects the code to come by e-mail to the
    // address given here.
    addAccount(QStringLiteral("tina"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("email"), QStringLiteral("tina@example.org")}});
    startService();
    // The clock is installed before the view is created, so the countdown and the clearing of
    // messages both follow advance() from the start.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    LoginView view;
    view.resize(460, 480);
    view.show();
    LoginViewController &controller = *view.controller();
    TwoStepVerification *twoStep = controller.twoStep();
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    controller.setUserName(QStringLiteral("tina"), QStringLiteral("pw"));
    controller.performLogin();
    ASSERT_TRUE(waitFor([&] { return view.codeWindow() != nullptr; })) << trace().toStdString();
    VerificationCodeWindow *window = view.codeWindow();
    // The focus can be checked reliably only once the window is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->codeField()->hasFocus());
    EXPECT_EQ(twoStep->window(), TwoStepVerification::Window::TwoStep);
    EXPECT_EQ(twoStep->addressLine(), QStringLiteral("***********@example.org"));
    EXPECT_EQ(twoStep->timerLine(), QStringLiteral("Your verification code will expire in 05:00 minutes"));
    const QString outbox = store() + QStringLiteral("/mail-outbox.jsonl");
    // This is an assertion because last() on the next line needs at least one entry.
    ASSERT_EQ(jsonLines(outbox).size(), 1);
    // The mailed code is kept so that the wrong one typed next can be chosen to differ from it:
    // 000000, or 111111 should the real code happen to be 000000.
    const QString code = jsonLines(outbox).last().value(QStringLiteral("code")).toString();

    // A wrong code: the server's text, the window stays.
    QTest::keyClicks(window->codeField(), code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
    QTest::keyClick(window->codeField(), Qt::Key_Return);
    // The answer arrives through the event loop. Before isBusy() turns false the error line could
    // still be empty.
    ASSERT_TRUE(waitFor([&] { return !twoStep->isBusy(); }));
    EXPECT_EQ(twoStep->errorLine(), QStringLiteral("Entered verification code is invalid"));
    // Comparing the pointers shows that the same window stayed open, and was not closed and
    // replaced by another one.
    EXPECT_EQ(view.codeWindow(), window);
    EXPECT_TRUE(window->grab().save(shots() + QStringLiteral("/two-step-wrong-code.png")));
    // The error line takes its own room: every line above it keeps the
    // height its text needs at the window's width (the title is not cut).
    QApplication::processEvents();
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Hidden and empty labels need no room, and a height that depends on the width has a
        // meaning only for text that wraps.
        if (!label->isVisible() || label->text().isEmpty() || !label->wordWrap())
            continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    // The text clears itself after 7 s and the countdown's refreshes do not
    // bring it back.
    auto *error = window->findChild<QLabel *>(QStringLiteral("twoFactorErrorLabel"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("Entered verification code is invalid"));
    // 6.9 s is just short of the 7 s and the text must still stand. The 0.2 s that follow bring
    // the clock to 7.1 s, when it must be gone.
    clock.advance(6900);
    EXPECT_EQ(error->text(), QStringLiteral("Entered verification code is invalid"));
    clock.advance(200);
    EXPECT_EQ(error->text(), QString());
    // Three more seconds let the countdown refresh the window several times, and none of these
    // refreshes may put the old text back.
    clock.advance(3000);
    EXPECT_EQ(error->text(), QString());
    EXPECT_FALSE(error->isVisible());
    // The same code sent again is refused again: the text shows again and
    // the field has the focus for the next try.
    QTest::keyClick(window->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !twoStep->isBusy(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Entered verification code is invalid"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(window->codeField()->hasFocus());
    // The second refusal starts its own 7 s. A time left over from the first one would have
    // cleared the text too early.
    clock.advance(7100);
    EXPECT_EQ(error->text(), QString());

    // After the five minutes the code field closes; "Resend" sends a new code.
    clock.advance(300 * 1000);
    // The steps before used up 17.2 s (6.9 + 0.2 + 3 + 7.1), so these 300 s bring the clock to
    // 317.2 s, well past the five minutes of the first code.
    EXPECT_TRUE(twoStep->isExpired());
    EXPECT_FALSE(window->codeField()->isEnabled());
    EXPECT_TRUE(window->grab().save(shots() + QStringLiteral("/two-step-expired.png")));
    // The button has to be both present and visible, because a click on a hidden one would prove
    // nothing about what the user can reach.
    auto *resend = window->findChild<QPushButton *>(QStringLiteral("resendCodeBtn"));
    ASSERT_TRUE(resend && resend->isVisible());
    QTest::mouseClick(resend, Qt::LeftButton);
    // Two things are waited for: the new entry in the outbox and the end of the request. The entry
    // can be written before the window has handled the answer.
    ASSERT_TRUE(waitFor([&] { return jsonLines(outbox).size() == 2 && !twoStep->isBusy(); }));
    EXPECT_FALSE(twoStep->isExpired());
    EXPECT_EQ(twoStep->successLine(), TwoStepVerification::kSent);
    auto *success = window->findChild<QLabel *>(QStringLiteral("twoFactorSuccessMessageLabel"));
    ASSERT_TRUE(success);
    EXPECT_EQ(success->text(), TwoStepVerification::kSent);
    clock.advance(7100);
    EXPECT_EQ(success->text(), QString());
    // The newest entry is read, since the code of the first mail has expired.
    const QString second = jsonLines(outbox).last().value(QStringLiteral("code")).toString();

    // The field is emptied first, so that the new digits are not added to a code still standing in
    // it. Only six digits are kept, and the new ones would be cut off.
    window->codeField()->clear();
    QTest::keyClicks(window->codeField(), second);
    QTest::keyClick(window->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
    EXPECT_EQ(view.codeWindow(), nullptr);
    // Nobody marked this computer as trusted on the way, so 0 is stored. The test of the trusted
    // computer expects 1 at the same place.
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("tina")), 0);
    EXPECT_EQ(controller.loggedInUserDetails().value(QStringLiteral("Username")).toString(), QStringLiteral("tina"));
    // The clock is a local object and must be taken out again before it is destroyed.
    Timing::setClock(nullptr);
}

// The kind stored with the account decides which window opens: 2 leads to the one-time code
// window, 3 to the two-step window with the phone number.
TEST_F(LoginFixture, OneTimeCodeAndPhoneAccountsOpenTheirWindows)
{
    addAccount(QStringLiteral("olga"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("twofatype"), 2}, {QStringLiteral("otp"), QStringLiteral("424242")}});
    addAccount(QStringLiteral("pete"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("twofatype"), 3}, {QStringLiteral("phono"), QStringLiteral("+1 555 0100")}});
    startService();
    {
        // olga's sign-in has its own block, so its controller and connections are gone before
        // pete's begin.
        LoginViewController controller;
        bool signedIn = false;
        QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
        // The password is right, but signIn() returns false because the attempt stops at the code
        // window.
        EXPECT_FALSE(signIn(controller, QStringLiteral("olga"), QStringLiteral("pw")));
        ASSERT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::OneTimeCode);
        // No code has been entered yet. The error is there as soon as verify() returns, without
        // any waiting, so the empty code is refused before anything is sent.
        controller.twoStep()->verify();
        EXPECT_EQ(controller.twoStep()->errorLine(), TwoStepVerification::kEmptyCode);
        EXPECT_TRUE(trace().contains(QStringLiteral(" --  showVerificatoinCodeError method called : %1  --")
                                         .arg(TwoStepVerification::kEmptyCode)));
        controller.twoStep()->setCode(QStringLiteral("424242"));
        controller.twoStep()->verify();
        EXPECT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
    }
    LoginViewController controller;
    EXPECT_FALSE(signIn(controller, QStringLiteral("pete"), QStringLiteral("pw")));
    ASSERT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::TwoStep);
    EXPECT_EQ(controller.validator()->twoStepVerificationType(), TwoStepVerificationType::Mobile);
    EXPECT_EQ(controller.twoStep()->addressLine(), QStringLiteral("+1 555 0100"));
    // The way out by e-mail is offered because the code went to a phone.
    EXPECT_TRUE(controller.twoStep()->emailFallbackShown());
    // The code by e-mail instead, which cannot be sent (the service is
    // gone): the text says so, the link comes back and no countdown runs.
    mService.reset();
    controller.twoStep()->receiveCodeByEmail();
    // This wait is longer than the usual one, because the request has to fail for want of a
    // service and not merely be answered.
    ASSERT_TRUE(waitFor([&] { return !controller.twoStep()->isBusy(); }, 30000));
    EXPECT_EQ(controller.twoStep()->errorLine(), TwoStepVerification::kCouldNotSend);
    EXPECT_TRUE(controller.twoStep()->emailFallbackShown());
    // No new code was sent, so there is nothing whose time could run out.
    EXPECT_FALSE(controller.twoStep()->session()->timerActive());
    // Cancel: back at the sign-in view, the password emptied, and the name
    // of an account never signed in here gone.
    controller.twoStep()->cancel();
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::None);
    // Cancelling has to leave a sign-in view that can be used at once, with the controls enabled
    // and neither a name nor a password left over.
    EXPECT_TRUE(controller.controlsEnabled());
    EXPECT_TRUE(controller.password().isEmpty());
    EXPECT_TRUE(controller.userName().isEmpty());
}

TEST_F(LoginFixture, APhoneCodeSentByEmailInsteadRetitlesTheWindow)
{
    // This account has both a phone number and an address, which the change from one to the other
    // needs.
    addAccount(QStringLiteral("paul"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("twofatype"), 3},
                {QStringLiteral("phono"), QStringLiteral("+1 555 0101")}, {QStringLiteral("email"), QStringLiteral("paul@example.org")}});
    startService();
    LoginViewController controller;
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    EXPECT_FALSE(signIn(controller, QStringLiteral("paul"), QStringLiteral("pw")));
    TwoStepVerification *twoStep = controller.twoStep();
    ASSERT_EQ(twoStep->window(), TwoStepVerification::Window::TwoStep);
    twoStep->receiveCodeByEmail();
    // The request is answered here, unlike in pete's case, so the checks below describe the
    // successful side of the same call.
    ASSERT_TRUE(waitFor([&] { return !twoStep->isBusy(); }, 30000));
    // The title line says where the code went; no "sent" notice as after a
    // resend, and the e-mail link is gone.
    EXPECT_EQ(twoStep->message(), QStringLiteral("Enter the verification code sent to your registered email address"));
    EXPECT_EQ(twoStep->addressLine(), QStringLiteral("***********@example.org"));
    EXPECT_EQ(twoStep->successLine(), QString());
    EXPECT_EQ(twoStep->errorLine(), QString());
    EXPECT_FALSE(twoStep->emailFallbackShown());
    // A new code is on its way, so its countdown has to run. In the failed case above it must not.
    EXPECT_TRUE(twoStep->session()->timerActive());
    const QString outbox = store() + QStringLiteral("/mail-outbox.jsonl");
    const QList<QJsonObject> mails = jsonLines(outbox);
    // The outbox holds two entries: the code sent to the phone at sign-in and the one sent by
    // e-mail afterwards. The last one has to carry the e-mail address.
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails.last().value(QStringLiteral("EMAIL")).toString(), QStringLiteral("paul@example.org"));
    // The code is taken from the second entry. Signing in with it shows that the window now checks
    // the mailed code as an e-mail code.
    twoStep->setCode(mails.last().value(QStringLiteral("code")).toString());
    twoStep->verify();
    EXPECT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
}

// The account is already configured with a private key, so the sign-in pauses until the user types
// that key, and goes on only when it has been accepted.
TEST_F(LoginFixture, APrivateKeyIsTypedAtItsViewAndKeptScrambled)
{
    // The ampersand in the key shows that it reaches the service whole. Without escaping,
    // everything after it would be read as another field.
    addAccount(QStringLiteral("kate"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("SET")}, {QStringLiteral("pvtkey"), QStringLiteral("k3y&x")}});
    startService();
    // The whole stack is used and not just a controller, because the change of the visible page is
    // part of what is tested.
    LoginViewStack stack;
    stack.resize(460, 480);
    stack.show();
    LoginViewController &controller = *stack.controller();
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    EXPECT_FALSE(signIn(controller, QStringLiteral("kate"), QStringLiteral("pw")));
    ASSERT_EQ(controller.currentView(), LoginViewKind::PrivateKey);
    EXPECT_TRUE(trace().contains(QStringLiteral("Login:set encryption view")));
    // The cast gives null if another page is showing, so the assertion after it also proves which
    // view is the current one.
    auto *view = qobject_cast<PrivateKeyView *>(stack.currentWidget());
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    EXPECT_TRUE(view->keyField()->hasFocus());

    // Three characters are one short of the minimum of 4, so the view itself answers and the
    // sign-in stays where it is.
    QTest::keyClicks(view->keyField(), QStringLiteral("k3y"));
    QTest::keyClick(view->keyField(), Qt::Key_Return);
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Encryption key must contain 4 or more characters"));
    EXPECT_TRUE(stack.grab().save(shots() + QStringLiteral("/private-key-view-error.png")));
    // The refused text stays in the field, so typing these two characters completes it to "k3y&x",
    // five characters and the right key.
    QTest::keyClicks(view->keyField(), QStringLiteral("&x"));
    EXPECT_TRUE(view->errorLabel()->text().isEmpty());   // typing clears the text
    QTest::keyClick(view->keyField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
    EXPECT_EQ(controller.currentView(), LoginViewKind::Normal);
    // The key is kept scrambled in the user's details and has to be decrypted for the comparison.
    EXPECT_EQ(HavrelExtension::decryptedString(controller.loggedInUserDetails().value("pvtkey").toString()),
              QStringLiteral("k3y&x"));
    EXPECT_EQ(controller.loggedInAccountDetails().value("EncType").toString(), QStringLiteral("PRIVATE"));
    // Searching for the first three characters catches both the refused try and the full key, so
    // neither may appear in the trace.
    EXPECT_FALSE(trace().contains(QStringLiteral("k3y")));

    // A key found wrong later shows in the view; cancel goes back.
    controller.setKeyvalidateError(QStringLiteral("Enter a valid encryption key"));
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Enter a valid encryption key"));
    controller.closeEncryptionView();
    EXPECT_EQ(stack.currentWidget(), stack.loginView());
}

// An account without an encryption set-up has to pass the configuration view first. nina may
// choose freely, while the flag on sven's sub-account leaves only a private key.
TEST_F(LoginFixture, ANewAccountChoosesItsEncryptionBeforeTheSignInGoesOn)
{
    addAccount(QStringLiteral("nina"), QStringLiteral("pw"), {{QStringLiteral("cnfgstat"), QStringLiteral("NOT SET")}});
    addAccount(QStringLiteral("sven"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("NOT SET")}, {QStringLiteral("subacc_enckey_flag"), QStringLiteral("Y")}});
    startService();
    // The service writes one line here for each set-up request it receives, so the number of lines
    // tells what was really sent.
    const QString log = store() + QStringLiteral("/configure-requests.jsonl");
    {
        LoginViewStack stack;
        stack.resize(460, 520);
        stack.show();
        LoginViewController &controller = *stack.controller();
        bool signedIn = false;
        QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
        EXPECT_FALSE(signIn(controller, QStringLiteral("nina"), QStringLiteral("pw")));
        ASSERT_EQ(controller.currentView(), LoginViewKind::Configuration);
        auto *view = qobject_cast<ConfigurationView *>(stack.currentWidget());
        ASSERT_TRUE(view);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
        EXPECT_TRUE(view->defaultKeyButton()->isChecked());
        EXPECT_FALSE(view->keyField()->isEnabled());
        EXPECT_TRUE(stack.grab().save(shots() + QStringLiteral("/configuration-view.png")));
        // Return goes to the widget that has the focus, or to the view if none has it. Either way
        // it has to continue with the default key.
        QTest::keyClick(stack.focusWidget() ? stack.focusWidget() : view, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
        const QList<QJsonObject> sent = jsonLines(log);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.at(0).value(QStringLiteral("enctype")).toString(), QStringLiteral("default"));
        // The log says only whether a key came with the request. None may come with the default
        // type.
        EXPECT_FALSE(sent.at(0).value(QStringLiteral("hasKey")).toBool());
        EXPECT_EQ(controller.loggedInAccountDetails().value("EncType").toString(), QStringLiteral("DEFAULT"));
    }
    // This is a new stack, but the service and its log stay the same. nina's line is still in the
    // log, so the counts below begin at 1.
    LoginViewStack stack;
    stack.show();
    LoginViewController &controller = *stack.controller();
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    EXPECT_FALSE(signIn(controller, QStringLiteral("sven"), QStringLiteral("pw")));
    ASSERT_EQ(controller.currentView(), LoginViewKind::Configuration);
    auto *view = qobject_cast<ConfigurationView *>(stack.currentWidget());
    ASSERT_TRUE(view);
    // Cancel leaves the set-up for the sign-in view: nothing is sent or
    // configured, and the next sign-in comes back to the set-up.
    ASSERT_TRUE(view->cancelButton()->isEnabled());
    // Cancel works through the button a user would press, and the stack has to return to the
    // sign-in page without waiting for any answer.
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(controller.currentView(), LoginViewKind::Normal);
    EXPECT_EQ(stack.currentWidget(), stack.loginView());
    EXPECT_TRUE(controller.userName().isEmpty());
    EXPECT_TRUE(controller.controlsEnabled());
    // The single line is nina's, so cancelling has added nothing.
    EXPECT_EQ(jsonLines(log).size(), 1);
    EXPECT_FALSE(signedIn);
    EXPECT_FALSE(signIn(controller, QStringLiteral("sven"), QStringLiteral("pw")));
    ASSERT_EQ(controller.currentView(), LoginViewKind::Configuration);
    // The view is fetched again, because the pointer from before the cancellation need not be the
    // page that is showing now.
    view = qobject_cast<ConfigurationView *>(stack.currentWidget());
    // Only a private key for this sub-account.
    EXPECT_FALSE(view->defaultKeyButton()->isEnabled());
    // With the default choice closed, the private one has to be selected beforehand, or Continue
    // would have nothing valid to act on.
    EXPECT_TRUE(view->privateKeyButton()->isChecked());
    // Both texts are long enough and free of blanks, so the only rule they break is that they must
    // be equal.
    view->keyField()->setText(QStringLiteral("secret-one"));
    view->confirmationField()->setText(QStringLiteral("secret-two"));
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Encryption key and Confirm encryption key must be the same"));
    // The mismatch is caught in the view and no request goes out.
    EXPECT_EQ(jsonLines(log).size(), 1);
    // Only the confirmation is corrected, so the key typed first must have stayed in its field
    // after the refusal.
    view->confirmationField()->setText(QStringLiteral("secret-one"));
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
    // The second line, at index 1, is sven's. It must carry the private type and show that a key
    // was sent.
    ASSERT_EQ(jsonLines(log).size(), 2);
    EXPECT_EQ(jsonLines(log).at(1).value(QStringLiteral("enctype")).toString(), QStringLiteral("private"));
    EXPECT_TRUE(jsonLines(log).at(1).value(QStringLiteral("hasKey")).toBool());
    EXPECT_EQ(HavrelExtension::decryptedString(controller.loggedInUserDetails().value("pvtkey").toString()),
              QStringLiteral("secret-one"));
    // The key appears in the details in scrambled form only, and in the trace not at all.
    EXPECT_FALSE(trace().contains(QStringLiteral("secret-one")));

}

// A marker file in the account's own folder stops the automatic sign-in before anything is sent,
// even though the remembered password is right.
TEST_F(LoginFixture, ARememberedAccountOfAReplacedComputerStaysSignedOut)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    // The details are complete and valid, so the automatic sign-in would go ahead if the marker
    // did not stop it.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("secret")},
                                                          {"RememberDetails", 1}}));
    const QString marker = home(QStringLiteral(".local/share/Solvane/Accounts/alice/MachineAdoptStatus.plist"));
    QDir().mkpath(QFileInfo(marker).path());
    // The first content is a readable list with the flag set and gives the definite text. The
    // second cannot be read, and the text then leaves open whether the computer was deleted or
    // replaced.
    struct Case {
        QByteArray content;
        QString text;
    } cases[] = {
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>IsMachineAdopted</key><true/></dict></plist>",
         QStringLiteral("You have been logged out as this computer has been replaced by another computer.")},
        {"not a property list",
         QStringLiteral("You have been logged out as this computer has been deleted or replaced by another computer.")},
    };
    for (const Case &c : cases) {
        QFile f(marker);
        // Truncating matters for the second case: its content is shorter, and the tail of the
        // first would otherwise remain behind it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        // Closing the file writes the content out, so autoLogin() finds all of it.
        f.close();
        LoginViewController controller;
        controller.autoLogin();
        // This is checked without waiting, so the marker is evaluated within autoLogin() and no
        // attempt is left running.
        EXPECT_FALSE(controller.isSigningIn());
        EXPECT_TRUE(controller.isDisconnected());
        EXPECT_EQ(controller.errorText(), c.text);
        // The name stays in the field after the log-out, so the user can see which account was
        // meant.
        EXPECT_EQ(controller.userName(), QStringLiteral("alice"));
    }
    // The count covers both cases: neither marker let a details request through.
    EXPECT_EQ(requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")), 0);
}

// Here the administrator demands a second step that the account has not set up. There is no code
// to ask for, so the attempt ends with an error text instead of a code window.
TEST_F(LoginFixture, AnAdministratorEnforcedTwoStepEndsWithBothLinks)
{
    addAccount(QStringLiteral("adam"), QStringLiteral("pw"), {{QStringLiteral("twofa"), true}, {QStringLiteral("twofatype"), 0}});
    startService();
    LoginViewController controller;
    EXPECT_FALSE(signIn(controller, QStringLiteral("adam"), QStringLiteral("pw")));
    EXPECT_EQ(controller.validator()->twoStepVerificationType(), TwoStepVerificationType::AdminEnforced);
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::None);
    EXPECT_TRUE(controller.errorIsRichText());
    // Only the end of each link and its caption are matched, so the host in front of them may vary
    // with the configuration.
    EXPECT_TRUE(controller.errorText().contains(QStringLiteral("/solvane/login/loginForm\">Sign in</a>")))
        << controller.errorText().toStdString();
    EXPECT_TRUE(controller.errorText().contains(QStringLiteral("/help/Mac/two_step_verification\">Learn more</a>")));
    // Although the password was right, no user details may remain, or the rest of the application
    // could take the account as signed in.
    EXPECT_TRUE(controller.loggedInUserDetails().isEmpty());
}

// Two sign-ins of the same account are compared by the number of mails. The first stores the trust
// and the second has to make use of it.
TEST_F(LoginFixture, ATrustedComputerIsNotAskedForACodeAgain)
{
    addAccount(QStringLiteral("tina"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("email"), QStringLiteral("tina@example.org")}});
    startService();
    const QString outbox = store() + QStringLiteral("/mail-outbox.jsonl");
    {
        LoginViewController controller;
        bool signedIn = false;
        QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
        EXPECT_FALSE(signIn(controller, QStringLiteral("tina"), QStringLiteral("pw")));
        ASSERT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::TwoStep);
        // The trust has to be set before verify(), because the sign-in that follows an accepted
        // code is what stores it.
        controller.twoStep()->setTrusted(true);   // the question answered "Continue"
        controller.twoStep()->setCode(jsonLines(outbox).last().value(QStringLiteral("code")).toString());
        controller.twoStep()->verify();
        ASSERT_TRUE(waitFor([&] { return signedIn; })) << trace().toStdString();
    }
    // 1 means trusted. Without the answer given above, the same sign-in stores 0.
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("tina")), 1);
    // The next sign-in on this computer needs no code: no new mail.
    LoginViewController controller;
    // signIn() returns true directly this time, as there is no code window at which the attempt
    // could stop.
    EXPECT_TRUE(signIn(controller, QStringLiteral("tina"), QStringLiteral("pw"))) << trace().toStdString();
    // The one entry is the mail of the first sign-in.
    EXPECT_EQ(jsonLines(outbox).size(), 1);
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::None);
}

// The set-up request's attempts: the first two to the web server by name
// with its port, the third to its address. A name that does not answer is
// saved by the address; when neither answers the set-up fails with its
// text instead of staying busy.
TEST_F(LoginFixture, TheThirdSetUpAttemptGoesToTheServersAddress)
{
    addAccount(QStringLiteral("nina"), QStringLiteral("pw"), {{QStringLiteral("cnfgstat"), QStringLiteral("NOT SET")}});
    startService();
    // Each way in which validateLogin() can end raises ended, so the wait below finishes whatever
    // the outcome. The result of the set-up is kept apart in two texts, of which one is filled.
    struct Recorder : LoginValidatorDelegate {
        void loginValidationFailedWithError(const QString &) override { ++ended; }
        void loginFoundAssociatedAccounts(const QStringList &, const QString &) override { ++ended; }
        void setUserDetailsForVerificationCode(const QVariantMap &) override {}
        void loginValidationSuccessful(const QVariantMap &) override { ++ended; }
        void loginPostCodeVerification() override { ++ended; }
        void showTwoFactorAuthView() override { ++ended; }
        void accountConfigurationSuccessful(const QString &user) override { configured = user; }
        void accountConfigurationDidFailWithError(const QString &text, const QString &) override { failure = text; }
        int ended = 0;
        QString configured, failure;
    } recorder;
    LoginValidator validator;
    validator.setDelegate(&recorder);
    // The account check has to come first: configureAccountOnServer() is given no user name, and
    // the validator uses the one from this call.
    validator.validateLogin(QStringLiteral("nina"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return recorder.ended > 0 && !validator.isBusy(); }, 30000)) << trace().right(2000).toStdString();

    // A port nobody listens on: the name refuses at once.
    quint16 closed = 0;
    {
        // Port 0 lets the system pick a free port. The probe is destroyed at the end of this
        // block, which closes the port again and leaves a number on which nothing listens.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    const QString log = store() + QStringLiteral("/configure-requests.jsonl");
    const QString service = QStringLiteral("127.0.0.1:%1").arg(mService->port());
    // The name leads to the closed port and the address to the running service, so a success can
    // only have come through the address.
    validator.configureAccountOnServer(QStringLiteral("localhost:%1").arg(closed), service, QStringLiteral("Default"), QString());
    // The long limit leaves room for three attempts one after the other. Either result ends the
    // wait, so a failure is reported below and not as a timeout.
    ASSERT_TRUE(waitFor([&] { return !recorder.configured.isEmpty() || !recorder.failure.isEmpty(); }, 60000))
        << trace().right(2000).toStdString();
    EXPECT_EQ(recorder.configured, QStringLiteral("nina")) << recorder.failure.toStdString();
    // One entry shows that the attempts by name never reached the service and that the set-up was
    // not sent twice.
    ASSERT_EQ(jsonLines(log).size(), 1);
    EXPECT_EQ(jsonLines(log).at(0).value(QStringLiteral("enctype")).toString(), QStringLiteral("default"));

    // The name from the first run must be cleared, or the next wait would end at once on the old
    // result.
    recorder.configured.clear();
    validator.configureAccountOnServer(QStringLiteral("localhost:%1").arg(closed), QStringLiteral("127.0.0.1:%1").arg(closed),
                                       QStringLiteral("Default"), QString());
    ASSERT_TRUE(waitFor([&] { return !recorder.configured.isEmpty() || !recorder.failure.isEmpty(); }, 60000));
    EXPECT_EQ(recorder.failure, QStringLiteral("Encryption could not be configured. Try again."));
    // The log has not grown, since neither the name nor the address led to the service this time.
    EXPECT_EQ(jsonLines(log).size(), 1);
}

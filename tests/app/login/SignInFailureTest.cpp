// Sign-in failures against the account-service stand-in: the texts the
// error label shows, the refusals that send nothing, the e-mail mapping, and
// the lock-out after eleven failures.
#include "LoginTestSupport.h"

#include "LoginFiles.h"
#include "LoginTexts.h"
#include "LoginValidator.h"
#include "LoginView.h"
#include "LoginViewController.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QRegularExpression>

#include <optional>
#include <unistd.h>

namespace {

// These two paths are the keys handed to requests(), which counts what reached the service on
// each. A test that claims nothing was sent checks these counts for zero.
const QString kDetails = QStringLiteral("/cgi-bin/v1/user-details.cgi");
const QString kMapping = QStringLiteral("/cgi-bin/v1/user-list.cgi");

} // namespace

// Every refusal here comes from a running service, so these cases cover how an answer is turned
// into the validator's text, the label's text and the trace line.
TEST_F(LoginFixture, ServerRefusalsShowTheirTexts)
{
    // This account carries no status, so its refusal comes from the wrong password alone. The
    // other four sign in with their right password and are refused for the status or flag stored
    // with the account.
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    addAccount(QStringLiteral("cara"), QStringLiteral("pw"), {{QStringLiteral("accstat"), QStringLiteral("C")}});
    addAccount(QStringLiteral("eve"), QStringLiteral("pw"), {{QStringLiteral("accstat"), QStringLiteral("E")}});
    addAccount(QStringLiteral("mia"), QStringLiteral("pw"), {{QStringLiteral("accstat"), QStringLiteral("M")}});
    addAccount(QStringLiteral("bob"), QStringLiteral("pw"), {{QStringLiteral("block_flag"), QStringLiteral("Y")}});
    startService();

    // One refusal is checked at two levels: text is what the validator reports word for word,
    // while shownPart only has to occur in the label, which may wrap the text in markup.
    struct Case {
        QString name;
        QString password;
        QString text;       // the validator's text
        QString shownPart;  // part of what the label shows
        bool rich;
    };
    const QList<Case> cases = {
        {"alice", "wrong", LoginTexts::wrongPassword(), "Invalid username or password", false},
        {"cara", "pw", LoginTexts::cancelled(), "/solvane/static/reactivationRequest?user=cara", true},
        {"eve", "pw", LoginTexts::expired(), "Account has expired", true},
        {"mia", "pw", LoginTexts::maintenance(), "under maintenance", false},
        {"bob", "pw", LoginTexts::blocked().arg("bob"), "Account bob has been blocked", false},
    };
    for (const Case &c : cases) {
        // A failed check inside the loop would otherwise not tell which account it belongs to.
        SCOPED_TRACE(c.name.toStdString());
        // A fresh controller for each case keeps an error text or an enabled state left by one
        // refusal from satisfying the checks of the next.
        LoginViewController controller;
        QString failure;
        EXPECT_FALSE(signIn(controller, c.name, c.password, &failure));
        EXPECT_EQ(failure, c.text);
        EXPECT_TRUE(controller.errorText().contains(c.shownPart)) << controller.errorText().toStdString();
        EXPECT_EQ(controller.errorIsRichText(), c.rich);
        // The name, password and button have to be usable again after a refusal, or the user could
        // not make another attempt.
        EXPECT_TRUE(controller.controlsEnabled());
        // The trace line is matched letter for letter, so this literal and the traced text have to
        // change together.
        EXPECT_TRUE(trace().contains(QStringLiteral("Login failed with eroor ") + c.text));
    }
    // An expired account gets no reactivation link; a cancelled one does.
    LoginViewController controller;
    bool rich = false;
    EXPECT_FALSE(controller.failureDisplay(LoginTexts::expired(), &rich).contains("re-activate"));
    // The leading "x Reason: " shows that the cancellation is recognised inside a longer text and
    // not only when the whole text equals it.
    EXPECT_TRUE(controller.failureDisplay(QStringLiteral("x Reason: Account has been cancelled"), &rich).contains("re-activate"));
}

// startService() is deliberately not called in this test: the failure has to come from the
// connection itself and not from an answer of the service.
TEST_F(LoginFixture, ClosedPortNamesTheServerNotAWrongPasswordAndOffersTheProxyLink)
{
    // The hosts point at port 1, where nothing listens: the text names the
    // server and why it could not be reached, and says nothing of the
    // password.
    LoginViewController controller;
    QString failure;
    bool proxyAsked = false;
    QObject::connect(&controller, &LoginViewController::proxySettingsRequested, [&] { proxyAsked = true; });
    EXPECT_FALSE(signIn(controller, QStringLiteral("alice"), QStringLiteral("secret"), &failure));
    // The text opens with host and port, and the bracket that follows holds the reason. The reason
    // is matched in any capitals below, so only the word "refused" is fixed and not its full
    // wording.
    EXPECT_TRUE(failure.startsWith(QLatin1String("Unable to reach the server 127.0.0.1:1 ("))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QLatin1String("refused"), Qt::CaseInsensitive)) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QLatin1String("password is incorrect"))) << failure.toStdString();
    // This is an assertion because the steps below cut a link out of the text, which makes no
    // sense on plain text.
    ASSERT_TRUE(controller.errorIsRichText());
    const QString shown = controller.errorText();
    const qsizetype start = shown.indexOf(QLatin1String("<a href=\""));
    ASSERT_GE(start, 0);
    // The opening tag with its quote is 9 characters long, so the address begins at start + 9 and
    // runs up to the next quote. With start = 10 and the closing quote at 30, mid(19, 11) takes
    // positions 19 to 29.
    const QString href = shown.mid(start + 9, shown.indexOf(u'"', start + 9) - start - 9);
    EXPECT_TRUE(shown.contains(QLatin1String(">click here</a>")));
    // The address passed on is the one taken from the label and not a literal, so the test fails
    // if the shown link and the link the controller understands drift apart.
    controller.activateLink(href);
    EXPECT_TRUE(proxyAsked);
}

// The sign-in view's "Proxy Settings" button: offered by a failure text
// that names the proxy settings, or by the failure after the adoption
// check could not reach the server (once); a new attempt takes it away.
TEST_F(LoginFixture, AProxyHintOffersTheProxyButtonUntilTheNextAttempt)
{
    // The two ways to earn the button are kept apart: hint is what the adoption check leaves
    // behind, text is the failure reported, and shown is whether the button must appear.
    struct Case {
        bool hint;
        QString text;
        bool shown;
    };
    // The first and last texts both speak of the proxy settings, but only the capitalised "Proxy
    // Settings" brings the button, so the match depends on capitals. The two middle cases use the
    // same text and differ only in the hint.
    const QList<Case> cases = {
        {false, QStringLiteral("The server could not be reached. Check your Proxy Settings."), true},
        {true, LoginTexts::wrongPassword(), true},
        {false, LoginTexts::wrongPassword(), false},
        {false, QStringLiteral("Check the proxy settings."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        LoginViewController controller;
        // The hint has to be set before the failure is reported, because the failure is the moment
        // at which it is looked at and used up.
        controller.setShouldShowProxySetting(c.hint);
        controller.loginValidationFailedWithError(c.text);
        EXPECT_EQ(controller.proxyButtonVisible(), c.shown);
        // The hint is spent: the next failure of its own offers nothing.
        controller.performLogin();
        // This is checked straight after the call, without waiting, so the button has to go within
        // performLogin() itself and not when an answer arrives.
        EXPECT_FALSE(controller.proxyButtonVisible());
        // This text earns no button by itself. If the hint of the second case were still set, it
        // would bring the button back here.
        controller.loginValidationFailedWithError(LoginTexts::wrongPassword());
        EXPECT_FALSE(controller.proxyButtonVisible());
    }
    // The second half goes through the real view: the controller's state has to reach the button,
    // and a click on it has to come out as the view's own signal.
    LoginView view;
    bool asked = false;
    QObject::connect(&view, &LoginView::proxySettingsRequested, [&] { asked = true; });
    // A widget counts as visible only when its parents are shown too, so the view must be shown
    // before the button's visibility can be checked.
    view.show();
    view.controller()->loginValidationFailedWithError(QStringLiteral("Check your Proxy Settings."));
    // The button is found by its object name, so renaming it in the view makes this lookup return
    // null and stops the test at the assertion.
    auto *button = view.findChild<QPushButton *>(QStringLiteral("mPreferencesButton"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    view.resize(460, 560);
    // Saving a picture does not create missing folders, so the folder has to exist before the grab
    // is saved.
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(view.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/login-view-proxy-button.png")));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(asked);
}

// The service is running and alice exists with this password, so a request that slipped through
// would be counted below instead of being lost in a failed connection.
TEST_F(LoginFixture, UnusableInputSendsNoRequest)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    const QString subscribe = QStringLiteral("Enter your %1 username/email address.")
                                  .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    // Only the beginning of the failure is compared, because the subscription text given here is
    // the start of a longer message.
    struct Case {
        QString name;
        QString password;
        QString textStart;
    };
    // A name of blanks counts as empty. "a@@b" and "@" are malformed addresses, and "../x" and
    // ".." would climb out of the accounts folder if they were joined to a path.
    const QList<Case> cases = {
        {"", "secret", subscribe},
        {"   ", "secret", subscribe},
        {"alice", "", LoginTexts::emptyPassword()},
        {"a@@b", "secret", LoginTexts::invalidUserName()},
        {"@", "secret", LoginTexts::invalidUserName()},
        {"../x", "secret", LoginTexts::invalidUserName()},
        {"..", "secret", LoginTexts::invalidUserName()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        LoginViewController controller;
        QString failure;
        EXPECT_FALSE(signIn(controller, c.name, c.password, &failure));
        EXPECT_TRUE(failure.startsWith(c.textStart)) << failure.toStdString();
    }
    // Over-long fields are refused before the lock-out test and the request.
    LoginViewController controller;
    // Only the name is too long in this attempt and only the password in the next, so each text is
    // tied to its own field.
    EXPECT_FALSE(signIn(controller, QString(256, u'a'), QStringLiteral("secret")));
    EXPECT_EQ(controller.errorText(), LoginTexts::userNameTooLong());
    EXPECT_FALSE(signIn(controller, QStringLiteral("alice"), QString(256, u'p')));
    EXPECT_EQ(controller.errorText(), LoginTexts::passwordTooLong());
    // The counts are taken once at the end and cover all nine attempts, the seven of the table and
    // the two over-long ones.
    EXPECT_EQ(requests(kDetails), 0);
    EXPECT_EQ(requests(kMapping), 0);
    // "../x" never became the user that per-user paths are formed for.
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral(".local/share/x"))));
}

// Three accounts share one address and one of them is cancelled, so the mapping alone cannot
// decide who signs in and the choice is left to the user.
TEST_F(LoginFixture, EmailWithSeveralAccountsOffersTheActiveOnes)
{
    const QVariantMap mail{{QStringLiteral("email"), QStringLiteral("pat@example.com")}};
    addAccount(QStringLiteral("pat1"), QStringLiteral("pw"), mail);
    addAccount(QStringLiteral("pat2"), QStringLiteral("pw"), mail);
    // Copying the shared map keeps the address and adds only the status, so pat3 can be missing
    // from the offer for no reason but its cancellation.
    QVariantMap cancelled = mail;
    cancelled.insert(QStringLiteral("accstat"), QStringLiteral("C"));
    addAccount(QStringLiteral("pat3"), QStringLiteral("pw"), cancelled);
    startService();

    LoginViewController controller;
    QStringList offered;
    QObject::connect(&controller, &LoginViewController::accountsOffered, [&](const QStringList &n) { offered = n; });
    // The password is right for every account, yet the result is false, because the attempt stops
    // at the choice and does not reach a sign-in.
    EXPECT_FALSE(signIn(controller, QStringLiteral("pat@example.com"), QStringLiteral("pw")));
    // The comparison includes the order, which matters because the first entry is the one chosen
    // in advance.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("pat1"), QStringLiteral("pat2")}));
    // One mapping and no details request: account details are not asked for until a single name is
    // settled.
    EXPECT_EQ(requests(kMapping), 1);
    EXPECT_EQ(requests(kDetails), 0);
    EXPECT_TRUE(controller.validator()->isMapped());
    // The label says why a list is offered.
    EXPECT_EQ(controller.errorText(),
              QStringLiteral("There are multiple accounts associated with this email address. To login, select the "
                             "specific username associated with this email address."));

    // The first entry is chosen and named in the name field; another
    // entry chosen names that one, a name not offered changes nothing.
    EXPECT_EQ(controller.chosenAccount(), QStringLiteral("pat1"));
    EXPECT_EQ(controller.userName(), QStringLiteral("pat1"));
    controller.selectOfferedAccount(QStringLiteral("pat2"));
    controller.selectOfferedAccount(QStringLiteral("mallory"));
    EXPECT_EQ(controller.userName(), QStringLiteral("pat2"));

    // "Sign in" signs the chosen account in without a second mapping.
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    controller.performLogin();
    // The sign-in finishes through the event loop, so the signal has to be waited for and cannot
    // be checked right after performLogin().
    EXPECT_TRUE(waitFor([&] { return signedIn; }));
    EXPECT_TRUE(controller.offeredAccounts().isEmpty());
    EXPECT_EQ(requests(kMapping), 1);
    // The signed-in name is pat2, the entry picked from the list, and neither the address typed at
    // first nor the preselected pat1.
    EXPECT_EQ(controller.loggedInUserDetails().value("SolvaneUsername").toString(), QStringLiteral("pat2"));
}

// The name field edited while the list is offered: one of its names is
// the one chosen; another name withdraws the list and its message.
TEST_F(LoginFixture, ANameTypedOverTheEmailListChoosesOrWithdrawsIt)
{
    const QVariantMap mail{{QStringLiteral("email"), QStringLiteral("pat@example.com")}};
    addAccount(QStringLiteral("pat1"), QStringLiteral("pw"), mail);
    addAccount(QStringLiteral("pat2"), QStringLiteral("pw"), mail);
    startService();
    LoginViewController controller;
    EXPECT_FALSE(signIn(controller, QStringLiteral("pat@example.com"), QStringLiteral("pw")));
    // This has to hold before the edits, or an empty list later on would prove nothing.
    ASSERT_EQ(controller.offeredAccounts().size(), 2);
    // Typing an offered name only moves the choice, so both entries must still be there
    // afterwards.
    controller.userNameEdited(QStringLiteral("pat2"));
    EXPECT_EQ(controller.chosenAccount(), QStringLiteral("pat2"));
    EXPECT_EQ(controller.offeredAccounts().size(), 2);
    // No account pat3 exists in this test. The edit alone withdraws the offer, without waiting and
    // without asking the service.
    controller.userNameEdited(QStringLiteral("pat3"));
    EXPECT_TRUE(controller.offeredAccounts().isEmpty());
    EXPECT_TRUE(controller.chosenAccount().isEmpty());
    EXPECT_TRUE(controller.errorText().isEmpty());
    EXPECT_EQ(controller.userName(), QStringLiteral("pat3"));
}

// This is the same address with two accounts as in the offering test, but started by autoLogin()
// from stored details, where the outcome has to differ.
TEST_F(LoginFixture, RememberedEmailWithSeveralAccountsGoesToTheServerAsItIs)
{
    const QVariantMap mail{{QStringLiteral("email"), QStringLiteral("pat@example.com")}};
    addAccount(QStringLiteral("pat1"), QStringLiteral("pw"), mail);
    addAccount(QStringLiteral("pat2"), QStringLiteral("pw"), mail);
    startService();
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    // The file has to be in place before autoLogin() is called. The password goes in encrypted,
    // the form in which a remembered one is kept.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "pat@example.com"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("pw")},
                                                          {"RememberDetails", 1}}));
    LoginViewController controller;
    bool offered = false;
    QObject::connect(&controller, &LoginViewController::accountsOffered, [&] { offered = true; });
    controller.autoLogin();
    // Nobody chooses at start-up: the address itself asks for the details.
    ASSERT_TRUE(waitFor([&] { return requests(kDetails) == 1; }));
    // Waiting for the attempt to end gives the check below its meaning: before that, offered could
    // be false merely because the signal had not come yet.
    EXPECT_TRUE(waitFor([&] { return !controller.isSigningIn(); }));
    EXPECT_FALSE(offered);
    // The mapping was still asked once. Its two names are not used, and the details request
    // follows with the address.
    EXPECT_EQ(requests(kMapping), 1);
}

// The reply is a list of name:status items separated by blanks. "bad" has no status and "x:Other"
// an unknown one, and both are dropped without failing the reply. The line breaks around the items
// are ignored.
TEST(LoginValidatorReplies, MappingReplyItems)
{
    QStringList active, cancelled;
    EXPECT_TRUE(LoginValidator::parseMappingReply(QStringLiteral("\r\na:Active b:Cancel c:Active bad x:Other \n"),
                                                  &active, &cancelled));
    EXPECT_EQ(active, (QStringList{"a", "c"}));
    EXPECT_EQ(cancelled, QStringList{"b"});
    // These answers name no account, and the false result lets a caller tell them apart from a
    // list.
    for (const char *none : {"Not found", "Error: Not found", "An Unknown Error Occured."}) {
        active.clear();
        EXPECT_FALSE(LoginValidator::parseMappingReply(QString::fromLatin1(none), &active, &cancelled)) << none;
    }
    // Capitals are only ignored for the unknown-error answer.
    active.clear();
    cancelled.clear();
    // The result is true although both lists end up empty, so a caller must look at the lists too
    // before taking true to mean that an account was found.
    EXPECT_TRUE(LoginValidator::parseMappingReply(QStringLiteral("NOT FOUND"), &active, &cancelled));
    EXPECT_TRUE(active.isEmpty());
}

TEST_F(LoginFixture, ElevenFailuresLockTheNameOutFor600Seconds)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    // Time moves only through advance(), so the 600 seconds can be tested to the second without
    // waiting for them.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    LoginViewController controller;
    int loginFailedCalls = 0;
    // Only loginFailed() does anything here. The counter is reached through a pointer without an
    // initial value, so it must be set before the delegate is handed to the controller.
    struct Delegate : LoginViewDelegate {
        int *failed;
        void loginSuccessfulWithDetails(const QVariantMap &, const QVariantMap &) override {}
        void loginFailed() override { ++*failed; }
        void stopOngoingOperationsforUser(const QString &) override {}
        void deleteScheduledJobsForUser(const QString &) override {}
        void setUserData(const QVariantMap &, const QVariantMap &) override {}
        void checkForDevicesAndShowAdoptWindow(bool) override {}
    } delegate;
    delegate.failed = &loginFailedCalls;
    controller.setDelegate(&delegate);

    for (int i = 1; i <= 10; ++i) {
        QString failure;
        ASSERT_FALSE(signIn(controller, QStringLiteral("alice"), QStringLiteral("wrong"), &failure));
        EXPECT_EQ(controller.errorText(), LoginTexts::wrongPassword()) << i;
    }
    EXPECT_EQ(loginFailedCalls, 10);
    QString failure;
    // The eleventh attempt is still sent, as the count of 11 below shows, but its refusal starts
    // the lock-out: the label changes, and the delegate is not told, so its counter stays at 10.
    ASSERT_FALSE(signIn(controller, QStringLiteral("alice"), QStringLiteral("wrong"), &failure));
    EXPECT_EQ(controller.errorText(), LoginTexts::tooManyAttempts());
    EXPECT_EQ(loginFailedCalls, 10);
    const QString list = home(QStringLiteral(".local/share/Solvane/LoginTime.plist"));
    // The list stores the time at which the lock-out began under the name. The clock has not moved
    // during the failures, so that time equals now() exactly.
    EXPECT_EQ(PropertyList::readDictionary(list).value(QStringLiteral("alice")).toDateTime(), clock.now());
    // Only the owner may read or write the list of locked names.
    EXPECT_EQ(modeOf(list), mode_t(0600));
    const int sent = requests(kDetails);
    EXPECT_EQ(sent, 11);

    // The twelfth attempt, even with the right password, sends nothing.
    clock.advance(599 * 1000);
    // At 599 seconds the lock still holds by one second. The unchanged request count shows that
    // the right password is refused locally.
    EXPECT_FALSE(signIn(controller, QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_EQ(controller.errorText(), LoginTexts::tooManyAttempts());
    EXPECT_EQ(requests(kDetails), sent);

    // 600 s after the lock-out began the name signs in.
    clock.advance(1000);
    // 599 s and 1 s make exactly 600 s, so the limit itself already belongs to the free side. The
    // successful sign-in also leaves no entry for the name in the list.
    EXPECT_TRUE(signIn(controller, QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_FALSE(PropertyList::readDictionary(list).contains(QStringLiteral("alice")));
    // The fake clock lives on this function's stack. Leaving it installed would hand later tests a
    // pointer to a destroyed object.
    Timing::setClock(nullptr);
}

// The service's password-reset demand: the note about the scheduled backup
// is added exactly when the console user has a scheduled job of that
// account in the schedules archive.
TEST_F(LoginFixture, PasswordResetDemandNotesAScheduledBackupOfTheAccount)
{
    // The service sends this sentence as its refusal, and the application has to answer it with a
    // text of its own, the one held in refused below.
    const QString demand = QStringLiteral("Client_message - As a security measure we are requesting all our Havrel "
                                          "users to reset their password.");
    addAccount(QStringLiteral("rita"), QStringLiteral("pw"), {{QStringLiteral("refusal"), demand}});
    // Another refusal that starts the same way is not the reset demand.
    addAccount(QStringLiteral("rolf"), QStringLiteral("pw"),
               {{QStringLiteral("refusal"), QStringLiteral("Client_message - As a security measure this account is locked.")}});
    startService();
    // The variable belongs to the whole process, so its former value is kept here and put back at
    // the end for the tests that follow.
    const QByteArray consoleBefore = qgetenv("SOLVANE_CONSOLE_USER");
    // The console is someone else's: the program's own user's jobs count.
    qputenv("SOLVANE_CONSOLE_USER", "other");
    const QString me = HVUtility::ownUserName();
    const QString refused = QStringLiteral("Unable to connect to server. \n\nReason: Login is denied. As a security "
                                           "measure, we are requesting you to reset your account password and try again.");
    const QString noted = refused + QStringLiteral("\n\nNote: Your scheduled backup will work only if you login again "
                                                   "with the new password.");
    const QString archive = home(QStringLiteral(".local/share/Solvane/Schedules.archive"));
    // The archive's folder must exist before any case writes its file there.
    ASSERT_TRUE(LoginFiles::makePrivateFolder(QFileInfo(archive).path()));
    // A job carries two names: the account it backs up to and the system user whose job it is. The
    // note depends on both.
    auto job = [](const QString &account, const QString &profile) {
        SolvaneScheduleItem item;
        item.setSolvaneUserName(account);
        item.setProfileName(profile);
        return item;
    };
    struct Case {
        const char *name;
        std::optional<QList<SolvaneScheduleItem>> jobs;   // none: no archive
        QString text;
    };
    // The second case has the right system user with another account, and the third the right
    // account with another system user. Neither brings the note; only the last archive holds one
    // job in which both match.
    const QList<Case> cases = {
        {"no archive", std::nullopt, refused},
        {"another account's job", QList<SolvaneScheduleItem>{job("sam", me)}, refused},
        {"the console user's job", QList<SolvaneScheduleItem>{job("rita", "other")}, refused},
        {"a job of the account", QList<SolvaneScheduleItem>{job("sam", me), job("rita", me)}, noted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without an archive, so the first really has none and the others read
        // only their own jobs.
        QFile::remove(archive);
        if (c.jobs)
            ASSERT_TRUE(writeScheduleArchive(archive, *c.jobs, ::geteuid()));
        LoginViewController controller;
        QString failure;
        EXPECT_FALSE(signIn(controller, QStringLiteral("rita"), QStringLiteral("pw"), &failure));
        EXPECT_EQ(failure, c.text);
        // The question is also asked directly, so the note in the text and the answer of the check
        // cannot drift apart. It is true for the last case only.
        EXPECT_EQ(LoginValidator::checkforAnyScheduledJobForUser(QStringLiteral("rita")), c.text == noted);
    }
    {
        // Both refusals begin with "Client_message - As a security measure", so a match on that
        // opening alone would wrongly give rolf the reset text.
        LoginViewController controller;
        QString failure;
        EXPECT_FALSE(signIn(controller, QStringLiteral("rolf"), QStringLiteral("pw"), &failure));
        EXPECT_EQ(failure, LoginTexts::connectionFailure());
    }
    // A null value means that the variable was not set before, so it is removed again and not left
    // behind as an empty string.
    if (consoleBefore.isNull())
        qunsetenv("SOLVANE_CONSOLE_USER");
    else
        qputenv("SOLVANE_CONSOLE_USER", consoleBefore);
}

// An e-mail sign-in traces the end of its mapping, with a name or without.
TEST_F(LoginFixture, EmailMappingEndIsTraced)
{
    // Two accounts on one address make the mapping end without a single name, which is the first
    // of the two traced endings.
    for (const char *name : {"pat1", "pat2"})
        addAccount(QLatin1String(name), QStringLiteral("pw"), {{QStringLiteral("email"), QStringLiteral("pat@example.com")}});
    startService();
    LoginViewController controller;
    EXPECT_FALSE(signIn(controller, QStringLiteral("pat@example.com"), QStringLiteral("pw")));   // two accounts offered
    // With the multiline option the dollar sign matches at each line's end, so this finds a line
    // with nothing but blanks after "user". The "(null)" line of the second half would not match.
    EXPECT_TRUE(waitFor([&] { return trace().contains(QRegularExpression(QStringLiteral("Login:validate user *$"),
                                                                   QRegularExpression::MultilineOption)); })) << trace().toStdString();
    // No account has this address, so the mapping ends without any name and the trace shows
    // "(null)" in its place.
    LoginViewController unknown;
    EXPECT_FALSE(signIn(unknown, QStringLiteral("nobody@example.com"), QStringLiteral("pw")));
    EXPECT_TRUE(waitFor([&] { return trace().contains(QStringLiteral("Login:validate user (null)")); })) << trace().toStdString();
}

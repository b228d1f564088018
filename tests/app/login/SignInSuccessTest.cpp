// A successful sign-in: the records and files it leaves, the utility's
// encoding of the password, the announcement on the daemon channel, the
// automatic sign-in of a remembered user, and the follow-ups a sign-out
// cancels.
#include "LoginTestSupport.h"

#include "LoginFiles.h"
#include "LoginHandOver.h"
#include "LoginTexts.h"
#include "LoginView.h"

#include <QCheckBox>
#include "LoginViewController.h"
#include "PostLoginStart.h"
#include "utility/StringEncoder.h"
#include "TwoStepVerification.h"
#include "UserInfoFile.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "registries/SecretFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

uid_t ownerOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

} // namespace

TEST_F(LoginFixture, SignInWritesPrivateRecordsAndAnnouncesTheLogin)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("s3cret&pw"));
    startService();
    RecordingChannel channel;
    PostLoginStart start(&channel);
    LoginViewController controller;
    LoginHandOver handOver(&controller, &start, QStringLiteral("prof"));
    int monitorLaunches = 0;
    handOver.monitorLauncher = [&] { ++monitorLaunches; };
    controller.setRememberMe(true);

    QString failure;
    ASSERT_TRUE(signIn(controller, QStringLiteral("  alice "), QStringLiteral("s3cret&pw"), &failure))
        << failure.toStdString();
    EXPECT_EQ(controller.userName(), QStringLiteral("alice"));
    EXPECT_EQ(monitorLaunches, 1);
    EXPECT_EQ(requests(QStringLiteral("/solvane/twofa/v1/sendOTP")), 1);

    const QVariantMap user = controller.loggedInUserDetails();
    EXPECT_EQ(user.value("SolvaneUsername").toString(), QStringLiteral("alice"));
    EXPECT_EQ(HavrelExtension::decryptedString(user.value("SolvanePassword").toString()), QStringLiteral("s3cret&pw"));
    // The stand-in's encoding of a secret is the secret.
    EXPECT_EQ(HavrelExtension::decryptedString(user.value("EPassword").toString()), QStringLiteral("s3cret&pw"));
    EXPECT_EQ(user.value("serverName").toString(), QStringLiteral("server1"));
    EXPECT_EQ(user.value("UserAtServer").toString(), QStringLiteral("alice@server1::havrel"));
    EXPECT_EQ(user.value("RememberDetails").toInt(), 1);
    EXPECT_EQ(user.value("isEmailID").toString(), QStringLiteral("NO"));
    EXPECT_EQ(user.value("EncType").toString(), QStringLiteral("DEFAULT"));
    const QVariantMap account = controller.loggedInAccountDetails();
    EXPECT_TRUE(account.value("IsVorn").toBool());
    EXPECT_EQ(account.value("AccountStatus").toString(), QStringLiteral("Y"));
    EXPECT_EQ(account.value("SubAccount").toString(), QStringLiteral("false"));

    const QString accountFolder = home(QStringLiteral(".local/share/Solvane/Accounts/alice"));
    const QStringList files = {home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist")),
                               accountFolder + QStringLiteral("/LoginDetails.plist"),
                               accountFolder + QStringLiteral("/UserInfo.plist"),
                               accountFolder + QStringLiteral("/Keys/DefaultKey.txt")};
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(modeOf(file), mode_t(0600));
        EXPECT_EQ(ownerOf(file), ::geteuid());
        EXPECT_EQ(modeOf(QFileInfo(file).path()), mode_t(0700));
    }
    const QVariantMap written = PropertyList::readDictionary(files.at(1));
    EXPECT_EQ(written, user);
    EXPECT_EQ(PropertyList::readDictionary(files.at(0)), user);
    const QVariantMap info = UserInfoFile::read();
    EXPECT_EQ(info.value("Username").toString(), QStringLiteral("alice"));
    EXPECT_EQ(HavrelExtension::decryptedString(info.value("Password").toString()), QStringLiteral("s3cret&pw"));
    EXPECT_FALSE(info.contains("OfflineLogin"));

    // Registration, then the interactive announcement.
    EXPECT_EQ(channel.types(), (QStringList{"PingMessage", "NormalLogin", "BackupSetChanged", "BackupSetChanged",
                                            "RemoteManage"}));
    const QJsonObject login = channel.frames.at(1).value("data").toObject();
    EXPECT_EQ(login.value("solvaneUserName").toString(), QStringLiteral("alice"));
    EXPECT_EQ(login.value("profileName").toString(), QStringLiteral("prof"));
    EXPECT_EQ(login.value("userType").toInt(), 0);

    // The account record and the account files.
    EXPECT_EQ(User::sharedUser()->UserName(), QStringLiteral("alice"));
    EXPECT_EQ(User::sharedUser()->Password(), QStringLiteral("s3cret&pw"));
    EXPECT_EQ(User::sharedUser()->EncodedPwd(), QStringLiteral("s3cret&pw"));
    EXPECT_EQ(User::sharedUser()->VornServerIP(), QStringLiteral("server1"));
    EXPECT_TRUE(User::sharedUser()->isVornUser());
    EXPECT_TRUE(User::sharedUser()->isDefaultKey());
    EXPECT_EQ(User::sharedUser()->PrivateKey(), QStringLiteral("pvtkey"));
    for (const char *name : {"AccountType.txt", "Plan.txt"}) {
        const QString file = accountFolder + u'/' + QLatin1String(name);
        EXPECT_EQ(modeOf(file), mode_t(0600)) << name;
    }
    QFile accountType(accountFolder + QStringLiteral("/AccountType.txt"));
    ASSERT_TRUE(accountType.open(QIODevice::ReadOnly));
    EXPECT_EQ(accountType.readAll(), QByteArray("false"));

    // The encode command's folder is gone, as are those of the utility runs
    // the sign-in starts in the background once they end.
    EXPECT_TRUE(waitFor([] {
        return QDir(SecretFiles::baseFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }));
    EXPECT_FALSE(trace().contains(QStringLiteral("s3cret")));
}

TEST_F(LoginFixture, RememberedUserIsSignedInAtStartUp)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    const QString last = home(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"},
                                                          {"SolvanePassword", HavrelExtension::encryptedString("secret")},
                                                          {"RememberDetails", 1}}));
    RecordingChannel channel;
    PostLoginStart start(&channel);
    LoginViewController controller;
    LoginHandOver handOver(&controller, &start, QStringLiteral("prof"));
    handOver.monitorLauncher = nullptr;
    bool signedIn = false;
    QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    controller.autoLogin();
    ASSERT_TRUE(waitFor([&] { return signedIn; }));
    EXPECT_EQ(channel.types().value(1), QStringLiteral("AutoLogin"));
    EXPECT_EQ(controller.userName(), QStringLiteral("alice"));

    // Not remembered: the name is filled in, nothing is sent, the user is
    // marked signed out.
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "alice"}, {"RememberDetails", 0}}));
    LoginViewController second;
    second.autoLogin();
    EXPECT_EQ(second.userName(), QStringLiteral("alice"));
    EXPECT_FALSE(second.isSigningIn());
    EXPECT_EQ(modeOf(home(QStringLiteral(".local/share/Solvane/Accounts/alice/Disconnect.txt"))), mode_t(0600));
}

TEST_F(LoginFixture, TwoStepAccountStopsAtTheCodeWindow)
{
    addAccount(QStringLiteral("tina"), QStringLiteral("pw"), {{QStringLiteral("twofa"), true}});
    startService();
    LoginViewController controller;
    EXPECT_FALSE(signIn(controller, QStringLiteral("tina"), QStringLiteral("pw")));
    EXPECT_TRUE(trace().contains(QStringLiteral("Login:show two-step verification window")));
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::TwoStep);
    // The sign-in view stays disabled under the code window.
    EXPECT_FALSE(controller.controlsEnabled());
    EXPECT_TRUE(controller.loggedInUserDetails().isEmpty());
    EXPECT_EQ(controller.validator()->twoStepVerificationType(), TwoStepVerificationType::Email);
    // A code window asked for once the attempt is over (a late reply after
    // a sign-out) opens nothing.
    controller.signOut();
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::None);
    controller.showTwoFactorAuthView();
    controller.showTwoFactorOnetimeCodeView();
    EXPECT_EQ(controller.twoStep()->window(), TwoStepVerification::Window::None);
}

// A name never signed in here shows the first-use guides; when an account
// known here signs in after all (the new name failed), they are taken
// back, while a new account's own sign-in keeps them. A failed attempt
// reaches the hand-over's failure hook; a lock-out does not.
TEST_F(LoginFixture, ANewNameShowsTheGuidesAndAKnownAccountTakesThemBack)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    startService();
    RecordingChannel channel;
    PostLoginStart start(&channel);
    LoginViewController controller;
    LoginHandOver handOver(&controller, &start, QStringLiteral("prof"));
    handOver.monitorLauncher = nullptr;
    QList<bool> guide, first;
    int failures = 0;
    handOver.guide = [&](bool on) { guide << on; };
    handOver.firstSignIn = [&](bool on) { first << on; };
    handOver.signInFailed = [&] { ++failures; };

    ASSERT_TRUE(signIn(controller, QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_TRUE(controller.isFirstTimeLogin());
    EXPECT_EQ(guide, QList<bool>{true});
    EXPECT_EQ(first, QList<bool>{true});
    EXPECT_TRUE(trace().contains(QStringLiteral("mRemoteGuideCalledOnce  willLoginForFirstTime  == NO")));
    EXPECT_EQ(failures, 0);

    handOver.signOut();
    guide.clear();
    first.clear();
    EXPECT_FALSE(signIn(controller, QStringLiteral("carol"), QStringLiteral("pw")));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(first, QList<bool>{true});
    ASSERT_TRUE(signIn(controller, QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_FALSE(controller.isFirstTimeLogin());
    EXPECT_EQ(guide, (QList<bool>{true, false}));
    EXPECT_EQ(first, (QList<bool>{true, false}));
}

TEST_F(LoginFixture, DedupAutoLoginSendsASecondAutoLoginUnlessSignedOut)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    PostLoginStart::SignIn signIn;
    signIn.userDetails = {{"SolvaneUsername", "dan"}, {"dedup", "on"}};
    signIn.accountDetails = {{"IsVorn", true}};
    signIn.isAutoLogin = true;
    signIn.profileName = QStringLiteral("prof");
    {
        RecordingChannel channel;
        PostLoginStart start(&channel);
        start.onSuccessfulLogin(signIn);
        start.onSuccessfulLogin(signIn);   // a second call in one sign-in adds nothing
        EXPECT_EQ(channel.types().count("AutoLogin"), 1);
        EXPECT_EQ(channel.frames.at(1).value("data").toObject().value("userType").toInt(), 1);
        clock.advance(10000);
        ASSERT_EQ(channel.types().count("AutoLogin"), 2);
        const QJsonObject second = channel.frames.last().value("data").toObject();
        EXPECT_EQ(second.value("Time").toString(), QStringLiteral("Second"));
        EXPECT_FALSE(second.contains("userType"));
    }
    {
        RecordingChannel channel;
        PostLoginStart start(&channel);
        QStringList hooks;
        QObject::connect(&start, &PostLoginStart::hookReached, [&](const QString &h) { hooks.append(h); });
        start.onSuccessfulLogin(signIn);
        clock.advance(5000);
        start.signOut();
        clock.advance(20000);
        EXPECT_EQ(channel.types().count("AutoLogin"), 1);
        EXPECT_FALSE(hooks.contains("displayGuide"));
    }
    Timing::setClock(nullptr);
}

TEST_F(LoginFixture, StringEncoderRunsTheUtilityWithAPrivateCommandFile)
{
    StringEncoder encoder;
    std::optional<QString> result;
    bool done = false;
    const QString secret = QStringLiteral("p\u00e4ss w&rd=%");
    encoder.encode(secret, true, [&](const std::optional<QString> &r) {
        result = r;
        done = true;
    });
    EXPECT_TRUE(encoder.isRunning());
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(result.has_value()) << trace().toStdString();
    EXPECT_EQ(*result, secret);
    EXPECT_TRUE(QDir(SecretFiles::baseFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // No utility: no result, and nothing left behind.
    setSetting(QStringLiteral("ExecuterPathVorn"), QStringLiteral("/usr/lib/solvane/none"));
    done = false;
    encoder.encode(secret, true, [&](const std::optional<QString> &r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QDir(SecretFiles::baseFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(LoginFixture, StringEncoderGivesUpOnAUtilityThatHangs)
{
    const QString hang = mRoot->writeFile(QStringLiteral("/usr/lib/solvane/hang"), "#!/bin/sh\nsleep 30\n");
    ASSERT_EQ(::chmod(QFile::encodeName(hang).constData(), 0755), 0);
    setSetting(QStringLiteral("ExecuterPathVorn"), QStringLiteral("/usr/lib/solvane/hang"));
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    StringEncoder encoder;
    bool done = false;
    std::optional<QString> result = QStringLiteral("unset");
    encoder.encode(QStringLiteral("secret"), true, [&](const std::optional<QString> &r) {
        result = r;
        done = true;
    });
    waitFor([] { return false; }, 300);   // the utility is running
    EXPECT_FALSE(done);
    clock.advance(30000);
    EXPECT_TRUE(done);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QDir(SecretFiles::baseFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(trace().contains(QStringLiteral("executeEncodeCmd: the utility did not finish in time")));
    Timing::setClock(nullptr);
}

TEST_F(LoginFixture, MonitorStartsOnlyWhenInstalledAndNotRunning)
{
    EXPECT_FALSE(PostLoginStart::launchMonitor(Paths::currentUserName()));
    const QString marker = mRoot->file(QStringLiteral("/monitor-started"));
    const QString monitor = mRoot->writeFile(QStringLiteral("/usr/bin/SolvaneMonitor"),
                                             "#!/bin/sh\necho started >> '" + marker.toUtf8() + "'\n");
    ASSERT_EQ(::chmod(QFile::encodeName(monitor).constData(), 0755), 0);
    EXPECT_TRUE(PostLoginStart::launchMonitor(Paths::currentUserName()));
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }));
}

TEST_F(LoginFixture, LoginViewSignsInFromTheKeyboard)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    LoginView view;
    view.resize(460, 480);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.userNameField()->hasFocus());

    bool signedIn = false;
    QString failure;
    QObject::connect(&view, &LoginView::signedIn, [&] { signedIn = true; });
    QObject::connect(&view, &LoginView::failed, [&](const QString &t) { failure = t; });

    // A wrong password first: the error label shows the text.
    QTest::keyClicks(view.userNameField(), QStringLiteral("alice"));
    QTest::keyClick(view.userNameField(), Qt::Key_Tab);
    EXPECT_TRUE(view.passwordField()->hasFocus());
    QTest::keyClicks(view.passwordField(), QStringLiteral("wrong"));
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !failure.isEmpty(); }));
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("Invalid username or password"));
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(view.grab().save(shots + QStringLiteral("/login-view-failed.png")));

    view.passwordField()->clear();
    view.passwordField()->setFocus();
    QTest::keyClicks(view.passwordField(), QStringLiteral("secret"));
    // Typing took the error away.
    EXPECT_FALSE(view.errorLabel()->isVisible());
    // Enter with the focus on "Remember me" signs in too.
    auto *remember = view.findChild<QCheckBox *>();
    ASSERT_TRUE(remember);
    remember->setFocus();
    QTest::keyClick(remember, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return signedIn; }));
    EXPECT_TRUE(view.grab().save(shots + QStringLiteral("/login-view-signed-in.png")));

    // The connection text, with its link, as the label shows it.
    LoginView other;
    other.resize(460, 480);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.controller()->loginValidationFailedWithError(LoginTexts::connectionFailure());
    EXPECT_EQ(other.errorLabel()->textFormat(), Qt::RichText);
    EXPECT_TRUE(other.errorLabel()->isVisible());
    EXPECT_TRUE(other.grab().save(shots + QStringLiteral("/login-view-connection-failure.png")));
}

TEST_F(LoginFixture, UserInfoFileKeepsNoAddressesAndRewritesOneKey)
{
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("ursula"));
    // A single key is not written into a file that does not exist.
    EXPECT_FALSE(UserInfoFile::updateKey(QStringLiteral("accstat"), QStringLiteral("C")));
    EXPECT_FALSE(QFileInfo::exists(UserInfoFile::path()));
    ASSERT_TRUE(UserInfoFile::write({{"Username", "ursula"}, {"Password", "pw"}, {"acctype", "HVSYNC"},
                                     {"accstat", "Y"}, {"remote_manage_ip", "10.0.0.1"}, {"OfflineLogin", false}}));
    EXPECT_TRUE(UserInfoFile::updateKey(QStringLiteral("accstat"), QStringLiteral("C")));
    const QVariantMap info = UserInfoFile::read();
    EXPECT_EQ(info.value("accstat").toString(), QStringLiteral("C"));
    EXPECT_EQ(HavrelExtension::decryptedString(info.value("Password").toString()), QStringLiteral("pw"));
    EXPECT_NE(info.value("Password").toString(), QStringLiteral("pw"));
    EXPECT_FALSE(info.contains("remote_manage_ip"));
    EXPECT_FALSE(info.contains("OfflineLogin"));
    EXPECT_EQ(modeOf(UserInfoFile::path()), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(UserInfoFile::path()).path()), mode_t(0700));
}

namespace {

// Records the login view's calls to the main controller, in order.
struct RecordingLoginDelegate : LoginViewDelegate {
    QStringList calls;
    void loginSuccessfulWithDetails(const QVariantMap &user, const QVariantMap &) override
    {
        calls << QStringLiteral("signed in ") + user.value(QStringLiteral("Username")).toString();
    }
    void stopOngoingOperationsforUser(const QString &name) override { calls << QStringLiteral("stop ") + name; }
    void deleteScheduledJobsForUser(const QString &name) override { calls << QStringLiteral("delete jobs ") + name; }
    int failures = 0;
    void loginFailed() override { ++failures; }
    void setUserData(const QVariantMap &user, const QVariantMap &) override
    {
        calls << QStringLiteral("account record ") + user.value(QStringLiteral("Username")).toString();
    }
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override
    {
        calls << QStringLiteral("adoption check %1").arg(atLogin ? 1 : 0);
    }
};

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The account signed in on this computer before another: its jobs stop
// before the hand-over and its scheduled jobs go after it; the file then
// names the new account, whose next sign-in touches nothing of another.
TEST_F(LoginFixture, ThePreviousAccountsJobsStopAndItsSchedulesGoWhenAnotherSignsIn)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    const QString last = LoginViewController::lastAccountFilePath();
    ASSERT_TRUE(LoginFiles::writePrivateText(last, QStringLiteral("bob")));
    LoginViewController controller;
    RecordingLoginDelegate delegate;
    controller.setDelegate(&delegate);
    ASSERT_TRUE(signIn(controller, QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_EQ(delegate.calls, (QStringList{"stop bob", "signed in alice", "delete jobs bob"}));
    EXPECT_EQ(readText(last), QStringLiteral("alice"));
    EXPECT_EQ(modeOf(last), mode_t(0600));

    delegate.calls.clear();
    LoginViewController again;
    again.setDelegate(&delegate);
    ASSERT_TRUE(signIn(again, QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_EQ(delegate.calls, QStringList{"signed in alice"});
}

// A deduplicating account: the account record is filled and the adoption
// check runs; the sign-in completes when the check ends, once however
// often it says so. A legacy account whose quota server is the WebDAV host
// asks the first web host instead.
TEST_F(LoginFixture, ADeduplicatingSignInCompletesOnceAfterTheAdoptionCheck)
{
    LoginViewController controller;
    RecordingLoginDelegate delegate;
    controller.setDelegate(&delegate);
    const QVariantMap details{{"Username", "dan"},   {"Password", "pw"},     {"acctype", "SOLVANE"},
                              {"accstat", "Y"},      {"dedup", "on"},        {"mappedusername", "dan"},
                              {"server1", "s1"},     {"server2", "s2"},      {"server5", HVLocalizedString("WebDAVHost")}};
    controller.loginValidationSuccessful(details);
    EXPECT_TRUE(HVUtility::isDedupServer());
    EXPECT_EQ(delegate.calls, (QStringList{"account record dan", "adoption check 1"}));
    controller.performLoginOnAdoptSuccessful();
    controller.performLoginOnAdoptSuccessful();
    EXPECT_EQ(delegate.calls, (QStringList{"account record dan", "adoption check 1", "signed in dan"}));
    EXPECT_EQ(controller.loggedInUserDetails().value("quotaServername").toString(), HVLocalizedString("ClassicWebHost"));
    // A legacy account is no storage-service one, in either program's word.
    EXPECT_FALSE(controller.loggedInUserDetails().value("isVorn").toBool());
    ASSERT_TRUE(controller.loggedInUserDetails().contains("isZOZ"));
    EXPECT_FALSE(controller.loggedInUserDetails().value("isZOZ").toBool());
    EXPECT_NE(HVLocalizedString("ClassicWebHost"), HVLocalizedString("WebDAVHost"));

    // Without "dedup" the account is not deduplicating and hands over at
    // once; another quota server stays as the details name it.
    delegate.calls.clear();
    QVariantMap plain = details;
    plain.remove("dedup");
    plain.insert("server5", "web7.example.com");
    controller.loginValidationSuccessful(plain);
    EXPECT_FALSE(HVUtility::isDedupServer());
    EXPECT_EQ(delegate.calls, QStringList{"signed in dan"});
    EXPECT_EQ(controller.loggedInUserDetails().value("quotaServername").toString(), QStringLiteral("web7.example.com"));
}

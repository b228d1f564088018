// The sign-in inside the shell: the login page in the main window, the
// post-login start on the main controller's channel (the registration once
// per connection, as the channel's greeting), the tabs after a sign-in, and
// the application's sign-out.
#include "AppTestSupport.h"
#include "TestRoot.h"

#include "CoreOperationRouter.h"
#include "LoginHandOver.h"
#include "AccountMenu.h"
#include "LoginView.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"
#include "PostLoginStart.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "SignInPage.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QListView>

#include <gtest/gtest.h>

namespace {

// Behaves as the channel client does: the greeting goes first on every
// connection; frames are kept per connection.
class ConnectingChannel : public DaemonChannel {
public:
    void start() override
    {
        if (mConnected)
            return;
        mConnected = true;
        connections.append(QStringList());
        if (!greeting().isEmpty())
            send(greeting());
        emit connected();
    }
    void stop() override
    {
        if (!mConnected)
            return;
        mConnected = false;
        emit disconnected();
    }
    bool isConnected() const override { return mConnected; }
    bool send(const QJsonObject &frame) override
    {
        if (!mConnected)
            return false;
        connections.last().append(frame.value(QStringLiteral("type")).toString());
        return true;
    }
    // The daemon went away and came back.
    void reconnect()
    {
        stop();
        start();
    }
    QList<QStringList> connections;

private:
    bool mConnected = false;
};

class SignInShellTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // The recorded views, except the login view: the real one serves.
        ShellViews views = recorded.views();
        views.login = nullptr;
        controller.setViews(views);
        controller.awakeFromNib();
        controller.setChannel(&channel);
        page = dynamic_cast<SignInPage *>(controller.loginPage());
    }
    static QVariantMap user() { return {{"SolvaneUsername", "alice"}, {"SolvaneQuota", "1000"}}; }
    static QVariantMap account() { return {{"IsVorn", true}, {"SubAccount", "false"}}; }

    RecordedViews recorded;
    ConnectingChannel channel;
    SVMainController controller;
    SignInPage *page = nullptr;
};

} // namespace

TEST_F(SignInShellTest, SignInRegistersOncePerConnectionAndShowsTheTabs)
{
    ASSERT_TRUE(page);
    SVMainWindow *window = controller.mainWindow();
    EXPECT_TRUE(page->view()->isVisibleTo(window));
    EXPECT_EQ(controller.views().login, static_cast<LoginFlowView *>(page));
    controller.router()->currentProcess() << QStringLiteral("OnlineBackupOp");

    page->handOver()->loginSuccessfulWithDetails(user(), account());
    ASSERT_EQ(channel.connections.size(), 1);
    // (The account's first sign-in on this computer: no "CalculateSize".)
    EXPECT_EQ(channel.connections.at(0).join(u' ').toStdString(),
              "PingMessage NormalLogin BackupSetChanged BackupSetChanged RemoteManage");
    EXPECT_EQ(channel.greeting(), PostLoginStart::pingMessage(Paths::currentUserName(), QStringLiteral("alice")));
    EXPECT_TRUE(controller.isLoginCompleted());
    EXPECT_FALSE(window->isShowingLoginContainer());
    EXPECT_TRUE(window->sidebar()->isEnabled());
    EXPECT_EQ(window->sidebar()->model()->rowCount(), 5);   // a storage-service account
    EXPECT_TRUE(controller.router()->currentProcess().isEmpty());

    // The daemon restarted: the new connection registers again, first and
    // once, and the login is not announced twice.
    channel.reconnect();
    ASSERT_EQ(channel.connections.size(), 2);
    EXPECT_EQ(channel.connections.at(1).join(u' ').toStdString(), "PingMessage");

    // Another sign-in while connected gets a connection of its own.
    page->handOver()->setPvtKeyValidatedcalledOnce(false);
    page->handOver()->loginSuccessfulWithDetails(user(), account());
    ASSERT_EQ(channel.connections.size(), 3);
    EXPECT_EQ(channel.connections.at(2).count("PingMessage"), 1);
    EXPECT_EQ(channel.connections.at(2).value(0), QStringLiteral("PingMessage"));
    EXPECT_EQ(channel.connections.at(2).value(1), QStringLiteral("NormalLogin"));
}

TEST_F(SignInShellTest, TheDaemonsLogoutSignsTheApplicationOut)
{
    ASSERT_TRUE(page);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // A deduplicating account signed in automatically: a second "AutoLogin"
    // is due 10 s later.
    PostLoginStart::SignIn signIn;
    signIn.userDetails = {{"SolvaneUsername", "dan"}, {"dedup", "on"}};
    signIn.accountDetails = account();
    signIn.isAutoLogin = true;
    signIn.profileName = Paths::currentUserName();
    controller.postLoginStart()->onSuccessfulLogin(signIn);
    ASSERT_EQ(channel.connections.size(), 1);
    EXPECT_EQ(channel.connections.at(0).count("AutoLogin"), 1);
    EXPECT_FALSE(controller.mainWindow()->isShowingLoginContainer());

    // The daemon says the computer was deleted from the account.
    clock.advance(5000);
    emit channel.frameReceived(QJsonObject{{"type", "logoutOnMachineDelete"}, {"data", QJsonObject{{"UserName", "dan"}}}});
    EXPECT_TRUE(controller.mainWindow()->isShowingLoginContainer());
    EXPECT_TRUE(page->view()->isVisibleTo(controller.mainWindow()));
    EXPECT_FALSE(controller.isLoginCompleted());
    EXPECT_TRUE(page->isDisconnected());
    clock.advance(20000);
    EXPECT_EQ(channel.connections.at(0).count("AutoLogin"), 1);
    // Signed out, a reconnection registers no one: it waits for the next
    // sign-in, as the first link did.
    channel.reconnect();
    EXPECT_EQ(channel.connections.last(), QStringList{QStringLiteral("AwaitingSignIn")});
    Timing::setClock(nullptr);
}

// The web console blocks this computer's profile: the views stop their
// work as for a disconnect, the account is signed out ("Logout" to the
// daemon), the account button no longer names it, and the login view
// comes back without signing anyone in.
TEST_F(SignInShellTest, AProfileBlockStopsTheViewsAndSignsOut)
{
    ASSERT_TRUE(page && page->accountMenu());
    QStringList steps;
    DisconnectViews &views = page->accountMenu()->views;
    views.showBackupView = [&] { steps << "showBackupView"; };
    views.stopRestoreWork = [&] { steps << "stopRestoreWork"; };
    views.stopTrashWork = [&] { steps << "stopTrashWork"; };
    views.clearSearchField = [&] { steps << "clearSearchField"; };
    views.titleAccountButton = [&](const QString &title) {
        steps << "title";
        controller.tabViewController()->setAccountName(title);
    };
    page->handOver()->loginSuccessfulWithDetails(user(), account());
    ASSERT_TRUE(controller.isLoginCompleted());
    controller.tabViewController()->setAccountName(QStringLiteral("alice"));

    emit channel.frameReceived(QJsonObject{
        {"type", "RemoteManage"}, {"data", QJsonObject{{"ChannelType", "StartStop"}, {"block", true}}}});
    EXPECT_EQ(steps, (QStringList{"showBackupView", "stopRestoreWork", "stopTrashWork", "clearSearchField", "title"}));
    EXPECT_EQ(controller.tabViewController()->accountName(), QStringLiteral("Sign in to your account "));
    EXPECT_FALSE(controller.isLoginCompleted());
    EXPECT_TRUE(controller.mainWindow()->isShowingLoginContainer());
    EXPECT_TRUE(page->isDisconnected());
    // The console's block leaves the jobs running and tells the daemon
    // nothing more; the account stays marked as disconnected.
    EXPECT_EQ(channel.connections.last().count("Logout"), 0) << channel.connections.last().join(u' ').toStdString();
    QFile marker(Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), QStringLiteral("alice"))));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("1"));
    views = DisconnectViews();

    // Opening the account menu allows the quota-exceeded message again.
    controller.setShouldDisplayQuotaMessageOnce(false);
    emit page->accountMenu()->menu()->aboutToShow();
    EXPECT_TRUE(controller.shouldDisplayQuotaMessageOnce());
}

// "Yes" at the switch question of a remembered single sign-on user's
// pencil: the remembered account's interactive jobs of this profile stop
// (a scheduled one goes on); "No" stops nothing.
TEST_F(SignInShellTest, SwitchingFromARememberedSingleSignOnUserStopsItsInteractiveJobs)
{
    ASSERT_TRUE(page);
    const QString last =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    QDir().mkpath(QFileInfo(last).path());
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", "sam"}, {"LoginTypeSSO", 1}}));
    const QString jobs = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    QDir().mkpath(QFileInfo(jobs).path());
    const QString me = Paths::currentUserName();
    ASSERT_TRUE(PropertyList::writeFile(
        jobs, QVariantMap{{"sam", QVariantList{QVariantMap{{"profileName", me}, {"operationType", 0}, {"operationStartType", 0}},
                                               QVariantMap{{"profileName", me}, {"operationType", 2}, {"operationStartType", 1}}}}}));
    channel.start();
    auto *stack = qobject_cast<LoginViewStack *>(page->widget());
    ASSERT_TRUE(stack);
    ASSERT_TRUE(stack->singleSignOn()->prepareForRememberedUser());
    auto *edit = stack->findChild<QPushButton *>(QStringLiteral("ssoEdit"));
    ASSERT_TRUE(edit);
    auto answer = [&](QMessageBox::StandardButton button) {
        edit->click();
        auto *question = stack->findChild<QMessageBox *>(QStringLiteral("ssoSwitchQuestion"));
        ASSERT_TRUE(question);
        question->button(button)->click();
        QCoreApplication::processEvents();
    };
    answer(QMessageBox::No);
    EXPECT_EQ(channel.connections.last().count("clientCoreOperation"), 0);
    EXPECT_EQ(stack->singleSignOn()->userName(), QStringLiteral("sam"));

    answer(QMessageBox::Yes);
    // The interactive online backup is a core operation: its own stop, not
    // the older one it would not answer.
    EXPECT_EQ(channel.connections.last().count("clientCoreOperation"), 1) << channel.connections.last().join(u' ').toStdString();
    EXPECT_EQ(channel.connections.last().count("BackupRestore"), 0) << channel.connections.last().join(u' ').toStdString();
    EXPECT_TRUE(stack->singleSignOn()->userName().isEmpty());
    EXPECT_TRUE(stack->singleSignOn()->userNameEditable());
}

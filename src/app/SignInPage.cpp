#include "SignInPage.h"

#include "AccountMenu.h"
#include "LoginHandOver.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "LoginViewStack.h"
#include "SingleSignOn.h"
#include "ThinClient.h"
#include "ProfileBlock.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "DaemonMessageDispatcher.h"
#include "SVTabViewController.h"

#include <QMenu>

SignInPage::SignInPage(SVMainController &controller)
    : mController(controller)
    , mStack(new LoginViewStack)
    , mView(mStack->loginView())
    , mHandOver(std::make_unique<LoginHandOver>(mView->controller(), controller.postLoginStart(),
                                                controller.loggedInProfileName()))
{
    mHandOver->stopOperations = [&controller](const QString &user) {
        if (controller.dispatcher())
            controller.dispatcher()->stopOngoingOperationsforUser(user);
    };
    // The account menu's disconnect is the application's sign-out.
    mAccountMenu = new AccountMenu(mView->controller(), mStack, mStack);
    mAccountMenu->onDisconnect = [this, &controller] { controller.signOut(mLeavingAccount); };
    // A remembered account whose computer was replaced: the same
    // disconnect as the menu's, for that account.
    mView->controller()->disconnectRememberedAccount = [this](const QString &account) {
        mLeavingAccount = account;
        disconnectAccount();
        mLeavingAccount.clear();
    };
    // The login view's own "Proxy Settings" (and its twins').
    QObject::connect(mView, &LoginView::proxySettingsRequested, mAccountMenu,
                     [menu = mAccountMenu] { menu->openPreferences(true); });
    mAccountMenu->views.showSignedOutView = [stack = mStack.data()] { ProfileBlock::showSignedOutView(stack); };
    // Opening the account menu allows the quota-exceeded message once more.
    QObject::connect(mAccountMenu->menu(), &QMenu::aboutToShow, mAccountMenu,
                     [&controller] { controller.setShouldDisplayQuotaMessageOnce(true); });
    // Another account about to sign in (the single sign-on's too): the
    // remembered one's interactive jobs stop. A replaced computer turns
    // sync off.
    mView->controller()->setStopHooks(LoginViewController::StopHooks{
        .stopInteractiveJobs = [&controller](const QString &account) { controller.stopIntractiveProcess(account); },
        .stopSyncOnMachineAdopt =
            [&controller] {
                if (ShellHooks *hooks = controller.views().hooks)
                    hooks->setSyncStatusOff();
            },
    });
    mView->controller()->isLoginCompleted = [&controller] { return controller.isLoginCompleted(); };
    // In thin-client mode a failed sign-in brings the sign-in window back
    // in front, sized for the failure's text.
    mHandOver->signInFailed = [this] {
        if (mThinClient)
            mThinClient->displayFloatingWindow();
    };
    mHandOver->deleteScheduledJobs = [&controller](const QString &user) {
        if (SchedulerFlowView *scheduler = controller.views().scheduler)
            scheduler->deleteScheduledJobsForUser(user);
    };
}

SignInPage::~SignInPage()
{
    if (!mStack)
        return;
    mView->controller()->setDelegate(nullptr);
    mView->controller()->disconnectRememberedAccount = nullptr;
    mView->controller()->setStopHooks(std::nullopt);
    if (!mStack->parent())
        delete mStack.data();
}

QWidget *SignInPage::widget()
{
    return mStack;
}

void SignInPage::start()
{
    if (SVTabViewController *tabs = mController.tabViewController())
        tabs->setAccountMenu(mAccountMenu->menu());
    if (mView) {
        // A thin-client installation signs in from a small window of its own.
        if (!mThinClient && ThinClientRules::isThinClient()) {
            mThinClient = new ThinClientWindow(mStack.data(), mController.mainWindow());
            mThinClient->displayFloatingWindow();
        }
        // A single sign-on user starts in the single sign-on view.
        mStack->singleSignOn()->prepareForRememberedUser();
        QObject::connect(mView->controller(), &LoginViewController::automaticSignInStarted, &mController,
                         [&controller = mController] { controller.showAutomaticSignIn(true); });
        QObject::connect(mView->controller(), &LoginViewController::failed, &mController,
                         [&controller = mController] { controller.showAutomaticSignIn(false); });
        mView->controller()->autoLogin();
    }
}

void SignInPage::signOut()
{
    mHandOver->signOut();
}

bool SignInPage::isDisconnected() const
{
    return mView && mView->controller()->isDisconnected();
}

void SignInPage::disconnectAccount()
{
    // The program's own disconnect: no question, the same steps as the
    // menu's.
    if (mAccountMenu)
        mAccountMenu->DisconnectAccount(false);
    else
        mController.signOut();
}

void SignInPage::resetLoginWindowIfComputerIsAdopted(const QString &text)
{
    if (!mView)
        return;
    mView->controller()->resetLoginWindowIfComputerIsAdopted(text);
    if (mStack)
        mStack->singleSignOn()->showSignOutReason(text);
}

void SignInPage::setIsMachineDeletedFromWeb(bool on)
{
    if (mView)
        mView->controller()->setIsMachineDeletedFromWeb(on);
}

void SignInPage::setEncryptionFailedFromRUZ(bool on)
{
    if (mView)
        mView->controller()->setEncryptionFailedFromRUZ(on);
}

void SignInPage::blockProfile()
{
    if (!mStack)
        return;
    // The views stop their work as for a disconnect, then the account is
    // signed out (its jobs go on) and the account button no longer names it.
    if (mAccountMenu)
        mAccountMenu->stopViews();
    mController.blockProfileFromWeb();
    if (mAccountMenu)
        mAccountMenu->titleSignedOut();
    ProfileBlock::blockProfile(mStack);
    if (mThinClient)
        mThinClient->displayFloatingWindow();
}

std::unique_ptr<LoginPage> makeSignInPage(SVMainController &controller)
{
    return std::make_unique<SignInPage>(controller);
}

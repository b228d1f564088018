#pragma once
// The login container's page: the sign-in's login view, handed over to the
// post-login start that the main controller holds (and so to the
// controller's daemon channel), and the login view as the shell's messages
// need it. The shell depends on the sign-in library, never the other way.
#include "AppViews.h"
#include "LoginPage.h"

#include <QPointer>

#include <memory>

class LoginHandOver;
class AccountMenu;
class LoginView;
class ThinClientWindow;
#include "LoginViewStack.h"

class SignInPage : public LoginPage, public LoginFlowView {
public:
    explicit SignInPage(SVMainController &controller);
    ~SignInPage() override;

    QWidget *widget() override;
    LoginFlowView *flowView() override { return this; }
    // Signs a remembered user in.
    void start() override;
    void signOut() override;

    LoginView *view() const { return mView; }
    LoginViewStack *stack() const { return mStack; }
    AccountMenu *accountMenu() const { return mAccountMenu; }
    LoginHandOver *handOver() const { return mHandOver.get(); }

    // ---- The shell's messages ----
    bool isDisconnected() const override;
    // The daemon logged this account out: the application's sign-out.
    void disconnectAccount() override;
    // The web console blocked the profile: signed out, the name refilled.
    void blockProfile() override;
    void resetLoginWindowIfComputerIsAdopted(const QString &text) override;
    void setIsMachineDeletedFromWeb(bool on) override;
    void setEncryptionFailedFromRUZ(bool on) override;

private:
    SVMainController &mController;
    QPointer<LoginViewStack> mStack;
    QPointer<LoginView> mView;
    std::unique_ptr<LoginHandOver> mHandOver;
    AccountMenu *mAccountMenu = nullptr;
    ThinClientWindow *mThinClient = nullptr;   // thin-client mode only
    // The remembered account a disconnect signs out though it never signed
    // in in this run (its computer was replaced).
    QString mLeavingAccount;
};

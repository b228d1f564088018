#pragma once
// The page the main window shows in its login container, made by a factory
// the main controller is given (the sign-in's page by default, another in
// tests).
#include <QWidget>

#include <functional>
#include <memory>

class LoginFlowView;
class SVMainController;

class LoginPage {
public:
    virtual ~LoginPage() = default;
    // The page's widget; the main window takes it into its container.
    virtual QWidget *widget() = 0;
    // The login view as the shell's messages need it; none keeps the
    // shell's placeholder.
    virtual LoginFlowView *flowView() { return nullptr; }
    // The window shows the page for the first time (a remembered user is
    // signed in from here).
    virtual void start() {}
    // The application signs the account out: the attempt in progress and
    // what the sign-in left pending end.
    virtual void signOut() {}
};

using LoginPageFactory = std::function<std::unique_ptr<LoginPage>(SVMainController &controller)>;

// The sign-in's login view (SignInPage).
std::unique_ptr<LoginPage> makeSignInPage(SVMainController &controller);

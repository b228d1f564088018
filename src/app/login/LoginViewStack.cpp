/*
 * Creates the sign-in view first, because the controller it holds is the one the other views are
 * built with and the one whose requests switch the pages.
 */
#include "LoginViewStack.h"

#include "ConfigurationView.h"
#include "LoginControlLook.h"
#include "LoginView.h"
#include "PrivateKeyView.h"
#include "SingleSignOnEntry.h"

LoginViewStack::LoginViewStack(QWidget *parent) : QStackedWidget(parent), mLoginView(new LoginView(this))
{
    setObjectName(QStringLiteral("loginViewStack"));
    addView(LoginViewKind::Normal, mLoginView);
    addView(LoginViewKind::PrivateKey, new PrivateKeyView(controller(), this));
    addView(LoginViewKind::Configuration, new ConfigurationView(controller(), this));
    connect(controller(), &LoginViewController::viewRequested, this, &LoginViewStack::showView);
    mSingleSignOn = SingleSignOnEntry::install(this);
    // The controls' texts and fonts once every view is in.
    LoginControlLook::apply(this);
    setCurrentWidget(mLoginView);
}

LoginViewController *LoginViewStack::controller() const
{
    return mLoginView->controller();
}

void LoginViewStack::addView(LoginViewKind kind, QWidget *view)
{
    // Adding a kind again replaces its entry here, so showView reaches only the newest widget.
    mViews.insert(int(kind), view);
    addWidget(view);
}

void LoginViewStack::showView(LoginViewKind kind)
{
    // A kind that was never added falls back to the sign-in view, whereas view() gives null for
    // it.
    QWidget *view = mViews.value(int(kind), mLoginView);
    setCurrentWidget(view);
    view->setFocus(Qt::OtherFocusReason);
}

#pragma once
// LoginViewStack: the login container's views in one QStackedWidget (the
// sign-in view, the private-key view, the encryption set-up view; other
// kinds are added with addView), switched by the login controller's
// viewRequested. The shown view takes the keyboard focus.
#include "LoginViewController.h"

#include <QHash>
#include <QStackedWidget>

class LoginView;
class SingleSignOn;

class LoginViewStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit LoginViewStack(QWidget *parent = nullptr);

    LoginView *loginView() const { return mLoginView; }
    LoginViewController *controller() const;

    void addView(LoginViewKind kind, QWidget *view);
    QWidget *view(LoginViewKind kind) const { return mViews.value(int(kind)); }
    void showView(LoginViewKind kind);
    // The single sign-on view's logic.
    SingleSignOn *singleSignOn() const { return mSingleSignOn; }

private:
    LoginView *mLoginView;
    SingleSignOn *mSingleSignOn = nullptr;
    QHash<int, QWidget *> mViews;
};

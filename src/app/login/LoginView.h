#pragma once
// The login view: a thin widget over LoginViewController, built in code.
// The user-name field has the focus when the view is shown; Return in
// either field (or the "Sign in" button) signs in. The error label shows
// rich text, and its "click here" opens the proxy settings.
#include <QPointer>
#include <QWidget>

#include <functional>

class LoginViewController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
#include "VerificationCodeWindow.h"

class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(QWidget *parent = nullptr);
    ~LoginView() override;

    LoginViewController *controller() const { return mController; }

    QLineEdit *userNameField() const { return mUserName; }
    QLineEdit *passwordField() const { return mPassword; }
    QLabel *errorLabel() const { return mError; }
    QPushButton *signInButton() const { return mSignIn; }
    QListWidget *accountList() const { return mAccounts; }
    QPushButton *differentUserButton() const { return mDifferentUser; }
    QPushButton *switchUserButton() const { return mSwitchUser; }

    // The question before another account takes this computer over
    // ("differentUserQuestion"), opened over parent; answered(true) on
    // "Yes".
    static void askDifferentUser(QWidget *parent, std::function<void(bool)> answered);
    // The two-step or one-time-code window while one is open.
    VerificationCodeWindow *codeWindow() const { return mCodeWindow; }

signals:
    void signedIn();
    void failed(const QString &text);
    void proxySettingsRequested();

protected:
    void showEvent(class QShowEvent *event) override;
    void keyPressEvent(class QKeyEvent *event) override;

private:
    void styleFields();
    void buildLayout();
    void connectController();
    void refresh();
    void submit();

    LoginViewController *mController;
    QLineEdit *mUserName;
    QLineEdit *mPassword;
    QCheckBox *mRemember;
    QPushButton *mSignIn;
    QPushButton *mForgot;
    QPushButton *mCreate;
    QLabel *mError;
    QLabel *mProgress;
    QListWidget *mAccounts;
    QPushButton *mDifferentUser;
    QPushButton *mSwitchUser;
    QPushButton *mPreferences;
    QPointer<VerificationCodeWindow> mCodeWindow;
};

#pragma once
// SingleSignOnView: the single sign-on view of the login container, a thin
// widget over SingleSignOn. A remembered name is shown disabled with a
// pencil beside it and the sign-in button takes the focus, so Return signs
// in; the pencil asks the account-switch question first (open(), never a
// nested loop).
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class SingleSignOn;

class SingleSignOnView : public QWidget {
    Q_OBJECT
public:
    SingleSignOnView(SingleSignOn *logic, QWidget *parent = nullptr);

    SingleSignOn *logic() const { return mLogic; }

signals:
    void proxySettingsRequested();

protected:
    void showEvent(class QShowEvent *event) override;
    void keyPressEvent(class QKeyEvent *event) override;

private:
    void refresh();
    void submit();
    void takeFocus();
    // The account-switch question; onYes runs on "Yes".
    void askSwitch(std::function<void()> onYes);

    SingleSignOn *mLogic;
    QLineEdit *mUserName;
    QPushButton *mEdit;
    QCheckBox *mRemember;
    QPushButton *mSignIn;
    QPushButton *mPasswordView;
    QPushButton *mProxy;
    QLabel *mError;
    QLabel *mProgress;
    QMessageBox *mQuestion = nullptr;
};

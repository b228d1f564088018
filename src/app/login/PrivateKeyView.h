#pragma once
// The private-key view: an account whose backups are encrypted with the
// user's own key, signing in where that key is not stored, types it here.
// The key field has the focus when the view is shown; Return is
// "Continue". A thin widget over LoginViewController.
#include <QWidget>

class LoginViewController;
class QLabel;
class QLineEdit;
class QPushButton;

class PrivateKeyView : public QWidget {
    Q_OBJECT
public:
    explicit PrivateKeyView(LoginViewController *controller, QWidget *parent = nullptr);

    QLineEdit *keyField() const { return mKey; }
    QLabel *errorLabel() const { return mError; }

protected:
    void showEvent(class QShowEvent *event) override;
    void keyPressEvent(class QKeyEvent *event) override;

private:
    void refresh();
    void submit();

    LoginViewController *mController;
    QLineEdit *mKey;
    QPushButton *mContinue;
    QPushButton *mCancel;
    QLabel *mError;
};

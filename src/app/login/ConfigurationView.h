#pragma once
// The encryption set-up of a new storage-service account: the default key
// or a private key typed twice. "Continue" is the default button with the
// default key chosen; a sub-account whose administrator requires a private
// key cannot choose the default one. A thin widget over
// LoginViewController.
#include <QWidget>

class LoginViewController;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ConfigurationView : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationView(LoginViewController *controller, QWidget *parent = nullptr);

    QRadioButton *defaultKeyButton() const { return mDefault; }
    QRadioButton *privateKeyButton() const { return mPrivate; }
    QLineEdit *keyField() const { return mKey; }
    QLineEdit *confirmationField() const { return mConfirmation; }
    QLabel *errorLabel() const { return mError; }
    QPushButton *continueButton() const { return mContinue; }
    QPushButton *cancelButton() const { return mCancel; }

protected:
    void showEvent(class QShowEvent *event) override;
    void keyPressEvent(class QKeyEvent *event) override;

private:
    void refresh();
    void submit();

    LoginViewController *mController;
    QRadioButton *mDefault;
    QRadioButton *mPrivate;
    QLineEdit *mKey;
    QLineEdit *mConfirmation;
    QLabel *mError;
    QLabel *mProgress;
    QPushButton *mContinue;
    QPushButton *mCancel;
};

#pragma once
// The two code windows of a sign-in as dialogs over the main window: the
// two-step window (countdown, resend link and box, trust box, the code by
// e-mail instead of the phone) and the one-time-code window of an
// authenticator app. The code field has the focus and takes six digits;
// anything else is refused with a beep. Thin over TwoStepVerification.
#include <QDialog>
#include <QPointer>

#include "TwoStepVerification.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QMessageBox;
class SelfClearingLabel;

class VerificationCodeWindow : public QDialog {
    Q_OBJECT
public:
    VerificationCodeWindow(TwoStepVerification *session, QWidget *parent);

    QLineEdit *codeField() const { return mCode; }

protected:
    void showEvent(class QShowEvent *event) override;
    void reject() override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void trustToggled(bool on);

    TwoStepVerification *mSession;
    bool mOneTime;
    QLabel *mMessage;
    QLabel *mAddress;
    QLineEdit *mCode;
    QLabel *mTimer;
    // The error and success texts clear themselves 7 s after they change;
    // the session's lines last seen tell a new text from the one shown.
    SelfClearingLabel *mError;
    SelfClearingLabel *mSuccess;
    QString mErrorSeen, mSuccessSeen;
    int mErrorCountSeen = 0;
    QLabel *mBusy;
    QCheckBox *mTrust = nullptr;
    QPushButton *mTopResend = nullptr;
    QPushButton *mResendBox = nullptr;
    QPushButton *mByEmail = nullptr;
    QPushButton *mSubmit;
    QPushButton *mCancel;
    QPointer<QMessageBox> mQuestion;
};

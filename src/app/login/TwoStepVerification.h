#pragma once
// TwoStepVerification: the two code windows of a sign-in without their
// widgets. The two-step window (a code sent by e-mail or to a phone) runs
// the 5-minute countdown of a VerificationCodeSession, offers a resend from
// its top link and, once the code expired, from its resend box, the
// "trust this computer" box and, for a phone code, the code by e-mail
// instead. The one-time-code window (an authenticator's code) has no
// countdown. Both filter the code field to six digits and check the code
// through the validator, asynchronously: while a request runs the window
// is busy (its controls disabled), never blocked.
#include "LoginValidator.h"
#include "TrustedDevice.h"

#include <QObject>
#include <QString>

class LoginValidator;

class TwoStepVerification : public QObject {
    Q_OBJECT
public:
    enum class Window { None, TwoStep, OneTimeCode };

    explicit TwoStepVerification(LoginValidator *validator, QObject *parent = nullptr);

    // ---- Opened by the sign-in ----
    void showTwoFactorAuthView();
    void showTwoFactorOnetimeCodeView();
    // The send reply's message and address: an e-mail address shows as
    // "***********@domain", a phone number as it is.
    void updateTitle(const QString &message, const QString &address);
    static QString maskedAddress(TwoStepVerificationType type, const QString &address);

    // ---- The windows' controls ----
    // The code field's text after an edit; true when something was refused
    // (the window beeps).
    bool setCode(const QString &typed);
    void verify();            // "Verify" and "Submit Code"
    void resendFromTopLink();
    void resendOnCodeExpiry();
    void receiveCodeByEmail();
    // The trust box, after the question was answered.
    void setTrusted(bool on) { mTrusted = on; emit changed(); }
    void cancel();
    // The sign-in went on (accepted code) or was dropped: the window closes.
    void close();

    // ---- The validator's answers ----
    void codeSent(bool sent, const QString &error);
    void codeChecked(bool valid, const QString &error);

    Window window() const { return mWindow; }
    TwoStepVerificationType type() const;
    QString message() const { return mMessage; }
    QString addressLine() const { return mAddressLine; }
    QString code() const { return mSession.code(); }
    QString timerLine() const { return mSession.timerLine(); }
    QString errorLine() const { return mSession.errorLine(); }
    // How many error texts were shown so far: a text shown again counts.
    int errorCount() const { return mErrorCount; }
    QString successLine() const { return mSession.successLine(); }
    bool isBusy() const { return mBusy; }
    bool isExpired() const { return mSession.isExpired(); }
    bool trusted() const { return mTrusted; }
    bool emailFallbackShown() const { return mEmailFallbackShown; }
    VerificationCodeSession *session() { return &mSession; }

    static const QString kEmptyCode;      // "Verification code cannot be empty"
    static const QString kCouldNotSend;   // "Verification code could not be sent. Try again."
    static const QString kSent;           // "Successfully sent verification code"

signals:
    void changed();
    void windowChanged();
    // The code was accepted: the sign-in goes on; trusted: the box's state
    // (only the two-step window has one).
    void accepted(bool trusted);
    void cancelled();
    // The code was refused: the field is for the next try.
    void codeRejected();

private:
    enum class Pending { None, Verify, ResendTop, ResendExpiry, ByEmail };
    void open(Window window);
    void setBusy(bool busy);
    void showError(const QString &text);

    LoginValidator *mValidator;
    VerificationCodeSession mSession;
    Window mWindow = Window::None;
    Pending mPending = Pending::None;
    QString mMessage;
    QString mAddressLine;
    bool mBusy = false;
    bool mTrusted = false;
    bool mEmailFallbackShown = false;
    int mErrorCount = 0;
};

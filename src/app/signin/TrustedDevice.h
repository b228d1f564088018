#pragma once
// Before an online restore the account web application is asked whether
// this computer is a trusted device; when it is not, a one-time code it
// mails to the account's address must be typed in the code window.
//
// TrustedDeviceClient makes the three calls (check, send the code, verify
// the code) as asynchronous JSON POSTs on the application host. The account
// name and password travel only in the body, each sealed in the sign-in's
// envelope under the account request key (setting "LoginRequestKey"),
// one random block per request; bodies and keys are never traced. Each
// call ends in exactly one signal; a call started while another runs
// replaces it.
//
// VerificationCodeSession is the code window without its widgets: the
// 5-minute period counted down on the timing layer, the code field's
// filter (six digits at most), the error and success lines, and which
// controls are enabled.
#include "net/ScriptURLConnection.h"
#include "platform/Timing.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class TrustedDeviceClient : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    enum class Trust { Failure = 0, Trusted = 1, NotTrusted = 2 };

    explicit TrustedDeviceClient(QObject *parent = nullptr);
    ~TrustedDeviceClient() override;

    // The account (defaults: the signed-in account).
    void setAccount(const QString &userName, const QString &password);

    void checkForTrustedIP();
    void sendTrustedOTPToEmail(bool resend);
    void validateOtpCode(const QString &code);
    void cancel();
    bool isBusy() const { return mStage != Stage::None; }

    // The body of a call (public for tests): "username", "password" and
    // the call's own key.
    QByteArray body(const QString &extraKey, const QString &extraValue) const;

    static const QString kCouldNotBeSent;       // "Verification code could not be sent. Try again."
    static const QString kCouldNotBeValidated;  // "Verification code could not be validated. Try again"
    static const QString kInvalidCode;          // "Entered verification code is invalid"

signals:
    void trustChecked(TrustedDeviceClient::Trust trust);
    // sent: the code went out; email: the address it went to (may be empty);
    // error: the error line's text when not sent.
    void codeSent(bool sent, const QString &email, const QString &error);
    // valid, else the error line's text (empty: show nothing).
    void codeVerified(bool valid, const QString &error);

private:
    enum class Stage { None, Check, Send, Verify };
    void start(Stage stage, const QString &path, const QString &extraKey, const QString &extraValue);
    void finishWith(const QByteArray *reply);
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    QString mUserName;
    QString mPassword;
    bool mHaveAccount = false;
    Stage mStage = Stage::None;
    std::unique_ptr<ScriptURLConnection> mConnection;
};

class VerificationCodeSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodSeconds = 300;

    explicit VerificationCodeSession(QObject *parent = nullptr);

    // A new 5-minute period: timer line, empty code, controls enabled.
    void setupTwoFactorComponents();
    void updateTimer();
    void setupTimerExpireUIcomponents();
    void stop();

    // The code field after typing: only the digits 0-9 stay (a pasted text
    // too), at most six; *beep tells that something was refused.
    static QString filterCode(const QString &typed, bool *beep = nullptr);
    void setCode(const QString &typed);

    void verificationCodeError(const QString &text);
    void verificationSuccessMessage(const QString &text);
    void enable2FAControls(bool on);
    // Cancel alone, for the windows that keep it usable while a new code
    // is being sent.
    void setCancelEnabled(bool on);

    QString code() const { return mCode; }
    QString timerLine() const { return mTimerLine; }
    QString errorLine() const { return mError; }
    QString successLine() const { return mSuccess; }
    bool trustEnabled() const { return mTrustEnabled; }
    bool codeFieldEnabled() const { return mCodeEnabled; }
    bool resendEnabled() const { return mResendEnabled; }
    bool cancelEnabled() const { return mCancelEnabled; }
    bool resendNowShown() const { return mResendNowShown; }
    bool isExpired() const { return mExpired; }
    bool timerActive() const { return mTimer.isActive(); }

signals:
    void changed();
    void beeped();

private:
    Timing::Timer mTimer;
    QDateTime mStart;
    QString mCode, mTimerLine, mError, mSuccess;
    bool mTrustEnabled = true, mCodeEnabled = true, mResendEnabled = true, mCancelEnabled = true;
    bool mResendNowShown = false;
    bool mExpired = false;
};

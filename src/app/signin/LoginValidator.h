#pragma once
// LoginValidator: the server side of a sign-in. It checks the typed name and
// password, turns an e-mail address into the account names registered for
// it, fetches the account details from the account-script host, interprets
// the reply, records the user-info file, runs the two-step decision and
// reports the outcome once to its delegate (the login view).
//
// Every request is asynchronous (the window never waits on the network) and
// has an idle time-out (setting "LoginRequestTimeoutMs"); all of them go
// through the one HTTPS helper, which checks the server's certificate and
// host name. The private-cloud details go only to a host that is a plain
// host name or address with a numeric port, over HTTPS with the same checks.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// How the account's second sign-in step reaches the user, as the window
// numbers it (the verify request words it in its own numbers).
enum class TwoStepVerificationType : int {
    Off = 0,           // no second step
    Email = 1,         // a code sent to the registered address
    Mobile = 2,        // a code sent to the registered number
    Authenticator = 3, // a one-time code from the user's own app
    AdminEnforced = 4, // set by the admin, not yet set up: the web completes it
};

class LoginValidatorDelegate {
public:
    virtual ~LoginValidatorDelegate() = default;
    virtual void userValidationDidStart() {}
    virtual void loginValidationFailedWithError(const QString &text) = 0;
    virtual void loginFoundAssociatedAccounts(const QStringList &names, const QString &email) = 0;
    virtual void updateUserInfoWthAccountStatus(const QString &status) { (void)status; }
    virtual void updateUserInfoWthConfigStatus(const QString &status) { (void)status; }
    virtual void setIsPerformLoginDone(bool done) { (void)done; }
    virtual void setUserDetailsForVerificationCode(const QVariantMap &details) = 0;
    virtual void loginValidationSuccessful(const QVariantMap &details) = 0;
    virtual void handleUIPostLoginScript() {}
    virtual bool isGoogleSignedUser() const { return false; }
    // Two-step verification: no code needed / a code window is needed.
    virtual void loginPostCodeVerification() = 0;
    virtual void showTwoFactorAuthView() = 0;
    virtual void showTwoFactorOnetimeCodeView() { showTwoFactorAuthView(); }
    // The send reply's message line and address (e-mail or phone number).
    virtual void updateTitle(const QString &message, const QString &address) { (void)message; (void)address; }
    // A new code asked for from the code window: sent, or the text to show.
    virtual void twoStepCodeSent(bool sent, const QString &error) { (void)sent; (void)error; }
    // The code check: valid, else the text for the code window (empty:
    // nothing to show).
    virtual void twoStepCodeChecked(bool valid, const QString &error) { (void)valid; (void)error; }
    // The encryption set-up of a new storage-service account.
    virtual void accountConfigurationSuccessful(const QString &userName) { (void)userName; }
    virtual void accountConfigurationDidFailWithError(const QString &text, const QString &userName) = 0;
};

class LoginValidator : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit LoginValidator(QObject *parent = nullptr);
    ~LoginValidator() override;

    void setDelegate(LoginValidatorDelegate *delegate) { mDelegate = delegate; }

    // The entry of every attempt: input checks, then the rest is queued and
    // runs after the call has returned.
    void validateLogin(const QString &userName, const QString &password);
    // Drops the attempt in progress: no delegate call follows.
    void cancel();
    bool isBusy() const { return mStage != Stage::Idle || mQueued; }

    bool isMapped() const { return mIsMapped; }
    void setIsMapped(bool mapped) { mIsMapped = mapped; }
    bool isSSOUser() const { return mIsSSOUser; }
    void setIsSSOUser(bool sso) { mIsSSOUser = sso; }
    QString mEmailID() const { return mEmail; }
    TwoStepVerificationType twoStepVerificationType() const { return mTwoStepVerificationType; }
    bool isJsonData() const { return mIsJsonData; }

    // ---- Two-step verification, from the code windows ----
    // Asks for a new code (by e-mail when the alternate flag is set); the
    // answer is the delegate's twoStepCodeSent.
    void checkFor2FAEnabled();
    void updateIsAlterEmail(bool on) { mIsAlternateEmail = on; }
    bool readIsAlterEmail() const { return mIsAlternateEmail; }
    // Checks a typed code; the answer is the delegate's twoStepCodeChecked.
    void validateOTPCode(const QString &code);
    // The check request's body for the verification type (empty for a
    // type without one); every value percent-encoded.
    static QByteArray verifyBody(TwoStepVerificationType type, const QString &sealedUser, const QString &sealedPassword,
                                 const QString &code);
    // A check reply: valid, else *text is what the window shows.
    static bool parseVerifyReply(const QByteArray &reply, QString *text);

    // ---- Encryption set-up ----
    // A form POST to the storage web server: twice to server (name with
    // its port), then once to serverIP. accountType "Default" sends no key.
    void configureAccountOnServer(const QString &server, const QString &serverIP, const QString &accountType,
                                  const QString &key);
    static QByteArray configureBody(const QString &user, const QString &password, const QString &accountType,
                                    const QString &key);
    // A set-up reply: true for success, else *text is the failure to show.
    static bool parseConfigurationOutput(const QByteArray &reply, QString *text);

    // The two-step request fields: Base64 (64-character lines) of AES-128 of
    // a random block and the text, with the login request key. Both fields
    // of one request share the block.
    static QString envelope(const QByteArray &randomBlock, const QString &text, const QString &key);

    // The accounts of a mapping reply: active names and cancelled names in
    // reply order; false for a no-account answer.
    static bool parseMappingReply(const QString &reply, QStringList *active, QStringList *cancelled);
    // The account-details reply ("user-details.cgi") as the sign-in reads
    // it: the attributes of its first element that has any.
    static QVariantMap detailsOfReply(const QByteArray &reply);

    // True when this user's schedules archive holds a job of the console
    // user for the account (a password reset then stops it until the user
    // signs in again with the new password). A missing, refused or
    // unreadable archive holds none.
    static bool checkforAnyScheduledJobForUser(const QString &accountName);

private:
    enum class Stage { Idle, Mapping, Details, PrivateCloud, SendOtp, ResendOtp, VerifyOtp, Configure };

    void validateUser();
    void mapEmailToUsername();
    // The e-mail mapping has ended: its result, no name when it failed.
    void traceValidatedUser(const std::optional<QString> &mapped) const;
    void getHavrelDetailsForUser();
    void parseValidationOutput(const QByteArray &reply);
    void continueWithDetails(QVariantMap details, bool localPrivateCloud);
    void twoStepVerification();
    void handleSendReply(const QByteArray &reply, bool transportFailed);
    // The send reply read: whether a code window is needed.
    bool readSendReply(const QByteArray &reply, bool transportFailed);
    void sendOtp(Stage stage);
    void mappingFallback();

    void start(Stage stage, const HttpRequest &request, bool withRetry);
    HttpRequest formRequest(const QUrl &url, const QByteArray &body) const;
    void fail(const QString &text);
    void finish();
    void trace(const QString &line) const;

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    LoginValidatorDelegate *mDelegate = nullptr;
    QString mUserName;
    QString mPassword;
    QString mEmail;
    QVariantMap mDetails;          // the accepted reply while two-step runs
    bool mLocalPrivateCloud = false;
    bool mIsMapped = false;
    bool mIsSSOUser = false;
    bool mIsJsonData = false;
    bool mQueued = false;
    bool mIsAlternateEmail = false;
    TwoStepVerificationType mTwoStepVerificationType = TwoStepVerificationType::Off;
    quint64 mAttempt = 0;
    Stage mStage = Stage::Idle;
    // The server of the request in flight, host and port, for the text of a
    // connection that failed.
    QString mServer;
    std::unique_ptr<ScriptURLConnection> mConnection;
};

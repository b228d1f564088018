#pragma once
// SingleSignOn: the single sign-on view's logic, with no display of its
// own. An account managed by an identity provider signs in without its
// password: the name goes to the application host ("/sso/token", the name
// sealed under the "SSOKey" and "SSOIV" settings), whose reply names a
// token URL; the sign-in then happens in the system browser (WebSignIn),
// and the token URL is polled every 10 seconds until the host hands back
// a secret that serves as the password of an ordinary sign-in of the
// login controller, marked "sso". At most 12 polls run; the tick after the
// twelfth ends the wait with its text.
//
// Key and IV must each be exactly 16 bytes: any other setting refuses the
// request (a longer one would silently become an all-zero key).
#include "WebSignIn.h"

#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class LoginViewController;

namespace SingleSignOnRules {

// The texts of the view.
QString emptyNameText();       // plain form of the empty-name text
QString emptyNameRichText();   // with the link to the public web site
QString connectionFailureText();   // "text A"
QString tryAgainLaterText();       // "There was some problem. Try again later."
// The text of a browser sign-in whose polls all went unanswered: what went
// wrong and what the user can do about it.
QString notCompletedText();
// The token reply named a sign-in page the browser may not be sent to.
QString badTokenUrlText();
// The question before another account signs in on this computer.
QString switchQuestionText();

// The token request: "https://<host>/sso/token?username=U&from=desktop&auth=A".
// error says why there is none (the empty-name or the length text, or a
// refused key).
struct TokenRequest {
    QUrl url;
    QString error;
    bool emptyName = false;
};
TokenRequest tokenRequest(const QString &typedName, const QString &key, const QString &iv);
// The "auth" field before escaping: Base64 of the sealed name, CR LF after
// every 64 characters; "" when the key or IV is not exactly 16 bytes.
QString sealedName(const QString &name, const QString &key, const QString &iv);

// The judged reply of the host: a token URL, a secret, or the text to show.
struct Verdict {
    QString value;   // the token URL or the secret
    QString error;   // non-empty: a failure with this text
};
Verdict judgeTokenReply(const QByteArray &body);
// The answer to a credential poll, `count` the polls so far (this one
// included): a secret, a failure, or (wait) the next tick. A host that is
// not ready answers a non-zero "error_code" other than 400; one without an
// "error_code" is judged final only at the twelfth poll.
struct PollVerdict {
    bool wait = false;
    QString secret;
    QString error;
};
PollVerdict judgeCredentialReply(const QByteArray &body, qint64 count);

} // namespace SingleSignOnRules

class SingleSignOn : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit SingleSignOn(LoginViewController *controller, QObject *parent = nullptr);
    ~SingleSignOn() override;

    WebSignIn *webSignIn() const { return mWeb; }
    LoginViewController *controller() const { return mController; }

    // ---- What the view shows ----
    QString userName() const { return mUserName; }
    void setUserName(const QString &name) { mUserName = name; }
    // The user typed in the name field: a shown error goes.
    void userNameEdited(const QString &name);
    bool rememberMe() const { return mRememberMe; }
    void setRememberMe(bool on) { mRememberMe = on; }
    QString errorText() const { return mErrorText; }
    bool errorIsRichText() const { return mErrorRich; }
    bool busy() const { return mBusy; }
    // A remembered name is shown but not editable; the pencil edits it.
    bool userNameEditable() const { return mUserNameEditable; }
    bool editButtonVisible() const { return mEditVisible; }
    bool proxyButtonVisible() const { return mProxyVisible; }

    // The last-login file marks a single sign-on user: the view opens
    // with the remembered name (not editable) and the sign-in button takes
    // the keyboard focus. Returns whether it does.
    bool prepareForRememberedUser();
    // An account of another kind signed out: no single sign-on name of an
    // earlier user stays behind (the field empty and editable, the pencil
    // hidden).
    void forgetUserName();
    // The view for the single sign-on account signed out: its name kept
    // (not editable, the pencil shown) when the field holds one.
    void showSignedOutName();
    // Why the account was signed out (the replaced computer), in the
    // view's error text.
    void showSignOutReason(const QString &text);
    // The sign-in button (and Return in the view).
    void performSSOLogin();
    // "Sign in with your account password": back to the password view.
    void showPasswordView();
    // The pencil: whether the switch question must be asked first.
    bool editNeedsQuestion() const;
    // The answer to the switch question of the pencil.
    void editRememberedName(bool switchAccount);
    bool switchesAccount() const { return mIsDiffUserLogin; }
    // "Yes" at the pencil's switch question: the remembered account's
    // running interactive jobs stop (the login view's stop hooks, installed
    // by the shell).
    void stopJobsOfLastUser();
    QString lastLoggedInUser() const { return mLastLoggedInUser; }

signals:
    void stateChanged();
    void viewRequested(int kind);   // a LoginViewKind

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void tokenReplyArrived(const QByteArray *body);
    void pollTick();
    void pollAnswered(const QByteArray &body);
    void pollFailed(const QString &description);
    void fail(const QString &text);
    void controllerFailed();
    void setBusy(bool busy);

    QPointer<LoginViewController> mController;
    WebSignIn *mWeb;
    std::unique_ptr<ScriptURLConnection> mTokenConnection;
    QString mUserName;
    QString mSentName;
    bool mRememberMe = true;
    QString mErrorText;
    bool mErrorRich = false;
    bool mBusy = false;
    bool mUserNameEditable = true;
    bool mEditVisible = false;
    bool mProxyVisible = false;
    bool mHandedOver = false;
    bool mIsDiffUserLogin = false;
    qint64 mRetryForOkta = 0;   // polling ticks of this sign-in
    QString mLastLoggedInUser;
};

#pragma once
// SocialSignIn: the sign-in with a social account, with no display of its
// own. The application host is asked for a sign-in token for this
// computer (M = machine id and console user, sealed in the random-block
// envelope under the login request key); the sign-in then happens in the
// system browser (WebSignIn), and the token URL is polled every 10 seconds
// until the host answers with the account name and its password in an
// envelope, which is opened here (its first 16 bytes dropped) and signs in
// through the login controller as a "gamilLogin" sign-in. The host answers
// "result" null while the user has not finished; an "error" true is final
// only at the twelfth poll, and the thirteenth tick ends the wait with
// "There was some problem.Try again later.".
//
// Every polling run that ends, also in a failure or at its last tick, asks
// the host once to delete the token ("delete": "YES").
#include "WebSignIn.h"

#include "net/ScriptURLConnection.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class LoginViewController;

namespace SocialSignInRules {

// The password of an exchange reply: Base64 of an envelope under the key;
// none when it does not open or is shorter than its 16-byte block.
std::optional<QString> openPassword(const QString &base64, const QString &key, const QString &ivText);

// The text of the tick after the last poll.
QString notCompletedText();

// The answer to a credential poll, `count` the polls so far (this one
// included): the name and the password's envelope, a failure, or (wait)
// the next tick.
struct PollVerdict {
    bool wait = false;
    QString userName;
    QString sealedPassword;
    QString error;
};
PollVerdict judgePoll(const QByteArray &body, qint64 count);

} // namespace SocialSignInRules

class SocialSignIn : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit SocialSignIn(LoginViewController *controller, QObject *parent = nullptr);
    ~SocialSignIn() override;

    WebSignIn *webSignIn() const { return mWeb; }
    bool busy() const { return mBusy; }
    // The number of delete requests sent (tests and traces).
    int deletesSent() const { return mDeletes; }

    // The social sign-in button.
    void performGoogleLogin();

signals:
    void stateChanged();

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void tokenReply(const QByteArray *body, const QString &failure);
    void pollTick();
    void pollAnswered(const QByteArray &body);
    void pollFailed(const QString &description);
    // The end of a polling run: the timer stops and the host is asked once
    // to delete the token.
    void invalidateGoogleLoginTimer();
    void fail(const QString &text);

    QPointer<LoginViewController> mController;
    WebSignIn *mWeb;
    std::unique_ptr<ScriptURLConnection> mTokenConnection;
    std::unique_ptr<ScriptURLConnection> mDeleteConnection;
    QJsonObject mFields;   // {"machineId", "auth"}
    QString mIvText;
    QUrl mTokenUrl;
    bool mWaiting = false;   // a polling run is on; its end sends the delete
    qint64 mRetryForGoogleLogin = 0;
    bool mBusy = false;
    int mDeletes = 0;
};

#pragma once
// SocialSignIn: the sign-in with a social account, with no display of its
// own. The application host is asked for a sign-in token for this
// computer (M = machine id and console user, sealed in the random-block
// envelope under the login request key); the sign-in then happens in the
// system browser (WebSignIn), and the host's exchange answers with the
// account name and its password in an envelope, which is opened here (its
// first 16 bytes dropped) and signs in through the login controller as a
// "gamilLogin" sign-in.
//
// Every browser wait that ends, also in a failure or a time-out, asks the
// host once to delete the token ("delete": "YES").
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
    void webFinished(const QByteArray &reply);
    void webFailed(WebSignIn::Failure failure, const QString &description);
    void sendDelete();
    void fail(const QString &text);

    QPointer<LoginViewController> mController;
    WebSignIn *mWeb;
    std::unique_ptr<ScriptURLConnection> mTokenConnection;
    std::unique_ptr<ScriptURLConnection> mDeleteConnection;
    QJsonObject mFields;   // {"machineId", "auth"}
    QString mIvText;
    QUrl mTokenUrl;
    bool mWaiting = false;   // a browser wait runs; its end sends the delete
    bool mBusy = false;
    int mDeletes = 0;
};

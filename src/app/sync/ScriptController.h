#pragma once
// The sync account's calls to the account service: create the sync account,
// fetch its credentials, fetch its servers. Each call is one HTTPS POST on
// a ScriptURLConnection; the answer reaches the delegate once, on the
// controller's thread: an XML reply as the attributes of its first element
// that has any (values whole, "=" included), a JSON reply as its object or
// array. A reply holding the sync account's password is never traced.
// A new call does not stop an earlier one: each call's answer reaches the
// delegate. A call that is not sent, or that fails after its attempts,
// reports connectionFailureText(); the cause is in the traces.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

class ScriptController;

class ScriptControllerDelegate {
public:
    virtual ~ScriptControllerDelegate() = default;
    virtual void didScriptControllerFinishedSuccessfully(const QVariant &result, ScriptController *controller) = 0;
    // text: ScriptController::connectionFailureText().
    virtual void connectionError(const QString &text, ScriptController *controller) = 0;
    virtual void parsingFailedWithError(const QString &text, ScriptController *controller) = 0;
};

class ScriptController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit ScriptController(QObject *parent = nullptr);
    ~ScriptController() override;

    void setDelegate(ScriptControllerDelegate *delegate) { mDelegate = delegate; }

    // The application host's sync account configuration; key "default" for
    // default-key accounts, else the private key.
    void CreateSolvaneSyncAccount(const QString &user, const QString &password, const QString &key);
    // The account-script host's user details, which carry the sync
    // account's credentials once it exists.
    void GetSolvanesyncAccountUsernameAndPassword(const QString &user, const QString &password, const QString &key);
    // The sync host's server details of the sync account (JSON).
    void getAccountDetails(const QString &syncUser, const QString &syncPassword);

    // "Failed to login. Ensure that you do not have an intermittent internet
    // connection."
    static QString connectionFailureText();

    // The reading of a reply (exposed for the tests): the delegate's value,
    // or an invalid QVariant with *error set when it does not parse.
    static QVariant readReply(const QByteArray &data, bool json, QString *error);

private:
    // emptyQuery: the address ends in "?".
    void start(const QString &host, const QString &path, bool emptyQuery, const QByteArray &body, bool json,
               bool domainCheck, const QString &proxyFailureTrace);
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    ScriptControllerDelegate *mDelegate = nullptr;
};

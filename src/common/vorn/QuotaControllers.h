#pragma once
// The three ways the application reads the account's used and total
// storage. Each serves one request and reports to one delegate (the
// application's tab controller) with a map of texts:
//
//   VornQuotaController   runs the storage-service utility's quota command
//                         (the live quota, or the figures of the server's
//                         quota file) and retries a failed run; result keys
//                         "usedquota", "totalquota", "filecount".
//   VornQuotaCalculation  posts to the storage web interface's
//                         "/vorn/getAccountQuota" over HTTPS (accounts on a
//                         private storage server); keys "totalquota" and
//                         "usedquota", each only when the reply holds it.
//   CGIQuotaController    posts to the account-details script
//                         "/cgi-bin/v1/user-details.cgi" of the account-script
//                         host (settings key "AccountScriptHost"); keys
//                         "totalquota" and "usedquota".
//
// A reply of either web interface whose first item carries no quota figure
// at all (a refused sign-in answers that way) is a failure, like a reply
// without items: the delegate gets "EmailValidationFailure".
//
// Threads: each controller lives on the thread that made it, whose event
// loop must run; the utility's completion, the connections' callbacks, the
// retry wait (on the clock of the timing layer) and the delegate calls all
// arrive there. The password travels only in the POST bodies (never
// logged) and, for the utility, in the secret files its argument list
// names (the proxy's password included), never on its command line.
#include "utility/ProxyData.h"
#include "net/ScriptURLConnection.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class VornQuotaController;
class VornQuotaCalculation;
class CGIQuotaController;

// The receiver of quota results. Each controller calls only its own pair;
// the others do nothing unless overridden.
class QuotaControllerDelegate {
public:
    virtual ~QuotaControllerDelegate() = default;

    // VornQuotaController. The error is null when the run gave no text.
    virtual void VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *controller, const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    virtual void VornQuotaCalculationDidFailWithError(const QString &error, VornQuotaController *controller) = 0;
    // VornQuotaCalculation.
    virtual void VornRestQuotaCalculationDidFinishSuccessfully(const QVariantMap &output) { (void)output; }
    virtual void VornRestQuotaCalculationDidFailWithError(const QString &error, VornQuotaCalculation *controller) = 0;
    // CGIQuotaController.
    virtual void CGIQuotaCalculationDidFinishSuccessfully(const QVariantMap &output) { (void)output; }
    virtual void CGIQuotaCalculationDidFailWithError(const QString &error, CGIQuotaController *controller) = 0;
};

// ---- The utility's quota command ---------------------------------------------
//
// A run is "FromFile" (argument set 5, the server's quota file) or live
// (set 4). A run fails when its output or error text holds "ERROR" or
// "error" (case-sensitive), or when its output is exactly
// "connection established\n"; a failed run is retried with the live
// command, at once or, with shouldWaitForRetry, after 30 seconds. The
// fourth failure is reported with the run's output as the error. A run
// with an empty output reports "account is under maintenance" or
// "encryption verification failed" when its error text holds that phrase,
// else a failure without a text.
class VornQuotaController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    // Failures after which the next one is reported instead of retried.
    static constexpr int kMaxRetries = 3;
    // The wait before a retry when shouldWaitForRetry is set.
    static constexpr qint64 kRetryWaitMs = 30000;

    explicit VornQuotaController(QObject *parent = nullptr);
    ~VornQuotaController() override;

    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    QString executorPath() const { return mSVSExecutorPath; }
    // Not owned.
    void setDelegate(QuotaControllerDelegate *delegate) { mDelegateObj = delegate; }
    QuotaControllerDelegate *delegate() const { return mDelegateObj; }
    void setCommandType(const QString &type) { mCommandType = type; }
    QString commandType() const { return mCommandType; }
    void setQuotaRetryCount(int count) { mQuotaRetryCount = count; }
    int quotaRetryCount() const { return mQuotaRetryCount; }
    void setShouldWaitForRetry(bool wait) { mShouldWaitForRetry = wait; }
    bool shouldWaitForRetry() const { return mShouldWaitForRetry; }

    // Replaces the proxy settings with those of the proxy settings list at
    // path (a missing list: no proxy).
    void setProxyObjectWithSettingsFile(const QString &path);
    // The utility's proxy argument of the current proxy settings.
    QString proxyArgument() const;

    // Starts a run: reloads the proxy settings (file code 98), then the
    // "FromFile" or the live command.
    void runCalQuota();
    // Start one kind of run directly; both return true.
    bool calculateQuotaFromFile();
    bool calculateQuotaWithError();

    // The executor (the utility's runs; owned).
    SVCommandExcecuter *commandExecuter() const { return mCommandExe; }

    // SVCommandDelegate.
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

private:
    void startRun(int argumentSet);
    void handleSuccess(const QString &output);

    ProxyData mProxyObject;
    QuotaControllerDelegate *mDelegateObj = nullptr;
    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe = nullptr;
    QString mCommandType;
    bool mShouldWaitForRetry = false;
    int mQuotaRetryCount = 0;
    // Whether the run under way is a "FromFile" run.
    bool mRunIsFromFile = false;
    // The secret files the run's arguments name, deleted once it has ended.
    std::shared_ptr<SecretFiles> mSecrets;
};

// ---- The storage web interface's quota ---------------------------------------
class VornQuotaCalculation : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit VornQuotaCalculation(QObject *parent = nullptr);
    ~VornQuotaCalculation() override;

    void setDelegate(QuotaControllerDelegate *delegate) { mDelegate = delegate; }
    QuotaControllerDelegate *delegate() const { return mDelegate; }
    void setIsRunning(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    // Takes the connection over (the previous one is released).
    void setMValidatorConnectionObj(ScriptURLConnection *connection);
    ScriptURLConnection *mValidatorConnectionObj() const { return mConnection.get(); }

    // Accepted and ignored: the set-up calls of the utility-based
    // controller.
    void setCommandType(const QString &) {}
    void setProxyObjectWithSettingsFile(const QString &) {}
    void setExecutorPath(const QString &) {}

    // Posts the request; the result reaches the delegate later.
    void calculateQuota();

    // ScriptURLConnectionDelegate.
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;

    // Reports the reply to the delegate.
    void parseValidationOutput(const QByteArray &data);

    // The address of the request: "https://<host>/vorn/getAccountQuota" with
    // the account's web server and port; invalid when the host is not a
    // plain host name or address (with an optional port).
    static QUrl quotaAddress();

private:
    void fail();

    std::unique_ptr<ScriptURLConnection> mConnection;
    QuotaControllerDelegate *mDelegate = nullptr;
    bool mIsRunning = false;
};

// ---- The account-details script ----------------------------------------------
class CGIQuotaController : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit CGIQuotaController(QObject *parent = nullptr);
    ~CGIQuotaController() override;

    void setDelegate(QuotaControllerDelegate *delegate) { mDelegate = delegate; }
    QuotaControllerDelegate *delegate() const { return mDelegate; }
    // Callers start a new request only while this is false.
    bool isRunning() const { return mIsRunning; }
    void setIsRunning(bool running) { mIsRunning = running; }
    ScriptURLConnection *mValidatorConnectionObj() const { return mConnection.get(); }

    // Accepted and ignored.
    void setCommandType(const QString &) {}
    void setProxyObjectWithSettingsFile(const QString &) {}
    void setExecutorPath(const QString &) {}

    // Checks the proxy (DomainResponseHandler, which blocks while it asks),
    // then posts the request with a retry request; the result reaches the
    // delegate later.
    void runCalQuota();
    // The proxy check failed: reports "EmailValidationFailure".
    void handleConnecionFailure();

    // ScriptURLConnectionDelegate.
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    // Reports the reply: the first element with attributes gives
    // "totalquota" (its "quota") and "usedquota" (its "quota_used"); a figure
    // the element lacks reads "(null)".
    void parseValidationOutput(const QByteArray &data);

    // "https://<AccountScriptHost>/cgi-bin/v1/user-details.cgi"; invalid when
    // the setting is not a plain host (with an optional port).
    static QUrl scriptAddress();

private:
    std::unique_ptr<ScriptURLConnection> mConnection;
    QuotaControllerDelegate *mDelegate = nullptr;
    bool mIsRunning = false;
};

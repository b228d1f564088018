#pragma once
// The quota call of classic (rsync-protocol) accounts: the account's
// application server (its web server with "app" for "web"; the deployment's
// account-script host when it has none) takes "/cgi-bin/recalculate_mac.cgi"
// with the form "USER=&PASSWD="
// with each value percent-encoded (a password holding "&", "=", "+" or
// "%" would otherwise break the form), and answers "<total KB>:<used KB>".
// A failed call is made again an hour later (on the timing layer) until
// one answers. One call runs at a time.
#include "QuotaRecord.h"
#include "net/ScriptURLConnection.h"

#include <QObject>

#include <memory>

namespace Timing {
class Timer;
}

class ClassicQuotaCall : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    static constexpr qint64 kRetryMs = 3600 * 1000;
    // How long one attempt waits for the recalculation's answer.
    static constexpr int kTimeoutMs = 900 * 1000;

    explicit ClassicQuotaCall(QObject *parent = nullptr);
    ~ClassicQuotaCall() override;

    static QByteArray body(const QString &user, const QString &password);
    static QUrl address();

    // False when no request could be made (no valid script host).
    bool start(const QString &user, const QString &password);
    bool isRunning() const { return bool(mConnection); }
    bool isRetryPending() const;
    // The running attempt and the waiting retry end; the credentials are
    // forgotten (the account signed out).
    void stop();

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    // The reply's figures, in MB.
    void answered(double totalMB, double usedMB);
    // A reply that is not "<total>:<used>": nothing is stored.
    void answeredWithoutFigures();
    // The call failed; it is made again after kRetryMs.
    void failed(const QString &error);

private:
    bool send();
    void release();

    QString mUser;
    QString mPassword;
    std::unique_ptr<ScriptURLConnection> mConnection;
    Timing::Timer *mRetry = nullptr;
};

#pragma once
// ScriptURLConnection: an asynchronous script call whose reply the caller
// handles in callbacks. It is started on, and reports on, the thread it
// belongs to (QObject affinity), whose event loop must run; the request
// itself runs on the HTTP worker.
//
// Attempts: with a retry request, up to three (the request twice, then the
// retry request); created with a null retry request, one; created with the
// request alone, up to two, both with the request. A failed attempt writes
// "\nConnection failed on retry error:<description> \n"; when none remains
// the delegate's connectionFailedWithError() is called. A reply of status
// 200, or any reply of the last attempt, goes to ConnectionDidReceivedData()
// with its body (empty data for a reply without content).
#include "net/HttpExchange.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class ScriptURLConnection;

class ScriptURLConnectionDelegate {
public:
    virtual ~ScriptURLConnectionDelegate() = default;
    virtual void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
    {
        (void)data;
        (void)connection;
    }
    virtual void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) = 0;
    // As the reply comes in, for a caller that shows progress: the head of
    // each attempt's reply (connection->response() holds it), then the
    // length of each block of its body.
    virtual void connectionDidReceiveResponse(ScriptURLConnection *connection) { (void)connection; }
    virtual void connectionDidReceiveDataOfLength(qint64 length, ScriptURLConnection *connection)
    {
        (void)length;
        (void)connection;
    }
};

class ScriptURLConnection : public QObject {
    Q_OBJECT
public:
    // initWithRequest:andRetryRequest:
    ScriptURLConnection(const HttpRequest &request, const std::optional<HttpRequest> &retryRequest,
                        QObject *parent = nullptr);
    // initWithRequest:
    explicit ScriptURLConnection(const HttpRequest &request, QObject *parent = nullptr);
    ~ScriptURLConnection() override;

    void SetUserName(const QString &userName, const QString &password);
    // Not owned; it must outlive the connection's callbacks.
    void setDelegate(ScriptURLConnectionDelegate *delegate) { mDelegate = delegate; }
    ScriptURLConnectionDelegate *delegate() const { return mDelegate; }

    // A format tag for the delegate; the body is never parsed here.
    void setOutPutFormat(const QString &format) { mOutputFormat = format; }
    QString outPutFormat() const { return mOutputFormat; }
    bool isOutPutInJSONFormat() const { return mOutputFormat == QLatin1String("JSONFORMAT"); }

    // Accepted; server certificates are always validated.
    void setShouldHAndleServerTrust(bool flag) { mShouldhandleServerTrust = flag; }

    // Starts the current attempt.
    void startLoading();
    // Cancels the running attempt; no callback follows.
    void stopLoading();

    // The body so far; null before the first reply header.
    QByteArray data() const { return mData; }
    void appendData(const QByteArray &chunk);
    HttpResponse response() const { return mResponse; }

private:
    void handle(quint64 generation, const HttpEvent &event);
    bool anotherAttemptRemains() const { return mRetryCount + 1 < mMaxAttempts; }

    HttpRequest mRequest;
    std::optional<HttpRequest> mRetryRequest;
    int mMaxAttempts;
    int mRetryCount = 0;
    QString mUserName;
    QString mPassword;
    QString mOutputFormat;
    ScriptURLConnectionDelegate *mDelegate = nullptr;
    QByteArray mData;
    HttpResponse mResponse;
    bool mShouldhandleServerTrust = false;
    quint64 mGeneration = 0;
    std::shared_ptr<HttpExchange> mExchange;
};

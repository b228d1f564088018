#include "net/ScriptURLConnection.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpWorker.h"

#include <QMetaObject>

ScriptURLConnection::ScriptURLConnection(const HttpRequest &request, const std::optional<HttpRequest> &retryRequest,
                                         QObject *parent)
    : QObject(parent), mRequest(request), mRetryRequest(retryRequest), mMaxAttempts(retryRequest ? 3 : 1)
{
}

ScriptURLConnection::ScriptURLConnection(const HttpRequest &request, QObject *parent)
    : QObject(parent), mRequest(request), mMaxAttempts(2)
{
}

ScriptURLConnection::~ScriptURLConnection()
{
    // After cancel() the worker never touches this object again; events it
    // already posted die with it.
    if (mExchange)
        mExchange->cancel();
}

void ScriptURLConnection::SetUserName(const QString &userName, const QString &password)
{
    mUserName = userName;
    mPassword = password;
}

void ScriptURLConnection::appendData(const QByteArray &chunk)
{
    if (mData.isNull())
        mData = QByteArray("");
    mData += chunk;
}

void ScriptURLConnection::startLoading()
{
    if (mExchange)
        mExchange->cancel();
    const HttpRequest &attempt = (mRetryCount == 2 && mRetryRequest) ? *mRetryRequest : mRequest;
    mData = QByteArray();
    ExchangePolicy policy = HttpHelperSupport::platformPolicy(attempt);
    policy.presentClientIdentity = true;
    policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(mUserName, mPassword, 2);
    const quint64 generation = ++mGeneration;
    QObject *self = this;
    mExchange = std::make_shared<HttpExchange>(attempt, policy, [self, generation](const HttpEvent &e) {
        QMetaObject::invokeMethod(self, [self, generation, e] {
            static_cast<ScriptURLConnection *>(self)->handle(generation, e);
        }, Qt::QueuedConnection);
    });
    HttpWorker::instance()->start(mExchange);
}

void ScriptURLConnection::stopLoading()
{
    if (mExchange)
        mExchange->cancel();
    mExchange.reset();
    ++mGeneration;
}

void ScriptURLConnection::handle(quint64 generation, const HttpEvent &e)
{
    if (generation != mGeneration)
        return;
    switch (e.kind) {
    case HttpEvent::Kind::Response:
        mResponse = e.response;
        if (mData.isNull())
            mData = QByteArray("");
        if (mDelegate)
            mDelegate->connectionDidReceiveResponse(this);
        return;
    case HttpEvent::Kind::Data:
        appendData(e.data);
        if (mDelegate && !e.data.isEmpty())
            mDelegate->connectionDidReceiveDataOfLength(e.data.size(), this);
        return;
    case HttpEvent::Kind::Finished:
        mExchange.reset();
        if (e.response.statusCode != 200 && anotherAttemptRemains()) {
            ++mRetryCount;
            mData = QByteArray();
            mResponse = HttpResponse();
            startLoading();
            return;
        }
        if (mDelegate)
            mDelegate->ConnectionDidReceivedData(mData.isNull() ? QByteArray("") : mData, this);
        return;
    case HttpEvent::Kind::Failed:
        mExchange.reset();
        if (e.clientCertificateUnanswered)
            HttpHelperSupport::trace(QStringLiteral("Authentication challenge in Scripturlconnection cancelled for: %1")
                                         .arg(HttpHelperSupport::connectionDescription(QStringLiteral("ScriptURLConnection"), mRequest)));
        HttpHelperSupport::trace(QStringLiteral("\nConnection failed on retry error:%1 \n").arg(e.error.description));
        if (anotherAttemptRemains()) {
            ++mRetryCount;
            startLoading();
            return;
        }
        if (mDelegate)
            mDelegate->connectionFailedWithError(e.error, this);
        return;
    }
}

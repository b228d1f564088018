#include "net/URLConnection.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpWorker.h"

URLConnection::URLConnection(const std::optional<HttpRequest> &retryRequest)
    : mRetryRequest(retryRequest), mRetryCount(retryRequest ? 0 : 4)
{
}

void URLConnection::setShouldRetry(bool shouldRetry)
{
    mShouldRetry = shouldRetry;
}

void URLConnection::SetUserName(const QString &userName, const QString &password)
{
    mUserName = userName;
    mPassword = password;
}

void URLConnection::setShouldHAndleServerTrust(bool flag)
{
    mShouldhandleServerTrust = flag;
}

std::optional<QByteArray> URLConnection::sendSynchronousRequest(const HttpRequest &request, HttpResponse *response,
                                                                 HttpError *error)
{
    HttpRequest attempt = request;
    for (;;) {
        ExchangePolicy policy = HttpHelperSupport::platformPolicy(attempt);
        if (mProxy)
            policy.proxy = *mProxy;
        policy.presentClientIdentity = true;
        policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(mUserName, mPassword, 2);

        std::optional<QByteArray> body;
        HttpResponse lastResponse;
        HttpEvent end;
        HttpWorker::run(attempt, policy, [&](const HttpEvent &e) {
            switch (e.kind) {
            case HttpEvent::Kind::Response:
                lastResponse = e.response;
                if (!body)
                    body = QByteArray("");
                break;
            case HttpEvent::Kind::Data:
                body = body.value_or(QByteArray("")) + e.data;
                break;
            default:
                end = e;
            }
        });

        const bool canRetry = mRetryCount <= 1 && mShouldRetry && mRetryRequest.has_value();
        if (end.kind == HttpEvent::Kind::Failed) {
            if (end.clientCertificateUnanswered)
                HttpHelperSupport::trace(QStringLiteral("Authentication challenge in urlconnection cancelled"));
            HttpHelperSupport::trace(QStringLiteral("\nConnection failed on retry error:%1 \n").arg(end.error.description));
            if (canRetry) {
                ++mRetryCount;
                attempt = *mRetryRequest;
                continue;
            }
            if (error)
                *error = end.error;
            if (response)
                *response = HttpResponse();
            return std::nullopt;
        }

        if (end.response.statusCode != 200) {
            if (mRetryCount <= 1)
                body.reset();
            if (canRetry) {
                ++mRetryCount;
                attempt = *mRetryRequest;
                continue;
            }
        }
        if (response)
            *response = end.response;
        if (error)
            *error = HttpError();
        return body;
    }
}

#include "net/ProxySupportURLConnection.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpWorker.h"
#include "utility/ProxySettings.h"

#include <QThreadPool>

#include <mutex>

void ProxySupportURLConnection::setShouldRetry(bool shouldRetry)
{
    mShouldRetry = shouldRetry;
}

void ProxySupportURLConnection::SetUserName(const QString &userName, const QString &password)
{
    mUserName = userName;
    mPassword = password;
}

std::optional<QByteArray> ProxySupportURLConnection::sendSynchronousRequest(const HttpRequest &request,
                                                                             HttpResponse *response, HttpError *error)
{
    const bool plain = mUserName.isNull() && mPassword.isNull();
    ExchangePolicy policy = HttpHelperSupport::platformPolicy(request);
    if (!plain)
        policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(mUserName, mPassword, 2);

    std::optional<QByteArray> body;
    HttpEvent end;
    HttpWorker::run(request, policy, [&](const HttpEvent &e) {
        if (e.kind == HttpEvent::Kind::Response)
            body = body.value_or(QByteArray(""));
        else if (e.kind == HttpEvent::Kind::Data)
            body = body.value_or(QByteArray("")) + e.data;
        else
            end = e;
    });

    if (end.kind == HttpEvent::Kind::Failed) {
        if (!plain)
            HttpHelperSupport::trace(QStringLiteral("\nConnection failed on retry error:%1 \n").arg(end.error.description));
        if (response)
            *response = HttpResponse();
        if (error)
            *error = end.error;
        return std::nullopt;
    }
    if (response)
        *response = end.response;
    if (error)
        *error = HttpError();
    if (!plain && end.response.statusCode != 200)
        return std::nullopt;
    return body.value_or(QByteArray(""));
}

void ProxySupportURLConnection::sendAsynchronousRequest(const HttpRequest &request, Handler handler)
{
    const QVariantMap list = ProxySettings::current();
    ExchangePolicy policy;
    if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list)) {
        policy.proxy = ProxySettings::proxyOf(list);
        // Only a first challenge is answered, and only when the list holds a
        // password.
        if (list.contains(QStringLiteral("ProxyPassword")))
            policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(
                ProxySettings::userName(list), ProxySettings::password(list), 0);
    } else {
        policy = HttpHelperSupport::platformPolicy(request);
    }

    struct State {
        std::mutex mutex;
        std::optional<QByteArray> body;
        HttpResponse response;
    };
    auto state = std::make_shared<State>();
    auto exchange = std::make_shared<HttpExchange>(request, policy, [state, handler](const HttpEvent &e) {
        std::lock_guard<std::mutex> lock(state->mutex);
        switch (e.kind) {
        case HttpEvent::Kind::Response:
            state->response = e.response;
            state->body = state->body.value_or(QByteArray(""));
            return;
        case HttpEvent::Kind::Data:
            state->body = state->body.value_or(QByteArray("")) + e.data;
            return;
        case HttpEvent::Kind::Finished: {
            const std::optional<QByteArray> body = state->body.value_or(QByteArray(""));
            const HttpResponse response = e.response;
            QThreadPool::globalInstance()->start([handler, body, response] { handler(body, response, HttpError()); });
            return;
        }
        case HttpEvent::Kind::Failed: {
            const HttpError error = e.error;
            QThreadPool::globalInstance()->start([handler, error] { handler(std::nullopt, HttpResponse(), error); });
            return;
        }
        }
    });
    HttpWorker *worker = HttpWorker::instance();
    if (!worker) {
        const HttpError error = workerThreadError();
        QThreadPool::globalInstance()->start([handler, error] { handler(std::nullopt, HttpResponse(), error); });
        return;
    }
    worker->start(exchange);
}

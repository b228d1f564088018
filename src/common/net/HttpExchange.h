#pragma once
// One request on the HTTP worker, as the helpers see it: what the helper
// claims of the server's and proxy's challenges (the policy), and the
// events of the reply, handed to a sink as they happen.
#include "net/HttpTypes.h"

#include <QList>
#include <QNetworkProxy>
#include <QSslCertificate>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct HttpEvent {
    enum class Kind { Response, Data, Finished, Failed };
    Kind kind = Kind::Failed;
    HttpResponse response;   // Response, Finished (the last one received)
    QByteArray data;         // Data
    HttpError error;         // Failed
    // Failed: the proxy asked for credentials and the helper refused (its
    // answer callback gave none).
    bool proxyChallengeRefused = false;
    // Failed: the server wanted a client certificate (the TLS session
    // failed) while the helper had none to give because the built-in
    // identity could not be imported.
    bool clientCertificateUnanswered = false;

    bool isTerminal() const { return kind == Kind::Finished || kind == Kind::Failed; }
};

struct ProxyCredential {
    QString user;
    QString password;
};

struct ExchangePolicy {
    // The proxy of this request (ProxySettings::platformProxy unless the
    // helper decides otherwise).
    QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    // Offer the built-in identity (User::getIdentityForCertificate) to a
    // server that asks for a client certificate.
    bool presentClientIdentity = false;
    // Trust only these authorities (and check the host name, as always);
    // when empty, HttpTrust::defaultAnchors().
    QList<QSslCertificate> pinnedAnchors;
    // A proxy challenge: called with the number of earlier failed answers
    // on this request; gives the credential to answer with, or nothing to
    // refuse. Not set: challenges are not claimed and fail the request.
    std::function<std::optional<ProxyCredential>(int previousFailures)> answerProxyChallenge;
    // A server's own challenge (a 401 asking for credentials): called with
    // the number of earlier challenges on this request, for the helper to
    // trace it. No credentials are ever given: the reply completes with
    // its status. Not set: not claimed, the same answer without a call.
    std::function<void(int previousChallenges)> serverChallenged;
    // Called (on the worker thread) once the server's chain was evaluated,
    // with the chain the server presented.
    std::function<void(bool trusted, const QList<QSslCertificate> &chain)> serverTrustEvaluated;
};

class HttpExchange {
public:
    using Sink = std::function<void(const HttpEvent &)>;

    HttpExchange(HttpRequest request, ExchangePolicy policy, Sink sink)
        : mRequest(std::move(request)), mPolicy(std::move(policy)), mSink(std::move(sink)) {}

    const HttpRequest &request() const { return mRequest; }
    const ExchangePolicy &policy() const { return mPolicy; }

    // After cancel() returns, the sink is never called again.
    void cancel()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCancelled = true;
    }
    bool isCancelled() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCancelled;
    }
    // Worker side.
    void deliver(const HttpEvent &event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mCancelled && mSink)
            mSink(event);
    }

private:
    HttpRequest mRequest;
    ExchangePolicy mPolicy;
    Sink mSink;
    mutable std::mutex mMutex;
    bool mCancelled = false;
};

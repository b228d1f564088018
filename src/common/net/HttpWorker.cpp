#include "net/HttpWorker.h"

#include "user/User.h"
#include "net/HttpTrust.h"
#include "platform/Timing.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

std::mutex gLifeMutex;
HttpWorker *gWorker = nullptr;
bool gStopped = false;

HttpError networkError(int code, const QString &description)
{
    HttpError e;
    e.domain = QStringLiteral("Network");
    e.code = code;
    e.description = description;
    return e;
}

HttpEvent failedEvent(const HttpError &error)
{
    HttpEvent e;
    e.kind = HttpEvent::Kind::Failed;
    e.error = error;
    return e;
}

HttpError stoppedError()
{
    return networkError(QNetworkReply::OperationCanceledError, QStringLiteral("The HTTP worker has stopped."));
}

// The TLS settings of a request or probe: the trust anchors of the policy,
// the peer always verified (host name included), and the built-in identity
// when the policy offers it. identityMissing tells whether one was wanted
// but could not be imported.
QSslConfiguration tlsConfiguration(const ExchangePolicy &policy, QSslSocket::PeerVerifyMode mode,
                                   bool *identityMissing)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(policy.pinnedAnchors.isEmpty() ? HttpTrust::defaultAnchors() : policy.pinnedAnchors);
    config.setPeerVerifyMode(mode);
    *identityMissing = false;
    if (policy.presentClientIdentity) {
        const CertificateIdentity identity = User::identityFromMap(User::getIdentityForCertificate());
        if (identity.isNull()) {
            *identityMissing = true;
        } else {
            config.setLocalCertificateChain(QList<QSslCertificate>{identity.certificate} + identity.chain);
            config.setPrivateKey(identity.privateKey);
        }
    }
    return config;
}

// Answers a proxy challenge as the policy says; returns false when it
// refused (the authenticator stays empty and the request fails).
bool answerProxy(const ExchangePolicy &policy, int *challenges, QAuthenticator *authenticator)
{
    if (!policy.answerProxyChallenge)
        return true;   // not claimed: the default handling, which has no credentials
    const std::optional<ProxyCredential> credential = policy.answerProxyChallenge((*challenges)++);
    if (!credential)
        return false;
    authenticator->setUser(credential->user);
    authenticator->setPassword(credential->password);
    return true;
}

// One request on the worker thread.
class ExchangeRunner : public QObject {
public:
    ExchangeRunner(std::shared_ptr<HttpExchange> exchange, QObject *parent)
        : QObject(parent), mExchange(std::move(exchange)) {}

    void begin()
    {
        const HttpRequest &request = mExchange->request();
        const ExchangePolicy &policy = mExchange->policy();
        mManager = new QNetworkAccessManager(this);
        mManager->setProxy(policy.proxy);
        mManager->setCookieJar(nullptr);
        QObject::connect(mManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                         [this](const QNetworkProxy &, QAuthenticator *authenticator) {
                             if (!answerProxy(mExchange->policy(), &mProxyChallenges, authenticator))
                                 mProxyRefused = true;
                         });
        // A server's own challenge (401) is only shown to the helper:
        // nothing is put into the authenticator, so the reply completes
        // with its status.
        QObject::connect(mManager, &QNetworkAccessManager::authenticationRequired, this,
                         [this](QNetworkReply *, QAuthenticator *) {
                             if (mExchange->policy().serverChallenged)
                                 mExchange->policy().serverChallenged(mServerChallenges++);
                         });

        QNetworkRequest qr(request.url);
        for (const auto &h : request.headers)
            qr.setRawHeader(h.first, h.second);
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (request.url.scheme() == QLatin1String("https")) {
            qr.setSslConfiguration(tlsConfiguration(policy, QSslSocket::VerifyPeer, &mIdentityMissing));
            if (!request.tlsPeerName.isEmpty())
                qr.setPeerVerifyName(request.tlsPeerName);
        }

        const QByteArray method = request.method.toUpper();
        if (method == "GET")
            mReply = mManager->get(qr);
        else if (method == "POST")
            mReply = mManager->post(qr, request.body);
        else if (method == "PUT")
            mReply = mManager->put(qr, request.body);
        else if (method == "HEAD")
            mReply = mManager->head(qr);
        else
            mReply = mManager->sendCustomRequest(qr, method, request.body);

        QObject::connect(mReply, &QNetworkReply::metaDataChanged, this, [this] { takeResponse(); poke(); });
        QObject::connect(mReply, &QNetworkReply::readyRead, this, [this] { takeData(); poke(); });
        QObject::connect(mReply, &QNetworkReply::uploadProgress, this, [this] { poke(); });
        // The network layer re-sends a request by itself, on a new
        // connection, when the server closes one before any reply; each
        // attempt of a helper must be one request on the wire (its retries
        // and failure lines count them). A second TLS handshake for one
        // reply, with no redirect and no reply seen, is that re-send: it
        // is stopped here, before the request is written (the handshake
        // is reported while the network layer waits), and the attempt
        // fails as the first connection did.
        QObject::connect(mReply, &QNetworkReply::redirected, this, [this] { mRedirected = true; });
        QObject::connect(mReply, &QNetworkReply::encrypted, this, [this] {
            if (++mHandshakes > 1 && !mRedirected && !mResponseSent) {
                mResendStopped = true;
                mReply->abort();
                return;
            }
            mRedirected = false;
            trust(true);
        });
        QObject::connect(mReply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &) { trust(false); });
        // (sslErrors are never ignored: a chain that does not validate fails
        // the request, whatever the helper.)
        QObject::connect(mReply, &QNetworkReply::finished, this, [this] { finish(); });

        if (request.timeoutMs > 0) {
            mIdle = new Timing::Timer(this);
            mIdle->setSingleShot(true);
            mIdle->setInterval(request.timeoutMs);
            QObject::connect(mIdle, &Timing::Timer::timeout, this, [this] {
                mTimedOut = true;
                mReply->abort();
            });
            mIdle->start();
        }
    }

    // The worker is stopping: end the request as a failure now.
    void abandon()
    {
        if (mDone)
            return;
        mDone = true;
        mExchange->deliver(failedEvent(stoppedError()));
        if (mReply)
            mReply->abort();
    }

private:
    void poke()
    {
        if (mExchange->isCancelled() && mReply && !mDone) {
            mDone = true;
            mReply->abort();
            deleteLater();
            return;
        }
        if (mIdle)
            mIdle->start();
    }

    void trust(bool trusted)
    {
        if (mTrustReported)
            return;
        mTrustReported = true;
        if (mExchange->policy().serverTrustEvaluated)
            mExchange->policy().serverTrustEvaluated(trusted, mReply->sslConfiguration().peerCertificateChain());
    }

    void takeResponse()
    {
        const QVariant status = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || mDone)
            return;
        HttpResponse response;
        response.url = mReply->url();
        response.statusCode = status.toInt();
        for (const auto &h : mReply->rawHeaderPairs())
            response.headers.append(qMakePair(h.first, h.second));
        mResponse = response;
        mResponseSent = true;
        HttpEvent e;
        e.kind = HttpEvent::Kind::Response;
        e.response = mResponse;
        mExchange->deliver(e);
    }

    void takeData()
    {
        if (mDone || !mReply->isOpen())
            return;
        const QByteArray data = mReply->readAll();
        if (data.isEmpty())
            return;
        HttpEvent e;
        e.kind = HttpEvent::Kind::Data;
        e.data = data;
        mExchange->deliver(e);
    }

    QString describe(const QString &text) const
    {
        // Qt's texts can quote the whole address; trace lines get it
        // without its query.
        QString out = text;
        const QString safe = mExchange->request().displayAddress();
        for (const QUrl &u : {mReply->url(), mExchange->request().url}) {
            out.replace(u.toString(), safe);
            out.replace(u.toDisplayString(), safe);
            out.replace(QString::fromUtf8(u.toEncoded()), safe);
        }
        return out;
    }

    void finish()
    {
        if (mDone) {
            deleteLater();
            return;
        }
        if (!mResponseSent)
            takeResponse();
        takeData();
        mDone = true;
        // A stopped re-send ends the attempt as its first connection did.
        const QNetworkReply::NetworkError error = mResendStopped ? QNetworkReply::RemoteHostClosedError : mReply->error();
        const int status = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An HTTP status is an answer, not a failure: 4xx and 5xx complete.
        const bool answered = status > 0
                              && (error == QNetworkReply::NoError
                                  || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                                  || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError));
        if (answered) {
            HttpEvent e;
            e.kind = HttpEvent::Kind::Finished;
            e.response = mResponse;
            mExchange->deliver(e);
        } else {
            HttpEvent e = failedEvent(
                mTimedOut       ? networkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."))
                : mResendStopped ? networkError(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"))
                                 : networkError(int(error), describe(mReply->errorString())));
            e.proxyChallengeRefused = mProxyRefused;
            const QString text = mResendStopped ? QString() : mReply->errorString();
            e.clientCertificateUnanswered = mIdentityMissing && !mResponseSent
                                            && (error == QNetworkReply::SslHandshakeFailedError
                                                || error == QNetworkReply::RemoteHostClosedError
                                                || text.contains(QLatin1String("alert"), Qt::CaseInsensitive));
            mExchange->deliver(e);
        }
        deleteLater();
    }

    std::shared_ptr<HttpExchange> mExchange;
    QNetworkAccessManager *mManager = nullptr;
    QPointer<QNetworkReply> mReply;
    Timing::Timer *mIdle = nullptr;
    HttpResponse mResponse;
    int mProxyChallenges = 0;
    int mServerChallenges = 0;
    int mHandshakes = 0;
    bool mRedirected = false;
    bool mResendStopped = false;
    bool mProxyRefused = false;
    bool mIdentityMissing = false;
    bool mTimedOut = false;
    bool mTrustReported = false;
    bool mResponseSent = false;
    bool mDone = false;
};

// A TLS session opened only to see the server's chain.
class ChainProbe : public QObject {
public:
    using Done = std::function<void(std::optional<QList<QSslCertificate>>)>;

    ChainProbe(const ExchangePolicy &policy, Done done, QObject *parent)
        : QObject(parent), mPolicy(policy), mOnDone(std::move(done)) {}

    void begin(const QString &host, quint16 port, qint64 timeoutMs)
    {
        mSocket = new QSslSocket(this);
        mSocket->setProxy(mPolicy.proxy);
        bool identityMissing = false;
        mSocket->setSslConfiguration(tlsConfiguration(mPolicy, QSslSocket::QueryPeer, &identityMissing));
        QObject::connect(mSocket, &QSslSocket::proxyAuthenticationRequired, this,
                         [this](const QNetworkProxy &, QAuthenticator *authenticator) {
                             answerProxy(mPolicy, &mChallenges, authenticator);
                         });
        QObject::connect(mSocket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), this,
                         [this](const QList<QSslError> &) { mSocket->ignoreSslErrors(); });
        QObject::connect(mSocket, &QSslSocket::encrypted, this, [this] { end(mSocket->peerCertificateChain()); });
        QObject::connect(mSocket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { end(std::nullopt); });
        auto *timer = new Timing::Timer(this);
        timer->setSingleShot(true);
        QObject::connect(timer, &Timing::Timer::timeout, this, [this] { end(std::nullopt); });
        timer->start(timeoutMs);
        mSocket->connectToHostEncrypted(host, port);
    }

    void abandon() { end(std::nullopt); }

private:
    void end(std::optional<QList<QSslCertificate>> chain)
    {
        if (!mOnDone)
            return;   // already ended
        Done done = std::move(mOnDone);
        mOnDone = nullptr;
        done(std::move(chain));
        mSocket->abort();
        deleteLater();
    }

    ExchangePolicy mPolicy;
    Done mOnDone;
    QSslSocket *mSocket = nullptr;
    int mChallenges = 0;
};

} // namespace

HttpError workerThreadError()
{
    return networkError(QNetworkReply::OperationNotImplementedError,
                        QStringLiteral("A blocking request cannot be made on the HTTP worker thread."));
}

HttpWorker::HttpWorker()
{
    mThread = new QThread;
    mThread->setObjectName(QStringLiteral("HttpWorker"));
    mContext = new QObject;
    mContext->moveToThread(mThread);
    mThread->start();
}

HttpWorker *HttpWorker::instance()
{
    std::lock_guard<std::mutex> lock(gLifeMutex);
    if (!gWorker && !gStopped) {
        gWorker = new HttpWorker;
        // Stop before the application object goes, so that no request is
        // left running into the process's teardown.
        qAddPostRoutine([] {
            QThread *thread = nullptr;
            QObject *context = nullptr;
            {
                std::lock_guard<std::mutex> inner(gLifeMutex);
                if (gStopped || !gWorker)
                    return;
                gStopped = true;
                thread = gWorker->mThread;
                context = gWorker->mContext;
            }
            QMetaObject::invokeMethod(context, [context] {
                for (QObject *child : context->children()) {
                    if (auto *r = dynamic_cast<ExchangeRunner *>(child))
                        r->abandon();
                    else if (auto *p = dynamic_cast<ChainProbe *>(child))
                        p->abandon();
                }
            }, Qt::BlockingQueuedConnection);
            thread->quit();
            thread->wait();
        });
    }
    return gWorker;
}

bool HttpWorker::isWorkerThread()
{
    std::lock_guard<std::mutex> lock(gLifeMutex);
    return gWorker && QThread::currentThread() == gWorker->mThread;
}

void HttpWorker::start(const std::shared_ptr<HttpExchange> &exchange)
{
    std::lock_guard<std::mutex> lock(gLifeMutex);
    if (gStopped) {
        exchange->deliver(failedEvent(stoppedError()));
        return;
    }
    QObject *context = mContext;
    QMetaObject::invokeMethod(context, [exchange, context] {
        if (exchange->isCancelled())
            return;
        auto *runner = new ExchangeRunner(exchange, context);
        runner->begin();
    }, Qt::QueuedConnection);
}

void HttpWorker::run(const HttpRequest &request, const ExchangePolicy &policy,
                     const std::function<void(const HttpEvent &)> &onEvent)
{
    HttpWorker *worker = instance();
    if (!worker || isWorkerThread()) {
        onEvent(failedEvent(worker ? workerThreadError() : stoppedError()));
        return;
    }
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<HttpEvent> events;
    };
    auto box = std::make_shared<Mailbox>();
    auto exchange = std::make_shared<HttpExchange>(request, policy, [box](const HttpEvent &e) {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->events.push_back(e);
        box->ready.notify_one();
    });
    worker->start(exchange);
    for (;;) {
        HttpEvent event;
        {
            std::unique_lock<std::mutex> lock(box->mutex);
            box->ready.wait(lock, [&] { return !box->events.empty(); });
            event = std::move(box->events.front());
            box->events.pop_front();
        }
        onEvent(event);
        if (event.isTerminal())
            return;
    }
}

std::optional<QList<QSslCertificate>> HttpWorker::presentedChain(const QString &host, quint16 port,
                                                                 const ExchangePolicy &policy, qint64 timeoutMs)
{
    HttpWorker *worker = instance();
    if (!worker || isWorkerThread())
        return std::nullopt;
    struct Result {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<QList<QSslCertificate>> chain;
    };
    auto result = std::make_shared<Result>();
    auto done = [result](std::optional<QList<QSslCertificate>> chain) {
        std::lock_guard<std::mutex> lock(result->mutex);
        result->chain = std::move(chain);
        result->done = true;
        result->ready.notify_one();
    };
    {
        std::lock_guard<std::mutex> lock(gLifeMutex);
        if (gStopped)
            return std::nullopt;
        QObject *context = worker->mContext;
        QMetaObject::invokeMethod(context, [=] {
            auto *probe = new ChainProbe(policy, done, context);
            probe->begin(host, port, timeoutMs);
        }, Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> lock(result->mutex);
    result->ready.wait(lock, [&] { return result->done; });
    return result->chain;
}

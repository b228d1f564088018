// The HTTP helpers against the account-service stand-in and its proxy, over
// real TLS on 127.0.0.1.
#include "HttpStandInTest.h"

#include "user/User.h"
#include "net/HttpWorker.h"
#include "net/ProxySupportURLConnection.h"
#include "net/ScriptURLConnection.h"
#include "net/SynchronousWrapper.h"
#include "net/URLConnection.h"
#include "user/urlEncode.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {

HttpRequest get(const QString &address)
{
    return HttpRequest(QUrl(address));
}

QJsonObject json(const std::optional<QByteArray> &body)
{
    return body ? QJsonDocument::fromJson(*body).object() : QJsonObject();
}

} // namespace

class HttpHelpers : public HttpFixture {};

// Fail, fail, then 200: the request and twice the retry request, the third
// body and response reach the caller, and each failure left its line.
TEST_F(HttpHelpers, URLConnectionRetriesTwiceAfterFailures)
{
    auto service = startService();
    ASSERT_TRUE(service);
    URLConnection connection(get(url(*service, "/test/flaky?retry=1")));
    HttpResponse response;
    HttpError error;
    const auto body = connection.sendSynchronousRequest(get(url(*service, "/test/flaky")), &response, &error);
    EXPECT_EQ(body, QByteArray("flaky ok 3"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(service->count("GET /test/flaky"), 3);
    EXPECT_EQ(traceCount("Connection failed on retry error:"), 2);

    // A server that closes the connection twice before any reply: each
    // attempt is one request on the wire.
    auto closer = startService();
    ASSERT_TRUE(closer);
    const int linesBefore = traceCount("Connection failed on retry error:Connection closed");
    URLConnection closing(get(url(*closer, "/test/flaky?mode=close&retry=1")));
    const auto third = closing.sendSynchronousRequest(get(url(*closer, "/test/flaky?mode=close")), &response, &error);
    EXPECT_EQ(third, QByteArray("flaky ok 3"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(closer->count("GET /test/flaky"), 3);
    EXPECT_EQ(traceCount("Connection failed on retry error:Connection closed") - linesBefore, 2);

    // The attempts are used up: a later call makes one attempt.
    const auto again = connection.sendSynchronousRequest(get(url(*service, "/test/status?code=500")), &response, &error);
    EXPECT_EQ(service->count("GET /test/status"), 1);
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_EQ(again, QByteArray("status 500"));
}

// Replies other than 200 are answers, retried where attempts remain; their
// body reaches the caller only from the last attempt or without a retry
// request.
TEST_F(HttpHelpers, URLConnectionStatusReplies)
{
    struct Case {
        const char *name;
        bool withRetryRequest;
        bool retries;
        const char *path;
        int attempts;
        int status;
        std::optional<QByteArray> body;
    };
    const Case cases[] = {
        {"no retry request", false, true, "/test/status?code=404", 1, 404, QByteArray("status 404")},
        {"retries off", true, false, "/test/status?code=500", 1, 500, std::nullopt},
        {"always 500", true, true, "/test/status?code=500", 3, 500, QByteArray("status 500")},
        {"500, 500, then 200", true, true, "/test/flaky?mode=status", 3, 200, QByteArray("flaky ok 3")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto service = startService();
        ASSERT_TRUE(service);
        const HttpRequest request = get(url(*service, c.path));
        URLConnection connection(c.withRetryRequest ? std::optional<HttpRequest>(request) : std::nullopt);
        connection.setShouldRetry(c.retries);
        HttpResponse response;
        HttpError error;
        const auto body = connection.sendSynchronousRequest(request, &response, &error);
        EXPECT_EQ(int(service->log().size()), c.attempts);
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(body, c.body);
        EXPECT_TRUE(error.isNull());
    }
    EXPECT_EQ(traceCount("Connection failed on retry"), 0);
}

// A server that demands a client certificate gets the built-in identity;
// without an identity the challenge is cancelled and the request fails.
TEST_F(HttpHelpers, ClientIdentityIsPresentedWhenTheServerAsks)
{
    auto service = startService(/*requireIdentity=*/true);
    ASSERT_TRUE(service);
    URLConnection connection;
    HttpResponse response;
    HttpError error;
    const auto body = connection.sendSynchronousRequest(get(url(*service, "/test/echo")), &response, &error);
    ASSERT_EQ(response.statusCode, 200) << error.description.toStdString();
    EXPECT_EQ(json(body).value("clientCertificate").toString(), "Solvane Client Identity");

    SynchronousWrapper wrapper;
    EXPECT_TRUE(json(wrapper.sendSynchronousRequest(get(url(*service, "/test/echo")), &error))
                    .value("clientCertificate").toString() == "Solvane Client Identity");
    EXPECT_TRUE(error.isNull());

    // No identity can be imported now.
    User::installCertificateIdentityText(urlEncode::encodePerRequirement(QStringLiteral("00112233")));
    URLConnection without;
    const auto failed = without.sendSynchronousRequest(get(url(*service, "/test/echo")), &response, &error);
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(traceCount("Authentication challenge in urlconnection cancelled"), 1);

    SynchronousWrapper wrapperWithout;
    EXPECT_EQ(wrapperWithout.sendSynchronousRequest(get(url(*service, "/test/echo")), &error), QByteArray(""));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(traceCount("Authentication challenge in synchronouswrapper cancelled for: <SynchronousWrapper: https://127.0.0.1:"), 1);
    EXPECT_EQ(service->count("GET /test/echo"), 2);
}

// A server whose chain does not lead to a trusted authority is refused by
// every helper.
TEST_F(HttpHelpers, NoHelperAcceptsAnUntrustedServer)
{
    auto service = startService(false, {"--cert", testCaFile("other-server.pem"), "--key", testCaFile("other-server.key"),
                                        "--ca", testCaFile("other-ca.pem")});
    ASSERT_TRUE(service);
    const HttpRequest request = get(url(*service, "/test/echo"));
    HttpResponse response;
    HttpError error;

    URLConnection connection;
    EXPECT_FALSE(connection.sendSynchronousRequest(request, &response, &error).has_value());
    EXPECT_EQ(error.code, int(QNetworkReply::SslHandshakeFailedError));

    ProxySupportURLConnection plain;
    EXPECT_FALSE(plain.sendSynchronousRequest(request, &response, &error).has_value());
    EXPECT_FALSE(error.isNull());

    SynchronousWrapper wrapper;
    HttpError wrapperError;
    wrapper.sendSynchronousRequest(request, &wrapperError);
    EXPECT_FALSE(wrapperError.isNull());

    EXPECT_TRUE(service->log().isEmpty());
}

// A proxy asking for Basic credentials gets them; wrong ones are offered
// three times, then the helper gives up.
TEST_F(HttpHelpers, ProxyCredentialsAreGivenAndGivenUpOn)
{
    auto service = startService();
    auto proxy = startProxy("alice:right-secret");
    ASSERT_TRUE(service && proxy);
    writeProxyList(1, 1, proxy->port());
    const HttpRequest request = get(url(*service, "/test/echo"));
    HttpResponse response;
    HttpError error;

    URLConnection good;
    good.SetUserName("alice", "right-secret");
    const auto body = good.sendSynchronousRequest(request, &response, &error);
    ASSERT_EQ(response.statusCode, 200) << error.description.toStdString();
    // The credentials went to the proxy only, not through the tunnel.
    EXPECT_FALSE(json(body).value("headers").toObject().contains("proxy-authorization"));
    EXPECT_EQ(proxy->log(), (QStringList{QStringLiteral("CONNECT 127.0.0.1:%1 auth=missing").arg(service->port()),
                                         QStringLiteral("CONNECT 127.0.0.1:%1 auth=ok").arg(service->port())}));

    const QString bad = QStringLiteral("CONNECT 127.0.0.1:%1 auth=bad").arg(service->port());
    URLConnection wrong;
    wrong.SetUserName("alice", "wrong-secret");
    EXPECT_FALSE(wrong.sendSynchronousRequest(request, &response, &error).has_value());
    EXPECT_EQ(error.code, int(QNetworkReply::ProxyAuthenticationRequiredError));
    EXPECT_EQ(proxy->count(bad), 3);

    SynchronousWrapper wrapper;
    wrapper.SetUserName("alice", "wrong-secret");
    wrapper.sendSynchronousRequest(request, &error);
    EXPECT_EQ(error.domain, "Auth error");
    EXPECT_EQ(error.code, 1001);
    EXPECT_EQ(proxy->count(bad), 6);

    // Without credentials the challenge is not answered at all.
    URLConnection none;
    EXPECT_FALSE(none.sendSynchronousRequest(request, &response, &error).has_value());
    EXPECT_EQ(proxy->count(bad), 6);
    EXPECT_EQ(service->count("GET /test/echo"), 1);
    EXPECT_FALSE(trace().contains("secret"));
}

// The proxy-supporting helper: the plain call passes any reply through; with
// credentials a reply other than 200 gives no body.
TEST_F(HttpHelpers, ProxySupportBlockingForms)
{
    auto service = startService();
    ASSERT_TRUE(service);
    const HttpRequest request = get(url(*service, "/test/status?code=500"));
    HttpResponse response;
    HttpError error;

    ProxySupportURLConnection plain;
    EXPECT_EQ(plain.sendSynchronousRequest(request, &response, &error), QByteArray("status 500"));
    EXPECT_EQ(response.statusCode, 500);

    ProxySupportURLConnection own;
    own.SetUserName("alice", "secret");
    EXPECT_FALSE(own.sendSynchronousRequest(request, &response, &error).has_value());
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(own.sendSynchronousRequest(get(url(*service, "/test/empty")), &response, nullptr), QByteArray(""));
    EXPECT_EQ(service->count("GET /test/status"), 2);
}

// The asynchronous form reads the proxy settings list: a proxy that needs
// credentials gets the list's (its first challenge only); "ProxyEnable" 2
// without authentication goes through the proxy with none.
TEST_F(HttpHelpers, ProxySupportAsynchronousFollowsTheProxyList)
{
    auto service = startService();
    auto authProxy = startProxy("bob:list-secret");
    auto openProxy = startProxy();
    ASSERT_TRUE(service && authProxy && openProxy);

    struct Outcome {
        std::optional<QByteArray> body;
        HttpResponse response;
        HttpError error;
    };
    auto send = [&](const HttpRequest &request) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Outcome> outcome;
        ProxySupportURLConnection::sendAsynchronousRequest(request, [&](const std::optional<QByteArray> &body,
                                                                        const HttpResponse &response, const HttpError &error) {
            std::lock_guard<std::mutex> lock(m);
            outcome = Outcome{body, response, error};
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return outcome.has_value(); });
        return *outcome;
    };
    const HttpRequest request = get(url(*service, "/test/echo"));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(service->port());

    writeProxyList(1, 1, authProxy->port(), "bob", "list-secret");
    Outcome ok = send(request);
    ASSERT_EQ(ok.response.statusCode, 200) << ok.error.description.toStdString();
    EXPECT_FALSE(json(ok.body).value("headers").toObject().contains("proxy-authorization"));
    EXPECT_EQ(authProxy->count("CONNECT " + target + " auth=ok"), 1);

    writeProxyList(1, 1, authProxy->port(), "bob", "stale-secret");
    Outcome refused = send(request);
    EXPECT_FALSE(refused.body.has_value());
    EXPECT_FALSE(refused.error.isNull());
    EXPECT_EQ(authProxy->count("CONNECT " + target + " auth=bad"), 1);

    writeProxyList(2, 0, openProxy->port(), "bob", "list-secret");
    Outcome open = send(get(url(*service, "/test/status?code=404")));
    EXPECT_EQ(open.response.statusCode, 404);
    EXPECT_EQ(open.body, QByteArray("status 404"));
    EXPECT_EQ(openProxy->log(), QStringList{"CONNECT " + target + " auth=none"});
}

namespace {

class RecordingDelegate : public SynchronousWrapperDelegate {
public:
    void connectionDidReceiveResponse(SynchronousWrapper *, const HttpResponse &r) override
    {
        events << QStringLiteral("response %1").arg(r.statusCode);
        threads.insert(QThread::currentThread());
    }
    void connectionDidReceiveData(SynchronousWrapper *, const QByteArray &d) override
    {
        data += d;
        threads.insert(QThread::currentThread());
    }
    void connectionDidFinishLoading(SynchronousWrapper *) override { events << "finished"; }
    void connectionDidFailWithError(SynchronousWrapper *, const HttpError &) override { events << "failed"; }
    QStringList events;
    QByteArray data;
    QSet<QThread *> threads;
};

} // namespace

// The wrapper hands every event to its delegate on the caller's thread and
// tells completion from failure; its last failure stays recorded.
TEST_F(HttpHelpers, SynchronousWrapperForwardsEventsOnTheCallersThread)
{
    auto service = startService();
    ASSERT_TRUE(service);
    RecordingDelegate delegate;
    SynchronousWrapper wrapper(&delegate);
    HttpError error;
    EXPECT_TRUE(wrapper.ConnectRequest(get(url(*service, "/test/status?code=404")), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(delegate.events, (QStringList{"response 404", "finished"}));
    EXPECT_EQ(delegate.data, QByteArray("status 404"));
    EXPECT_EQ(delegate.threads, QSet<QThread *>{QThread::currentThread()});

    EXPECT_FALSE(wrapper.ConnectRequest(get(url(*service, "/test/flaky?fail=1")), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(delegate.events.last(), "failed");
    EXPECT_EQ(traceCount("\nConnection failed on retry \n"), 1);

    // The body is collected without the delegate; the earlier failure is
    // still the wrapper's last one.
    EXPECT_EQ(wrapper.sendSynchronousRequest(get(url(*service, "/test/flaky?fail=1")), &error), QByteArray("flaky ok 2"));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(wrapper.lastError().code, error.code);
}

namespace {

class ScriptDelegate : public ScriptURLConnectionDelegate {
public:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *) override
    {
        received = data;
        done = true;
        if (loop)
            loop->quit();
    }
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *) override
    {
        failure = error;
        done = true;
        if (loop)
            loop->quit();
    }
    std::optional<QByteArray> received;
    HttpError failure;
    bool done = false;
    QEventLoop *loop = nullptr;
};

// Runs the test thread's own event loop until the delegate is called (or
// the time is up).
void waitFor(ScriptDelegate &delegate, int ms)
{
    QEventLoop loop;
    delegate.loop = &loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!delegate.done)
        loop.exec();
    delegate.loop = nullptr;
}

} // namespace

TEST_F(HttpHelpers, ScriptURLConnectionAttempts)
{
    auto service = startService();
    ASSERT_TRUE(service);

    // The request alone: two attempts, both with it, then the failure.
    {
        ScriptDelegate delegate;
        ScriptURLConnection connection(get(url(*service, "/test/flaky?fail=5")));
        connection.setDelegate(&delegate);
        connection.startLoading();
        waitFor(delegate, 20000);
        EXPECT_FALSE(delegate.failure.isNull());
        EXPECT_EQ(service->count("GET /test/flaky"), 2);
    }
    // With a retry request: the request twice, then the retry request.
    {
        ScriptDelegate delegate;
        ScriptURLConnection connection(get(url(*service, "/test/status?code=503")), get(url(*service, "/test/empty")));
        connection.setDelegate(&delegate);
        connection.startLoading();
        waitFor(delegate, 20000);
        EXPECT_EQ(service->count("GET /test/status"), 2);
        EXPECT_EQ(service->count("GET /test/empty"), 1);
        // A reply without content is delivered as empty data.
        ASSERT_TRUE(delegate.received.has_value());
        EXPECT_FALSE(delegate.received->isNull());
        EXPECT_TRUE(delegate.received->isEmpty());
    }
    // Stopped: no callback follows.
    {
        ScriptDelegate delegate;
        ScriptURLConnection connection(get(url(*service, "/test/slow?ms=400")));
        connection.setDelegate(&delegate);
        connection.startLoading();
        connection.stopLoading();
        waitFor(delegate, 1000);
        EXPECT_FALSE(delegate.done);
    }
}

// A blocking call on the worker thread could never be served: it fails at
// once instead of hanging; an idle time-out ends a stalled request.
TEST_F(HttpHelpers, BlockingCallsNeverHang)
{
    auto service = startService();
    ASSERT_TRUE(service);
    std::mutex m;
    std::condition_variable cv;
    std::optional<HttpError> inner;
    auto exchange = std::make_shared<HttpExchange>(get(url(*service, "/test/empty")), ExchangePolicy(),
                                                   [&](const HttpEvent &e) {
        if (e.kind != HttpEvent::Kind::Response)
            return;
        URLConnection nested;
        HttpError error;
        nested.sendSynchronousRequest(get(url(*service, "/test/empty")), nullptr, &error);
        std::lock_guard<std::mutex> lock(m);
        inner = error;
        cv.notify_one();
    });
    HttpWorker::instance()->start(exchange);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inner.has_value(); }));
    }
    EXPECT_EQ(inner->description, workerThreadError().description);

    HttpRequest slow = get(url(*service, "/test/slow?ms=5000"));
    slow.timeoutMs = 200;
    ProxySupportURLConnection connection;
    HttpError error;
    EXPECT_FALSE(connection.sendSynchronousRequest(slow, nullptr, &error).has_value());
    EXPECT_EQ(error.code, int(QNetworkReply::TimeoutError));
}

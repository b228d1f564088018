// The proxy check: the pinned ping request through honest and intercepting
// proxies, and the white-list it keeps.
#include "HttpStandInTest.h"

#include "net/DomainResponseHandler.h"
#include "net/NSURLSessionPinning.h"
#include "platform/PropertyList.h"

#include <QFile>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class HttpPinning : public HttpFixture {
protected:
    // The ping endpoint demands the built-in client identity, as the
    // service may.
    void startPingService(const QStringList &extra = {})
    {
        service = startService(/*requireIdentity=*/true, extra);
        ASSERT_TRUE(service);
        setSetting("PingEndpointHost", QStringLiteral("127.0.0.1:%1").arg(service->port()));
    }
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(service->port()); }

    std::unique_ptr<StandIn> service;
};

TEST_F(HttpPinning, NoProxyMeansNoCheck)
{
    startPingService();
    for (int enable : {-1, 0}) {
        if (enable >= 0)
            writeProxyList(enable, 1, 9);
        EXPECT_TRUE(DomainResponseHandler::isValidResponse());
    }
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: No proxy setting enabled"), 2);
    EXPECT_TRUE(service->log().isEmpty());
    EXPECT_FALSE(QFile::exists(whiteListPath()));

    // Directly, the pinned request itself succeeds.
    EXPECT_TRUE(DomainResponseHandler::isCertificateMatchingUsingURLSession());
    EXPECT_EQ(service->count("POST /"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Successs with statuscode : 200 "), 1);

    // Any other value than 0 is checked: "ProxyEnable" 3 is no proxy of
    // the pinned request's own, so the ping goes out with this machine's
    // settings (none here) and the list is white-listed.
    writeProxyList(3, 1, 9);
    EXPECT_TRUE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: No proxy setting enabled"), 2);
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: SUCCESSFULL"), 1);
    EXPECT_EQ(service->count("POST /"), 2);
    EXPECT_EQ(PropertyList::readDictionary(whiteListPath()).value("ProxyEnable").toInt(), 3);
}

// Through an honest proxy that wants credentials: the check passes, the
// proxy is white-listed, and later calls need no request, even after the
// credentials changed.
TEST_F(HttpPinning, HonestProxyIsCheckedOnceAndWhiteListed)
{
    startPingService();
    auto proxy = startProxy("carol:proxy-secret");
    ASSERT_TRUE(proxy);
    writeProxyList(1, 1, proxy->port(), "carol", "proxy-secret");

    EXPECT_TRUE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(service->count("POST /"), 1);
    EXPECT_GE(proxy->count("CONNECT " + target() + " auth=ok"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Proxy Challenge Succesful"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Successs with statuscode : 200 "), 1);
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: SUCCESSFULL"), 1);
    const QVariantMap white = PropertyList::readDictionary(whiteListPath());
    EXPECT_EQ(white.value("ProxyPort").toString(), QString::number(proxy->port()));
    EXPECT_EQ(white.value("ProxyUserName").toString(), "carol");
    EXPECT_EQ(white.value(DomainResponseHandler::chainFingerprintKey()).toString().size(), 64);

    // The same proxy, its password changed on both sides.
    const quint16 port = proxy->port();
    proxy->stop();
    proxy = startProxy("carol:changed-secret", {"--port", QString::number(port)});
    ASSERT_TRUE(proxy);
    writeProxyList(1, 1, port, "carol", "changed-secret");
    EXPECT_TRUE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: Already done for current proxy settings"), 1);
    EXPECT_EQ(service->count("POST /"), 1);
    EXPECT_FALSE(trace().contains("secret"));
}

// A proxy that needs no credentials: the ping goes through it without any.
TEST_F(HttpPinning, ProxyWithoutAuthenticationGetsNoCredentials)
{
    startPingService();
    auto proxy = startProxy();
    ASSERT_TRUE(proxy);
    writeProxyList(1, 0, proxy->port(), "carol", "proxy-secret");
    EXPECT_TRUE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(proxy->log(), QStringList{"CONNECT " + target() + " auth=none"});
    EXPECT_EQ(service->count("POST /"), 1);
}

// Intercepting proxies fail the check, also when they append the service's
// CA to their chain; nothing is white-listed.
TEST_F(HttpPinning, ResigningProxyFailsTheCheck)
{
    startPingService();
    const QList<QStringList> variants = {{"--mitm"}, {"--mitm", "--mitm-append", testCaFile("ca.pem")}};
    for (const QStringList &args : variants) {
        SCOPED_TRACE(args.join(' ').toStdString());
        auto proxy = startProxy(QString(), args);
        ASSERT_TRUE(proxy);
        writeProxyList(1, 0, proxy->port());
        EXPECT_FALSE(DomainResponseHandler::isValidResponse());
        EXPECT_FALSE(QFile::exists(whiteListPath()));
    }
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: FAILED"), 2);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Failed with statuscode : 0 "), 2);
    EXPECT_EQ(service->count("POST /"), 0);
}

// A white-listed proxy that starts intercepting at the same address and
// port is checked again, fails, and the white-list stays as it was.
TEST_F(HttpPinning, WhiteListedProxyThatStartsInterceptingIsCaught)
{
    startPingService();
    auto honest = startProxy();
    ASSERT_TRUE(honest);
    const quint16 port = honest->port();
    writeProxyList(1, 0, port);
    ASSERT_TRUE(DomainResponseHandler::isValidResponse());
    const QByteArray white = fileBytes(whiteListPath());
    ASSERT_FALSE(white.isEmpty());
    honest->stop();

    auto interceptor = startProxy(QString(), {"--mitm", "--port", QString::number(port)});
    ASSERT_TRUE(interceptor);
    ASSERT_EQ(interceptor->port(), port);
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: Server certificates changed for current proxy settings"), 1);
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: FAILED"), 1);
    EXPECT_EQ(fileBytes(whiteListPath()), white);
    EXPECT_EQ(service->count("POST /"), 1);
}

// Wrong proxy credentials are offered three times, then the challenge gets
// the default handling and the check fails; a ping answered with another
// status than 200 fails it too.
TEST_F(HttpPinning, RefusedCredentialsAndOtherStatusesFail)
{
    startPingService({"--ping-status", "204"});
    auto proxy = startProxy("carol:proxy-secret");
    ASSERT_TRUE(proxy);

    writeProxyList(1, 1, proxy->port(), "carol", "wrong-secret");
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(proxy->count("CONNECT " + target() + " auth=bad"), 3);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Proxy Challenge Succesful"), 3);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Default Handling"), 1);

    writeProxyList(1, 1, proxy->port(), "carol", "proxy-secret");
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Failed with statuscode : 204 "), 1);
    EXPECT_EQ(traceCount("SOLVANE-DOMAIN-CHEDCK :: FAILED"), 2);
    EXPECT_FALSE(QFile::exists(whiteListPath()));
}

// The ping host asking for credentials itself: the challenge is traced,
// the proxy's credentials are not given to it, and the check fails on the
// 401.
TEST_F(HttpPinning, ServerChallengeIsTracedAndGetsNoCredentials)
{
    startPingService({"--ping-status", "401"});
    auto proxy = startProxy("carol:proxy-secret");
    ASSERT_TRUE(proxy);
    writeProxyList(1, 1, proxy->port(), "carol", "proxy-secret");
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(service->count("POST /"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Auth challenge method: ServerAuthentication"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Proxy credentials could not create"), 1);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Failed with statuscode : 401 "), 1);

    // Without credentials in the list: the default handling.
    auto open = startProxy();
    ASSERT_TRUE(open);
    writeProxyList(1, 0, open->port());
    EXPECT_FALSE(DomainResponseHandler::isValidResponse());
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Auth challenge method: ServerAuthentication"), 2);
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Default Handling"), 1);
    EXPECT_FALSE(QFile::exists(whiteListPath()));
}

// Without the built-in CA nothing is trusted, so nothing is sent.
TEST_F(HttpPinning, MissingBuiltInAuthorityFailsClosed)
{
    startPingService();
    setSetting("BuiltInCACertificateFile", "/etc/solvane/missing.pem");
    NSURLSessionPinning pinning;
    pinning.setRootCertificateData();
    EXPECT_TRUE(pinning.rootCertificateData().isNull());
    EXPECT_FALSE(pinning.synchronousRequest());
    EXPECT_TRUE(service->log().isEmpty());
}

// A chain that leads to the built-in CA but names another host is refused:
// the host name is part of the check.
TEST_F(HttpPinning, CertificateForAnotherHostFails)
{
    startPingService({"--cert", testCaFile("elsewhere-server.pem"), "--key", testCaFile("elsewhere-server.key")});
    EXPECT_FALSE(DomainResponseHandler::isCertificateMatchingUsingURLSession());
    EXPECT_EQ(traceCount("SOLVANE-SSL-PINNING :: Failed with statuscode : 0 "), 1);
    EXPECT_TRUE(service->log().isEmpty());
}

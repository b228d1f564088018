// The Internet probe against the HTTPS stand-in.
#include "HttpStandInTest.h"

#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

class InternetProbe : public HttpFixture {};

TEST_F(InternetProbe, AnAsciiReplyMeansReachable)
{
    auto service = startService();
    ASSERT_TRUE(service);
    for (const ProgramKind kind : {ProgramKind::Application, ProgramKind::Daemon}) {
        Program::setKind(kind);
        setSetting(QStringLiteral("PublicWebSiteAddress"), url(*service, QStringLiteral("/test/status?code=200")));
        EXPECT_TRUE(HVUtility::isActiveInternetAvailable());
        setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("https://127.0.0.1:1/"));
        EXPECT_FALSE(HVUtility::isActiveInternetAvailable());
        setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("not an address"));
        EXPECT_FALSE(HVUtility::isActiveInternetAvailable());
    }
    Program::setKind(ProgramKind::Daemon);
}

// Through the proxy the daemon and the monitor take a 200 reply for
// reachable whatever its body (a page in UTF-8 included), with one attempt
// and the list's credentials; the plain fetch still wants ASCII text.
TEST_F(InternetProbe, ThroughTheProxyA200AloneMeansReachable)
{
    auto service = startService();
    auto proxy = startProxy("bob:list-secret");
    ASSERT_TRUE(service && proxy);
    const QString target = QStringLiteral("CONNECT 127.0.0.1:%1 auth=ok").arg(service->port());
    writeProxyList(1, 1, proxy->port(), "bob", "list-secret");

    setSetting(QStringLiteral("PublicWebSiteAddress"), url(*service, QStringLiteral("/test/page")));
    for (const ProgramKind kind : {ProgramKind::Daemon, ProgramKind::Monitor}) {
        Program::setKind(kind);
        EXPECT_TRUE(HVUtility::isActiveInternetAvailable());
    }
    EXPECT_GE(proxy->count(target), 1);   // it went through the proxy
    Program::setKind(ProgramKind::Application);
    EXPECT_FALSE(HVUtility::isActiveInternetAvailable());

    Program::setKind(ProgramKind::Daemon);
    setSetting(QStringLiteral("PublicWebSiteAddress"), url(*service, QStringLiteral("/test/status?code=503")));
    EXPECT_FALSE(HVUtility::isActiveInternetAvailableProxyCheck());
    EXPECT_FALSE(HVUtility::isActiveInternetAvailable());
}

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

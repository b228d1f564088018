// The tunnel choice a sign-in leaves in the daemon's preferences, end to
// end: the program Solvane as "nobody" with the real daemon and the
// stand-ins, after an earlier run switched classic transfers to a direct
// connection ("SKeyL" NO). A classic account's sign-in tries the tunnel
// again; a storage-service account's leaves the choice alone.
#include "AppProgramEndToEnd.h"

namespace {

class ClassicTunnelChoiceEndToEnd : public SolvaneProgramFixture {};

} // namespace

TEST_F(ClassicTunnelChoiceEndToEnd, AClassicSignInTriesTheTunnelAgain)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw carl"),
               {{QStringLiteral("acctype"), QStringLiteral("SOLVANE")},
                {QStringLiteral("mappedusername"), QStringLiteral("carl")},
                {QStringLiteral("mappedpassword"), QStringLiteral("pw carl")},
                {QStringLiteral("server1"), QStringLiteral("classic1")},
                {QStringLiteral("server2"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("server5"), QStringLiteral("127.0.0.1")}});
    const QString preferences = mRoot->file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist"));
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    struct Case {
        const char *name, *password;
        bool tunnel;   // "SKeyL" once the daemon heard the sign-in
    } cases[] = {{"alice", "pa55 w&rd", false}, {"carl", "pw carl", true}};
    int heard = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(last);
        QVariantMap prefs = PropertyList::readDictionary(preferences);
        prefs.insert(QStringLiteral("SKeyL"), false);
        ASSERT_TRUE(PropertyList::writeFile(preferences, prefs, PropertyList::Format::Xml, 0644));
        startProgram(QString::fromLatin1(c.name), QString::fromLatin1(c.password));
        ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
        ++heard;
        ASSERT_TRUE(waitFor([&] { return daemonTrace().count(QStringLiteral("Login Received User : ")) >= heard; }, 30000))
            << daemonTrace().right(2000).toStdString();
        if (c.tunnel)
            EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(preferences).value(QStringLiteral("SKeyL")).toBool(); },
                                30000));
        else
            EXPECT_EQ(PropertyList::readDictionary(preferences).value(QStringLiteral("SKeyL")), QVariant(false));
        stopProgram();
    }
}

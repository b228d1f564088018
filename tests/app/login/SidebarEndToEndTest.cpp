// The sidebar end to end: Solvane as "nobody" with the real daemon and the
// stand-ins. A sign-in stores the quota record (the user's 0600 file,
// scrambled figures); the installation's log-viewer marker opens the
// log-viewer mode once, and the next start with the same marker signs the
// remembered account in.
#include "AppProgramEndToEnd.h"

#include "interface/SidebarDrawing.h"
#include "utility/HavrelExtension.h"

#include <QImage>

using SidebarEndToEnd = SolvaneProgramFixture;

TEST_F(SidebarEndToEnd, QuotaRecordAndTheLogViewerMarkerOnce)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{"quota_total", "53687091200"}, {"quota_used", "1610612736"}});
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Quota record after the sign-in: stored")); }, 10000))
        << programTrace().right(3000).toStdString();
    const QString record = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/UserDetails.plist");
    EXPECT_EQ(modeOf(record), mode_t(0600));
    EXPECT_EQ(ownerOf(record), kNobody);
    const QVariantMap stored = PropertyList::readDictionary(record);
    bool ok = false;
    const double total = HavrelExtension::decryptedString(stored.value("TOTALQUOTASIZE").toString()).toDouble(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(total, 51200.0);
    EXPECT_EQ(HavrelExtension::decryptedString(stored.value("USEDQUOTASIZE").toString()), QStringLiteral("1536.000000"));
    stopProgram();

    // Remembered, and the installation asks for the log viewer.
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    QVariantMap remembered = PropertyList::readDictionary(last);
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    mRoot->writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    const int autoLogins = daemonTrace().count(QStringLiteral("AutoLogin Received User : alice"));
    startProgram();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("-------   loadViewLog END  --------")); }, 20000))
        << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("-------   loadViewLog (ELSE BLOCK)  --------")));
    // The remembered account signs in all the same behind the log viewer.
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count(QStringLiteral("AutoLogin Received User : alice")) > autoLogins; },
                        60000))
        << programTrace().right(3000).toStdString();
    stopProgram();

    // The marker is still there (root's), but it was shown: this start signs in.
    ASSERT_TRUE(QFileInfo::exists(mRoot->file(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"))));
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    stopProgram();
}

namespace {

bool isBand(QColor c)
{
    return std::abs(c.red() - 0) < 8 && std::abs(c.green() - 113) < 8 && std::abs(c.blue() - 188) < 8;
}

// Rows of the sidebar whose right end shows the selection's light notch:
// band blue in the row, light at the band's very edge, where the notch opens
// onto the page (the search field, the quota bar and the help button stop
// short of the edge).
QList<int> notchRows(const QImage &shot)
{
    QList<int> rows;
    const int edge = int(SidebarGeometry::kBandWidth) - 1;
    for (int y = 0; y < shot.height(); ++y)
        if (isBand(shot.pixelColor(edge - 60, y)) && shot.pixelColor(edge, y).lightness() > 230)
            rows << y;
    return rows;
}

} // namespace

TEST_F(SidebarEndToEnd, TheBandAndTheSelectedRowsNotchShowOnlyWhileSignedIn)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    startProgram(QStringLiteral("alice"), QStringLiteral("pw"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    command(QStringLiteral("shot sidebar-signed-in.png"));
    ASSERT_EQ(waitForLine(QStringLiteral("saved sidebar-signed-in.png"), 30000), QStringLiteral("saved sidebar-signed-in.png"))
        << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("sidebar-signed-in.png"), QStringLiteral("sidebar-band-signed-in.png"));
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("sidebar-band-signed-out.png"));
    const QImage signedIn(mShots + QStringLiteral("/sidebar-signed-in.png"));
    const QImage signedOut(mShots + QStringLiteral("/login.png"));
    ASSERT_FALSE(signedIn.isNull());
    ASSERT_FALSE(signedOut.isNull());
    // The band runs down the window's left side, 207 points wide.
    const int y = signedIn.height() * 2 / 3;
    EXPECT_EQ(signedIn.pixelColor(3, y), QColor(0, 113, 188));
    EXPECT_EQ(signedIn.pixelColor(int(SidebarGeometry::kBandWidth) - 1, y), QColor(0, 113, 188));
    EXPECT_EQ(signedIn.pixelColor(int(SidebarGeometry::kBandWidth) - 1, signedIn.height() - 3), QColor(0, 113, 188));
    EXPECT_NE(signedIn.pixelColor(int(SidebarGeometry::kBandWidth) + 2, y), QColor(0, 113, 188));
    // One selected row, its notch at the band's right edge; none signed out.
    const QList<int> notch = notchRows(signedIn);
    EXPECT_FALSE(notch.isEmpty());
    if (!notch.isEmpty())
        EXPECT_LT(notch.last() - notch.first(), 40) << "one row's notch";
    EXPECT_TRUE(notchRows(signedOut).isEmpty());
    stopProgram();
}

// Behind the log viewer the remembered account signs in on its own: the
// page's login button says so while it runs, and a refused sign-in gives
// it its title back (the user signs in with it).
TEST_F(SidebarEndToEnd, TheLogViewersLoginButtonFollowsTheAutomaticSignIn)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    stopProgram();
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    QVariantMap remembered = PropertyList::readDictionary(last);
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    // The password changed on the web since: the account server refuses it.
    remembered.insert(QStringLiteral("SolvanePassword"), HavrelExtension::encryptedString(QStringLiteral("old one")));
    remembered.insert(QStringLiteral("Password"), HavrelExtension::encryptedString(QStringLiteral("old one")));
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    mRoot->writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    startProgram();
    // The button's title as the program sets it (the trace names it).
    const QString running = QStringLiteral("Log viewer's login button: Logging....");
    const QString back = QStringLiteral("Log viewer's login button: Login to your account");
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(back); }, 60000)) << programTrace().right(3000).toStdString();
    const QString trace = programTrace();
    const qsizetype failedAt = trace.indexOf(QStringLiteral("Login failed with eroor"));
    EXPECT_GE(trace.indexOf(running), 0) << trace.right(3000).toStdString();
    EXPECT_LT(trace.indexOf(running), failedAt);
    EXPECT_GT(trace.indexOf(back), failedAt);
    stopProgram();
}

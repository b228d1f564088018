// The sidebar end to end: Solvane as "nobody" with the real daemon and the
// stand-ins. A sign-in stores the quota record (the user's 0600 file,
// scrambled figures); the installation's log-viewer marker opens the
// log-viewer mode once, and the next start with the same marker signs the
// remembered account in.
#include "ProgramTestSupport.h"

#include "utility/HavrelExtension.h"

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
    stopProgram();
    EXPECT_EQ(daemonTrace().count(QStringLiteral("AutoLogin Received User : alice")), autoLogins);

    // The marker is still there (root's), but it was shown: this start signs in.
    ASSERT_TRUE(QFileInfo::exists(mRoot->file(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"))));
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    stopProgram();
}

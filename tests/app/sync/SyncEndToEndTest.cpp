// The Cirrane tab end to end in the program Solvane, run as "nobody" with
// the real daemon and the account-service stand-in: the sign-in's sync
// login, the activate layout on screen, and "Enable Sync" creating the
// sync account and enabling sync.
#include "ProgramTestSupport.h"

#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"

#include <sys/stat.h>

class SyncTabEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped())
            return;
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        QVariantMap settings = PropertyList::readDictionary(deployment);
        settings.insert(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
        ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    }
    QString appFile(const QString &relative) const { return mHome + QStringLiteral("/.local/share/Solvane/") + relative; }
    void run(const QString &line, const QString &expected)
    {
        command(line);
        EXPECT_EQ(waitForLine(expected, 30000), expected) << driverLines().join(u'\n').toStdString();
    }
};

TEST_F(SyncTabEndToEnd, SignInOffersActivationAndEnableSyncEnables)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")) >= 2; }, 30000));
    run(QStringLiteral("select 3"), QStringLiteral("selected 3"));
    run(QStringLiteral("text locateSyncFolder"), QStringLiteral("text locateSyncFolder Enable Sync"));
    run(QStringLiteral("shot sync-e2e-activate.png"), QStringLiteral("saved sync-e2e-activate.png"));
    keepScreenshot(QStringLiteral("sync-e2e-activate.png"), QStringLiteral("sync-e2e-activate.png"));

    run(QStringLiteral("click locateSyncFolder"), QStringLiteral("clicked locateSyncFolder"));
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(appFile(QStringLiteral("SyncEnableState.plist"))).value("alice") == true;
    }, 60000)) << programTrace().right(4000).toStdString();
    EXPECT_EQ(requests(QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp")), 1);
    const QVariantMap details = PropertyList::readDictionary(appFile(QStringLiteral("Accounts/alice/SyncDetails.plist")));
    EXPECT_EQ(details.value("SolvaneSync username").toString(), QStringLiteral("alice-sync"));
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("Solvane password").toString()), QStringLiteral("pa55 w&rd"));
    EXPECT_EQ(details.value("Sync container path").toString(), mHome + QStringLiteral("/Cirrane"));
    EXPECT_EQ(PropertyList::readDictionary(appFile(QStringLiteral("SyncFolderReference.plist"))).value("alice").toString(),
              mHome + QStringLiteral("/Cirrane"));
    EXPECT_TRUE(QFileInfo::exists(appFile(QStringLiteral("LastSyncUserLoginDetails.plist"))));
    EXPECT_EQ(ownerOf(mHome + QStringLiteral("/Cirrane")), kNobody);
    QFile bookmarks(mHome + QStringLiteral("/.config/gtk-3.0/bookmarks"));
    ASSERT_TRUE(bookmarks.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bookmarks.readAll().contains("/Cirrane Cirrane"));
    run(QStringLiteral("text locateSyncFolder"), QStringLiteral("text locateSyncFolder Go to My Cirrane folder"));
    run(QStringLiteral("shot sync-e2e-enabled.png"), QStringLiteral("saved sync-e2e-enabled.png"));
    keepScreenshot(QStringLiteral("sync-e2e-enabled.png"), QStringLiteral("sync-e2e-enabled.png"));
}

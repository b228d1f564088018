// Visual help end to end: the program as "nobody" with the real daemon and
// the stand-ins. After the sign-in the sidebar's "Visual Help?" toggle
// lays its notes over the Backup tab; after a switch to the Restore tab
// the toggle is there again and shows that tab's notes.
#include "ProgramTestSupport.h"

using VisualHelpEndToEnd = SolvaneProgramFixture;

TEST_F(VisualHelpEndToEnd, TheToggleShowsEachTabsNotesAfterEverySwitch)
{
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();

    command(QStringLiteral("click visualHelpButton"));
    ASSERT_EQ(waitForLine(QStringLiteral("clicked visualHelpButton"), 30000), QStringLiteral("clicked visualHelpButton"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot visual-help-backup.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved visual-help-backup.png"), 30000).isEmpty());

    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 30000).isEmpty());
    command(QStringLiteral("click visualHelpButton"));
    ASSERT_EQ(waitForLine(QStringLiteral("clicked visualHelpButton"), 30000, 2), QStringLiteral("clicked visualHelpButton"))
        << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("mRemoteGuideCalledOnce  displayVisualHelp  == NO")); },
                        30000))
        << programTrace().right(2000).toStdString();
    command(QStringLiteral("shot visual-help-restore.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved visual-help-restore.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("visual-help-backup.png"), QStringLiteral("visual-help-backup.png"));
    keepScreenshot(QStringLiteral("visual-help-restore.png"), QStringLiteral("visual-help-restore.png"));
    stopProgram();
}

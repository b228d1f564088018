// Visual help end to end: the program as "nobody" with the real daemon and
// the stand-ins. After the sign-in the sidebar's "Visual Help?" toggle
// lays its notes over the Backup tab; after a switch to the Restore tab
// the toggle is there again and shows that tab's notes; a press on the
// notes ends them.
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

    // A press in the window outside the toggle ends the guide: here the
    // press lands on the notes themselves, and the window's press hook
    // hides them. The guide also ends by itself after 10 s, so on a slow
    // machine the press may find it gone: the toggle shows it again.
    const auto overlayReply = [&](int from) {
        QString reply;
        waitFor([&] {
            const QStringList lines = driverLines().mid(from);
            for (const QString &line : lines)
                if (line.endsWith(QLatin1String(" visualHelpOverlay")))
                    reply = line;
            return !reply.isEmpty();
        },
                30000);
        return reply;
    };
    bool pressed = false;
    for (int attempt = 0; attempt < 3 && !pressed; ++attempt) {
        if (attempt > 0) {
            command(QStringLiteral("click visualHelpButton"));
            ASSERT_FALSE(waitForLine(QStringLiteral("clicked visualHelpButton"), 30000, 2 + attempt).isEmpty());
        }
        const int from = int(driverLines().size());
        command(QStringLiteral("click visualHelpOverlay"));
        pressed = overlayReply(from) == QLatin1String("clicked visualHelpOverlay");
    }
    ASSERT_TRUE(pressed) << driverLines().join(u'\n').toStdString();
    const int from = int(driverLines().size());
    command(QStringLiteral("click visualHelpOverlay"));
    EXPECT_EQ(overlayReply(from).toStdString(), "nothing to click visualHelpOverlay");

    keepScreenshot(QStringLiteral("visual-help-backup.png"), QStringLiteral("visual-help-backup.png"));
    keepScreenshot(QStringLiteral("visual-help-restore.png"), QStringLiteral("visual-help-restore.png"));
    stopProgram();
}

// Visual help end to end: the program as "nobody" with the real daemon and
// the stand-ins, an account's first sign-in here. The sidebar's "Visual
// Help?" toggle lays its notes over the Backup tab; the Restore tab, shown
// for the first time, shows its guide pictures by itself; a press ends
// them and the toggle brings them back. Back on the Backup tab the local
// pane, shown for the first time, shows its own notes.
#include "AppProgramEndToEnd.h"

using VisualHelpEndToEnd = SolvaneProgramFixture;

TEST_F(VisualHelpEndToEnd, TheToggleShowsEachTabsNotesAfterEverySwitch)
{
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();

    // The driver's answer to a command, the first one after those before.
    const auto ask = [&](const QString &line, const QString &answer) {
        const int from = int(driverLines().filter(answer).size());
        command(line);
        return waitForLine(answer, 30000, from + 1);
    };
    // The driver's next answer that ends with the given words.
    const auto reply = [&](const QString &line, const QString &ending) {
        const int from = int(driverLines().size());
        command(line);
        QString found;
        waitFor([&] {
            for (const QString &l : driverLines().mid(from))
                if (l.endsWith(ending))
                    found = l;
            return !found.isEmpty();
        }, 30000);
        return found;
    };
    // The notes on screen hold the text: shown by themselves or, when they
    // have ended already (10 s on a slow machine), by the toggle.
    const auto notesShow = [&](const QString &text, const QString &widget = QStringLiteral("visualHelpOverlay")) {
        QString notes;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (ask(QStringLiteral("checked visualHelpButton"), QStringLiteral("checked visualHelpButton"))
                != QLatin1String("checked visualHelpButton yes"))
                ask(QStringLiteral("click visualHelpButton"), QStringLiteral("clicked visualHelpButton"));
            notes = ask(QStringLiteral("text ") + widget, QStringLiteral("text ") + widget);
            if (notes.contains(text))
                return notes;
        }
        return notes;
    };

    ASSERT_EQ(ask(QStringLiteral("click visualHelpButton"), QStringLiteral("clicked visualHelpButton")),
              QStringLiteral("clicked visualHelpButton"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot visual-help-backup.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved visual-help-backup.png"), 30000).isEmpty());
    EXPECT_TRUE(notesShow(QStringLiteral("Start a backup of your backup set now.")).contains(QLatin1String("Choose the files")));

    // The Restore tab's first showing after the first sign-in; on a loaded
    // machine its first listing may take a while.
    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 30000).isEmpty());
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("mRemoteGuideCalledOnce  willLoginForFirstTime  == NO")); },
                        120000))
        << programTrace().right(2000).toStdString();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("mRemoteGuideCalledOnce  displayVisualHelp  == NO")); },
                        120000))
        << programTrace().right(2000).toStdString();
    // The tab's own guide: its pictures in the tree and at the rows.
    const QString restoreNotes = notesShow(QStringLiteral("Tick the files and folders you want back."), QStringLiteral("mImgView1"));
    EXPECT_TRUE(restoreNotes.contains(QLatin1String("Tick the files and folders you want back."))) << restoreNotes.toStdString();
    EXPECT_TRUE(ask(QStringLiteral("text mImgView2"), QStringLiteral("text mImgView2")).contains(QLatin1String("click Restore")));
    command(QStringLiteral("shot visual-help-restore.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved visual-help-restore.png"), 30000).isEmpty());

    // A press in the window outside the toggle ends the guide: here the
    // press lands on a picture, and the window's press hook hides them.
    // The guide also ends by itself after 10 s, so on a slow machine the
    // press may find it gone: the toggle shows it again.
    bool pressed = false;
    for (int attempt = 0; attempt < 3 && !pressed; ++attempt) {
        if (attempt > 0)
            ask(QStringLiteral("click visualHelpButton"), QStringLiteral("clicked visualHelpButton"));
        pressed = reply(QStringLiteral("click mImgView1"), QStringLiteral(" mImgView1")) == QLatin1String("clicked mImgView1");
    }
    ASSERT_TRUE(pressed) << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(reply(QStringLiteral("click mImgView1"), QStringLiteral(" mImgView1")).toStdString(), "nothing to click mImgView1");

    // Back on the Backup tab, the local pane's first showing: its notes.
    command(QStringLiteral("select 0"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 0"), 30000).isEmpty());
    ASSERT_EQ(ask(QStringLiteral("click backupTypeLocal"), QStringLiteral("clicked backupTypeLocal")),
              QStringLiteral("clicked backupTypeLocal"))
        << driverLines().join(u'\n').toStdString();
    const QString localNotes = notesShow(QStringLiteral("Choose the drive to back up to."));
    EXPECT_TRUE(localNotes.contains(QLatin1String("Back up the set to the drive now."))) << localNotes.toStdString();
    EXPECT_FALSE(localNotes.contains(QLatin1String("Start a backup of your backup set now."))) << localNotes.toStdString();
    command(QStringLiteral("shot visual-help-local.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved visual-help-local.png"), 30000).isEmpty());

    keepScreenshot(QStringLiteral("visual-help-backup.png"), QStringLiteral("visual-help-backup.png"));
    keepScreenshot(QStringLiteral("visual-help-restore.png"), QStringLiteral("visual-help-restore.png"));
    keepScreenshot(QStringLiteral("visual-help-local.png"), QStringLiteral("visual-help-local.png"));
    stopProgram();
}

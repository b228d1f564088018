// The sidebar's scheduler line end to end: the program as "nobody" with the
// real daemon and the stand-ins, every scheduled job disabled. A click on
// the line opens the Scheduler tab and the pop-up; its button enables the
// jobs again (the scheduler status file holds "1").
#include "AppProgramEndToEnd.h"

class SchedulerLineEndToEnd : public SolvaneProgramFixture {
protected:
    QString status() const { return mHome + QStringLiteral("/.local/share/Solvane/SchedulerStatus.txt"); }
    // Every scheduled job disabled, then signed in.
    void signInWithJobsDisabled()
    {
        QDir().mkpath(QFileInfo(status()).path());
        QFile f(status());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0");
        f.close();
        chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    }
    // Clicks the named part of the line until the driver could (the line
    // shows once the sign-in's steps filled it).
    QString clickUntilDone(const QString &name)
    {
        QString clicked;
        for (int n = 1; n < 40 && clicked != QLatin1String("clicked ") + name; ++n) {
            command(QStringLiteral("click ") + name);
            waitForLine(QStringLiteral("click"), 20000, n);
            clicked = waitForLine(QStringLiteral("clicked ") + name, 500);
        }
        return clicked;
    }
    bool enabledFromThePopup()
    {
        command(QStringLiteral("press Enable all scheduled jobs"));
        return waitFor([&] {
            QFile f(status());
            return f.open(QIODevice::ReadOnly) && f.readAll() == "1";
        }, 20000);
    }
};

// A click on the line's text opens the pop-up as a click beside it does.
TEST_F(SchedulerLineEndToEnd, AClickOnTheLinesTextOpensThePopup)
{
    signInWithJobsDisabled();
    ASSERT_EQ(clickUntilDone(QStringLiteral("nextScheduleString")), QStringLiteral("clicked nextScheduleString"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot scheduler-line-text-popup.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved scheduler-line-text-popup.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("scheduler-line-text-popup.png"), QStringLiteral("scheduler-line-text-popup.png"));
    EXPECT_TRUE(enabledFromThePopup()) << driverLines().join(u'\n').toStdString();
}

TEST_F(SchedulerLineEndToEnd, DisabledJobsAreEnabledFromTheLinesPopup)
{
    const QString status = mHome + QStringLiteral("/.local/share/Solvane/SchedulerStatus.txt");
    QDir().mkpath(QFileInfo(status).path());
    {
        QFile f(status);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0");
    }
    chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();

    QString clicked;
    for (int n = 1; n < 40 && clicked != QLatin1String("clicked schedulerLine"); ++n) {
        command(QStringLiteral("click schedulerLine"));
        clicked = waitForLine(QStringLiteral("click"), 20000, n);
        clicked = waitForLine(QStringLiteral("clicked schedulerLine"), 500);
    }
    ASSERT_EQ(clicked, QStringLiteral("clicked schedulerLine")) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot scheduler-line-popup.png"));
    command(QStringLiteral("press Enable all scheduled jobs"));
    ASSERT_TRUE(waitFor([&] {
        QFile f(status);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "1";
    }, 20000)) << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(ownerOf(status), kNobody);
    EXPECT_EQ(modeOf(status), mode_t(0600));
    keepScreenshot(QStringLiteral("scheduler-line-popup.png"), QStringLiteral("scheduler-line-popup.png"));
    stopProgram();
}

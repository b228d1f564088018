// The Scheduler tab end to end in the program Solvane, run as "nobody" with
// the real daemon and the sign-in stand-ins; the test driver loaded into it
// signs in by typing and works the tab's controls (tests/app/driver).
// Checked: the first sign-in's evening schedule, a daily schedule at a
// chosen time saved into the user's archive as the daemon reads it, the
// settings files beside it, and a schedule on two week days.
#include "ProgramTestSupport.h"

#include "model/ScheduleNextRun.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include <sys/stat.h>

class SchedulerTabEndToEnd : public SolvaneProgramFixture {
protected:
    QString appFolder() const { return mHome + QStringLiteral("/.local/share/Solvane"); }
    QString archive() const { return appFolder() + QStringLiteral("/Schedules.archive"); }

    // The archive as the daemon reads it: only when it is nobody's own.
    QList<SolvaneScheduleItem> daemonView() const
    {
        return readScheduleArchive(archive(), kNobody, QStringLiteral("nobody")).items;
    }

    // Hands the driver a command and waits for its n-th report of it.
    int mTexts = 0;

    void run(const QString &line, const QString &expected, int n = 1)
    {
        command(line);
        EXPECT_EQ(waitForLine(expected, 20000, n), expected) << driverLines().join(u'\n').toStdString();
    }
};

TEST_F(SchedulerTabEndToEnd, ADailyScheduleSavedInTheTabIsTheDaemonsNextScheduledItem)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();

    // The first sign-in gave the account its evening schedule.
    ASSERT_TRUE(waitFor([&] { return daemonView().size() == 1; }, 20000)) << programTrace().right(3000).toStdString();
    const SolvaneScheduleItem first = daemonView().first();
    EXPECT_EQ(first.username(), "alice: nobody");
    EXPECT_EQ(first.frequency(), ScheduleFrequency::Daily);
    const QTime evening = first.scheduleTime().time();
    EXPECT_TRUE((evening >= QTime(18, 1) && evening <= QTime(23, 59))
                || first.scheduleTime() > QDateTime::currentDateTime().addSecs(3 * 3600 - 120))
        << first.scheduleTime().toString().toStdString();

    run("select 2", "selected 2");
    run("text nextScheduleString", "text nextScheduleString " + first.scheduleTimeStringForNextSchedule());
    run("shot scheduler-default.png", "saved scheduler-default.png");
    keepScreenshot("scheduler-default.png", "scheduler-default.png");
    run("time scheduleTimeField 06:45", "time scheduleTimeField 06:45");
    run("press Save Changes", "pressed Save Changes");
    ASSERT_TRUE(waitFor([&] {
        const auto items = daemonView();
        return items.size() == 1 && items.first().scheduleTime().time() == QTime(6, 45);
    }, 20000)) << driverLines().join(u'\n').toStdString();
    run("shot scheduler-saved.png", "saved scheduler-saved.png");
    keepScreenshot("scheduler-saved.png", "scheduler-saved.png");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(archive()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kNobody);
    const SolvaneScheduleItem saved = daemonView().first();
    EXPECT_EQ(saved.username(), "alice: nobody");
    EXPECT_EQ(saved.solvaneUserName(), "alice");
    EXPECT_EQ(saved.profileName(), "nobody");
    EXPECT_EQ(saved.frequency(), ScheduleFrequency::Daily);
    EXPECT_EQ(saved.processReferenceFile(), appFolder() + "/Accounts/alice/Backupset.plist");
    EXPECT_EQ(saved.scheduleTime(), ScheduleNextRun::nextTransferDate(saved, QDateTime::currentDateTime()));
    // One file holds the notification and cut-off settings: the monitor and
    // the daemon read it too.
    const QVariantMap settings = PropertyList::readDictionary(appFolder() + "/Accounts/alice/NotificationDetails.plist");
    EXPECT_TRUE(settings.contains("emailEnableState"));
    EXPECT_TRUE(settings.contains("CutoffTimeKey"));

    // Monday and Wednesday only.
    for (const char *day : {"day0", "day2", "day4", "day5", "day6"})
        run(QStringLiteral("click %1").arg(QLatin1String(day)), QStringLiteral("clicked %1").arg(QLatin1String(day)));
    run("text dailyScheduleJobButton", "text dailyScheduleJobButton Week-Day(s)");
    // The button is back a second after the last save.
    ASSERT_TRUE(waitFor([&] {
        command("text SaveChangesButton");
        return waitForLine("text SaveChangesButton", 5000, ++mTexts) == "text SaveChangesButton Save Changes";
    }, 20000)) << driverLines().join(u'\n').toStdString();
    run("press Save Changes", "pressed Save Changes", 2);
    ASSERT_TRUE(waitFor([&] {
        const auto items = daemonView();
        return items.size() == 1 && items.first().frequency() == ScheduleFrequency::SelectedDays;
    }, 20000)) << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(daemonView().first().selectedDaysForSchedule(), (QList<int>{1, 3}));
    run("shot scheduler-weekdays.png", "saved scheduler-weekdays.png");
    keepScreenshot("scheduler-weekdays.png", "scheduler-weekdays.png");
}

// The Scheduler tab end to end in the program Solvane, run as "nobody" with
// the real daemon and the sign-in stand-ins; the test driver loaded into it
// signs in by typing and works the tab's controls (tests/app/driver).
// Checked: the first sign-in's evening schedule, a daily schedule at a
// chosen time saved into the user's archive as the daemon reads it, the
// settings files beside it, and a schedule on two week days.
#include "AppProgramEndToEnd.h"
#include "ScheduledBackupItem.h"

#include "model/ScheduleNextRun.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>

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

// The tab outlives what it shows: once the account's schedule is gone (the
// monitor's Scheduled Jobs window deleted it and said so on the bus), the
// time field starts from now, never keeping the time shown before, which a
// Save would give the account.
TEST_F(SchedulerTabEndToEnd, AnAccountWhoseScheduleIsGoneStartsFromNowNotTheTimeShownBefore)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonView().size() == 1; }, 20000)) << programTrace().right(3000).toStdString();
    // A time far from now, whatever the hour the test runs at.
    const QTime earlier = QTime::currentTime().addSecs(6 * 3600);
    const QString earlierText = earlier.toString(QStringLiteral("HH:mm"));
    run("select 2", "selected 2");
    run("time scheduleTimeField " + earlierText, "time scheduleTimeField " + earlierText);
    run("press Save Changes", "pressed Save Changes");
    ASSERT_TRUE(waitFor([&] {
        const auto items = daemonView();
        return items.size() == 1 && items.first().scheduleTime().time().toString(QStringLiteral("HH:mm")) == earlierText;
    }, 20000)) << driverLines().join(u'\n').toStdString();

    ASSERT_TRUE(writeScheduleArchive(archive(), {}, kNobody));
    const QTime before = QTime::currentTime();
    ASSERT_GT(NotificationBus::post(mRoot->file(QStringLiteral("/run/solvane/notify")), QStringLiteral("updateSchedularUI")), 0);
    QString shown;
    ASSERT_TRUE(waitFor([&] {
        command("text scheduleTimeField");
        shown = waitForLine("text scheduleTimeField", 5000, ++mTexts);
        return shown != "text scheduleTimeField " + earlierText;
    }, 30000)) << "the tab still shows the deleted schedule's " << earlierText.toStdString();
    const QTime now = QTime::fromString(shown.mid(QStringLiteral("text scheduleTimeField ").size()), QStringLiteral("HH:mm"));
    ASSERT_TRUE(now.isValid()) << shown.toStdString();
    const int apart = std::abs(before.secsTo(now));
    EXPECT_LE(std::min(apart, 86400 - apart), 300) << shown.toStdString();
    run("shot scheduler-no-schedule.png", "saved scheduler-no-schedule.png");
    keepScreenshot("scheduler-no-schedule.png", "scheduler-no-schedule.png");
}

// A scheduled online backup runs in the daemon (on a fast clock, a fake
// minute a real second, with a slow link so that it lasts); changing the
// start time in the tab asks whether to interrupt it, and "Yes" stops the
// job in the daemon through the program's channel.
TEST_F(SchedulerTabEndToEnd, YesToTheRunningJobPromptStopsTheScheduledBackupInTheDaemon)
{
    const QString docs = mHome + QStringLiteral("/docs");
    QDir().mkpath(docs);
    for (int i = 0; i < 60; ++i) {
        QFile f(docs + QStringLiteral("/f%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, char('a' + i % 26)));
    }
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);

    // The daemon again, on the fast clock from now.
    mDaemon.kill();
    mDaemon.waitForFinished(10000);
    const QString portFile = mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist"));
    QFile::remove(portFile);
    const QDateTime clockStart = QDateTime::currentDateTime();
    QElapsedTimer sinceStart;
    QProcessEnvironment env = mDaemon.processEnvironment();
    env.insert(QStringLiteral("SOLVANE_TIME_SCALE"), QStringLiteral("60"));
    env.insert(QStringLiteral("SOLVANE_CLOCK_START"), clockStart.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    env.insert(QStringLiteral("SVVORN_LINK_RATE"), QStringLiteral("20000"));
    mDaemon.setProcessEnvironment(env);
    mDaemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
    sinceStart.start();
    ASSERT_TRUE(mDaemon.waitForStarted(10000));
    ASSERT_TRUE(watchDaemon(mDaemonEnds, mDaemon));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(portFile).value("port").toInt() > 0; }, 30000));

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonView().size() == 1; }, 20000)) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    const QString backupSet = appFolder() + QStringLiteral("/Accounts/alice/Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));

    // In place of the evening schedule: a daily backup a few fake minutes
    // ahead of the daemon's clock.
    const QDateTime daemonNow = clockStart.addSecs(60 * sinceStart.elapsed() / 1000);
    const SolvaneScheduleItem item = dailyOnlineBackupForNobody(daemonNow, 240, backupSet);
    QString error;
    ASSERT_TRUE(writeScheduleArchive(archive(), {item}, kNobody, &error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] {
        const auto items = daemonView();
        return items.size() == 1 && items.first().status() == ScheduleStatus::InProgress;
    }, 60000)) << interactiveTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return interactiveTrace().contains("Perform action: Start for operation"); }, 30000));

    run("select 2", "selected 2");
    command("time scheduleTimeField 22:00");
    EXPECT_TRUE(waitForLine("alert ", 30000).startsWith("alert Scheduled job is in progress. Modifying"))
        << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] {
        return programTrace().contains("Sending Schedule Stop For OOperationType = EOnlineBackup For User alice");
    }, 30000))
        << programTrace().right(3000).toStdString();
    // The backup view that follows the run stopped it first (its panel
    // says it is stopping), then sent the schedule's stop.
    {
        const QString t = programTrace();
        const qsizetype own = t.indexOf("Stop online backup process alice");
        EXPECT_GE(own, 0) << t.right(3000).toStdString();
        EXPECT_LT(own, t.indexOf("Sending Schedule Stop For OOperationType = EOnlineBackup For User alice"));
    }
    // The job ends cancelled, well before its files are all sent. The
    // daemon's scheduler may see the changed schedule and stop it first;
    // the program's stop then finds it ending.
    EXPECT_TRUE(waitFor([&] { return interactiveTrace().contains("Operation Cancelled"); }, 30000))
        << interactiveTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        const auto items = daemonView();
        return !items.isEmpty() && items.first().status() != ScheduleStatus::InProgress;
    }, 60000)) << interactiveTrace().right(3000).toStdString();
    EXPECT_EQ(mDaemon.state(), QProcess::Running);

    // The daemon heard the backup view's stop (an interactive start type,
    // the online backup's detailed type) and stopped the account's run
    // with it: the run of this profile was found, not ignored.
    // Its trace lines wait in memory until a flush; an orderly stop of the
    // daemon writes them out.
    mDaemon.terminate();
    ASSERT_TRUE(mDaemon.waitForFinished(30000));
    const QString trace = interactiveTrace();
    ASSERT_TRUE(trace.contains("Perform action: Stop for operation")) << trace.right(3000).toStdString();
    const QString stopLine = trace.mid(trace.lastIndexOf("Received Message related top core operation from client")).section(u'\n', 0, 0);
    EXPECT_TRUE(stopLine.contains("actionType = 3")) << stopLine.toStdString();
    EXPECT_TRUE(stopLine.contains("operationStartType = 0")) << stopLine.toStdString();
    EXPECT_TRUE(stopLine.contains("operationDetailedType = 0")) << stopLine.toStdString();
    EXPECT_TRUE(stopLine.contains("operationType = 0")) << stopLine.toStdString();
    EXPECT_TRUE(stopLine.contains("userName = alice")) << stopLine.toStdString();
    EXPECT_TRUE(stopLine.contains("profileName = nobody")) << stopLine.toStdString();
    EXPECT_FALSE(trace.contains("Ignored stop of alice")) << trace.right(3000).toStdString();
}

// The Backup tab's Schedule opens the tab with its back button, which
// returns to the Backup tab; the tab list opens it without one.
TEST_F(SchedulerTabEndToEnd, TheBackupTabsScheduleOpensTheTabWithABackButton)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();

    // The n-th answer of each "shown" question, counted apart.
    int back = 0, schedule = 0;
    run("click schBtn", "clicked schBtn");
    ASSERT_TRUE(waitFor([&] {
        command("shown mBackToLocalBackupButton");
        return waitForLine("shown mBackToLocalBackupButton", 20000, ++back) == "shown mBackToLocalBackupButton yes";
    }, 30000)) << driverLines().join(u'\n').toStdString();
    run("shot scheduler-back-button.png", "saved scheduler-back-button.png");
    keepScreenshot("scheduler-back-button.png", "program-scheduler-back-button.png");
    run("click mBackToLocalBackupButton", "clicked mBackToLocalBackupButton");
    ASSERT_TRUE(waitFor([&] {
        command("shown schBtn");
        return waitForLine("shown schBtn", 20000, ++schedule) == "shown schBtn yes";
    }, 30000)) << driverLines().join(u'\n').toStdString();

    // From the tab list: no back button.
    run("select 2", "selected 2");
    ASSERT_TRUE(waitFor([&] {
        command("shown mBackToLocalBackupButton");
        return waitForLine("shown mBackToLocalBackupButton", 20000, ++back) == "shown mBackToLocalBackupButton no";
    }, 30000)) << driverLines().join(u'\n').toStdString();
}

// The monitor, until it has preferences of its own, starts from the
// program's: the program leaves it a copy when it sets up.
TEST_F(SchedulerTabEndToEnd, TheMonitorIsLeftACopyOfTheProgramsPreferences)
{
    QDir().mkpath(appFolder());
    const QVariantMap prefs{{QStringLiteral("enableExcludeHiddenFilesKey"), QStringLiteral("YES")},
                            {QStringLiteral("LastSeenVersion"), QStringLiteral("7.1")}};
    ASSERT_TRUE(PropertyList::writeFile(appFolder() + QStringLiteral("/ApplicationPreferences.plist"), prefs));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    const QString copy = appFolder() + QStringLiteral("/MonitorPreferences.plist");
    ASSERT_TRUE(QFileInfo::exists(copy)) << programTrace().right(3000).toStdString();
    const QVariantMap seen = PropertyList::readDictionary(copy);
    EXPECT_EQ(seen.value("enableExcludeHiddenFilesKey").toString(), "YES");
    EXPECT_EQ(seen.value("LastSeenVersion").toString(), "7.1");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

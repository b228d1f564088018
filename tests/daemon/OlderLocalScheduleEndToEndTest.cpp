// Scheduled backups to a local drive through the job runner, and what the
// console hears of them.
#include "LocalDriveFixture.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

#if defined(ACCOUNTSVC_STANDIN)
// The id the console gave this machine once it registered; empty when it
// did not register within a minute.
QString registeredMachineId(ConsoleStandin &console)
{
    QString mid;
    waitFor([&] {
        const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
        mid = all.isEmpty() ? QString() : all.first().toObject().value("mid").toString();
        return !mid.isEmpty();
    }, 60000);
    return mid;
}

// With the job runner on, the end of a scheduled run tells the console
// that the account's schedules moved on, once.
TEST_F(OlderLocalBackupEndToEnd, TheJobRunnersScheduledRunTellsTheConsoleItsSchedulesMovedOn)
{
    writeFile("c/one.txt", "console");
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    // Nothing due at the start: the schedule's time lies ahead.
    ASSERT_NO_FATAL_FAILURE(dueLocalScheduleForTheRunner());
    const QString archive = home + QStringLiteral("/.local/share/Solvane/Schedules.archive");
    SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily,
                                                   QDateTime::fromString(QStringLiteral("2027-01-06T09:00:00"), Qt::ISODate));
    item.setBackupType(ScheduleBackupType::Local);
    ASSERT_TRUE(writeScheduleArchive(archive, {item}, kOwner));
    startDaemon(runnerClock());
    const QString mid = registeredMachineId(console);
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString channel = kUser + mid + kProfile + "_sch";
    // The session sends the schedules of its own once, as it starts.
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).isEmpty(); }, 60000))
        << "the session did not send its schedules";
    const qsizetype before = console.received(channel).size();

    // The record's time has passed by now; missed runs start late.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", QVariantMap{{"startMissedJobState", 1}}));
    item.setScheduleTime(QDateTime::fromString(QStringLiteral("2027-01-05T09:00:00"), Qt::ISODate));
    ASSERT_TRUE(writeScheduleArchive(archive, {item}, kOwner));
    EXPECT_EQ(states(runnerLocalRun()).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return console.received(channel).size() > before; }, 60000))
        << "the console did not hear of the schedules";
    waitFor([] { return false; }, 8000);
    EXPECT_EQ(console.received(channel).size(), before + 1) << console.received(channel).join('\n').toStdString();
}

TEST_F(OlderLocalBackupEndToEnd, TheConsoleSeesTheRunOnTheDashboardAndInItsProgress)
{
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("c/%1.txt").arg(i), "console");
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QString mid = registeredMachineId(console);
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString channel = kUser + mid + kProfile;
    console.browser(kUser + "_browser", "b1", mid + kProfile);
    ASSERT_TRUE(waitFor([&] { return !console.received(channel + "b1_progress").filter("?fullstop").isEmpty(); }, 60000))
        << "the browser's channels did not start";
    ASSERT_TRUE(waitFor([&] { return !console.received(channel + "_sysalive").isEmpty(); }, 60000));

    const qsizetype progressBefore = console.received(channel + "b1_progress").size();
    EXPECT_EQ(states(runOlder(start("drive"))).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return console.received(channel + "_bkpstatus").size() >= 2; }, 30000));
    const QStringList status = console.received(channel + "_bkpstatus");
    ASSERT_EQ(status.size(), 2) << status.join('\n').toStdString();
    EXPECT_TRUE(status.at(0).startsWith("<item inprogress=\"1\" status=\"0\"")) << status.at(0).toStdString();
    EXPECT_TRUE(status.at(1).startsWith("<item inprogress=\"0\" status=\"0\"")) << status.at(1).toStdString();
    // The browser's progress channel ends with the run's stop record, for a
    // backup of the local set.
    ASSERT_TRUE(waitFor([&] {
        return !console.received(channel + "b1_progress").mid(progressBefore).filter("desc=\"?stop\"").isEmpty();
    }, 30000)) << console.received(channel + "b1_progress").join('\n').toStdString();
    // The older path's records have fourteen attributes, the last
    // "prgtype"; the profile's session is told the run is over.
    const QString stopRecord = QStringLiteral("<item desc=\"?stop\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" "
                                              "trfrate=\"\" totpers=\"\" telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"Backup\" "
                                              "username=\"%1\" prgtype=\"%2\" />");
    const QStringList records = console.received(channel + "b1_progress").mid(progressBefore);
    EXPECT_EQ(records.filter("desc=\"?stop\"").first(), stopRecord.arg(kUser, "1")) << records.join('\n').toStdString();
    EXPECT_TRUE(records.filter("bkpSetName").isEmpty()) << records.join('\n').toStdString();
    const auto blockedNotices = [&] {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll().count("profileBlocked posted for " + kProfile.toUtf8()) : 0;
    };
    EXPECT_TRUE(waitFor([&] { return blockedNotices() == 1; }, 10000)) << blockedNotices();

    // A drive the profile may not use ends the console's progress with
    // progress type 2.
    const QString permissions = QFileInfo(accounts).path() + QStringLiteral("/localDrivesPermissions.plist");
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 0}}));
    const qsizetype refusedBefore = console.received(channel + "b1_progress").size();
    EXPECT_EQ(states(runOlder(start("drive"))), QStringList{"FailWithError"});
    ASSERT_TRUE(waitFor([&] {
        return !console.received(channel + "b1_progress").mid(refusedBefore).filter("desc=\"?stop\"").isEmpty();
    }, 30000));
    EXPECT_EQ(console.received(channel + "b1_progress").mid(refusedBefore).filter("desc=\"?stop\"").first(),
              stopRecord.arg(kUser, "2"));
    EXPECT_TRUE(waitFor([&] { return blockedNotices() == 2; }, 10000));
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 1}}));

    // A stop of the next run shows as cancelled on the dashboard.
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, 'z'));
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    const qsizetype storedBefore = filesBelow(machine).size();
    const qsizetype statusBefore = console.received(channel + "_bkpstatus").size();
    QVariantMap control = start("drive");
    const QStringList cancelled = states(runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return filesBelow(machine).size() > storedBefore; }, 30000));
        control.insert("State", "Stop");
        send("BackupRestore", control);
    }));
    EXPECT_EQ(cancelled.last(), "Cancel");
    ASSERT_TRUE(waitFor([&] { return console.received(channel + "_bkpstatus").size() >= statusBefore + 2; }, 30000));
    EXPECT_TRUE(console.received(channel + "_bkpstatus").last().startsWith("<item inprogress=\"0\" status=\"2\""))
        << console.received(channel + "_bkpstatus").join('\n').toStdString();
}
#endif

// With the job runner on, a due schedule of a backup to the local drive
// runs the local backup through the runner: its files arrive on the drive
// whole and none goes to the online store.
TEST_F(OlderLocalBackupEndToEnd, TheJobRunnersDueLocalDriveScheduleStoresItsFilesOnTheDrive)
{
    for (int i = 0; i < 12; ++i)
        writeFile(QStringLiteral("runner/f%1.txt").arg(i), QByteArray("runner local ") + QByteArray::number(i));
    const QMap<QString, QByteArray> original = hashesBelow(docs, QStringLiteral("/docs/"));
    ASSERT_NO_FATAL_FAILURE(dueLocalScheduleForTheRunner());
    const QStringList storedBefore = storedDataFiles(account);
    startDaemon(runnerClock());
    runnerLocalRun();
    const QStringList seen = states(progressFrames(0));
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    // Every frame names the scheduled local backup.
    for (const QVariantMap &f : progressFrames(0))
        EXPECT_EQ(f.value("operation").toString(), "SchLocalBackup");
    // The drive holds every file of the set (names and contents encoded:
    // counted, each with its sidecar).
    QStringList onDrive = filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser);
    const qsizetype sidecars = onDrive.removeIf([](const QString &name) { return name.endsWith(QLatin1String("_.chk")); });
    EXPECT_EQ(onDrive.size(), original.size());
    EXPECT_EQ(sidecars, original.size());
    EXPECT_EQ(storedDataFiles(account), storedBefore) << "files went to the online store";
    QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Scheduled backup of " + kUser.toUtf8() + " started through the job runner"));
}

#endif

} // namespace LocalDriveTests

// A scheduled local-drive backup of the in-daemon job runner whose drive
// goes away while its engines work through their lists, through the real
// daemon ("LegacyJobRunner" on, the utility stand-in sending slowly, a
// tmpfs drive under the profile's volume root pulled mid-run): the run
// fails once, in the words of the runner's scheduled local failures, in
// its end frame, its end notice and its day-log record; its summary says
// the drive was ejected and the daemon's session log that the device is
// not connected.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"
#include "TmpfsDrive.h"

#include "logs/LogNode.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("runnereject@example.com");
constexpr uid_t kOwner = 65534;
const QString kRunnerEjected = QStringLiteral("Unable to perform scheduled local backup as destination volume has been "
                                              "ejected or lack proper permissions. Please choose another volume.");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool anyFileBelow(const QString &folder)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext();
}

class JobRunnerLocalEject : public DaemonEndToEndFixture {
protected:
    JobRunnerLocalEject() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = userDrive(root.file(QStringLiteral("/media/nobody/drive")), kOwner);
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(stageAccount(kUser));
        // Large enough files, sent slowly, that the drive goes mid-run.
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 40; ++i) {
            QFile f(docs + QStringLiteral("/%1.bin").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(256 * 1024, char('a' + i % 26)));
        }
        ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive->path));
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/NotificationDetails.plist"),
                                            QVariantMap{{"desktopNotfnState", true}}));
        ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"SolvaneUsername", kUser}}));
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")), kOwner));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        if (drive)
            drive->pull();
    }

    // Once the clients are registered: the daily local-drive schedule, a
    // whole minute at least two minutes ahead of the daemon's clock, so the
    // run never starts before its clients hear of it.
    void scheduleAfterRegistration()
    {
        const QDateTime start = QDateTime::fromString(QStringLiteral("2027-01-05T08:57:00"), Qt::ISODate);
        const QDateTime earliest = start.addSecs(sinceStart.elapsed() * 60 / 1000 + 120);
        const QDateTime due = QDateTime(earliest.date(), QTime(earliest.time().hour(), earliest.time().minute())).addSecs(60);
        SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, due);
        item.setBackupType(ScheduleBackupType::Local);
        const QString error = writeProfileScheduleArchive(home, kOwner, {item});
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    std::unique_ptr<TmpfsDrive> drive;
    QElapsedTimer sinceStart;
};

TEST_F(JobRunnerLocalEject, ADrivePulledMidRunFailsTheRunOnceInTheRunnersWords)
{
    sinceStart.start();
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:57:00"},
                             {"SVVORN_LINK_RATE", "1048576"}}));
    ASSERT_TRUE(registerClient(kUser));
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    scheduleAfterRegistration();

    ASSERT_TRUE(waitFor([&] { return anyFileBelow(drive->path + QStringLiteral("/SolvaneLocal")); }, 240000))
        << "nothing reached the drive";
    drive->pull();
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled local run did not end";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), OlderJobFrames::isFinal), 1);
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString().toStdString(), kRunnerEjected.toStdString());

    // Its end notice says why.
    QList<QVariantMap> ends;
    ASSERT_TRUE(waitFor([&] {
        ends.clear();
        for (const QVariantMap &frame : monitor.frames)
            if (frame.value("type").toString() == QLatin1String("ShowDesktopNotification")
                && frame.value("data").toMap().contains("ScheduledType"))
                ends << frame.value("data").toMap();
        return !ends.isEmpty();
    }, 30000)) << "no end notice";
    EXPECT_EQ(ends.size(), 1);
    EXPECT_TRUE(ends.first().value("ErrorMessage").toString().contains(kRunnerEjected))
        << ends.first().value("ErrorMessage").toString().toStdString();

    // The day's record is a failure for that reason; the session log, its
    // summary and the daemon's session log say what happened to the drive.
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew/LOGXML";
    OperationLogDayFile::ReadResult read;
    ASSERT_TRUE(waitFor([&] {
        const QStringList days = QDir(logs).entryList({"*.xml"}, QDir::Files);
        if (days.size() != 1)
            return false;
        read = OperationLogDayFile::read(logs + u'/' + days.first());
        return read.ok && read.records.size() == 1;
    }, 30000)) << "no day record";
    const LogNode &record = read.records.first();
    EXPECT_EQ(record.status().toStdString(), "Failure");
    EXPECT_TRUE(record.content().contains(kRunnerEjected)) << record.content().toStdString();
    const QString summary = QString::fromUtf8(readAll(record.logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(
        "\nLocal backup failed as the target disk was ejected. Load the disk to continue with backup.\n"))
        << summary.toStdString();
    const QString session = QString::fromUtf8(readAll(record.logfile()));
    EXPECT_TRUE(session.contains(
        "\nLocal backup failed as the target disk was ejected. Load the disk to continue with backup.\n"))
        << session.toStdString();
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    EXPECT_EQ(daemonLog.count(QStringLiteral("Error : device is not conected.")), 1) << daemonLog.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(JobRunnerLocalEject, NeedsTheDaemonAndTheStandin) { GTEST_SKIP() << "the daemon or the stand-in is not built"; }

#endif

} // namespace

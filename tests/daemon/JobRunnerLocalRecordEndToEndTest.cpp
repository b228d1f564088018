// The records a scheduled local-drive backup of the in-daemon job runner
// leaves, through the real daemon ("LegacyJobRunner" on, a fast clock, the
// utility stand-in, a tmpfs drive under the profile's volume root): the day
// log's record in the runner's form with the scheduled local backup's code
// and no session-file name, no upload of the record, the file counts in the
// upload's staging folder, and the monitors told of the run by its
// scheduled name from its start to its end.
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QLocale>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("runnerlocal@example.com");
constexpr uid_t kOwner = 65534;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class JobRunnerLocalRecord : public DaemonEndToEndFixture {
protected:
    JobRunnerLocalRecord() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = userDrive(root.file(QStringLiteral("/media/nobody/drive")), kOwner);
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(stageAccount(kUser));
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 4; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(50 + i, 'l'));
        }
        ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive->path));
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/NotificationDetails.plist"),
                                            QVariantMap{{"desktopNotfnState", true}}));
        ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"SolvaneUsername", kUser}}));

        // The account service, where the run's e-mail report goes.
        ASSERT_TRUE(service.start(ACCOUNTSVC_STANDIN, root.file("/var/lib/solvane-standin/store"), root.file("/accountsvc.port")));
        const QString settings = root.file("/etc/solvane/settings.plist");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", service.host()},
                                                                  {"DashboardServerHost", service.host()}}));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);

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

    // Three minutes before 09:00, a minute a second.
    bool startDaemonBeforeNine(const QMap<QString, QString> &extraEnvironment = {})
    {
        sinceStart.start();
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:57:00"}};
        environment.insert(extraEnvironment);
        return startDaemon(environment);
    }

    // Once the clients are registered: the daily local-drive schedule, due
    // at 09:00, or a whole minute at least two minutes ahead of the
    // daemon's clock when registering took that long. So the run never
    // starts before its clients hear of it.
    void scheduleAfterRegistration()
    {
        const QDateTime start = QDateTime::fromString(QStringLiteral("2027-01-05T08:57:00"), Qt::ISODate);
        const QDateTime earliest = start.addSecs(sinceStart.elapsed() * 60 / 1000 + 120);
        due = QDateTime::fromString(QStringLiteral("2027-01-05T09:00:00"), Qt::ISODate);
        if (due < earliest)
            due = QDateTime(earliest.date(), QTime(earliest.time().hour(), earliest.time().minute())).addSecs(60);
        SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, due);
        item.setBackupType(ScheduleBackupType::Local);
        const QString error = writeProfileScheduleArchive(home, kOwner, {item});
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // The daily local schedule run through to its end; its final frames.
    bool runToEnd()
    {
        if (!startDaemonBeforeNine() || !registerClient(kUser))
            return false;
        scheduleAfterRegistration();
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 240000);
    }
    // The application and a monitor registered before the daily local
    // schedule is due, and the run through to its end.
    void runToEndWithMonitor(std::unique_ptr<ChannelTestClient> &monitor)
    {
        ASSERT_NO_FATAL_FAILURE(scheduleWithMonitor(monitor));
        ASSERT_TRUE(runEnded()) << "the scheduled local run did not end";
    }
    // The application and a monitor registered, the daily local schedule
    // due after them.
    void scheduleWithMonitor(std::unique_ptr<ChannelTestClient> &monitor, const QMap<QString, QString> &environment = {})
    {
        ASSERT_TRUE(startDaemonBeforeNine(environment));
        ASSERT_TRUE(registerClient(kUser));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("ResetProfileUser")) << "the monitor's registration is answered";
        scheduleAfterRegistration();
    }
    bool runEnded(int ms = 240000)
    {
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, ms);
    }
    // The utility's small-file run writes text among its records once it
    // wrote its first file.
    void writeSmallFileRunText(const QString &text)
    {
        const QString faults = root.file("/var/lib/solvane-standin/store/faults.json");
        QFile f(faults);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonArray{QJsonObject{
                                  {"text", text}, {"stream", "output"}, {"match", "TempWifdEverizLocation"}, {"after_files", 1}}})
                    .toJson());
        f.close();
        ASSERT_EQ(::chown(QFile::encodeName(faults).constData(), kOwner, kOwner), 0);
    }
    // Files the utility has written into the small files' temporary folder.
    int smallFilesWritten() const
    {
        int count = 0;
        QDirIterator folders(root.path(), {"TempWifdEverizLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            QDirIterator files(folders.next(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext())
                count += files.next().endsWith(QLatin1String("_.chk")) ? 0 : 1;
        }
        return count;
    }
    // count more files of the given size in the set, the user's own.
    void addSetFiles(int count, int size)
    {
        for (int i = 0; i < count; ++i) {
            const QString path = home + QStringLiteral("/docs/more%1.txt").arg(i);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'm'));
            f.close();
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);
        }
    }
    QByteArray sessionLog() const
    {
        const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
        const QStringList names = sessions.entryList(QDir::Files).filter(QRegularExpression("^ [0-9-]+$"));
        return names.size() == 1 ? readAll(sessions.filePath(names.first())) : QByteArray();
    }
    // The profile's Wi-Fi drives list names the drive.
    void nameTheDriveWifi()
    {
        const QString wifiList = home + QStringLiteral("/.local/share/Solvane/WifiDrives.plist");
        ASSERT_TRUE(PropertyList::writeFile(wifiList, QVariantMap{{"WifrAruzo", QVariantList{"drive"}}}));
        ASSERT_EQ(::chown(QFile::encodeName(wifiList).constData(), kOwner, kOwner), 0);
    }
    QString finalError() const
    {
        return OlderJobFrames::progressFrames(*client, 0).last().value("data").toMap().value("ErrorString").toString();
    }
    // The utility's runs that were given a list, each with the files it
    // stored, in the order they were logged.
    QList<QJsonObject> listRuns() const
    {
        QList<QJsonObject> runs;
        for (const QByteArray &line : readAll(root.file("/var/lib/solvane-standin/store/runs.jsonl")).split('\n')) {
            const QJsonObject run = QJsonDocument::fromJson(line).object();
            const QJsonArray arguments = run.value("arguments").toArray();
            if (std::any_of(arguments.begin(), arguments.end(),
                            [](const QJsonValue &v) { return v.toString().startsWith(QLatin1String("--files-from=")); }))
                runs << run;
        }
        return runs;
    }

    // The set's folder filled up to 2,000 files (more than two lists'
    // worth), handed to the profile's user.
    void fillDocsTo2000Files()
    {
        const QString docs = home + QStringLiteral("/docs");
        for (int i = 4; i < 2000; ++i) {
            QFile f(docs + QStringLiteral("/m%1.txt").arg(i, 4, 10, QChar('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("m");
        }
        ASSERT_TRUE(handHomeToOwner(true));
    }

    QElapsedTimer sinceStart;
    QDateTime due;
    AccountServiceUnderTest service;

    std::unique_ptr<TmpfsDrive> drive;
};

TEST_F(JobRunnerLocalRecord, AScheduledLocalBackupKeepsTheRunnersRecordOfALocalBackup)
{
    // Its user asked for a report of every local backup.
    const QString notifications = accounts + QStringLiteral("/NotificationDetails.plist");
    ASSERT_TRUE(PropertyList::writeFile(notifications, QVariantMap{{"desktopNotfnState", true},
                                                                   {"emailEnableStateOfLocal", 1},
                                                                   {"notifyMeOfLocal", 0},
                                                                   {"emailIDsOfLocal", "local@example.com"}}));
    ASSERT_EQ(::chown(QFile::encodeName(notifications).constData(), kOwner, kOwner), 0);
    // The application and the monitor are registered before it is due.
    std::unique_ptr<ChannelTestClient> monitorClient;
    ASSERT_NO_FATAL_FAILURE(runToEndWithMonitor(monitorClient));
    ChannelTestClient &monitor = *monitorClient;
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success");

    const QString solvane = home + "/.local/share/Solvane";
    const QString staging = solvane + "/Root/" + kUser + "/SessionUpload";
    QString counts;
    ASSERT_TRUE(waitFor([&] {
        QDirIterator it(staging, {"FileCountInfo.plist"}, QDir::Files, QDirIterator::Subdirectories);
        counts = it.hasNext() ? it.next() : QString();
        return !counts.isEmpty();
    }, 30000)) << "no file counts in " << staging.toStdString();

    // The day's record is written at the run's end, beside its last frame:
    // wait for it whole.
    QString dayLog;
    ASSERT_TRUE(waitFor([&] {
        const QStringList days = QDir(solvane + "/SessionLogsNew/LOGXML").entryList({"*.xml"}, QDir::Files);
        dayLog = days.size() == 1 ? solvane + "/SessionLogsNew/LOGXML/" + days.first() : QString();
        return !dayLog.isEmpty() && readAll(dayLog).contains("</records>");
    }, 30000)) << "no day record";
    const QString text = QString::fromUtf8(readAll(dayLog));
    const QString u = QRegularExpression::escape(kUser);
    // One record in the runner's form: the scheduled local backup's code
    // and no session-file name after it.
    const QRegularExpression record(
        "^<\\?xml version=\"1.0\" encoding=\"utf-8\"\\?><records>"
        "<record><datetime>[A-Z][a-z]{2} \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M</datetime><uname>" + u + "</uname>"
        "<status>Success</status>"
        "<content><!\\[CDATA\\[Ref : Username - " + u + "!!!Solvane Version: [0-9][^!]*!!!Computer Name : [^!]*!!!"
        "Scheduled job completed successfully!!!Backup Start Time : "
        + QRegularExpression::escape(QLocale::c().toString(due, QStringLiteral("MM/dd/yyyy hh:mm:ss AP"))) + "!!!"
        "Backup End Time : [^!]+!!!Files considered for backup: 4 !!!\nFiles already present in your account: 0 !!!\n"
        "Files backed up now: 4 Size: [^!]+ !!!\n\\]\\]></content>"
        "<optype>14</optype>    <files>4</files>\n    <filesinsync>0</filesinsync>\n"
        "    <logfile>" + QRegularExpression::escape(solvane) + "/SessionLogsNew/Backup/ 01-05-2027-[0-9-]+</logfile>\n"
        "    <logname>[0-9-]+</logname>\n    <duration>\\d\\d:\\d\\d:\\d\\d</duration>\n    <size>206</size>\n"
        "    <backedupfiles>4</backedupfiles>\n</record>        \n</records>$");
    EXPECT_TRUE(record.match(text).hasMatch()) << text.toStdString();
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayLog);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 1);
    // The session log the record names is there.
    EXPECT_TRUE(QFileInfo(read.records.first().logfile()).isFile()) << read.records.first().logfile().toStdString();
    // Its header names the program's version, as the record's does.
    const QString session = QString::fromUtf8(readAll(read.records.first().logfile()));
    EXPECT_TRUE(QRegularExpression("(^|\\n)Solvane Version: [0-9][^\\n]*\\nUsername: " + u + "\\n").match(session).hasMatch())
        << session.toStdString();
    // Without the computer's own folder the drive goes unnamed, and the
    // missing multiple-computer state file was made, empty and the user's.
    EXPECT_FALSE(session.contains("Backup location:")) << session.toStdString();
    const QString state = solvane + "/MultiplePCState.plist";
    EXPECT_EQ(QFileInfo(state).ownerId(), kOwner);
    EXPECT_TRUE(QFileInfo::exists(state) && PropertyList::readDictionary(state).isEmpty());
    // It ends with the throttle it ran with, fifty dashes and how it
    // ended; its summary holds the runner's count lines.
    EXPECT_TRUE(QRegularExpression("\\nCurrent bandwidth throttle value: [^\\n]*\\n\\n-{50}\\n\\n\\nBackup completed successfully\\n$")
                    .match(session)
                    .hasMatch())
        << session.right(400).toStdString();
    EXPECT_EQ(readAll(read.records.first().logfile() + ".summary"),
              "Files considered for backup: 4 \nFiles already present in your account: 0 \nFiles backed up now: 4, Size: 206 bytes \n");

    const QVariantMap figures = PropertyList::readDictionary(counts);
    EXPECT_EQ(figures.keys(), (QStringList{"AlreadyPresent", "FileCount", "SuccessCount", "totalSize"}));
    EXPECT_EQ(figures.value("FileCount").toString(), "4");
    EXPECT_EQ(figures.value("SuccessCount").toString(), "4");
    // A local backup's record is uploaded nowhere.
    for (QDirIterator it(staging, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        EXPECT_FALSE(readAll(path).contains("<DateTime>")) << path.toStdString();
        EXPECT_NE(QFileInfo(path).fileName(), "BackupTime.txt");
    }

    // The monitors hear of the run by its scheduled name, start and end.
    // The running row gives its start as the records give theirs. The end
    // notice reaches the monitor on its own connection, so it may come after
    // the client's last frame: wait for a notice that is not the running row.
    QStringList notices;
    QList<QVariantMap> rows;
    const auto collect = [&] {
        notices.clear();
        rows.clear();
        for (const QVariantMap &frame : monitor.frames)
            if (frame.value("type").toString() == QLatin1String("InProgressLog")) {
                rows << frame.value("data").toMap();
                notices << rows.last().value("opType").toString() + u':' + rows.last().value("Status").toString();
            }
        return std::any_of(rows.begin(), rows.end(), [](const QVariantMap &data) {
            return data.value("Status").toString() != QLatin1String("Inprogress");
        });
    };
    EXPECT_TRUE(waitFor(collect, 30000)) << "no end notice for the running row: " << notices.join(' ').toStdString();
    for (const QVariantMap &data : rows)
        if (data.value("Status").toString() == QLatin1String("Inprogress"))
            EXPECT_TRUE(QRegularExpression("^Jan 05, 2027 \\d\\d:\\d\\d:\\d\\d AM$").match(data.value("StartTime").toString()).hasMatch())
                << data.value("StartTime").toString().toStdString();
    EXPECT_EQ(notices, (QStringList{"Schedule Local Backup:Inprogress", "Schedule Local Backup:Success"})) << notices.join(' ').toStdString();

    // Its end notice is a local backup's: the monitor titles it so and
    // counts the files present on the drive, not in the account.
    QList<QVariantMap> ends;
    ASSERT_TRUE(waitFor([&] {
        ends.clear();
        for (const QVariantMap &frame : monitor.frames)
            if (frame.value("type").toString() == QLatin1String("ShowDesktopNotification")
                && frame.value("data").toMap().contains("TotalCount"))
                ends << frame.value("data").toMap();
        return !ends.isEmpty();
    }, 30000)) << "no end notice";
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends.first().value("ScheduledType").toString(), "Backup");
    EXPECT_EQ(ends.first().value("isLocalBackup"), QVariant(true));
    for (const char *key : {"TotalCount", "SuccessCount"})
        EXPECT_EQ(ends.first().value(key).toString().toStdString(), "4") << key;
    EXPECT_FALSE(ends.first().contains("ErrorMessage")) << ends.first().value("ErrorMessage").toString().toStdString();
    // A wired drive keeps both engines.
    EXPECT_FALSE(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).contains("Will not start Engine Two"));

    // The report is a local backup's: its set, its subject, its counts.
    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] {
        mail = QJsonDocument::fromJson(readAll(root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl")).split('\n').first()).object();
        return !mail.isEmpty();
    }, 30000)) << "no report was posted";
    EXPECT_EQ(mail.value("EMAIL").toString(), "local@example.com");
    EXPECT_EQ(mail.value("SUBJECT").toString(), "Local Backup Status Report [" + kUser + "] [Backed up file(s): 4 of 4] [Successful Backup]");
    const QString content = mail.value("CONTENT").toString();
    EXPECT_TRUE(content.contains("\nBackup set : LocalBackupSet\n\nBackup scheduled at time : "
                                 + QLocale::c().toString(due, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")) + "   \nCompleted Successfully\n"))
        << content.toStdString();
    EXPECT_TRUE(content.contains("Files considered for backup: 4 \nFiles already present in your account: 0 \n"
                                 "Files backed up now: 4 Size: 206 bytes \n"))
        << content.toStdString();
}

// A Wi-Fi drive that is not the dedicated device gets one engine only; the
// run still stores every file.
TEST_F(JobRunnerLocalRecord, AScheduledLocalBackupToAWifiDriveRunsOneEngine)
{
    ASSERT_NO_FATAL_FAILURE(nameTheDriveWifi());
    // The computer backs up into a folder of its own.
    const QString state = home + QStringLiteral("/.local/share/Solvane/MultiplePCState.plist");
    ASSERT_TRUE(PropertyList::writeFile(
        state, QVariantMap{{kUser, QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "DESK_MAC"}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(state).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(startDaemonBeforeNine());
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    ASSERT_TRUE(runEnded()) << "the scheduled local run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "Success");
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).contains("Will not start Engine Two for Local backup"));
    // Its small files went in the Wi-Fi batch, which has no time of its
    // own for each: their lines name none, in the daemon's session log too.
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    EXPECT_TRUE(daemonLog.contains("Multiple Mac Backup option has been enabled : DESK_MAC")) << daemonLog.left(3000).toStdString();
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList names = sessions.entryList({" *"}, QDir::Files).filter(QRegularExpression("^ [0-9-]+$"));
    ASSERT_EQ(names.size(), 1) << sessions.entryList().join(' ').toStdString();
    EXPECT_TRUE(readAll(sessions.filePath(names.first())).contains("\nBackup location: '" + drive->path.toUtf8() + "'\n"));
    const QStringList sent = daemonLog.split(u'\n').filter("Backed up file: ");
    ASSERT_FALSE(sent.isEmpty()) << daemonLog.toStdString();
    for (const QString &line : sent)
        EXPECT_TRUE(QRegularExpression(" \\[Full Backup\\] Backed up file: \\S+ File Size: \\d+ bytes *$").match(line).hasMatch())
            << line.toStdString();
}

// The small files of a Wi-Fi drive are counted once their batch is on the
// drive. What the utility writes between their records is no file: a record
// too short to be one, a line that is no record, a finished record that
// names no file. The run counts the four files alone and ends well, and the
// progress each delivery sends reads as the runner's other progress does
// (the total as size text, the share up to 100).
TEST_F(JobRunnerLocalRecord, AWifiDrivesSmallFileRunSkipsLinesThatAreNoFileAndReportsItsDeliveries)
{
    ASSERT_NO_FATAL_FAILURE(nameTheDriveWifi());
    const QString shortRecord = QStringLiteral("<item offset=\"9\" size=\"9\" per=\"100\" trf_type=\"FULL\" fname=\"s\" />");
    const QString noRecord = QStringLiteral("Sending the listed files to the destination folder one at a time, go on ....");
    const QString unnamed = QStringLiteral(
        "<item offset=\"999\" size=\"999\" tottrf_sz=\"999\" tot_sz=\"999\" cum_size=\"0\" per=\"100\" rate_trf=\"1.00kB/s\" "
        "remain_time=\"00:00:00\" trf_type=\"FULL\" fname=\"(null)\" file_ver=\"1\" />");
    ASSERT_LT(shortRecord.size(), 76);
    ASSERT_GE(noRecord.size(), 76);
    ASSERT_NO_FATAL_FAILURE(writeSmallFileRunText(QStringList{shortRecord, noRecord, unnamed}.join(u'\n')));
    const QString faults = root.file("/var/lib/solvane-standin/store/faults.json");

    std::unique_ptr<ChannelTestClient> monitor;
    ASSERT_NO_FATAL_FAILURE(runToEndWithMonitor(monitor));
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success") << finalError().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "4");
    EXPECT_FALSE(QFileInfo::exists(faults)) << "the small-file run never wrote the lines";

    // Every file is logged once, from its batch; nothing for the lines
    // that named none.
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    EXPECT_EQ(daemonLog.split(u'\n').filter("Backed up file: ").size(), 4) << daemonLog.toStdString();
    EXPECT_FALSE(daemonLog.contains("(null)")) << daemonLog.toStdString();

    QList<QVariantMap> progress;
    ASSERT_TRUE(waitFor([&] {
        progress.clear();
        for (const QVariantMap &frame : OlderJobFrames::progressFrames(*monitor, 0))
            if (frame.value("State").toString() == QLatin1String("InProgress")
                && !frame.value("data").toMap().value("filename").toString().isEmpty())
                progress << frame.value("data").toMap();
        return !progress.isEmpty() && progress.last().value("percentage").toString() == QLatin1String("100");
    }, 30000)) << "the monitor heard no delivery reach the whole set";
    for (const QVariantMap &d : progress) {
        EXPECT_EQ(d.value("totalsize").typeId(), QMetaType::QString) << d.value("totalsize").toString().toStdString();
        EXPECT_EQ(d.value("totalsize").toString(), progress.last().value("totalsize").toString());
        EXPECT_LE(d.value("percentage").toString().toInt(), 100);
    }
    EXPECT_EQ(progress.last().value("RemoteTotalSize").toString(), "206");
}

// A file the utility finds in sync in the small files' stage is on the
// drive already: it is counted in sync, goes into no batch, and neither
// fails nor is listed as backed up.
TEST_F(JobRunnerLocalRecord, AFileFoundInSyncInTheSmallFileRunIsCountedInSyncNotSent)
{
    ASSERT_NO_FATAL_FAILURE(nameTheDriveWifi());
    const QString kept = home + QStringLiteral("/docs/kept.txt");
    ASSERT_NO_FATAL_FAILURE(writeSmallFileRunText(
        QStringLiteral("<item offset=\"70\" size=\"70\" tottrf_sz=\"70\" tot_sz=\"70\" cum_size=\"70\" per=\"100\" "
                       "rate_trf=\"1.00kB/s\" remain_time=\"00:00:00\" trf_type=\"FILE IN SYNC\" fname=\"%1\" file_ver=\"1\" />")
            .arg(kept)));
    std::unique_ptr<ChannelTestClient> monitor;
    ASSERT_NO_FATAL_FAILURE(runToEndWithMonitor(monitor));
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success") << finalError().toStdString();
    const QVariantMap end = frames.last().value("data").toMap();
    EXPECT_EQ(end.value("succesFileCount").toString(), "4");
    EXPECT_EQ(end.value("failureFileCount").toString(), "0");
    EXPECT_EQ(end.value("incSuccessFileCount").toString(), "1");
    const QByteArray log = sessionLog();
    EXPECT_FALSE(log.contains("error in transfer to device")) << log.constData();
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    EXPECT_EQ(daemonLog.split(u'\n').filter("Backed up file: ").size(), 4) << daemonLog.toStdString();
    EXPECT_FALSE(daemonLog.contains("kept.txt")) << daemonLog.toStdString();
}

// A cancel while the utility writes the small files, before any batch
// reached the drive: nothing was backed up and nothing failed. The run
// ends cancelled with the counts of what is on the drive, and its log says
// it was cancelled, with no transfer error for each file left unsent.
TEST_F(JobRunnerLocalRecord, ACancelBeforeAnySmallFileReachedTheWifiDriveCountsNoneSentOrFailed)
{
    ASSERT_NO_FATAL_FAILURE(nameTheDriveWifi());
    ASSERT_NO_FATAL_FAILURE(addSetFiles(60, 3000));
    std::unique_ptr<ChannelTestClient> monitor;
    // A slow utility: the cancel comes while it writes.
    ASSERT_NO_FATAL_FAILURE(scheduleWithMonitor(monitor, {{"SVVORN_LINK_RATE", "6000"}}));
    ASSERT_TRUE(waitFor([&] { return smallFilesWritten() >= 3; }, 240000)) << "the small-file run wrote nothing";
    client->send("BackupRestore", QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Stop"}, {"UserName", kUser},
                                              {"Profile", kProfile}});
    ASSERT_TRUE(runEnded(120000)) << "the cancel did not end the run";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Cancel") << finalError().toStdString();
    const QVariantMap end = frames.last().value("data").toMap();
    EXPECT_EQ(end.value("succesFileCount").toString(), "0");
    EXPECT_EQ(end.value("failureFileCount").toString(), "0");
    EXPECT_EQ(end.value("TotalBackedupSize").toString(), "0");
    QDirIterator onDrive(drive->path, QDir::Files, QDirIterator::Subdirectories);
    while (onDrive.hasNext())
        EXPECT_FALSE(onDrive.next().contains("/more")) << "a batch reached the drive before the cancel";
    const QByteArray log = sessionLog();
    EXPECT_FALSE(log.contains("error in transfer to device")) << log.constData();
    OlderJobFrames::expectStopToldBeforeEndTime(QString::fromUtf8(log), "\nBackup operation cancelled by the user");
}

// The battery runs down to the account's threshold while the last small
// files are on their way: the stop wins. The run ends cancelled with the
// low-battery text, once, and no progress follows the stop.
TEST_F(JobRunnerLocalRecord, ABatteryThatRunsDownBeforeTheLastDeliveryCancelsTheRun)
{
    ASSERT_NO_FATAL_FAILURE(nameTheDriveWifi());
    auto battery = [&](int capacity) {
        root.writeFile("/sys/class/power_supply/BAT0/type", "Battery\n");
        root.writeFile("/sys/class/power_supply/BAT0/capacity", QByteArray::number(capacity) + '\n');
        root.writeFile("/sys/class/power_supply/BAT0/status", "Discharging\n");
    };
    battery(90);
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"batteryButtonStatus", 1}, {"batteryPercent", 30}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    std::unique_ptr<ChannelTestClient> monitor;
    // A slow utility: the battery drops while it writes the small files,
    // which all reach the drive in one batch at its end.
    ASSERT_NO_FATAL_FAILURE(scheduleWithMonitor(monitor, {{"SVVORN_LINK_RATE", "40"}}));
    ASSERT_TRUE(waitFor([&] { return smallFilesWritten() >= 1; }, 240000)) << "the small-file run wrote nothing";
    battery(20);
    ASSERT_TRUE(runEnded()) << "the run did not end";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Cancel") << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_EQ(finalError(), "Backup operation has been cancelled due to low battery.");
    for (const QVariantMap &f : frames)
        EXPECT_FALSE(f.value("State").toString() == QLatin1String("InProgress")
                     && !f.value("data").toMap().value("filename").toString().isEmpty())
            << "a delivery's progress reached the application after the stop";
    EXPECT_EQ(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).count("Start of cancelBackups"), 1);
    const QByteArray log = sessionLog();
    EXPECT_EQ(log.count("cancelled due to low battery"), 1) << log.constData();
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList summaries = sessions.entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(readAll(sessions.filePath(summaries.first())).count("cancelled due to low battery"), 1);
}

// A scheduled local backup whose set names nothing ends in its own words:
// the job's local message in the day's record, the runner's line in the
// session log and the daemon's, the reason alone as its failure day.
TEST_F(JobRunnerLocalRecord, AScheduledLocalBackupOfAnEmptySetSaysSo)
{
    const QString set = accounts + QStringLiteral("/LocalBackupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(set, QVariantList{}));
    ASSERT_EQ(::chown(QFile::encodeName(set).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(startDaemonBeforeNine());
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    ASSERT_TRUE(runEnded()) << "the scheduled local run did not end";
    const QString message = QStringLiteral(
        "Unable to perform the local Backup operation, as there are no items found in the Backup set. Check the contents of the "
        "Backup set.");
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString().toStdString(), message.toStdString());
    const QString solvane = home + "/.local/share/Solvane";
    QString dayLog;
    ASSERT_TRUE(waitFor([&] {
        const QStringList days = QDir(solvane + "/SessionLogsNew/LOGXML").entryList({"*.xml"}, QDir::Files);
        dayLog = days.size() == 1 ? solvane + "/SessionLogsNew/LOGXML/" + days.first() : QString();
        return !dayLog.isEmpty();
    }, 30000));
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayLog);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 1);
    const QString session = QString::fromUtf8(readAll(read.records.first().logfile()));
    EXPECT_TRUE(session.contains("Unable to perform the Backup operation, Reason : There are no items found in the Backup set. "
                                 "Please check the contents of the Backup set.\n"))
        << session.toStdString();
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    EXPECT_TRUE(daemonLog.contains("Unable to perform the Backup operation, Reason : There are no items found in the Backup set . "
                                   "Please check the contents of the Backup set."))
        << daemonLog.toStdString();
    const QString failureDays = accounts + "/BackupFailCount.plist";
    waitFor([&] { return PropertyList::readDictionary(failureDays).contains("BackupFailureMsg"); }, 20000);
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackupFailureMsg").toString().toStdString(),
              "Reason : There are no items found in the Backup set. Check the contents of the Backup set.");
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).contains("ExecuteBackup : Backupset empty"));
}

// A scheduled local backup deals its files as the runner's online runs do:
// alternately, a list written at 950 files, so 2,000 files make lists of
// 950, 950, 50 and 50, each sent by a run of its own.
TEST_F(JobRunnerLocalRecord, AScheduledLocalBackupDealsItsFilesAlternatelyInListsOf950)
{
    const QString docs = home + QStringLiteral("/docs");
    for (int i = 4; i < 2000; ++i) {
        QFile f(docs + QStringLiteral("/m%1.txt").arg(i, 4, 10, QChar('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sizes that a deal by bytes would split unevenly.
        f.write(QByteArray(i < 10 ? 20000 : 10, 'm'));
    }
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(runToEnd()) << "the scheduled local run did not end";
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "Success") << finalError().toStdString();
    QList<int> counts;
    QSet<QString> stored;
    for (const QJsonObject &run : listRuns()) {
        const QJsonArray uploaded = run.value("uploaded").toArray();
        counts << int(uploaded.size());
        for (const QJsonValue &v : uploaded)
            stored.insert(v.toString());
    }
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (QList<int>{50, 50, 950, 950}));
    EXPECT_EQ(stored.size(), 2000);
}

// The engines start on their first full lists while the set is still
// walked: with the walk held once 1,950 of its 2,000 files are found (the
// files dealt alternately, both lists of 950 are full then), an engine has
// sent its list of 950 before the walk has ended (the set's size, told at
// the walk's end, has not been told yet).
TEST_F(JobRunnerLocalRecord, AnEngineStartsOnItsFirstFullListWhileTheSetIsStillWalked)
{
    ASSERT_NO_FATAL_FAILURE(fillDocsTo2000Files());
    const QString release = root.file(QStringLiteral("/walk-release"));
    ASSERT_TRUE(startDaemonBeforeNine({{"SOLVANE_TEST_LOCAL_WALK_HOLD", "1950"}, {"SOLVANE_TEST_LOCAL_WALK_RELEASE", release}}));
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    // (A run's stored files are logged when it ends.)
    const auto sentAList = [&] {
        const QList<QJsonObject> runs = listRuns();
        return std::any_of(runs.begin(), runs.end(),
                           [](const QJsonObject &run) { return run.value("uploaded").toArray().size() == 950; });
    };
    const bool sent = waitFor(sentAList, 110000);
    const QStringList early = OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0));
    {
        QFile done(release);
        ASSERT_TRUE(done.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(sent) << "no engine sent its list while the walk was held";
    EXPECT_FALSE(early.contains("SizeCalculated")) << "the engine ran only once the walk had ended: " << early.join(' ').toStdString();

    ASSERT_TRUE(runEnded()) << "the scheduled local run did not end";
    const QStringList states = OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0));
    ASSERT_EQ(states.last(), "Success") << finalError().toStdString();
    EXPECT_EQ(states.count("SizeCalculated"), 1);
    // Its frames name the job as the scheduled local backup.
    for (const QVariantMap &f : OlderJobFrames::progressFrames(*client, 0))
        EXPECT_EQ(f.value("operation").toString(), "SchLocalBackup") << f.value("State").toString().toStdString();
    QList<int> counts;
    for (const QJsonObject &run : listRuns())
        counts << int(run.value("uploaded").toArray().size());
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (QList<int>{50, 50, 950, 950}));
}

// A stop that the walk meets inside a folder of the set, before any engine
// started, is traced with the run's state at that moment, then as the
// walk's own stop; the run ends cancelled.
TEST_F(JobRunnerLocalRecord, AStopTheWalkMeetsInsideAFolderIsTracedWithTheRunsState)
{
    ASSERT_NO_FATAL_FAILURE(fillDocsTo2000Files());
    // Held at the first file it hands on, long before a list is full.
    ASSERT_TRUE(startDaemonBeforeNine({{"SOLVANE_TEST_LOCAL_WALK_HOLD", "1"}}));
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    const QString interactive = root.file("/var/log/solvane/InteractiveTrace.log");
    ASSERT_TRUE(waitFor([&] { return readAll(interactive).contains("The walk of the set is held"); }, 240000)) << "the walk was not held";
    client->send("BackupRestore", QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Stop"}, {"UserName", kUser}, {"Profile", kProfile}});
    ASSERT_TRUE(runEnded(60000)) << "the stop did not end the run";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "Cancel");
    EXPECT_TRUE(listRuns().isEmpty()) << "an engine ran";
    QStringList lines = QString::fromUtf8(readAll(root.file("/var/log/solvane/DaemonTrace.log"))).split(u'\n');
    for (QString &line : lines)
        line = line.trimmed();
    const qsizetype stopped = lines.indexOf(QRegularExpression(".*WriteBackupsetObjectsToFile : shouldIterate return ; .*"));
    ASSERT_GE(stopped, 0);
    EXPECT_TRUE(lines.at(stopped).endsWith("WriteBackupsetObjectsToFile : shouldIterate return ; mIsRunning:1  mIsBackupRunning:1    "
                                           "mIsBackupCancel:1  mFilesEnumerationDone:0 mRetryCountEngine1:0  mRetryCountEngine2:0"))
        << lines.at(stopped).toStdString();
    ASSERT_LT(stopped + 2, lines.size());
    EXPECT_TRUE(lines.at(stopped + 1).endsWith("Close Progress window.4")) << lines.at(stopped + 1).toStdString();
    EXPECT_TRUE(lines.at(stopped + 2).endsWith("Retry count set to zero called from write Backup set objects to file function"))
        << lines.at(stopped + 2).toStdString();
    // The stop sequence ends by asking for the listing mirror's update,
    // with the set it walked.
    const QString requests = home + "/.local/share/Solvane/BG.plist";
    const auto request = [&] { return PropertyList::readDictionary(requests).value(kUser).toMap(); };
    ASSERT_TRUE(waitFor([&] { return request().value("OpCode").toString() == "bckp"; }, 30000)) << "the listing mirror was not asked";
    EXPECT_EQ(request().value("backupset").toStringList(), QStringList{home + "/docs"});
}

// Both engines spending their retries on their first lists while the walk
// of the set is still held end the run there: it waits for no further
// list, and the walk lists nothing more.
TEST_F(JobRunnerLocalRecord, EnginesThatSpendTheirRetriesWhileTheSetIsWalkedEndTheRun)
{
    ASSERT_NO_FATAL_FAILURE(fillDocsTo2000Files());
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "svvorn error: connection unexpectedly closed (code 12)", "fail": true, "match": "--files-from", "count": 1000}])J");
    }
    // Held once both first lists are full; released only by the run's end.
    ASSERT_TRUE(startDaemonBeforeNine({{"SOLVANE_TEST_LOCAL_WALK_HOLD", "1950"}}));
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    ASSERT_TRUE(runEnded()) << "the scheduled local run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "FailWithError");
    EXPECT_EQ(finalError().toStdString(), "Unable to continue backup operation. Reason: Connection to the server failed. Try later.");
    // Each engine was run on its first list and retried on it to the end.
    EXPECT_GE(listRuns().size(), 40);
    const QString trace = QString::fromUtf8(readAll(root.file("/var/log/solvane/DaemonTrace.log")));
    EXPECT_FALSE(trace.contains("WriteBackupsetObjectsToFile : Enumeration Completed")) << trace.right(3000).toStdString();
    // The session log says why once, then its counts' dashes, then its end
    // time; the summary says why after its counts.
    const QString why = "Unable to continue backup operation. Reason: Connection to the server failed. Try later.";
    const QString log = QString::fromUtf8(sessionLog());
    const qsizetype dashes = log.indexOf("\n" + QString(50, u'-') + "\n");
    ASSERT_GE(dashes, 0) << log.right(2000).toStdString();
    EXPECT_EQ(log.count(why), 1) << log.right(2000).toStdString();
    EXPECT_LT(log.indexOf(why), dashes) << log.right(2000).toStdString();
    EXPECT_EQ(log.count("End Time: "), 1) << log.right(2000).toStdString();
    EXPECT_TRUE(QRegularExpression("\n-{50}\n[\\s\\S]*\nEnd Time: [^\n]+\n$").match(log).hasMatch()) << log.right(2000).toStdString();
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList summaries = sessions.entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    const QString summary = QString::fromUtf8(readAll(sessions.filePath(summaries.first())));
    EXPECT_EQ(summary.count(why), 1) << summary.toStdString();
    EXPECT_GT(summary.indexOf(why), summary.indexOf("Files considered for backup: ")) << summary.toStdString();
}

// A client's stop is always answered: one that names no running operation
// of the account (a restore, while a local backup runs) is refused to its
// sender and leaves the run alone; the application's stop of a local backup
// stops the runner's local backup, the run it names.
TEST_F(JobRunnerLocalRecord, AStopIsRefusedWhenItNamesNoRunAndStopsTheRunnersLocalBackupWhenItNamesThat)
{
    ASSERT_TRUE(startDaemonBeforeNine({{"SOLVANE_TEST_LOCAL_WALK_HOLD", "1"}}));
    ASSERT_TRUE(registerClient(kUser));
    scheduleAfterRegistration();
    const QString interactive = root.file("/var/log/solvane/InteractiveTrace.log");
    ASSERT_TRUE(waitFor([&] { return readAll(interactive).contains("The walk of the set is held"); }, 240000)) << "the walk was not held";
    auto stop = [&](int operationType, int detailedType) {
        client->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 0},
                                                        {"actionType", 3}, {"operationType", operationType},
                                                        {"operationDetailedType", detailedType}, {"serverType", 0}});
    };
    auto ended = [&] {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    };
    // The stop of an online restore: none runs.
    stop(2, 2);
    QVariantMap refused;
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &f : client->frames)
            if (f.value("type") == "ChannelMessageRefused")
                refused = f.value("data").toMap();
        return !refused.isEmpty();
    }, 30000)) << "a stop of nothing running was not answered";
    EXPECT_EQ(refused.value("refusedType").toString(), "clientCoreOperation");
    EXPECT_TRUE(refused.value("reason").toString().contains("runs at this profile to stop")) << refused.value("reason").toString().toStdString();
    // Typed: the sender tells "nothing runs" from a refusal it must show.
    EXPECT_EQ(refused.value("unmatchedAction").toInt(), 3);
    EXPECT_EQ(refused.value("operationType").toInt(), 2);
    EXPECT_EQ(refused.value("operationDetailedType").toInt(), 2);
    EXPECT_FALSE(ended()) << "a refused stop ended the run";
    // The application's own stop of its local backup.
    stop(1, 8);
    ASSERT_TRUE(waitFor(ended, 60000)) << "the local backup's stop did not end the runner's local backup";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "Cancel");
}

// An engine's account-level error ends a scheduled local backup with the
// runner's message; its failure day records a plain failed backup.
TEST_F(JobRunnerLocalRecord, ABlockedAccountEndsAScheduledLocalBackupWithTheRunnersMessage)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: account has been blocked", "fail": true, "match": "--files-from", "count": 1000}])J");
    }
    ASSERT_TRUE(runToEnd()) << "the scheduled local run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "FailWithError");
    EXPECT_EQ(finalError().toStdString(),
              "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.");
    const QString failureDays = accounts + "/BackupFailCount.plist";
    waitFor([&] { return PropertyList::readDictionary(failureDays).contains("BackupFailureMsg"); }, 20000);
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackupFailureMsg").toString().toStdString(), "Backup failed");
}

// A selected folder with nothing in it is listed itself: the engine runs
// on it, and the run does not fail as one whose set names nothing.
TEST_F(JobRunnerLocalRecord, AnEmptySelectedFolderIsListedItself)
{
    const QString empty = home + QStringLiteral("/empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(writeLocalDriveDestination(accounts, {empty}, drive->path));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(runToEnd()) << "the scheduled local run did not end";
    EXPECT_NE(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "FailWithError")
        << finalError().toStdString();
    EXPECT_EQ(listRuns().size(), 1) << "the folder was not given to an engine";
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).contains("FireBackupProcessForEngine : 1 backupFilePath"));
}

// A path the set names twice is walked once: the file of it that no list
// can carry is reported once and the others are sent once. Both session
// logs tell the set as it was chosen.
TEST_F(JobRunnerLocalRecord, APathSelectedTwiceIsWalkedOnce)
{
    const QString docs = home + QStringLiteral("/docs");
    {
        QFile cr(docs + QStringLiteral("/cr\rname.txt"));
        ASSERT_TRUE(cr.open(QIODevice::WriteOnly));
        cr.write("cr");
    }
    ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs, docs}, drive->path));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(runToEnd()) << "the scheduled local run did not end";
    QStringList stored;
    for (const QJsonObject &run : listRuns())
        for (const QJsonValue &v : run.value("uploaded").toArray())
            stored << v.toString();
    EXPECT_EQ(stored.size(), 4) << stored.join(' ').toStdString();
    const QString solvane = home + "/.local/share/Solvane";
    QString dayLog;
    ASSERT_TRUE(waitFor([&] {
        const QStringList days = QDir(solvane + "/SessionLogsNew/LOGXML").entryList({"*.xml"}, QDir::Files);
        dayLog = days.size() == 1 ? solvane + "/SessionLogsNew/LOGXML/" + days.first() : QString();
        return !dayLog.isEmpty() && readAll(dayLog).contains("</records>");
    }, 30000));
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayLog);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 1);
    const QString session = QString::fromUtf8(readAll(read.records.first().logfile()));
    EXPECT_EQ(session.count("The file name holds a line break."), 1) << session.toStdString();
    const QString contents = "\nContents of the Backup set: \n" + docs + "\n" + docs + "\n";
    EXPECT_TRUE(session.contains(contents)) << session.toStdString();
    EXPECT_FALSE(session.contains("Backup set content:")) << session.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log"))).contains(contents));
    // The start and the walk are traced in order.
    const QByteArray daemonTrace = readAll(root.file("/var/log/solvane/DaemonTrace.log"));
    qsizetype at = 0;
    for (const char *line : {"ExecuteBackup : writeBackupsetObjectsToFile backupsetCount 2",
                             "Start of writeBackupsetObjectsToFile For Normal User ",
                             "WriteBackupsetObjectsToFile : Files/Folders exclusion based on full/partial name:\n(",
                             "WriteBackupsetObjectsToFile : Enumeration Completed", "WriteBackupsetObjectsToFile : Exit"}) {
        const qsizetype found = daemonTrace.indexOf(line, at);
        EXPECT_GE(found, 0) << line;
        at = std::max(at, found);
    }
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/ScheduleTrace.log")).contains("ExecuteBackup : Reset of Flags/Logs completed"));
}

// A set whose walk lists nothing (the one file it names is gone before
// the run) ends with the runner's reason, its failure day with no
// message, and no engine runs.
TEST_F(JobRunnerLocalRecord, ASetThatListsNothingEndsWithTheRunnersReason)
{
    const QString docs = home + QStringLiteral("/docs");
    const QString only = docs + QStringLiteral("/f0.txt");
    ASSERT_TRUE(writeLocalDriveDestination(accounts, {only}, drive->path));
    ASSERT_TRUE(QFile::remove(only));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(runToEnd()) << "the scheduled local run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, 0)).last(), "FailWithError");
    EXPECT_EQ(finalError().toStdString(), "\nUnable to perform the Backup operation. \nReason : There are no files to backup");
    EXPECT_TRUE(listRuns().isEmpty()) << "an engine ran";
    const QByteArray daemonTrace = readAll(root.file("/var/log/solvane/DaemonTrace.log"));
    EXPECT_TRUE(daemonTrace.contains("Close Progress window.7"));
    EXPECT_TRUE(daemonTrace.contains("sendNotificationReports 9"));
    const QString failureDays = accounts + "/BackupFailCount.plist";
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(failureDays).contains("BackupFailureMsg"); }, 20000));
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackupFailureMsg").toString().toStdString(), "");
}

#else

TEST(JobRunnerLocalRecord, NeedsTheDaemonAndTheStandin) { GTEST_SKIP() << "the daemon or the stand-in is not built"; }

#endif

} // namespace

// The records a scheduled run of the in-daemon job runner leaves, through
// the real daemon ("LegacyJobRunner" on, a fast clock, the utility
// stand-in): the day log's record in the runner's form (its elements in
// order, the schedule's start time, the message line, the counts, the name
// of the uploaded session file), the upload form with the operation named
// "Schedule Backup", "BackupTime.txt" and "FileCountInfo.plist" beside it.
// A run refused before any transfer (a set with nothing in it) leaves the
// same records, as the failure it is. Each run's end reaches the monitor as
// one desktop notice naming the kind of job and, for a refusal, why in the
// notice's own words; a notice of the counts names the run's session log,
// and the daemon's session log holds the counts before the sign-off.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "logs/LogNode.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("records@example.com");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class JobRunnerSessionRecord : public DaemonEndToEndFixture {
protected:
    JobRunnerSessionRecord() : DaemonEndToEndFixture(kProfile, kOwner) {}

    // files: how many files the set's one folder holds (none: the run is
    // refused before any transfer); kind: what the schedule runs;
    // lowBattery: the machine runs on a low battery and the user's rule
    // skips scheduled backups then (no run starts).
    void run(int files, ScheduleType kind = ScheduleType::Backup, bool lowBattery = false, bool emptySet = false)
    {
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < files; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100 + i, 'r'));
        }
        SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"));
        item.setScheduleType(kind);
        const QString staged = prepareStage(stage, kUser, emptySet ? QStringList() : QStringList{docs}, {item});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                            QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", true}}));
        if (lowBattery) {
            ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                                QVariantMap{{kUser, QVariantMap{{"batteryButtonStatus", 1}, {"batteryPercent", 50}}}}));
            const QString battery = root.file("/sys/class/power_supply/BAT0");
            ASSERT_TRUE(QDir().mkpath(battery));
            for (const auto &[name, value] : {std::pair{"type", "Battery\n"}, {"capacity", "20\n"}, {"status", "Discharging\n"}}) {
                QFile f(battery + u'/' + QLatin1String(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(value);
            }
        }
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        // Four minutes before the schedule, a minute a second: the monitor
        // is registered before the run is due.
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:56:00"}}));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("ResetProfileUser")) << "the monitor's registration is answered";
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(lowBattery || waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 240000)) << "the scheduled run did not end";
        const QString solvane = home + "/.local/share/Solvane";
        // The day's record and the upload's files (written on the upload's
        // own thread).
        ASSERT_TRUE(waitFor([&] {
            dayLog = onlyFile(solvane + "/SessionLogsNew/LOGXML", "*.xml");
            staging = onlyFolder(solvane + "/Root/" + kUser + "/SessionUpload", "Int");
            upload = uploadRecords(staging);
            return !dayLog.isEmpty() && !staging.isEmpty() && !upload.isEmpty()
                   && QFileInfo::exists(staging + "/FileCountInfo.plist") && QFileInfo::exists(staging + "/BackupTime.txt");
        }, 30000)) << "day log " << dayLog.toStdString() << ", staging " << staging.toStdString();
    }

    static QString onlyFile(const QString &folder, const QString &pattern)
    {
        const QStringList names = QDir(folder).entryList({pattern}, QDir::Files);
        return names.size() == 1 ? folder + u'/' + names.first() : QString();
    }
    // The computer's staging folder (the one that is not the session
    // file's own).
    static QString onlyFolder(const QString &folder, const QString &besides)
    {
        QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(besides);
        return names.size() == 1 ? folder + u'/' + names.first() : QString();
    }
    // The upload records kept in the staging folder.
    static QByteArray uploadRecords(const QString &folder)
    {
        if (folder.isEmpty())
            return QByteArray();
        QByteArray out;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray text = readAll(it.next());
            if (text.contains("<DateTime>") && !out.contains(text))
                out = text;
        }
        return out;
    }

    // The monitors' log notices ("opType:Status") the run sent.
    QStringList notices() const
    {
        QStringList out;
        for (const QVariantMap &frame : monitor->frames)
            if (frame.value("type").toString() == QLatin1String("InProgressLog"))
                out << frame.value("data").toMap().value("opType").toString() + u':'
                           + frame.value("data").toMap().value("Status").toString();
        return out;
    }

    // The run's one end notice (the one with the run's counts; a restore's
    // schedule also earns the reminder that no backup is scheduled), once
    // it has come.
    QVariantMap endNotice() const
    {
        auto ends = [&] {
            QList<QVariantMap> found;
            for (const QVariantMap &frame : monitor->frames)
                if (frame.value("type").toString() == QLatin1String("ShowDesktopNotification")
                    && frame.value("data").toMap().contains("ScheduledType"))
                    found << frame.value("data").toMap();
            return found;
        };
        waitFor([&] { return !ends().isEmpty(); }, 20000);
        waitFor([] { return false; }, 1000);
        EXPECT_EQ(ends().size(), 1) << "one end notice for the run";
        return ends().value(0);
    }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> application, monitor;
    QString dayLog, staging;
    QByteArray upload;
};

TEST_F(JobRunnerSessionRecord, AScheduledRunsRecordsAreTheRunnersAndNameTheUploadedSessionFile)
{
    ASSERT_NO_FATAL_FAILURE(run(3));
    const QString day = QFileInfo(dayLog).completeBaseName();
    ASSERT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d{4}$").match(day).hasMatch()) << day.toStdString();
    const QString text = QString::fromUtf8(readAll(dayLog));
    const QString u = QRegularExpression::escape(kUser);
    // The whole file: the header, one record in the runner's form, the end.
    const QRegularExpression record(
        "^<\\?xml version=\"1.0\" encoding=\"utf-8\"\\?><records>"
        "<record><datetime>[A-Z][a-z]{2} \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M</datetime><uname>" + u + "</uname>"
        "<status>Success</status>"
        "<content><!\\[CDATA\\[Ref : Username - " + u + "!!!Solvane Version: [0-9][^!]*!!!Computer Name : [^!]*!!!"
        "Scheduled job completed successfully!!!Backup Start Time : 01/05/2027 09:00:00 AM!!!"
        "Backup End Time : \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M!!!"
        "Files considered for backup: 3 !!!\nFiles already present in your account: 0 !!!\n"
        "Files backed up now: 3 Size: [^!]+ !!!\n\\]\\]></content>"
        "<optype>2</optype><lpath><!\\[CDATA\\[(?<lpath>[^\\]]+)\\]\\]></lpath>"
        "    <files>3</files>\n    <filesinsync>0</filesinsync>\n"
        "    <logfile>" + QRegularExpression::escape(home) + "/.local/share/Solvane/SessionLogsNew/Backup/ [0-9-]+</logfile>\n"
        "    <logname>" + day + "</logname>\n    <duration>\\d\\d:\\d\\d:\\d\\d</duration>\n    <size>303</size>\n"
        "    <backedupfiles>3</backedupfiles>\n</record>        \n</records>$");
    const QRegularExpressionMatch match = record.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const QString lpath = match.captured("lpath");
    EXPECT_NE(lpath, "No File");
    EXPECT_NE(lpath.indexOf(QRegularExpression("\\.txt$")), -1) << lpath.toStdString();
    // The log viewer and the dashboard read it as any day log.
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayLog);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 1);
    EXPECT_EQ(read.records.first().optype(), "2");
    EXPECT_EQ(read.records.first().lpath(), lpath);

    // The upload form: the same record before the day log's rewrite, the
    // operation by name.
    const QRegularExpression uploaded(
        "<record><DateTime>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</DateTime><uname>" + u + "</uname><status>Success</status>"
        "<content><!\\[CDATA\\[Ref : Username - [^\\]]*Scheduled job completed successfully!!![^\\]]*\\]\\]></content>"
        "<optype>Schedule Backup</optype><lpath><!\\[CDATA\\[" + QRegularExpression::escape(lpath) + "\\]\\]></lpath>        \n</record>");
    EXPECT_TRUE(uploaded.match(QString::fromUtf8(upload)).hasMatch()) << upload.constData();

    // The run's session log and the daemon's name each file it sent, once
    // and in the runner's form; the session file uploaded to the account
    // (kept by the stand-in) says it was sent.
    const QString session = QString::fromUtf8(readAll(read.records.first().logfile()));
    const QString daemonSession = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    // The session file goes up after the day log is written: wait for the
    // stand-in to hold it whole.
    QString uploadedSession;
    waitFor([&] {
        uploadedSession.clear();
        QDirIterator it(root.file("/var/lib/solvane-standin"), QDir::Files, QDirIterator::Subdirectories);
        while (uploadedSession.isEmpty() && it.hasNext())
            if (QFileInfo(it.next()).fileName() == QFileInfo(lpath).fileName())
                uploadedSession = QString::fromUtf8(readAll(it.filePath()));
        return uploadedSession.count(QStringLiteral("Backed up file: ")) >= 3;
    }, 30000);
    EXPECT_FALSE(session.contains(" File size: ")) << session.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QString file = QRegularExpression::escape(QStringLiteral("%1/docs/f%2.txt").arg(home).arg(i));
        const QRegularExpression sent("\\[Full Backup\\] \\[[^\\]]+\\] Backed up file: " + file
                                      + QStringLiteral(" File Size: %1 bytes *\n").arg(100 + i));
        EXPECT_EQ(session.count(sent), 1) << i << "\n" << session.toStdString();
        EXPECT_EQ(daemonSession.count(sent), 1) << i << "\n" << daemonSession.toStdString();
        const QRegularExpression uploadedLine("Success: \\[Full Backup\\] \\[[^\\]]+\\] Backed up file: " + file
                                              + QStringLiteral(" Size: %1 bytes").arg(100 + i));
        EXPECT_EQ(uploadedSession.count(uploadedLine), 1) << i << "\n" << uploadedSession.toStdString();
    }

    const QString backupTime = QString::fromUtf8(readAll(staging + "/BackupTime.txt"));
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M$").match(backupTime).hasMatch())
        << backupTime.toStdString();
    const QVariantMap counts = PropertyList::readDictionary(staging + "/FileCountInfo.plist");
    EXPECT_EQ(counts.keys(), (QStringList{"AlreadyPresent", "FileCount", "SuccessCount", "totalSize"}));
    EXPECT_EQ(counts.value("AlreadyPresent").toString(), "0");
    EXPECT_EQ(counts.value("FileCount").toString(), "3");
    EXPECT_EQ(counts.value("SuccessCount").toString(), "3");
    // The monitors hear of the run by its scheduled name, start and end.
    // The end reaches the monitor on its own connection, which under load
    // can come after the records above are written: waited for.
    waitFor([&] { return notices().size() >= 2; }, 30000);
    EXPECT_EQ(notices(), (QStringList{"Schedule Backup:Inprogress", "Schedule Backup:Success"}));
    // The daemon's session log signs the account off once, at the job's
    // end, once the end's reports are out.
    EXPECT_TRUE(waitFor([&] {
        return readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")).contains(kUser.toUtf8() + " has logged out");
    }, 30000));
    EXPECT_EQ(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")).count(kUser.toUtf8() + " has logged out"), 1);
    const QVariantMap notice = endNotice();
    EXPECT_EQ(notice.value("ScheduledType").toString(), "Backup");
    EXPECT_EQ(notice.value("isLocalBackup"), QVariant(false));
    EXPECT_EQ(notice.value("TotalCount").toString(), "3");
    EXPECT_EQ(notice.value("SuccessCount").toString(), "3");
    EXPECT_FALSE(notice.contains("ErrorMessage")) << notice.value("ErrorMessage").toString().toStdString();
    // The notice of the counts names the session log the run wrote.
    const QString sessionLog = notice.value("SessionLogPath").toString();
    EXPECT_TRUE(sessionLog.startsWith(home + "/.local/share/Solvane/SessionLogsNew/Backup/")) << sessionLog.toStdString();
    EXPECT_TRUE(QFileInfo(sessionLog).isFile()) << sessionLog.toStdString();
    // The daemon's session log holds how the job ended, then its transfer
    // counts, before the account's sign-off.
    const QString daemonLog = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")));
    const QRegularExpression countLines(": Backup completed successfully *\\n.*: Files considered for backup: 3 *\\n.*: Files already "
                                        "present in your account: 0 *\\n.*: Files backed up now: 3 Size: 303 bytes *\\n.*: "
                                        + u + " has logged out");
    EXPECT_TRUE(countLines.match(daemonLog).hasMatch()) << daemonLog.toStdString();
    EXPECT_FALSE(daemonLog.contains("Files failed to backup")) << daemonLog.toStdString();
}

TEST_F(JobRunnerSessionRecord, AScheduledRunRefusedBeforeAnyTransferLeavesItsRecordsAsAFailure)
{
    ASSERT_NO_FATAL_FAILURE(run(0));
    const QString text = QString::fromUtf8(readAll(dayLog));
    // Nothing in the set to list: the runner's own reason.
    const QString refusal = QStringLiteral("\nUnable to perform the Backup operation. \nReason : There are no files to backup");
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><records><record><datetime>")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("</record>        \n</records>")) << text.toStdString();
    for (const QString &part : {QStringLiteral("<status>Failure</status>"),
                                QStringLiteral("!!!") + refusal + QStringLiteral("!!!Backup Start Time : 01/05/2027 09:00:00 AM!!!"),
                                QStringLiteral("Files considered for backup: 0 !!!\n"),
                                QStringLiteral("</content><optype>2</optype><lpath>"),
                                QStringLiteral("    <files>0</files>\n"),
                                QStringLiteral("    <duration>--:--:--</duration>\n"),
                                QStringLiteral("    <alert>") + refusal + QStringLiteral("</alert>\n    <backedupfiles>0</backedupfiles>\n")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\nin\n" << text.toStdString();
    EXPECT_TRUE(upload.contains("<status>Failure</status>")) << upload.constData();
    EXPECT_TRUE(upload.contains("<optype>Schedule Backup</optype>")) << upload.constData();
    const QVariantMap counts = PropertyList::readDictionary(staging + "/FileCountInfo.plist");
    EXPECT_EQ(counts.value("FileCount").toString(), "0");
    EXPECT_EQ(counts.value("AlreadyPresent").toString(), "0");
    EXPECT_FALSE(counts.contains("FailureCount"));
    const QVariantMap notice = endNotice();
    EXPECT_EQ(notice.value("ScheduledType").toString(), "Backup");
    EXPECT_EQ(notice.value("ErrorMessage").toString().toStdString(),
              "Unable to perform the backup operation. Reason: There are no items in the Backup set. Check the contents of the "
              "Backup set.");
}

// A scheduled backup whose set names nothing at all ends in the runner's
// words: the job's message in its records, its own line in the run's
// session log and another in the daemon's; the notice says the set is
// empty.
TEST_F(JobRunnerSessionRecord, AScheduledBackupOfAnEmptySetSaysSoInTheRunnersWords)
{
    ASSERT_NO_FATAL_FAILURE(run(0, ScheduleType::Backup, false, true));
    const QString message = QStringLiteral(
        "Unable to perform the Backup operation, as there are no items found in the Backup set. Check the contents of the Backup set.");
    const QString text = QString::fromUtf8(readAll(dayLog));
    EXPECT_TRUE(text.contains("<status>Failure</status>")) << text.toStdString();
    EXPECT_TRUE(text.contains("    <alert>" + message + "</alert>\n")) << text.toStdString();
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
    EXPECT_EQ(endNotice().value("ErrorMessage").toString().toStdString(),
              "Unable to perform the backup operation. Reason: There are no items in the Backup set. Check the contents of the "
              "Backup set.");
    // The failure day keeps the reason alone.
    const QString failureDays = stage.accounts + "/BackupFailCount.plist";
    waitFor([&] { return PropertyList::readDictionary(failureDays).contains("BackupFailureMsg"); }, 20000);
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackupFailureMsg").toString().toStdString(),
              "Reason : There are no items found in the Backup set. Check the contents of the Backup set.");
    const QString trace = QString::fromUtf8(readAll(root.file("/var/log/solvane/ScheduleTrace.log")));
    const qsizetype empty = trace.indexOf("ExecuteBackup : Backupset empty");
    EXPECT_GE(empty, 0);
    EXPECT_GT(trace.indexOf("ExecuteBackup : sendNotificationReports, return"), empty) << trace.toStdString();
}

// A scheduled restore with no restore set saved ends before any transfer:
// its records are a scheduled restore's. Its message is none of those that
// make a failure of a run that considered nothing, so the status reads
// "--" and the alert carries the message.
TEST_F(JobRunnerSessionRecord, AScheduledRestoreRefusedBeforeAnyTransferKeepsARestoresRecords)
{
    ASSERT_NO_FATAL_FAILURE(run(0, ScheduleType::Restore));
    const QString text = QString::fromUtf8(readAll(dayLog));
    for (const QString &part : {QStringLiteral("<status>--</status>"), QStringLiteral("!!!Restore Start Time : "),
                                QStringLiteral("!!!Restore End Time : "), QStringLiteral("Files considered for restore: 0 !!!\n"),
                                QStringLiteral("Files already present in the restore location: 0 !!!\n"),
                                QStringLiteral("Files restored now: 0 !!!\n"), QStringLiteral("</content><optype>11</optype><lpath>"),
                                QStringLiteral("    <duration>--:--:--</duration>\n"),
                                QStringLiteral("    <alert>Unable to perform the Restore operation, as there are no items found in the "
                                               "Restore set. Check the contents of the Restore set.</alert>")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\nin\n" << text.toStdString();
    EXPECT_FALSE(text.contains("Backup Start Time")) << text.toStdString();
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayLog);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 1);
    EXPECT_TRUE(upload.contains("<status>--</status>")) << upload.constData();
    EXPECT_TRUE(upload.contains("<optype>Schedule Restore</optype>")) << upload.constData();
    EXPECT_EQ(PropertyList::readDictionary(staging + "/FileCountInfo.plist").value("FileCount").toString(), "0");
    const QVariantMap notice = endNotice();
    EXPECT_EQ(notice.value("ScheduledType").toString(), "Restore");
    EXPECT_FALSE(notice.contains("isLocalBackup"));
    EXPECT_EQ(notice.value("ErrorMessage").toString().toStdString(),
              "Unable to perform the restore operation. Reason: There are no items in the Restore set. Check the contents of the "
              "Restore set.");
}

// A scheduled backup skipped on a low battery never runs, yet ends as a
// cancelled job: its session log says so with no file counted, and its
// records are a scheduled job's.
TEST_F(JobRunnerSessionRecord, AScheduledBackupSkippedOnALowBatteryIsRecordedAsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(run(2, ScheduleType::Backup, true));
    const QString text = QString::fromUtf8(readAll(dayLog));
    for (const QString &part : {QStringLiteral("<status>Cancelled</status>"),
                                QStringLiteral("!!!Backup has been skipped due to low battery!!!Backup Start Time : 01/05/2027 09:00:00 AM!!!"),
                                QStringLiteral("Files considered for backup: 0 !!!\n"), QStringLiteral("</content><optype>2</optype><lpath>")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\nin\n" << text.toStdString();
    EXPECT_FALSE(text.contains("<alert>")) << text.toStdString();
    EXPECT_TRUE(upload.contains("<status>Cancelled</status>")) << upload.constData();
    EXPECT_TRUE(upload.contains("<optype>Schedule Backup</optype>")) << upload.constData();

    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    // Named as every scheduled job's session log: a blank, then the time.
    const QStringList logs = sessions.entryList({" ??-??-????-??-??-??"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << sessions.entryList().join(' ').toStdString();
    const QRegularExpression session("^Backup has been skipped due to low battery\nStart Time: [^\n]+\n"
                                     "Files considered for backup: 0 \nFiles already present in your account: 0 \n"
                                     "Files backed up now: 0, Size: 0 \n$");
    const QString log = QString::fromUtf8(readAll(sessions.filePath(logs.first())));
    EXPECT_TRUE(session.match(log).hasMatch()) << log.toStdString();
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty()) << "no run started";
}

#endif

} // namespace

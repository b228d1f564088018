// Automatic sync through the real daemon on a fast clock: a scheduled
// online backup of a storage-service account with automatic sync on asks
// for the mirror update, and the update deletes from the store and the
// mirror the two files of ten that are gone from the computer. The
// profile is "nobody", a real local user.
#include "DaemonEndToEnd.h"
#include "MirrorStage.h"

#include "db/Database.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using MirrorStage::mirrorPaths;
using MirrorStage::readAll;
using MirrorStage::writeStaleMirror;

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("as@example.com");
const QString kComputer = QStringLiteral("Desk1");
constexpr uid_t kOwner = 65534;

class AutoSyncEndToEnd : public DaemonEndToEndFixture {
protected:
    AutoSyncEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    // Ten files stored by an earlier backup and listed in the mirror, two of
    // them gone from the computer since; the daemon runs the scheduled
    // backup (by the job runner when asked) and the update that follows must
    // delete those two from the store and the mirror.
    // percent: the largest share of the mirror a run may delete (two of
    // ten files are 20%).
    // newFile: a file the mirror does not list yet, that this backup stores.
    void runAndSync(bool runner, int percent = 50, bool newFile = false)
    {
        const QString docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        QStringList files;
        for (int i = 0; i < 10; ++i)
            files << docs + QStringLiteral("/f%1.txt").arg(i);

        const QDateTime nine = QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss");
        const QString staged = prepareStage(stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, nine)});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        const QString serverFiles = stage.account + "/files/" + kComputer;

        // An earlier backup stored all ten and the mirror lists them; two have
        // gone from the computer since.
        const QString solvane = home + "/.local/share/Solvane";
        ASSERT_TRUE(PropertyList::writeFile(solvane + "/MultiplePCState.plist",
                                            QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", kComputer}}}}));
        ASSERT_TRUE(PropertyList::writeFile(
            solvane + "/AppDefaultSettings.plist",
            QVariantMap{{kUser, QVariantMap{{"AutomaticSync", true}, {"mNumberOfDays", 0}, {"mPercentageOfFiles", percent}}}}));
        const QString ldb = stage.accounts + "/LDB";
        const QString written = writeStaleMirror(stage.accounts, kUser, kComputer, serverFiles, files, {files.at(3), files.at(7)});
        ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        if (newFile) {
            QFile f(docs + "/new.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("stored by this backup\n");
        }
        {
            // An earlier run found the two missing the day before: the
            // first run to find a file missing only starts its count.
            Database db(ldb + "/" + kUser + ".hv");
            ASSERT_TRUE(db.openWithOutKey());
            for (const QString &gone : {files.at(3), files.at(7)})
                ASSERT_TRUE(db.executeUpdate("UPDATE FILE_TABLE SET SYNC_DATE = '2027-01-04 09:00:00 +0000' WHERE FILEPATH = ?",
                                             {MirrorPathForms::mirrorForm("/" + kComputer + gone, true)})
                            && db.changes() == 1);
        }
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);

        if (runner)
            ASSERT_TRUE(writeJobRunnerSetting(root.path()));

        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:50:00"}}));
        const QString mirror = ldb + "/" + kUser + ".hv";
        if (percent < 20) {
            // Over the share: the run ends with its record and deletes nothing.
            ASSERT_TRUE(waitFor([&] { return !dayRecord().isEmpty(); }, 150000));
            EXPECT_EQ(mirrorPaths(mirror).size(), 10);
            for (const QString &file : files)
                EXPECT_TRUE(QFile::exists(serverFiles + file)) << file.toStdString();
            return;
        }
        const bool synced = waitFor([&] { return mirrorPaths(mirror).size() == (newFile ? 9 : 8); }, 150000);
        ASSERT_TRUE(synced) << mirrorPaths(mirror).join(",").toStdString();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(QFile::exists(serverFiles + files.at(i)), i != 3 && i != 7) << files.at(i).toStdString();
        EXPECT_FALSE(mirrorPaths(mirror).contains(MirrorPathForms::mirrorForm("/" + kComputer + files.at(3), true)));
        if (newFile)
            EXPECT_TRUE(mirrorPaths(mirror).contains(MirrorPathForms::mirrorForm("/" + kComputer + docs + "/new.txt", true)))
                << mirrorPaths(mirror).join(",").toStdString();
    }

    // The automatic sync's record in today's day log (empty until there).
    QString dayRecord() const
    {
        const QString dayLogs = home + "/.local/share/Solvane/SessionLogsNew/LOGXML";
        for (const QString &day : QDir(dayLogs).entryList({"*.xml"}, QDir::Files)) {
            const QString text = readAll(dayLogs + "/" + day);
            const qsizetype at = text.indexOf("<optype>10</optype>");
            if (at < 0)
                continue;
            const qsizetype from = text.lastIndexOf("<record>", at);
            return text.mid(from, text.indexOf("</record>", at) + 9 - from);
        }
        return QString();
    }

    // One of the two files gone from the computer.
    QString files3() const { return home + "/docs/f3.txt"; }

    ScheduledBackupStage stage;
};

TEST_F(AutoSyncEndToEnd, AScheduledBackupDeletesTheFilesGoneFromTheComputer)
{
    runAndSync(false);
    if (HasFatalFailure())
        return;
    const QString solvane = home + "/.local/share/Solvane";

    // One day-log record of the run in the sync's own form, and its record
    // in the account's log folder.
    ASSERT_TRUE(waitFor([&] { return !dayRecord().isEmpty(); }, 20000));
    const QString record = dayRecord();
    EXPECT_TRUE(record.startsWith("<record><datetime>")) << record.toStdString();
    EXPECT_TRUE(record.contains("!!!Automatic Sync Start Time : ")) << record.toStdString();
    EXPECT_FALSE(record.contains("Periodic Cleanup")) << record.toStdString();
    EXPECT_TRUE(record.contains("]]></lpath>    <files>2</files>\n    <filesinsync>0</filesinsync>\n    <logfile>"))
        << record.toStdString();
    EXPECT_TRUE(record.contains(QRegularExpression("    <duration>\\d\\d:\\d\\d:\\d\\d</duration>\n</record>")))
        << record.toStdString();
    const QString logfile = record.section("<logfile>", 1).section("</logfile>", 0, 0);
    EXPECT_TRUE(logfile.startsWith(solvane + "/SessionLogsNew/Archive Cleanup/ ")) << logfile.toStdString();
    const QString session = readAll(logfile);
    EXPECT_TRUE(session.startsWith("Starting Periodic cleanup for the Backup set:   \n" + home + "/docs\n")) << session.toStdString();
    EXPECT_TRUE(session.contains("File: /" + kComputer + files3() + "\n")) << session.toStdString();
    EXPECT_TRUE(session.contains("\nOperation completed successfully\n\nEnd Time: ")) << session.toStdString();
    QString uploaded;
    EXPECT_TRUE(waitFor([&] {
        for (QDirIterator it(stage.account + "/files/backup_restore_logs_do_not_delete", QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            if (const QString text = readAll(it.next()); text.contains("<optype>Automatic Sync</optype>")) {
                uploaded = text;
                return true;
            }
        return false;
    }, 30000));
    EXPECT_TRUE(uploaded.contains("<record><DateTime>")) << uploaded.toStdString();
    daemon.stop();
    stage.service.stop();
    // Both logs: the daemon's scheduled-backup session log has the run too.
    const QString daemonSession = readAll(root.path() + "/var/log/solvane/ScheduledBackupSession.log");
    EXPECT_TRUE(daemonSession.contains("Starting Periodic cleanup for the Backup set:")) << daemonSession.toStdString();
    EXPECT_TRUE(daemonSession.contains("File: /" + kComputer + files3())) << daemonSession.toStdString();
    // What the utility reported of each item: the interactive session log
    // and the delete's own session file.
    const QString interactive = readAll(root.path() + "/var/log/solvane/InteractiveSession.log");
    EXPECT_TRUE(interactive.contains(QRegularExpression("Deleted \\[[^]]+\\] File: /" + kComputer + QRegularExpression::escape(files3()))))
        << interactive.toStdString();
    // The reply's closing count has an empty op text: an empty line in both.
    EXPECT_TRUE(QRegularExpression("Deleted \\[[^]]+\\] File: [^\n]*\nInformation : [^\n]+ :  \n").match(interactive).hasMatch())
        << interactive.toStdString();
    EXPECT_TRUE(readAll(logfile + "-deletes").contains("File: /" + kComputer + files3() + "\n")) << readAll(logfile + "-deletes").toStdString();
    // The cycles found nothing to merge at times: that is no failure.
    const QString daemonTrace = readAll(root.path() + "/var/log/solvane/DaemonTrace.log");
    EXPECT_TRUE(daemonTrace.contains("Updating the listing mirror of " + kUser)) << daemonTrace.toStdString();
    EXPECT_FALSE(daemonTrace.contains("were not merged")) << daemonTrace.toStdString();
}

// The mirror in place, the file this scheduled backup newly stores gets its
// row beside the sync's deletions: a storage-service account that has a
// mirror is not listed again, so only the backup's own catalogue brings it.
TEST_F(AutoSyncEndToEnd, AScheduledBackupsNewFileReachesTheMirror)
{
    runAndSync(false, 50, true);
}

// Two files of ten are more than the 10% the user allows: nothing is
// deleted, and both session logs carry the note with the limit (in the
// storage-service account's form) and the files to sync by hand; the
// record says the run failed.
TEST_F(AutoSyncEndToEnd, OverTheAllowedShareNothingIsDeletedAndBothLogsListTheFiles)
{
    runAndSync(false, 10);
    if (HasFatalFailure())
        return;
    const QString record = dayRecord();
    EXPECT_TRUE(record.contains("<status>Failure</status>")) << record.toStdString();
    EXPECT_TRUE(record.contains("    <files>2</files>\n")) << record.toStdString();
    const QString note = "Note : Periodic cleanup will skip deletion if files to be deleted are greater than 10 % of the total "
                         "content as a precautionary measure. You will have to sync below files manually.";
    const QString session = readAll(record.section("<logfile>", 1).section("</logfile>", 0, 0));
    EXPECT_TRUE(session.contains(note + "\n\n/" + kComputer + files3() + "\n")) << session.toStdString();
    EXPECT_TRUE(session.contains("\nOperation failed\n")) << session.toStdString();
    daemon.stop();
    stage.service.stop();
    const QString daemonSession = readAll(root.path() + "/var/log/solvane/ScheduledBackupSession.log");
    EXPECT_TRUE(daemonSession.contains(note + "\n \n")) << daemonSession.toStdString();
    EXPECT_TRUE(daemonSession.contains(" : /" + kComputer + files3() + " \n")) << daemonSession.toStdString();
}

// The job runner's scheduled run leaves the update the same marks: the run
// was scheduled and automatic sync is on, so the deletions follow it too.
TEST_F(AutoSyncEndToEnd, AScheduledRunnerBackupDeletesTheFilesGoneFromTheComputer)
{
    runAndSync(true);
    daemon.stop();
    stage.service.stop();
}

#endif

} // namespace

// The application's online session log: the upload record and its content
// text, the upload of the record and the session log through the utility's
// stand-in (a failed one kept for the next), and the dashboard summary
// against the account-service stand-in.
#include "EventLoopWait.h"
#include "LoginTestSupport.h"
#include "OnlineLogController.h"
#include "ClassicServerStage.h"
#include "SvvornRuns.h"
#include "TrashOpRecorder.h"

#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a
// comparison with expected content also fails when the file is absent. The file is not opened in
// text mode, so the "\r\n" line ends the tests look for stay in the result.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns paths relative to the folder, hidden files included, and an empty list when the folder
// does not exist. The sort matters: the upload test takes the first entry as the day's record
// file, which must come before the "log/" entries.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A fresh copy on each call, so a test can change one field without touching another's account.
// The space in the computer name and the "_MAC" at the end of the folder name are there to be
// converted: the tests expect "Ann%20PC%202" and "annpc". Passwords, server and root folder stay
// unset until the upload fixture fills them.
OnlineLogController::Account account()
{
    OnlineLogController::Account a;
    a.userName = QStringLiteral("ann");
    a.applicationName = QStringLiteral("Solvane");
    a.version = QStringLiteral("4.2");
    a.computerName = QStringLiteral("Ann PC 2");
    a.mpcName = QStringLiteral("/annpc_MAC");
    a.storageService = true;
    return a;
}

} // namespace

TEST(OnlineLogRecord, TheRecordAndItsContentText)
{
    // The end time is passed in rather than read from the clock, so the texts can be compared
    // exactly. The month comes first in the written form: 4 March 2027 reads 03-04-2027.
    const QDateTime now(QDate(2027, 3, 4), QTime(17, 5, 6));
    const QString head = QStringLiteral("Ref : Username - ann!!!Solvane Version: 4.2!!!Computer Name : Ann%20PC%202!!!Success!!!");
    // Each case gives the details and the text expected from them. A detail that is absent drops
    // its line or part: the local backup has only SuccessCount, so it gets one counter line with
    // no "Size:" in it. The delete has a FileCount, yet its text holds only the two times. The
    // record's optype equals opType except for "Backup", which becomes "Interactive Backup".
    struct Case {
        QVariantMap details;
        QString content;   // after the head
        QString optype;
    } cases[] = {
        {{{"opType", "Delete"}, {"FileCount", "3"}},
         "Delete Start Time : 03-04-2027 17:00:00!!!Delete End Time : 03-04-2027 17:05:06!!!", "Delete"},
        {{{"opType", "Backup"}, {"FileCount", "3"}, {"SuccessCount", "2"}, {"SuccessSize", "1.5 KB"}, {"AlreadyPresent", "1"},
          {"FailureCount", "0"}},
         "Backup Start Time : 03-04-2027 17:00:00!!!Backup End Time : 03-04-2027 17:05:06!!!"
         "Files considered for backup: 3!!!\nFiles backed up now: 2!!! Size: 1.5 KB\n"
         "Files already present in your account: 1!!!\nFiles failed to backup: 0!!!\n",
         "Interactive Backup"},
        {{{"opType", "Local Backup"}, {"SuccessCount", "2"}},
         "Local Backup Start Time : 03-04-2027 17:00:00!!!Local Backup End Time : 03-04-2027 17:05:06!!!"
         "Files backed up now: 2!!! \n",
         "Local Backup"},
        {{{"opType", "Move to Original"}},
         "Move to Original Start Time : 03-04-2027 17:00:00!!!Move to Original End Time : 03-04-2027 17:05:06!!!",
         "Move to Original"},
    };
    for (const Case &c : cases) {
        const QString op = c.details.value("opType").toString();
        EXPECT_EQ(OnlineLogController::contentText(op, c.details, "Success", "03-04-2027 17:00:00", now, account()),
                  head + c.content)
            << qPrintable(op);
        // The session file is handed over with its full path, but only its file name is expected
        // in lpath.
        const QString record = OnlineLogController::uploadRecord(c.details, "Success", "03-04-2027 17:00:00",
                                                                 "/x/Int/03-04-2027_03042027170000.txt", now, account());
        // toHtmlEscaped also turns double quotes into &quot;, while the record is expected to
        // leave them as they are, so the expected text puts them back.
        QString content = (head + c.content).toHtmlEscaped();
        content.replace("&quot;", "\"");
        // The comparison is exact, including the eight spaces before each line break after
        // </lpath> and </record>.
        EXPECT_EQ(record, "<record><DateTime>03-04-2027 17:05:06</DateTime><uname>ann</uname><status>Success</status>"
                          "<content>" + content + "</content><optype>" + c.optype
                              + "</optype><lpath>03-04-2027_03042027170000.txt</lpath>        \n</record>        \n")
            << qPrintable(op);
    }
    // A value that would break the server's record file is escaped; no
    // session file reads "No File".
    OnlineLogController::Account odd = account();
    odd.userName = QStringLiteral("a<b&c");
    const QString record = OnlineLogController::uploadRecord({{"opType", "Rename"}}, "Failure", "s", QString(), now, odd);
    EXPECT_TRUE(record.contains("<uname>a&lt;b&amp;c</uname>")) << qPrintable(record);
    EXPECT_TRUE(record.contains("<lpath>No File</lpath>")) << qPrintable(record);

    // The computer's folder loses a trailing "_MAC" only.
    for (const auto &[mpc, folder] : QList<QPair<QString, QString>>{
             {"/annpc_MAC", "annpc"}, {"/annpc", "annpc"}, {"/MAC_pc", "MAC_pc"}, {"/pc_mac", "pc_mac"}}) {
        OnlineLogController::Account a = account();
        a.mpcName = mpc;
        a.rootUserFolder = "/r";
        // The leading slash goes too, and the suffix match depends on case and position: "/pc_mac"
        // and "/MAC_pc" keep their names. The server folder ends without a slash and the upload
        // folder with one, which matters to code that appends a file name.
        EXPECT_EQ(OnlineLogController::serverFolder(a), "/backup_restore_logs_do_not_delete/" + folder);
        EXPECT_EQ(OnlineLogController::uploadFolder(a), "/r/SessionUpload/" + folder + "/");
    }
    // Only a storage-service backup with files posts a summary.
    OnlineLogController::Account classic = account();
    classic.storageService = false;
    // FileCount is a number here and a string in the upload tests, so both forms have to be read.
    // A missing FileCount counts like 0.
    EXPECT_TRUE(OnlineLogController::sendsDashboard({{"opType", "Backup"}, {"FileCount", 2}}, account()));
    EXPECT_FALSE(OnlineLogController::sendsDashboard({{"opType", "Backup"}, {"FileCount", 0}}, account()));
    EXPECT_FALSE(OnlineLogController::sendsDashboard({{"opType", "Backup"}}, account()));
    EXPECT_FALSE(OnlineLogController::sendsDashboard({{"opType", "Delete"}, {"FileCount", 2}}, account()));
    EXPECT_FALSE(OnlineLogController::sendsDashboard({{"opType", "Backup"}, {"FileCount", 2}}, classic));
    EXPECT_EQ(OnlineLogController::dashboardStatus("Success"), "S");
    EXPECT_EQ(OnlineLogController::dashboardStatus("Failure"), "F");
    EXPECT_EQ(OnlineLogController::dashboardStatus("Cancelled"), "C");
    EXPECT_EQ(OnlineLogController::operationType("Local Delete"), 16);
    EXPECT_EQ(OnlineLogController::operationType("Move to Original"), 0);
}

// What each end of a delete, a rename or a put back uploads.
TEST(OnlineLogRecord, EachOperationsEndUploadsUnderItsName)
{
    using K = TrashOpRecorder::Kind;
    using O = TrashOpRecorder::Outcome;
    // An empty upload text means that this end uploads nothing. A count of 0 does not decide it
    // alone: a delete that succeeded with 0 items is left out, while one that failed with 0 is
    // still uploaded. A put back that failed with 0 is left out.
    struct Case {
        K kind;
        O outcome;
        qint64 count;
        QString upload;
    } cases[] = {
        {K::PutBack, O::Success, 2, "Move to Original"}, {K::PutBack, O::Failure, 0, ""},
        {K::Delete, O::Success, 3, "Delete"},            {K::Delete, O::Success, 0, ""},
        {K::Delete, O::Failure, 0, "Delete"},            {K::Delete, O::Cancelled, 1, "Delete"},
        {K::Rename, O::Failure, 0, "Rename"},
    };
    for (const Case &c : cases) {
        // A new recorder for each case keeps one outcome from affecting the next. start comes
        // first because it is what tells the recorder the kind; uploadOperation receives only the
        // outcome and the count.
        TrashOpRecorder recorder([] { return TrashOpRecorder::Files(); });
        recorder.start(c.kind, {"/a"});
        EXPECT_EQ(recorder.uploadOperation(c.outcome, c.count), c.upload)
            << TrashOpRecorder::operationName(c.kind).toStdString() << " " << int(c.outcome) << " " << c.count;
    }
}

class OnlineLogUpload : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("ann"), QStringLiteral("ann-pw"));
        mAccount = account();
        mAccount.password = QStringLiteral("ann-pw");
        mAccount.dashboardPassword = QStringLiteral("ann-pw");
        mAccount.server = QStringLiteral("server1");
        // The account record's own form, as the signed-in account gives it.
        mAccount.port = QStringLiteral("--port=443");
        mAccount.defaultKey = true;
        mAccount.executerPath = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        mAccount.rootUserFolder = home(QStringLiteral(".local/share/Solvane/Root/ann"));
        // The controller gets the account through this call instead of a fixed copy handed over
        // here, so the classic test can still change mAccount after SetUp and before its first
        // operation.
        log.setAccountSource([this] { return mAccount; });
    }

    QString serverFolder() const { return store() + QStringLiteral("/server1/ann/files/backup_restore_logs_do_not_delete/annpc"); }
    // Has no trailing slash, unlike OnlineLogController::uploadFolder, so callers add their own.
    QString uploadFolder() const { return mAccount.rootUserFolder + QStringLiteral("/SessionUpload/annpc"); }
    void fault(bool on)
    {
        const QString faults = store() + QStringLiteral("/faults.json");
        if (!on) {
            QFile::remove(faults);
            return;
        }
        // Every run fails, the utility runner's own retries on a network
        // failure too.
        QFile f(faults);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[{\"text\": \"Network is down\", \"fail\": true, \"match\": \"--files-from\", \"count\": 99}]");
    }
    // One operation of the online log: its lines, its end and its upload.
    QString operation(const QString &line, const QString &op)
    {
        // The order matters. The file name is fetched before the upload is started, because the
        // controller forgets its session file then and would return an empty name. The wait is
        // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
        log.beginOperation(QStringLiteral("03-04-2027 17:00:00"));
        log.AppendOperationMessage(line);
        const QString file = log.OperationSessionFile();
        log.setOperationStatus(QStringLiteral("Success"));
        log.sessionLogsUploadWithOperationsDetails({{"opType", op}});
        EXPECT_TRUE(log.waitForUploads(120000));
        return QFileInfo(file).fileName();
    }

    // Declared before log and so destroyed after it: the account source given to log reads this
    // member.
    OnlineLogController::Account mAccount;
    OnlineLogController log;
};

TEST_F(OnlineLogUpload, TheRecordAndTheLogReachTheAccountAndAFailedUploadWaitsForTheNext)
{
    // The session log is the user's own, in SessionUpload/Int.
    log.beginOperation(QStringLiteral("03-04-2027 17:00:00"));
    log.AppendOperationMessage(QStringLiteral("Deleted [X] File: /desk/a.txt"));
    const QString first = log.OperationSessionFile();
    EXPECT_EQ(QFileInfo(first).path(), mAccount.rootUserFolder + QStringLiteral("/SessionUpload/Int"));
    // Qt's permission flags are hexadecimal digits, 0x0070 for the group and 0x0007 for others, so
    // 0 means that neither has any right on the Int folder.
    EXPECT_EQ(QFileInfo(QFileInfo(first).path()).permissions() & 0x0077, 0);
    EXPECT_EQ(readAll(first), "Deleted [X] File: /desk/a.txt\r\n");

    // A failed upload: nothing reaches the server, the log waits.
    fault(true);
    log.setOperationStatus(QStringLiteral("Success"));
    log.sessionLogsUploadWithOperationsDetails({{"opType", "Delete"}, {"FileCount", "1"}});
    ASSERT_TRUE(log.waitForUploads(120000));
    EXPECT_EQ(log.onlineLogSessionFiles(), QFileInfo(first).fileName());
    // The session file is let go even though its upload failed, so the next operation starts a log
    // of its own while this one waits in FailedUploads.
    EXPECT_TRUE(log.OperationSessionFile().isEmpty());
    EXPECT_TRUE(filesBelow(serverFolder()).isEmpty());
    EXPECT_EQ(readAll(uploadFolder() + "/FailedUploads/" + QFileInfo(first).fileName()), "Deleted [X] File: /desk/a.txt\r\n");
    EXPECT_EQ(PropertyList::readFile(uploadFolder() + "/FileCountInfo.plist").toMap().value("FileCount").toString(), "1");
    // The time written is the real clock's, so only its length is compared: 19 characters, as in
    // the sample.
    EXPECT_EQ(readAll(uploadFolder() + "/BackupTime.txt").size(), QStringLiteral("03-04-2027 17:05:06").size());

    // The next upload carries both logs and the day's two records.
    fault(false);
    const QString second = operation(QStringLiteral("Renamed /desk/b.txt"), QStringLiteral("Rename"));
    const QStringList onServer = filesBelow(serverFolder());
    // Three files: one record file for the day and the two logs.
    ASSERT_EQ(onServer.size(), 3) << qPrintable(onServer.join(' '));
    // Each log arrives whole, also when both operations began in one
    // second and so got one name.
    QStringList logs;
    for (const QString &name : onServer)
        if (name.startsWith("log/"))
            logs << readAll(serverFolder() + "/" + name);
    // The logs are compared by content, and sorting puts "Deleted" before "Renamed" whatever their
    // file names are.
    logs.sort();
    EXPECT_EQ(logs, (QStringList{"Deleted [X] File: /desk/a.txt\r\n", "Renamed /desk/b.txt\r\n"}));
    EXPECT_TRUE(onServer.contains("log/" + QFileInfo(first).fileName())) << qPrintable(onServer.join(' '));
    const QString records = readAll(serverFolder() + "/" + onServer.first());
    EXPECT_TRUE(records.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><records><record><DateTime>")) << qPrintable(records);
    EXPECT_EQ(records.count("<record>"), 2) << qPrintable(records);
    EXPECT_TRUE(records.contains("<optype>Delete</optype><lpath>" + QFileInfo(first).fileName() + "</lpath>")) << qPrintable(records);
    EXPECT_TRUE(records.contains("<optype>Rename</optype><lpath>" + second + "</lpath>")) << qPrintable(records);
    EXPECT_FALSE(QFileInfo::exists(uploadFolder() + "/FailedUploads"));
    // The application's own line: progress records, its time-out, and the
    // utility's output and error in files of their own.
    const QList<QStringList> lines = svvornRuns(store());
    ASSERT_FALSE(lines.isEmpty());
    const QStringList &line = lines.last();
    EXPECT_EQ(line.mid(0, 6), (QStringList{"--backup-log", "--relative", "--add-progress", "--timeout=120", "--encode", "--port=443"}))
        << qPrintable(line.join(' '));
    EXPECT_EQ(line.filter(QRegularExpression("^--o=.+/outFile_")).size(), 1) << qPrintable(line.join(' '));
    EXPECT_EQ(line.filter(QRegularExpression("^--e=.+/errorFile_")).size(), 1) << qPrintable(line.join(' '));
    EXPECT_TRUE(line.filter(QRegularExpression("^--errlog-from=|^--thumbnail$|^--attrib-ornt2$")).isEmpty())
        << qPrintable(line.join(' '));

    // A local operation uploads nothing and writes no upload files.
    QFile::remove(uploadFolder() + "/FileCountInfo.plist");
    // The plist was removed just before, so finding it afterwards would mean that the local
    // operation wrote it. The server's count likewise stays at the 3 files from before.
    operation(QStringLiteral("local"), QStringLiteral("Local Delete"));
    EXPECT_EQ(filesBelow(serverFolder()).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(uploadFolder() + "/FileCountInfo.plist"));
    // No secret went into the trace.
    EXPECT_FALSE(trace().contains("ann-pw"));
}

// A classic account has no storage service: its logs go by rsync into its
// module, signed in with its login, the password in the utility's
// environment only.
TEST_F(OnlineLogUpload, AClassicAccountsLogsGoByRsyncIntoItsModule)
{
    // An empty reason means the stage can run here. GTEST_SKIP returns from the test body, so no
    // server is started otherwise.
    if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ClassicServerStage stage;
    const QString started = stage.start(mRoot->makeDir(QStringLiteral("/classic-server")), "classic1", "classic-pw 7");
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    // The account still carries "--port=443" from SetUp, but the command line below must show the
    // stage's port: for a classic account this setting decides.
    setSetting(QStringLiteral("RsyncDirectPort"), QString::number(stage.rsyncPort));
    mAccount.storageService = false;
    mAccount.login = QStringLiteral("classic1");
    mAccount.password = QStringLiteral("classic-pw 7");
    mAccount.server = QStringLiteral("127.0.0.1");

    const QString name = operation(QStringLiteral("Renamed /desk/b.txt"), QStringLiteral("Rename"));
    const QString logs = stage.module + "/backup_restore_logs_do_not_delete/annpc";
    EXPECT_EQ(readAll(logs + "/log/" + name), "Renamed /desk/b.txt\r\n") << qPrintable(filesBelow(stage.module).join(' '));
    EXPECT_FALSE(QFileInfo::exists(uploadFolder() + "/FailedUploads"));

    const QList<QStringList> lines = svvornRuns(store());
    ASSERT_EQ(lines.size(), 1);
    const QStringList &line = lines.first();
    // The list file's path changes from run to run, so it is picked out of the line and then used
    // to check its own position, the last of arguments 10 to 12.
    const QString list = line.filter(QRegularExpression("^--files-from=")).value(0);
    ASSERT_FALSE(list.isEmpty()) << qPrintable(line.join(' '));
    EXPECT_EQ(line.mid(0, 9), (QStringList{"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765",
                                           "--timeout=900", "--port=" + QString::number(stage.rsyncPort)}))
        << qPrintable(line.join(' '));
    EXPECT_TRUE(line.value(9).startsWith("--errlog-from=")) << qPrintable(line.join(' '));
    EXPECT_EQ(line.mid(10, 3), (QStringList{"--progress", "--block-size=30720", list}));
    // The destination stops at the logs folder. The "annpc/log/" part of the landed path comes
    // from the listed names, which --relative keeps.
    EXPECT_EQ(line.last(), "classic1@127.0.0.1::havrel/backup_restore_logs_do_not_delete/");
    EXPECT_TRUE(line.filter(QRegularExpression("^--(password-file|pvt-key|encode|o=|e=)|classic-pw")).isEmpty())
        << qPrintable(line.join(' '));
    // The file holds one JSON object per run. Parsing it whole works only because exactly one run
    // was asserted above.
    QFile runs(store() + "/runs.jsonl");
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(runs.readAll().trimmed()).object().value("env").toVariant().toStringList().contains(
        "RSYNC_PASSWORD"));
}

TEST_F(OnlineLogUpload, ABackupWithFilesPostsItsSummaryToTheDashboard)
{
    startService();
    // The service has to be started first, since its port is part of the setting.
    setSetting(QStringLiteral("DashboardServerHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    const QString summaries = store() + QStringLiteral("/backup-summaries.jsonl");
    const auto backup = [&](int files) {
        log.beginOperation(QStringLiteral("03-04-2027 17:00:00"));
        log.setOperationStatus(QStringLiteral("Failure"));
        log.sessionLogsUploadWithOperationsDetails({{"opType", "Backup"}, {"FileCount", QString::number(files)},
                                                   {"SuccessCount", "2"}, {"FailureCount", "1"}, {"totalSize", "3 KB"}});
        EXPECT_TRUE(log.waitForUploads(120000));
    };
    // The backup without files goes first, so the single line asserted below shows that it posted
    // nothing and that only the one with 3 files did.
    backup(0);
    backup(3);
    QStringList lines;
    // The summary is polled for instead of being read straight after waitForUploads.
    ASSERT_TRUE(waitFor([&] {
        lines = readAll(summaries).split('\n', Qt::SkipEmptyParts);
        return !lines.isEmpty();
    }, 60000)) << qPrintable(trace());
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject post = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    // toString gives an empty string for a JSON number, so these checks also require each value,
    // counts included, to be posted as a string.
    EXPECT_EQ(post.value("username").toString(), "ann");
    EXPECT_EQ(post.value("backup_status").toString(), "F");
    EXPECT_EQ(post.value("backup_type").toString(), "1");
    EXPECT_EQ(post.value("device_type").toString(), "2");
    EXPECT_EQ(post.value("device_name").toString(), "annpc");
    EXPECT_EQ(post.value("backup_quota").toString(), "3 KB");
    EXPECT_EQ(post.value("backup_file_count").toString(), "3");
    EXPECT_EQ(post.value("backup_success_file_count").toString(), "2");
    EXPECT_EQ(post.value("backup_failure_file_count").toString(), "1");
    // The details hold no AlreadyPresent, and the summary then says "0" instead of leaving the
    // field empty.
    EXPECT_EQ(post.value("existing_file_count").toString(), "0");
    EXPECT_FALSE(trace().contains("ann-pw"));
}

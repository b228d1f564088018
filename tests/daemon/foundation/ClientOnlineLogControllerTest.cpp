// The session-log keeper: session logs, the day's records and their upload
// through the storage-service utility's stand-in, and the dashboard body.
#include "TestRoot.h"

#include "foundation/ClientOnlineLogController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kServer = QStringLiteral("store1.example");
// The last component equals the name given to setMpcName, and the paths in the upload list start
// from it: "/mymac/...".
const QString kServerFolder = QStringLiteral("/backup_restore_logs_do_not_delete/mymac");

// A file that can't be opened reads as a null string, so a comparison with expected text fails for
// a missing file without a check of its own.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Paths come back relative to the folder and sorted, because QDirIterator promises no order and
// the upload test picks entries by index. Hidden files are listed too, so a stray dot file would
// change the count.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

class ClientOnlineLogControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef SVVORN_STANDIN
        // A skip in SetUp keeps the test body from running, so no test meets a half-configured
        // controller.
        GTEST_SKIP() << "the svvorn stand-in is not built";
#else
        Program::setKind(ProgramKind::Daemon);
        // The account lies under the server's name and then the user's. These must agree with
        // SetServerIP and SetUserName below, and the password in account.plist with SetPassword.
        mAccount = mRoot.makeDir(QStringLiteral("/var/lib/solvane-standin/store/") + kServer + QStringLiteral("/alice"));
        ASSERT_TRUE(PropertyList::writeFile(mAccount + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("alice-pw")}}));
        mUploadFolder = mRoot.file(QStringLiteral("/var/lib/solvane/Root/alice/SessionUpload/mymac"));
        mController.SetUserName(QStringLiteral("alice"));
        mController.SetPassword(QStringLiteral("alice-pw"));
        mController.SetServerIP(kServer);
        mController.SetExecuterPath(QStringLiteral(SVVORN_STANDIN));
        mController.SetDefaultKeyFlag(true);
        mController.SetVornUser(true);
        mController.setProfileName(QStringLiteral("alice"));
        mController.setMpcName(QStringLiteral("mymac"));
        mController.SetSessionPath(mRoot.file(QStringLiteral("/var/log/solvane/Sessions")));
#endif
    }

    QString serverFolder() const { return mAccount + QStringLiteral("/files") + kServerFolder; }

    // Plants one rule for runs whose arguments match "--files-from". The text goes into the JSON
    // unescaped, so it must hold no quote or backslash. The failure test never clears the rule,
    // yet expects its second upload to pass, so it counts on the rule being spent by one run.
    void fault(const QString &text)
    {
        mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                        QStringLiteral("[{\"text\": \"%1\", \"fail\": true, \"match\": \"--files-from\"}]").arg(text).toUtf8());
    }

    TestRoot mRoot;
    QString mAccount;
    QString mUploadFolder;
    ClientOnlineLogController mController;
};

TEST_F(ClientOnlineLogControllerTest, SessionLogLinesAndRemovedEntries)
{
    // This message brings its own "\n" and is stored as it is. The ones after it have no line end
    // and get "\r\n".
    mController.AppendOperationMessage(QStringLiteral("Backup started\n"));
    mController.AppendOperationMessage(QStringLiteral("File: /home/alice/a.txt uploaded"));
    mController.AppendOperationMessage(QStringLiteral("File: /home/alice/b.txt uploaded"));
    // Only the whole path names a file: a longer name that begins with it
    // keeps its line, and a line the path ends goes.
    mController.AppendOperationMessage(QStringLiteral("File: /home/alice/a.txt2 uploaded"));
    mController.AppendOperationMessage(QStringLiteral("File: /home/alice/a.txt"));
    // Lines go as a line-based editor cuts them, at "\n".
    mController.removeSuccessFileEntries({QStringLiteral("/home/alice/a.txt")});
    const QString path = mController.OperationSessionFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(Timing::now().toString(QStringLiteral("MM-dd-yyyy_"))));
    // Of five lines two are gone: "a.txt uploaded" and the one that ends in "a.txt". Each went
    // with its whole "\r\n", so no stray "\r" is left at the start of a neighbour.
    EXPECT_EQ(readAll(path), QStringLiteral("Backup started\nFile: /home/alice/b.txt uploaded\r\nFile: /home/alice/a.txt2 uploaded\r\n"));

    // Continuous-protection runs of one day share a path; a new run's first
    // message replaces the file.
    ClientOnlineLogController cdp1, cdp2;
    // Two controllers stand for two runs. They need the same session folder, since the shared path
    // comes from that folder, the day and a fixed time part, "00-00-00".
    for (ClientOnlineLogController *c : {&cdp1, &cdp2}) {
        c->setIsCDP(true);
        c->SetSessionPath(mController.SessionPath());
    }
    cdp1.AppendOperationMessage(QStringLiteral("first run"));
    cdp2.AppendOperationMessage(QStringLiteral("second run"));
    EXPECT_EQ(cdp1.OperationSessionFile(), cdp2.OperationSessionFile());
    EXPECT_TRUE(cdp1.OperationSessionFile().endsWith(QStringLiteral("_00-00-00.txt")));
    // Had the second controller appended, "first run" would still stand here. Only a run's own
    // later messages may add to the file.
    EXPECT_EQ(readAll(cdp2.OperationSessionFile()), QStringLiteral("second run\r\n"));
}

TEST_F(ClientOnlineLogControllerTest, UploadSendsRecordsAndSessionLogThroughTheUtility)
{
    mController.AppendOperationMessage(QStringLiteral("Backup completed"));
    // The name is taken before the upload, because a successful upload clears
    // OperationSessionFile(), as the last check shows.
    const QString logName = QFileInfo(mController.OperationSessionFile()).fileName();
    mController.AppendMessageSessionUpload(QStringLiteral("<record status=\"S\"/>"), mUploadFolder, kServerFolder);
    // The results are settled only once this returns. Reading the state or the server's files
    // earlier would race with the upload.
    mController.waitForUpload();

    // State is 1 after an upload that went through and 0 after a failed one; the failure test
    // checks the other side.
    EXPECT_EQ(mController.state(), 1) << mController.lastError().toStdString();
    EXPECT_EQ(mController.counter(), 1);
    const QStringList onServer = filesBelow(serverFolder());
    // This must be an ASSERT, since at(0) and at(1) below would run past a shorter list.
    ASSERT_EQ(onServer.size(), 2) << onServer.join(u' ').toStdString();
    // The record file's name begins with the day's digits, which sort before "log/", so the
    // records are at 0 and the session log at 1.
    EXPECT_EQ(onServer.at(1), QStringLiteral("log/") + logName);
    // The caller passes a bare record element; the XML header and the enclosing records element
    // are added on the way to the server.
    EXPECT_EQ(readAll(serverFolder() + u'/' + onServer.at(0)),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><records><record status=\"S\"/></records>"));
    EXPECT_EQ(readAll(serverFolder() + QStringLiteral("/log/") + logName), QStringLiteral("Backup completed\r\n"));
    // The list, the kept record file and no temporary tree or failed uploads.
    const QStringList local = QDir(mUploadFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(local, (QStringList{onServer.at(0), QStringLiteral("BAckup_01.txt")}));
    // One path a line, each starting at the computer's folder rather than at the full server
    // folder. The records come first, then the session log.
    EXPECT_EQ(readAll(mUploadFolder + QStringLiteral("/BAckup_01.txt")),
              QStringLiteral("/mymac/%1\n/mymac/log/%2\n").arg(onServer.at(0), logName));
    EXPECT_TRUE(mController.OperationSessionFile().isEmpty());
}

TEST_F(ClientOnlineLogControllerTest, FailedUploadKeepsTheLogsForTheNextUpload)
{
    // Whatever the reason, nothing leaves the machine before the server has it.
    for (const QString &error : {QStringLiteral("Network is down"), QStringLiteral("disk quota exceeded on server")}) {
        SCOPED_TRACE(error.toStdString());
        // The server side is emptied for each round, so that what is found there later was sent in
        // this round and not in the one before.
        QDir(mAccount + QStringLiteral("/files")).removeRecursively();
        fault(error);
        mController.AppendOperationMessage(QStringLiteral("Restore completed"));
        const QString logName = QFileInfo(mController.OperationSessionFile()).fileName();
        mController.AppendMessageSessionUpload(QStringLiteral("<record/>"), mUploadFolder, kServerFolder);
        mController.waitForUpload();
        EXPECT_EQ(mController.state(), 0);
        EXPECT_TRUE(mController.lastError().contains(error)) << mController.lastError().toStdString();
        // The session log now waits in FailedUploads under its own name, which lets the next
        // upload put it at the path it would have had.
        EXPECT_EQ(readAll(mUploadFolder + QStringLiteral("/FailedUploads/") + logName), QStringLiteral("Restore completed\r\n"));
        // The temporary tree must go after a failure too, or each failed try would leave a copy of
        // the logs behind.
        EXPECT_FALSE(QFileInfo::exists(mController.TempSessionFilelocation()));

        // The next upload carries it and empties FailedUploads.
        Timing::sleepMs(1100);   // a new time stamp for the next session log
        // The name's time runs to the second. Without the pause this log could get the same name
        // as the failed one, and the check of the server's copy could no longer tell them apart.
        mController.AppendOperationMessage(QStringLiteral("next operation"));
        // A null record adds nothing to the day's records, but the upload still runs here, as a
        // session log and the failed files are waiting.
        mController.AppendMessageSessionUpload(QString(), mUploadFolder, kServerFolder);
        mController.waitForUpload();
        EXPECT_EQ(mController.state(), 1) << mController.lastError().toStdString();
        EXPECT_EQ(readAll(serverFolder() + QStringLiteral("/log/") + logName), QStringLiteral("Restore completed\r\n"));
        EXPECT_FALSE(QFileInfo::exists(mUploadFolder + QStringLiteral("/FailedUploads")));
    }
    // The reasons the upload counts as a network or password failure.
    const struct {
        // Reasons match as part of a longer text. The password reason depends on case, so
        // "Password Mismatch" does not count, while the network reason is found in capitals too.
        const char *error;
        bool considered;
    } cases[] = {{"svvorn: password mismatch", true}, {"Password Mismatch", false}, {"NETWORK IS DOWN", true},
                 {"io timeout after 30 seconds", true}, {"account is under maintenance", true}, {"other", false}};
    for (const auto &c : cases) {
        // The reason is set directly, with no upload. One controller serves all cases, so a false
        // after a true also shows that each new reason replaces the last verdict.
        mController.errorOccuredDuringOperation(QString::fromLatin1(c.error));
        EXPECT_EQ(mController.shouldConsiderFailedUpload(), c.considered) << c.error;
    }
}

TEST_F(ClientOnlineLogControllerTest, PruningKeepsTodayAndTheCallersFiles)
{
    QDir().mkpath(mUploadFolder + QStringLiteral("/TEMP01012000000000"));
    // mUploadFolder already lies under the test root and writeFile takes a path without it, so the
    // root is taken off first.
    mRoot.writeFile(Paths::unrooted(mUploadFolder) + QStringLiteral("/01-01-2000_01012000000000.xml"), "<old/>");
    mRoot.writeFile(Paths::unrooted(mUploadFolder) + QStringLiteral("/BackupTime.txt"), "t");
    // Asking for the day's file name also prunes the folder. The name is only returned: the
    // listing below shows that no such file has been made yet.
    const QString name = mController.SessionFile(mUploadFolder);
    EXPECT_TRUE(name.startsWith(Timing::now().toString(QStringLiteral("MM-dd-yyyy_"))));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".xml")));
    EXPECT_EQ(QDir(mUploadFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("BackupTime.txt"), QStringLiteral("TEMP01012000000000")}));

    // While failed uploads wait, an earlier day's records join them; the
    // computer's system information, which lies beside them, is no records
    // and does not.
    QDir().mkpath(mUploadFolder + QStringLiteral("/FailedUploads"));
    mRoot.writeFile(Paths::unrooted(mUploadFolder) + QStringLiteral("/01-02-2000_01022000000000.xml"), "<r/>");
    mRoot.writeFile(Paths::unrooted(mUploadFolder) + QStringLiteral("/mymac.xml"), "<?xml version=\"1.0\" ?> <machinedetails/>");
    // Called just for its pruning; with FailedUploads present, the earlier day's file is moved
    // there instead of being deleted as it was above.
    mController.SessionFile(mUploadFolder);
    // The waiting file held only "<r/>". It gains the header and the records element as it moves,
    // so what lies in FailedUploads is a complete document.
    EXPECT_EQ(readAll(mUploadFolder + QStringLiteral("/FailedUploads/01-02-2000_01022000000000.xml")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><records><r/></records>"));
    EXPECT_EQ(QDir(mUploadFolder + QStringLiteral("/FailedUploads")).entryList(QDir::Files),
              QStringList{QStringLiteral("01-02-2000_01022000000000.xml")});

    // No record and no day's file: nothing is uploaded.
    QDir(mUploadFolder).removeRecursively();
    mController.AppendMessageSessionUpload(QString(), mUploadFolder, kServerFolder);
    mController.waitForUpload();
    EXPECT_FALSE(QFileInfo::exists(mUploadFolder + QStringLiteral("/BAckup_01.txt")));
    // Neither a list nor a record of a run exists, so the upload ended before the utility was
    // started.
    EXPECT_FALSE(QFileInfo::exists(mRoot.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"))));
}

// In the user's home the user can swap any folder or file for a link: the
// writer neither writes through one nor reads one into the upload, and what
// it makes there is the owner's.
TEST_F(ClientOnlineLogControllerTest, LinksInTheHomeAreNeitherFollowedNorUploaded)
{
    const QString home = mRoot.makeDir(QStringLiteral("/home/alice"));
    const QString outside = mRoot.makeDir(QStringLiteral("/etc/elsewhere"));
    // The text holds the word "secret", which the search through the server's files looks for
    // below.
    const QString secret = mRoot.writeFile(QStringLiteral("/etc/secret"), "root's secret");
    const QString solvane = home + QStringLiteral("/.local/share/Solvane/Root/acct");
    ASSERT_TRUE(QDir().mkpath(solvane));

    // A session folder that is a link to a folder of root's.
    ASSERT_TRUE(QFile::link(outside, solvane + QStringLiteral("/Sessions")));
    mController.SetSessionPath(solvane + QStringLiteral("/Sessions"));
    mController.AppendOperationMessage(QStringLiteral("Backup started"));
    EXPECT_TRUE(QDir(outside).isEmpty());

    // A day's record file that is a link to a secret: its text never
    // reaches the account on the server.
    const QString upload = solvane + QStringLiteral("/SessionUpload/mymac");
    ASSERT_TRUE(QDir().mkpath(upload));
    const QString today = Timing::now().toString(QStringLiteral("MM-dd-yyyy"));
    // The link's name starts with today's date and has the form of a record file, so the writer
    // would take it for the day's file, both to append the new record and to read it for the
    // upload.
    ASSERT_TRUE(QFile::link(secret, upload + u'/' + today + QStringLiteral("_01012000000000.xml")));
    mController.AppendMessageSessionUpload(QStringLiteral("<record/>"), upload, kServerFolder);
    mController.waitForUpload();
    for (const QString &file : filesBelow(mAccount))
        EXPECT_FALSE(readAll(mAccount + u'/' + file).contains(QStringLiteral("secret"))) << file.toStdString();
    // Appending through the link would have put "<record/>" into this file, so the unchanged text
    // covers the writing side as the loop covers the reading side.
    EXPECT_EQ(readAll(secret), QStringLiteral("root's secret"));

    // Giving files to another user needs root. Any other user ends here, with the link checks
    // already made.
    if (geteuid() != 0)
        return;
    // Made by root for nobody: the files and folders are nobody's.
    ClientOnlineLogController owned;
    owned.setProfileName(QStringLiteral("alice"));
    owned.setFileOwner(65534);
    // Neither "Owned" nor "Sessions" exists yet. The controller has to make them itself, which is
    // what lets the folder's owner be checked as well as the file's.
    owned.SetSessionPath(solvane + QStringLiteral("/Owned/Sessions"));
    owned.AppendOperationMessage(QStringLiteral("line"));
    EXPECT_EQ(QFileInfo(owned.OperationSessionFile()).ownerId(), 65534u);
    EXPECT_EQ(QFileInfo(solvane + QStringLiteral("/Owned/Sessions")).ownerId(), 65534u);
}

TEST_F(ClientOnlineLogControllerTest, DashboardBodyEncodesEveryValue)
{
    EXPECT_EQ(ClientOnlineLogController::getOperationType(QStringLiteral("Schedule Restore")), 11);
    // The lower-case name gives 0, while the body below carries backup_type=2 for "Backup", so
    // callers must pass the exact spelling.
    EXPECT_EQ(ClientOnlineLogController::getOperationType(QStringLiteral("backup")), 0);
    // Several values carry "&" or "=". Unencoded, the device name would add a second device_type
    // of 9 beside the real 2, and the "+" in the user name would be read as a space.
    const QByteArray body = ClientOnlineLogController::BackupSummaryPost(
        QStringLiteral("al+ice@x.com"), QStringLiteral("p&w=1"), 2, QStringLiteral("S"), QStringLiteral("Backup"),
        QStringLiteral("1.5 GB&x"), QStringLiteral("12/21/2026 10:00"), QStringLiteral("Pat's Mac&device_type=9"),
        10, 8, 1, 1);
    EXPECT_EQ(body, QByteArray("username=al%2Bice%40x.com&password=p%26w%3D1&device_type=2&backup_status=S"
                               "&backup_type=2&backup_quota=1.5%20GB%26x&backup_date=12%2F21%2F2026%2010%3A00"
                               "&device_name=Pat%27s%20Mac%26device_type%3D9&backup_file_count=10"
                               "&backup_success_file_count=8&backup_failure_file_count=1&existing_file_count=1"));
}

} // namespace

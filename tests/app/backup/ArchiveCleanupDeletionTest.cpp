// The deletion of a confirmed archive-cleanup list: a classic account's
// run against the account-service stand-in's delete script, and the
// outcomes a delete controller can report, with the session log and the
// day log they leave.
#include "ArchiveCleanupDeletion.h"

#include "EventLoopWait.h"
#include "HttpStandInTest.h"
#include "TestRoot.h"

#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "logs/LogNode.h"
#include "settingskeys/Program.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include "shared/OnlineLogController.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Stands in for the program around the deletion: it answers the account questions from plain
// fields that a test sets before sync(), and records each request so that tests can check what was
// asked and in which order.
struct Hooks : ArchiveCleanupDeletionHooks {
    bool vorn = false;
    bool dedup = false;
    QString logs;
    QList<QVariantMap> handOvers;
    QStringList calls;
    QList<QVariantMap> sent;
    bool isVornUser() const override { return vorn; }
    bool isDedupServer() const override { return dedup; }
    QString userName() const override { return QStringLiteral("ann"); }
    QString mpcName() const override { return QStringLiteral("/Mac"); }
    QString consoleUserName() const override { return QStringLiteral("ann"); }
    QString sessionLogsFolder() const override { return logs; }
    QString dayLogFolder() const override { return logs + QStringLiteral("/LOGXML"); }
    void sendArchiveCleanup(const ArchiveCleanupMessage &message) override { sent << message.toData().toMap(); }
    void notifyDaemonBackup(const QStringList &paths) override { calls << "bckp" + paths.join(u','); }
    void sendDeleteFilesFromDB(const DeleteFilesFromDBMessage &message) override { handOvers << message.toData().toMap(); }
    void logOutOnAccountCancel(const QString &) override { calls << "accountCancel"; }
    void logoutOnMachineAdopt() override { calls << "adopt"; }
    void logoutOnComputerDelete(const QString &, const QString &) override { calls << "computerDelete"; }
    void showEncryptionVerificationFailed() override { calls << "encryption"; }
    // Recorded twice: in calls for its place among the other hooks, in uploads for the details.
    void sessionLogsUpload(const QVariantMap &details) override
    {
        calls << "upload";
        uploads << details;
    }
    QList<QVariantMap> uploads;
};

// A missing file and an empty one both give an empty string, so only a comparison with some text
// also proves that the file exists.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The one session log of the run.
QString sessionLog(const QString &logs)
{
    // None or several logs give an empty path, so a log left over from an earlier run makes the
    // checks fail instead of being read by mistake.
    const QStringList names = QDir(logs + "/Archive Cleanup").entryList(QDir::Files);
    return names.size() == 1 ? logs + "/Archive Cleanup/" + names.first() : QString();
}

int dayRecords(const QString &logs)
{
    // The day file's name is not predicted; the folder must hold exactly one. Zero therefore also
    // stands for no file or for several.
    const QStringList names = QDir(logs + "/LOGXML").entryList({"*.xml"}, QDir::Files);
    if (names.size() != 1)
        return 0;
    return int(OperationLogDayFile::read(logs + "/LOGXML/" + names.first()).records.size());
}

// Storage-service runs report their outcomes from the test; classic runs
// go to the real delete script.
struct TestDeletion : ArchiveCleanupDeletion {
    QStringList handed;
    // For storage accounts nothing is started: the paths are only kept, and the test then plays
    // the controller by calling the deleteDid... methods itself.
    void startController(bool vorn, const QStringList &paths) override
    {
        if (vorn)
            handed = paths;
        else
            ArchiveCleanupDeletion::startController(vorn, paths);
    }
};

} // namespace

class ArchiveCleanupDeletionRun : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
        hooks.logs = mRoot->makeDir("/home/ann/logs");
        // The hand-over files of deleted items, inside the test's root.
        setSetting(QStringLiteral("RestoreDeletedFilesList"), mRoot->file("/handover/%@/RestoreDeletedFiles.txt"));
        // Two forms of the hand-over: the tests read the plain list through
        // DeletedPathsHandOver(true) and the dictionary by computer through
        // DeletedPathsHandOver(false).
        setSetting(QStringLiteral("RestoreDeletedFilesProductionList"), mRoot->file("/handover/%@/RestoreDeletedFiles.plist"));
        deletion.setHooks(&hooks);
    }
    void TearDown() override
    {
        // The user is shared by the whole program, so the name and password set by one test must
        // not reach the next.
        User::sharedUser()->resetToDefaults();
        HttpFixture::TearDown();
    }
    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }

    // Declared before the deletion, which holds a pointer to it: members are destroyed in reverse
    // order, so the hooks outlive their user.
    Hooks hooks;
    TestDeletion deletion;
};

TEST_F(ArchiveCleanupDeletionRun, ClassicListIsDeletedAndLogged)
{
    const QString account = store() + QStringLiteral("/web1.example/ann");
    // The account's folder and password file are laid out before the service starts, under the
    // same name and password the user gets below.
    ASSERT_TRUE(QDir().mkpath(account + QStringLiteral("/files")));
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"), QVariantMap{{"password", "pw"}}));
    auto service = startService(false, {QStringLiteral("--store"), store()});
    ASSERT_TRUE(service);
    User *user = User::sharedUser();
    user->setLoggedUserName("ann");
    user->setLoggedPassword("pw");
    // The port is known only once the service runs, so the address is set last.
    user->setWebServerIP(QStringLiteral("127.0.0.1:%1").arg(service->port()));

    // The program's online log follows a classic run too.
    OnlineLogController online;
    OnlineLogController::installForProgram(&online);
    // A failed ASSERT returns from the middle of the test. This guard is declared after the
    // controller and so runs before its destruction, leaving the program no pointer to a dead
    // object.
    struct Uninstall {
        ~Uninstall() { OnlineLogController::installForProgram(nullptr); }
    } uninstall;
    // A marker value, so that the "Success" expected at the end must come from this run.
    online.setOperationStatus(QStringLiteral("before"));

    QSignalSpy closed(&deletion, &ArchiveCleanupDeletion::closeWindow);
    // The names hold a space, an underscore and a percent sign, which must reach the server
    // unchanged. sync() returns while the deletion still runs, hence the disabled button and the
    // wait.
    ASSERT_TRUE(deletion.sync("/Mac/home/ann/a b.txt\n/Mac/home/ann/c_%.txt\n"));
    EXPECT_FALSE(deletion.deleteButtonEnabled);
    ASSERT_TRUE(waitFor([&] { return !deletion.isRunning(); }, 60000));
    EXPECT_EQ(closed.count(), 1);
    // The daemon's record forgets them: local paths, one a line.
    ASSERT_EQ(hooks.handOvers.size(), 1);
    // The message is built from the two user names alone; the paths travel in the file read next.
    EXPECT_EQ(hooks.handOvers.first(), DeletedPathsHandOver::message(hooks.consoleUserName(), "ann").toData().toMap());
    // The computer's folder is taken off here and the last line has no line end, whereas the
    // server's record further down keeps "/Mac" and ends each line.
    EXPECT_EQ(readAll(DeletedPathsHandOver(true).filePath("ann")), "/home/ann/a b.txt\n/home/ann/c_%.txt");
    QFile server(store() + "/autosync-deletes.txt");
    ASSERT_TRUE(server.open(QIODevice::ReadOnly));
    EXPECT_EQ(server.readAll(), "/Mac/home/ann/a b.txt\n/Mac/home/ann/c_%.txt\n");

    const QString log = sessionLog(hooks.logs);
    ASSERT_FALSE(log.isEmpty());
    const QString text = readAll(log);
    EXPECT_TRUE(text.contains("Username: ann\n"));
    EXPECT_TRUE(text.contains("File: /Mac/home/ann/a b.txt"));
    // Anchored at the end of the text: the outcome and the closing rule of 50 dashes must be the
    // last things written, with only white space after them.
    EXPECT_TRUE(QRegularExpression("\nDeleted successfully\\s*\n-{50}\\s*$").match(text).hasMatch()) << text.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    // The log names the user's files, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dayRecords(hooks.logs), 1);
    EXPECT_TRUE(hooks.calls.contains("upload"));
    ASSERT_EQ(hooks.uploads.size(), 1);
    EXPECT_EQ(hooks.uploads.first().value("logFilePath").toString(), log) << "the uploader gets the run's file";
    EXPECT_EQ(hooks.uploads.first().value("opType").toString(), "Delete");
    EXPECT_TRUE(deletion.deleteButtonEnabled);
    EXPECT_EQ(online.operationStatus(), "Success");
}

TEST_F(ArchiveCleanupDeletionRun, StorageReportsAndOutcomes)
{
    hooks.vorn = true;
    hooks.dedup = true;
    // A deduplicating account's cleanup names its items from the account's
    // top, as the local paths the daemon listed: shown whole. Other storage
    // accounts' items keep their computer's folder.
    EXPECT_EQ(ArchiveCleanupDeletion::shownStoragePath("/home/ann/docs/b.txt", true), "/home/ann/docs/b.txt");
    // The shown path is also normalized: the double slash, the "." and the closing slash
    // disappear.
    EXPECT_EQ(ArchiveCleanupDeletion::shownStoragePath("/home/ann//docs/./sub/", true), "/home/ann/docs/sub");
    EXPECT_EQ(ArchiveCleanupDeletion::shownStoragePath("/Mac/Users/a/b.txt", false), "Mac/Users/a/b.txt");
    EXPECT_EQ(ArchiveCleanupDeletion::listPaths("/a\n/b\n"), (QStringList{"/a", "/b"})) << "no empty last path";

    // Each reason text is one way a run can end. The account and device reasons go to a logout
    // hook and are not logged as a failed operation; the encryption reason does both, alerting and
    // logging.
    struct Case {
        const char *reason;
        const char *call;      // the hook the reason reaches, or ""
        // Also decides the day log: a record is expected exactly where the failure line is.
        bool failureLine;
    } cases[] = {
        {"", "", false},
        {"Your account has been cancelled.", "accountCancel", false},
        {"Invalid device id", "adopt", false},
        {"Unable to proceed as device is deleted/removed.", "computerDelete", false},
        {"encryption verification failed", "encryption", true},
        {"Unable to perform the delete operation.", "", true},
    };
    for (const Case &c : cases) {
        hooks.calls.clear();
        hooks.handOvers.clear();
        // sessionLog() and dayRecords() accept only a single file, so each pass starts from an
        // empty log folder. The list is written after this, as it lies in the same folder.
        QDir(hooks.logs).removeRecursively();
        QDir().mkpath(hooks.logs);
        const QString list = hooks.logs + "/CleanupList.txt";
        mRoot->writeFile("/home/ann/logs/CleanupList.txt", "/home/ann/docs/b.txt\n");
        deletion.setCleanupListPath(list);
        // Without an argument sync() takes its paths from the cleanup list file set above.
        ASSERT_TRUE(deletion.sync());
        EXPECT_EQ(deletion.handed, QStringList{"/home/ann/docs/b.txt"});
        QSignalSpy closed(&deletion, &ArchiveCleanupDeletion::closeWindow);
        deletion.deleteDidReceiveData(QStringLiteral("/home/ann/docs/b.txt"));
        // The cast gives the null pointer the storage controller's type, so that the call resolves
        // to the overload for that controller.
        deletion.deleteDidFailWithError(QString::fromLatin1(c.reason), static_cast<VornDeleteController *>(nullptr));
        const QString text = readAll(sessionLog(hooks.logs));
        EXPECT_EQ(closed.count(), 1) << c.reason;
        EXPECT_FALSE(QFile::exists(list)) << c.reason;
        EXPECT_TRUE(text.contains("File: /home/ann/docs/b.txt")) << c.reason;
        EXPECT_EQ(text.contains("Delete operation failed with error: "), c.failureLine) << c.reason;
        // What the server reported deleted is handed over whatever the end.
        EXPECT_EQ(hooks.handOvers.size(), 1) << c.reason;
        EXPECT_EQ(readAll(DeletedPathsHandOver(true).filePath("ann")), "/home/ann/docs/b.txt") << c.reason;
        EXPECT_EQ(dayRecords(hooks.logs), c.failureLine ? 1 : 0) << c.reason;
        // Looks for the call anywhere in the list, since other hooks may be recorded beside it.
        if (*c.call)
            EXPECT_TRUE(hooks.calls.contains(c.call)) << c.reason;
        if (QString(c.reason).contains("encryption"))
            EXPECT_EQ(hooks.calls.last(), "encryption") << "the alert comes after the lines";
        EXPECT_FALSE(deletion.isRunning());
    }
}

TEST_F(ArchiveCleanupDeletionRun, CancelLeavesTheWindowAndRenamedFolderReportsNothing)
{
    // The dedup flag stays false, so the first path component is the computer's folder:
    // "/Mac/a.txt" is handed over as "/a.txt" under the key "Mac".
    hooks.vorn = true;
    const QString list = hooks.logs + "/CleanupList.txt";
    mRoot->writeFile("/home/ann/logs/CleanupList.txt", "/Mac/a.txt\n");
    deletion.setCleanupListPath(list);
    ASSERT_TRUE(deletion.sync());
    QSignalSpy closed(&deletion, &ArchiveCleanupDeletion::closeWindow);
    // One item went before the cancel: it is handed over under its
    // computer's folder.
    deletion.deleteDidReceiveData(QStringLiteral("/Mac/a.txt"));
    // A cancel still removes the list and ends the run, but it sends no closeWindow and leaves the
    // delete button disabled.
    deletion.deleteDidCancel(nullptr);
    ASSERT_EQ(hooks.handOvers.size(), 1);
    const QVariantMap byComputer = PropertyList::readDictionary(DeletedPathsHandOver(false).filePath("ann"));
    EXPECT_EQ(byComputer.keys(), QStringList{"Mac"});
    EXPECT_EQ(byComputer.value("Mac").toStringList(), QStringList{"/a.txt"});
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(deletion.deleteButtonEnabled);
    EXPECT_FALSE(QFile::exists(list));
    EXPECT_FALSE(deletion.isRunning());

    // The server's folder of the computer moved: the run fails and no path
    // is logged deleted or leaves the daemon's tables.
    hooks.sent.clear();
    // The cancelled run left one hand-over here, which would spoil the empty check below.
    hooks.handOvers.clear();
    // The cancel removed the file, so it is written anew; the path given to the deletion before
    // still holds for this second sync().
    mRoot->writeFile("/home/ann/logs/CleanupList.txt", "/Mac/a.txt\n");
    ASSERT_TRUE(deletion.sync());
    // The folder in the server's message, /Mac2, is not the run's /Mac. From here on the run
    // counts as failed, and the reports that follow, even the successful finish, must hand over
    // nothing.
    EXPECT_TRUE(deletion.deleteFilesForRenamedmpc("svvorn: push_dir [/Mac2]"));
    deletion.deleteDidReceiveData(QStringLiteral("/Mac/a.txt"));
    deletion.deleteFilesFromCleanupTablesForFilePath("/tmp/file_0.txt");
    deletion.deleteDidFinishSuccessfully(static_cast<VornDeleteController *>(nullptr));
    EXPECT_TRUE(hooks.sent.isEmpty());
    EXPECT_TRUE(hooks.handOvers.isEmpty());
    EXPECT_FALSE(deletion.isRunning());
}

// A path the server could not delete: its line in the session log, the
// log notification on the bus with the run's figures; the path stays in
// the daemon's record of backed-up files.
TEST_F(ArchiveCleanupDeletionRun, AFailedPathPostsTheLogNotification)
{
    const QString bus = mRoot->makeDir("/bus");
    ::chmod(QFile::encodeName(bus).constData(), 0700);
    // The deletion is not given the bus folder directly, so this setting must name the one the
    // listener watches before anything is posted.
    setSetting(QStringLiteral("NotificationBusFolder"), bus);
    NotificationBus::Listener listener(bus);
    ASSERT_TRUE(listener.isListening());
    QList<NotificationBus::Notice> notices;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &n) { notices << n; });
    hooks.vorn = true;
    mRoot->writeFile("/home/ann/logs/CleanupList.txt", "/Mac/a.txt\n/Mac/b.txt\n");
    deletion.setCleanupListPath(hooks.logs + "/CleanupList.txt");
    ASSERT_TRUE(deletion.sync());
    // The empty path comes first: had it posted a notice, that one would arrive ahead of the real
    // one and show in the count.
    deletion.deleteDidReceiveErrors(QString());
    deletion.deleteDidReceiveErrors(QStringLiteral("/Mac/b.txt"));
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.size(), 1) << "an empty path posts nothing";
    const NotificationBus::Notice n = notices.first();
    EXPECT_EQ(n.name, HVLocalizedString(QStringLiteral("logNotification")));
    EXPECT_EQ(n.info.value("opType").toString(), "Delete");
    EXPECT_EQ(n.info.value("Status").toString(), "Error");
    // The total is the number of listed paths, two. The synced count is zero because no path has
    // been reported deleted, not because one failed.
    EXPECT_EQ(n.info.value("TotalFileCount").toString(), "2");
    EXPECT_EQ(n.info.value("SyncFileCount").toString(), "0");
    EXPECT_EQ(n.info.value("logFilePath").toString(), sessionLog(hooks.logs));
    // The short name is the first three dash-separated parts of the log's file name; logFilePath
    // carries the full path.
    EXPECT_EQ(n.info.value("logfile").toString(),
              QFileInfo(sessionLog(hooks.logs)).fileName().section(u'-', 0, 2));
    EXPECT_EQ(n.info.value("StartTime").toString(), deletion.startTime());
    EXPECT_EQ(n.info.value("username").toString(), "ann");
    EXPECT_TRUE(readAll(sessionLog(hooks.logs)).contains("Failed deleting file: /Mac/b.txt"));
    // The run ends with an empty reason and no path reported deleted, so there is nothing to hand
    // over.
    deletion.deleteDidFailWithError(QString(), static_cast<VornDeleteController *>(nullptr));
    // Its copy is still on the server: the daemon's record keeps it.
    EXPECT_TRUE(hooks.handOvers.isEmpty());
    EXPECT_FALSE(deletion.isRunning());
}

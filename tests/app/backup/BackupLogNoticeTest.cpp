// The Backup tab's log notification over the real notification bus: its
// information, the pane's session log and count in it, the archive
// cleanup's failed path, and "Backed up successfully" in the interactive
// session log at the end of a backup.
#include "ArchiveCleanupDeletion.h"
#include "BackupLogNotice.h"
#include "BackupViewController.h"
#include "EventLoopWait.h"
#include "OnlineLogController.h"
#include "QtPrinters.h"
#include "TestRoot.h"

#include "platform/NotificationBus.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/LogFile.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Checks the notice first as a plain value, then along the path that produces it: the deletion
// reports a failed path to its hooks, the hooks hand the notice to the pane, and the pane posts it
// for a listener on the bus. The last test drives the pane alone and reads the session log back
// from disk. The session-log writer is installed program-wide, so each test that installs one
// takes it out again. Bus delivery and the log file are awaited with a time limit.
TEST(BackupLogNotice, TheInformationItCarries)
{
    EXPECT_EQ(BackupLogNotice::dayOfLog("/logs/Backup/12-29-2026-04-45-08"), "12-29-2026");
    // Spaces are dropped and the first three dash-separated parts kept, so " 01 - 02 -2027-1"
    // gives "01-02-2027" and the trailing "1" is ignored.
    EXPECT_EQ(BackupLogNotice::dayOfLog("/logs/Archive Cleanup/ 01 - 02 -2027-1"), "01-02-2027");
    EXPECT_EQ(BackupLogNotice::dayOfLog(""), "");

    BackupLogNotice n;
    n.opType = "Delete";
    n.status = "Error";
    n.totalFileCount = 7;
    n.archiveCleanupSessionFile = "/logs/Archive Cleanup/12-29-2026-04-45-08";
    QVariantMap info = n.info();
    EXPECT_EQ(info.value("logFilePath"), n.archiveCleanupSessionFile) << "no backup ran: the cleanup's log";
    EXPECT_EQ(info.value("logfile"), "12-29-2026");
    // The counts travel as text, and one that was not set still appears, as "0".
    EXPECT_EQ(info.value("TotalFileCount"), "7");
    EXPECT_EQ(info.value("SyncFileCount"), "0");
    EXPECT_FALSE(info.contains("duration")) << "no start time, no duration";
    EXPECT_FALSE(info.contains("username"));
    EXPECT_FALSE(info.contains("object"));

    // The cleanup's path stays set, so the checks below show that the backup's session log wins
    // when both are present.
    n.backupSessionFile = "/logs/Backup/12-28-2026-10-00-00";
    n.startTime = "12-28-2026 10:00:00";
    n.endTime = "12-28-2026 10:01:05";
    n.userName = "ann";
    n.object = "DeleteOperationDidReceiveError";
    info = n.info();
    EXPECT_EQ(info.value("logFilePath"), n.backupSessionFile);
    EXPECT_EQ(info.value("logfile"), "12-28-2026");
    EXPECT_EQ(info.value("StartTime"), n.startTime);
    EXPECT_FALSE(info.contains("duration")) << "no operation timed by the session-log writer";
    // The duration runs from the writer's own start of the operation.
    OnlineLogController log;
    // The writer is a local object, so its registration lasts only for the one info() call that
    // needs it.
    OnlineLogController::installForProgram(&log);
    log.setOperationStartTime("12-28-2026 09:59:00");
    info = n.info();
    OnlineLogController::installForProgram(nullptr);
    // From 09:59:00 to the notice's end at 10:01:05 is 00:02:05; counting from the notice's own
    // startTime would give 00:01:05.
    EXPECT_EQ(info.value("duration"), "00:02:05");
    EXPECT_EQ(info.value("username"), "ann");
    EXPECT_EQ(info.value("object"), "DeleteOperationDidReceiveError");
}

struct NoticeHooks : ArchiveCleanupDeletionHooks {
    QString logs;
    QString userName() const override { return QStringLiteral("ann"); }
    QString sessionLogsFolder() const override { return logs; }
    QString dayLogFolder() const override { return logs + QStringLiteral("/LOGXML"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return true; }
    QString mpcName() const override { return QStringLiteral("/Mac"); }
    QString consoleUserName() const override { return QStringLiteral("ann"); }
    // As the shell does: the pane completes the notice and posts it.
    BackupViewController *pane = nullptr;
    // The pane is used without a null check, so it must be set before the deletion reports a
    // failed path.
    void postLogNotification(const BackupLogNotice &notice) override { pane->postLogNotification(notice); }
    void logOutOnAccountCancel(const QString &) override {}
    void showEncryptionVerificationFailed() override {}
    void sendArchiveCleanup(const ArchiveCleanupMessage &) override {}
};

// With startController() empty, sync() prepares the session but starts no controller; the test
// makes the controller's callbacks itself.
struct HeldDeletion : ArchiveCleanupDeletion {
    void startController(bool, const QStringList &) override {}
};

// A path the storage utility could not delete reaches the monitor's log
// view: "Delete", "Error", the cleanup's session log (no backup ran yet),
// then, once a backup ran, the pane's session log and count.
TEST(BackupLogNotice, AFailedCleanupPathIsPostedOnTheBus)
{
    TestRoot root;
    User::sharedUser()->setUserName("ann");
    const QString bus = HVLocalizedString("NotificationBusFolder");
    // The mode mkpath() gives depends on the umask, so the folder is set to owner-only before the
    // listener opens on it.
    ASSERT_TRUE(QDir().mkpath(bus));
    ::chmod(QFile::encodeName(bus).constData(), 0700);
    NotificationBus::Listener listener(bus);
    ASSERT_TRUE(listener.isListening());
    QList<NotificationBus::Notice> notices;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &n) { notices << n; });

    // The program's session-log writer times the cleanup (the notice's
    // duration).
    OnlineLogController log;
    OnlineLogController::installForProgram(&log);
    // A failed ASSERT returns from the test at once, so a destructor does the uninstalling.
    // Declared after the log, it runs before the log is destroyed.
    struct Uninstall {
        ~Uninstall() { OnlineLogController::installForProgram(nullptr); }
    } uninstall;
    BackupViewController pane;
    NoticeHooks hooks;
    hooks.pane = &pane;
    hooks.logs = root.makeDir("/home/ann/logs");
    // Declared after the pane and the hooks, so it is destroyed first, while the pointers it works
    // through are still valid.
    HeldDeletion deletion;
    deletion.setHooks(&hooks);
    const QString list = hooks.logs + "/CleanupList.txt";
    root.writeFile("/home/ann/logs/CleanupList.txt", "/dev1/Users/a/b.txt\n/dev1/Users/a/c.txt\n");
    deletion.setCleanupListPath(list);
    ASSERT_TRUE(deletion.sync());
    // The typed null selects the overload taking a VornDeleteController; there is no controller to
    // pass.
    deletion.deleteDidStart(static_cast<VornDeleteController *>(nullptr));
    deletion.deleteDidReceiveErrors(QStringLiteral("/dev1/Users/a/c.txt"));
    deletion.deleteDidReceiveErrors(QString());   // nothing to post
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }, 20000));
    ASSERT_EQ(notices.size(), 1);
    // This reference points into the list, which may move its elements when the next notice is
    // appended, so it is not used past this group of checks.
    const NotificationBus::Notice &n = notices.first();
    EXPECT_EQ(n.name, HVLocalizedString("logNotification"));
    EXPECT_EQ(n.info.value("opType"), "Delete");
    EXPECT_EQ(n.info.value("Status"), "Error");
    EXPECT_EQ(n.info.value("object"), "DeleteOperationDidReceiveError");
    EXPECT_EQ(n.info.value("logFilePath"), deletion.sessionFilePath());
    // The two paths in the cleanup list; the pane has no count of its own yet.
    EXPECT_EQ(n.info.value("TotalFileCount"), "2");
    EXPECT_EQ(n.info.value("username"), "ann");
    EXPECT_TRUE(n.info.contains("duration"));

    // Set directly in place of running a backup. Nothing is created at this path: the day comes
    // from its last component.
    pane.mBackupSessionFilePath = hooks.logs + "/Backup/12-29-2026-05-00-00";
    pane.mTotalFileCount = 41;
    deletion.deleteDidReceiveErrors(QStringLiteral("/dev1/Users/a/b.txt"));
    ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }, 20000));
    EXPECT_EQ(notices.last().info.value("logFilePath"), pane.mBackupSessionFilePath);
    EXPECT_EQ(notices.last().info.value("logfile"), "12-29-2026");
    EXPECT_EQ(notices.last().info.value("TotalFileCount"), "41");
    deletion.cancel();
}

TEST(BackupLogNotice, ABackupEndsWithItsLineInTheInteractiveSessionLog)
{
    TestRoot root;
    const QString log = LogFile::pathForKey("InteractiveSessionLog");
    ASSERT_FALSE(log.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));   // made at the program's start
    // An earlier run's log could already hold the line, so it is removed first.
    QFile::remove(log);
    BackupViewController pane;
    pane.setMInteractiveOperation(false);   // a scheduled run writes it too
    // The end record is decoded from a bare "Success" with no statistics and given straight to the
    // pane, without a backup running.
    pane.runEnded(*OlderProgressRecord::decode(QStringLiteral("Success"), QVariantMap()).end);
    HVBackupProgressLogger::progressLogger()->flushAll();
    QFile f(log);
    // The file can exist before its text is written, so the wait is for a size above zero as well.
    ASSERT_TRUE(waitFor([&] { return f.exists() && f.size() > 0; }, 20000)) << qPrintable(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Backed up successfully"));
}

} // namespace

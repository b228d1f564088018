// The log window of the real monitor, run as "nobody" with the real daemon:
// two backups from the tray are listed from the daemon's day records,
// newest first; the second stands on top "In Progress" while it runs; a
// row shows its session log and summary.
#include "MonitorEndToEndSupport.h"

#include "monitor/logview/LogViewController.h"
#include "monitor/logview/LogViewHost.h"
#include "monitor/logview/LogViewWindow.h"
#include "monitor/SolvaneMonitorController.h"

#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>

using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("lv@example.com");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;


} // namespace

// The half that runs as the unprivileged user, in a process that TwoBackupsAreListedNewestFirst
// starts by this test's full name, so a rename here must be repeated there. In a plain run of the
// test binary the variable is not set and the test skips itself.
TEST(MonitorLogViewerAsNobody, Child)
{
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("logviewer"))
        GTEST_SKIP() << "run by MonitorLogViewerEndToEnd.TwoBackupsAreListedNewestFirst";
    SchedulerWindowChild child;
    // Declared after child, so it is destroyed before the controller and asker it points to, and
    // made before awakeFromNib(), after which the viewer has to exist.
    LogViewHost logs(&child.controller, &child.asker);
    SolvaneMonitorController &controller = child.controller;
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(kProfile).toString() == kAccount; }, 20000));
    ASSERT_NE(logs.viewer(), nullptr) << "the viewer is made at start";

    // The tray's Backup Now runs at once in the daemon; its log notices
    // tell the tray when it ended.
    controller.triggerMenuItem(MenuTag::BackupNow);
    // A non-empty account marks a backup as pending. Without this check the wait below, which
    // looks for an empty one, would pass at once when nothing was started.
    ASSERT_FALSE(controller.trayBackupAccount().isEmpty()) << "no backup was asked for";
    ASSERT_TRUE(waitFor([&] { return controller.trayBackupAccount().isEmpty(); }, 180000)) << "the first backup did not run";
    // The second backup is asked for only when both the daemon's job list and the controller have
    // let go of the first.
    ASSERT_TRUE(waitFor([&] { return !daemonListsJobsOf(kAccount) && !controller.isBackupInProgress(); }, 60000));

    controller.triggerMenuItem(MenuTag::BackupNow);
    LogViewController *viewer = logs.viewer();
    // The running backup is looked at while it runs (it may end quickly).
    QString runningStatus, runningDuration;
    // Both texts are copied in the same poll that finds row 0 running. Read after the wait, they
    // could already belong to the finished record.
    ASSERT_TRUE(waitFor(
        [&] {
            if (!viewer->isRunningRow(0))
                return false;
            runningStatus = viewer->cellText(0, LogViewController::StatusColumn);
            runningDuration = viewer->cellText(0, LogViewController::DurationColumn);
            return true;
        },
        180000))
        << "no running row";
    EXPECT_EQ(runningStatus, QStringLiteral("In Progress"));
    EXPECT_EQ(runningDuration, QStringLiteral("--:--:--"));
    controller.viewSessionLog();
    ASSERT_TRUE(waitFor([&] { return logs.window()->isVisible(); }, 20000));

    ASSERT_TRUE(waitFor([&] { return controller.trayBackupAccount().isEmpty(); }, 180000)) << "the second backup did not run";
    // Exactly two rows, neither running, means the running row gave way to its record and did not
    // stay beside it as a third.
    ASSERT_TRUE(waitFor([&] { return viewer->rows().size() == 2 && !viewer->isRunningRow(0) && !viewer->isRunningRow(1); },
                        60000))
        << "rows " << viewer->rows().size();
    // Compared as dates because the stamps begin with the month: as text, 12-31-2019 would sort
    // after 01-01-2020.
    const QDateTime newer = LogViewController::parseDate(viewer->rows().at(0).datetime());
    const QDateTime older = LogViewController::parseDate(viewer->rows().at(1).datetime());
    EXPECT_TRUE(newer.isValid() && older.isValid());
    EXPECT_GT(newer, older);
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(viewer->cellText(row, LogViewController::StatusColumn).isEmpty());
        EXPECT_FALSE(viewer->cellText(row, LogViewController::FilesColumn).isEmpty());
        // The placeholder is right for a running row only; here each finished record must carry a
        // duration.
        EXPECT_NE(viewer->cellText(row, LogViewController::DurationColumn), QStringLiteral("--:--:--"));
    }
    logs.window()->selectRow(0);
    EXPECT_FALSE(logs.window()->detailView()->toPlainText().trimmed().isEmpty());
    EXPECT_EQ(logs.window()->tabs()->tabText(0), QStringLiteral("Summary"));
    EXPECT_FALSE(logs.window()->summaryView()->toPlainText().trimmed().isEmpty());
    const QString shots = qEnvironmentVariable("LOGVIEWER_SHOTS");
    if (!shots.isEmpty())
        EXPECT_TRUE(logs.window()->grab().save(shots + QStringLiteral("/monitor-log-viewer-two-backups.png")));
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class MonitorLogViewerEndToEnd : public WindowEndToEndFixture {};

// Prepares the home, starts the daemon and leaves the window checks to the child process.
TEST_F(MonitorLogViewerEndToEnd, TwoBackupsAreListedNewestFirst)
{
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(writeSampleFiles(docs, 4, 2000));
    const QString staged = stageWindowAccount(kAccount, {docs});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    const QString shots = home + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(shots));
    // Handed over only after the samples, account and screenshot folder exist, so that the child
    // can use them and write its pictures as the user.
    const QString handed = handHomeToUser();
    ASSERT_TRUE(handed.isEmpty()) << handed.toStdString();

    ASSERT_TRUE(startDaemon());
    const NobodyRun run = runTestAsNobody(QStringLiteral("MonitorLogViewerAsNobody.Child"), root.path(), home,
                                          {{"SOLVANE_MONITOR_CHILD", "logviewer"}, {"LOGVIEWER_SHOTS", shots}}, 500000);
    // Exit code 126 is taken as a failed change of user, so the test is skipped before the child's
    // result is judged.
    if (run.exitCode == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    expectChildPassed(run, root.path());
    collectScreenshots(shots);
    const QStringList days = QDir(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"))
                                 .entryList({QStringLiteral("*.xml")}, QDir::Files);
    // Day files are named by date, so both backups belong in one; none would mean that no record
    // was written to this folder.
    EXPECT_EQ(days.size(), 1) << days.join(u' ').toStdString();
}
#endif

// The session logs the monitor shows when the application's "View Log"
// asks for them: the list read from the session-log folders, the window
// (with a screenshot), the request by marker when no monitor runs and by
// notification when one does, and the real monitor program answering both
// as an ordinary user.
#include "MonitorEndToEndSupport.h"

#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/logview/SessionLogList.h"
#include "monitor/logview/SessionLogWindow.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "utility/MonitorRequest.h"

#include <QMenu>
#include <QSettings>
#include <QPlainTextEdit>
#include <QTreeWidget>

using namespace monitor;

namespace {

// The request as the application makes it, with the application's table.
MonitorRequest::Outcome askAsApplication(const QString &user, const std::function<void()> &launch)
{
    Program::setKind(ProgramKind::Application);
    SettingsKeyTable::reset();
    const MonitorRequest::Outcome outcome =
        MonitorRequest::ask(QStringLiteral("ViewLogs"), QStringLiteral("ViewLogsMarkerPath"), "ViewLogs", user, launch);
    Program::setKind(ProgramKind::Monitor);
    SettingsKeyTable::reset();
    return outcome;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class SessionLogTest : public MonitorTest {
protected:
    QString logs() const { return userFile(QStringLiteral(".local/share/Solvane/SessionLogsNew")); }
    QString marker() const { return userFile(QStringLiteral(".local/share/Solvane/viewLogs")); }
};

// Names of both forms in the folders' listing order; hidden files, the day
// records and links left out; a name without a start (in the folder
// itself: without a blank) listed without one.
TEST_F(SessionLogTest, TheListNamesEachLogByItsKindAndStart)
{
    writeFile(logs() + "/Backup/12-27-2026-17-30-05", "backup log");
    writeFile(logs() + "/Restore/12-26-2026-08-00", "restore log");
    writeFile(logs() + "/Backup/ 12-25-2026-00-00-00", "a day of continuous backups");
    writeFile(logs() + "/Sync 12-28-2026-10-11-12 extra", "older form");
    writeFile(logs() + "/notes", "no start");
    writeFile(logs() + "/12-30-2026-10-00-00", "no blank, so no start");
    writeFile(logs() + "/Backup/.hidden", "x");
    writeFile(logs() + "/LOGXML/12-27-2026.xml", "<records/>");
    writeFile(root.path() + "/elsewhere/12-29-2026-00-00-00", "not the user's log");
    ASSERT_TRUE(QFile::link(root.path() + "/elsewhere/12-29-2026-00-00-00", logs() + "/Backup/12-29-2026-00-00-00"));
    ASSERT_TRUE(QFile::link(root.path() + "/elsewhere", logs() + "/Linked"));

    struct Row {
        QString file, description, start;
    };
    QList<Row> rows;
    for (const SessionLogEntry &e : SessionLogList::read(logs()))
        rows.append({e.filePath.mid(logs().size() + 1), e.description,
                     e.startTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    const QList<Row> expected = {
        {"12-30-2026-10-00-00", "12-30-2026-10-00-00", ""},
        {"Sync 12-28-2026-10-11-12 extra", "Sync", "2026-12-28 10:11:12"},
        {"notes", "notes", ""},
        {"Backup/ 12-25-2026-00-00-00", "Backup", "2026-12-25 00:00:00"},
        {"Backup/12-27-2026-17-30-05", "Backup", "2026-12-27 17:30:05"},
        {"Restore/12-26-2026-08-00", "Restore", "2026-12-26 08:00:00"},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].file, expected[i].file) << i;
        EXPECT_EQ(rows[i].description, expected[i].description) << i;
        EXPECT_EQ(rows[i].start, expected[i].start) << i;
    }
    EXPECT_TRUE(SessionLogList::read(logs() + "/missing").isEmpty());
}

// The window lists the logs with the first selected; View shows its text.
TEST_F(SessionLogTest, TheWindowShowsTheLogsWithTheFirstSelected)
{
    writeFile(logs() + "/Backup/12-27-2026-17-30-05", "Start time: 12-27-2026 17:30:05\nFiles backed up: 2\n");
    writeFile(logs() + "/Restore/12-26-2026-08-00-00", "restore log");
    SessionLogWindow window;
    window.showLogsWindow();
    ASSERT_EQ(window.table()->topLevelItemCount(), 2);
    EXPECT_EQ(window.table()->currentItem(), window.table()->topLevelItem(0));
    EXPECT_EQ(window.table()->topLevelItem(0)->text(0), "Backup");
    EXPECT_EQ(window.table()->topLevelItem(0)->text(1), "Dec 27, 2026 05:30:05 PM");
    const QString dir = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + "/monitor-session-logs.png"));
    window.openSelectedSessionLogs();
    EXPECT_TRUE(window.viewer()->isVisible());
    EXPECT_EQ(window.viewer()->text()->toPlainText(), "Start time: 12-27-2026 17:30:05\nFiles backed up: 2\n");
}

// Delete in the table's menu acts only on a selection and removes the
// chosen logs; one that cannot be removed (gone meanwhile) stays listed.
// View opens the chosen logs top row first.
TEST_F(SessionLogTest, TheMenuDeletesTheChosenLogs)
{
    const QString first = logs() + "/Backup/12-25-2026-08-00-00";
    const QString second = logs() + "/Backup/12-27-2026-17-30-05";
    const QString third = logs() + "/Restore/12-26-2026-08-00-00";
    writeFile(first, "first");
    writeFile(second, "second");
    writeFile(third, "third");
    SessionLogWindow window;
    window.showLogsWindow();
    ASSERT_EQ(window.table()->topLevelItemCount(), 3);
    window.table()->clearSelection();
    QMenu *menu = window.contextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Delete");
    EXPECT_FALSE(menu->actions().first()->isEnabled());

    // The lower row chosen first: View still opens the top one first.
    window.table()->topLevelItem(2)->setSelected(true);
    window.table()->topLevelItem(0)->setSelected(true);
    window.openSelectedSessionLogs();
    EXPECT_EQ(window.viewer()->text()->toPlainText(), "third");
    ASSERT_TRUE(QFile::remove(third));
    ASSERT_TRUE(window.contextMenu()->actions().first()->isEnabled());
    window.contextMenu()->actions().first()->trigger();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
    QStringList left;
    for (const SessionLogEntry &e : window.sessionLogArray())
        left << e.filePath;
    EXPECT_EQ(left, (QStringList{second, third}));
    EXPECT_EQ(window.table()->topLevelItemCount(), 2);
}

// No monitor runs: the request leaves the marker (the user's 0600 file
// with "ViewLogs") and starts one, which finds it a second after its
// start, removes it and shows the logs once; the scheduler window's
// marker opens that window. A monitor running for the user (a process of
// that name) gets the notification over the bus instead.
TEST_F(SessionLogTest, AMarkerOrTheNotificationShowsTheLogs)
{
    int launched = 0;
    EXPECT_EQ(askAsApplication(runningUser(), [&] { ++launched; }), MonitorRequest::Outcome::Launched);
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(readText(marker()), "ViewLogs");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(marker()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    writeFile(userFile(".local/share/Solvane/viewManageScheduleJobs"), "viewManageScheduleJobs");

    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    int shown = 0, scheduler = 0;
    QObject::connect(&controller, &SolvaneMonitorController::sessionLogsRequested, [&] { ++shown; });
    QObject::connect(&controller, &SolvaneMonitorController::schedulerWindowRequested, [&] { ++scheduler; });
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return shown == 1; }, 5000));
    EXPECT_EQ(scheduler, 1);
    EXPECT_FALSE(QFileInfo::exists(marker()));
    controller.shouldShowLogView();
    EXPECT_EQ(shown, 1);

    // A monitor of the user's runs: a process of the monitor's name.
    const QString fake = root.path() + "/bin/SolvaneMonitor";
    QDir().mkpath(QFileInfo(fake).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QProcess running;
    running.start(fake, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted(5000));
    EXPECT_EQ(askAsApplication(runningUser(), [&] { ++launched; }), MonitorRequest::Outcome::Notified);
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return shown == 2; }, 5000));
    EXPECT_EQ(launched, 1);
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

// The monitor program as nobody: the marker left before its start shows
// the logs once (the last week, whatever was chosen before), then the
// application's request reaches it over the bus.
TEST_F(SessionLogTest, TheMonitorProgramAnswersAsAnOrdinaryUser)
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral(SOLVANE_MONITOR_BINARY)))
        GTEST_SKIP() << "needs root and the monitor program";
    const QString nobodyHome = root.path() + "/home/nobody";
    const QString share = nobodyHome + "/.local/share/Solvane";
    writeFile(share + "/viewLogs", "ViewLogs");
    // The period the user chose last time; a start begins with the last week.
    const QString defaults = nobodyHome + "/.config/Solvane/SolvaneMonitor.conf";
    writeFile(defaults, "[General]\nlogsFrom=2\n");
    // The monitor's trace, which tells what it did, goes into a folder
    // the user's programs share.
    ASSERT_TRUE(QDir().mkpath(share + "/Logs"));
    ASSERT_EQ(handHomeToNobody(root.path(), nobodyHome), QString());
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);

    // The bus folder, as the daemon leaves it before any user's program.
    NotificationBus::Listener busOwner(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    ASSERT_TRUE(busOwner.isListening());
    QProcess program;
    prepareAsNobody(program, root.path(), nobodyHome, {});
    program.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString trace = share + "/Logs/MonitorTrace.log";
    const auto shown = [&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("Showing the session logs")) : 0;
    };
    const bool byMarker = waitFor([&] { return shown() == 1; }, 20000);
    EXPECT_TRUE(byMarker) << program.readAll().toStdString();
    EXPECT_FALSE(QFileInfo::exists(share + "/viewLogs"));
    EXPECT_EQ(QSettings(defaults, QSettings::IniFormat).value("logsFrom").toInt(), 0);
    if (byMarker) {
        int launched = 0;
        EXPECT_EQ(askAsApplication("nobody", [&] { ++launched; }), MonitorRequest::Outcome::Notified);
        EXPECT_TRUE(waitFor([&] { return shown() == 2; }, 10000)) << program.readAll().toStdString();
        EXPECT_EQ(launched, 0);
    }
    program.kill();
    program.waitForFinished(10000);
}

// The monitor's log viewer: the day-log store (periods, cache, duplicates,
// malformed files, deletions under the day file's lock that keep what the
// daemon appended, record files removed only inside the session-log
// folder), the operation list (running operations on top, date order,
// deletions, web deletions, export) and the details pane (the 10,240-byte
// cut, summary links), with a screenshot of the window.
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/logview/LogDetails.h"
#include "monitor/logview/LogManager.h"
#include "monitor/logview/LogViewController.h"
#include "monitor/logview/LogViewHost.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "monitor/logview/LogOperationIcons.h"
#include "monitor/logview/LogViewWindow.h"
#include "platform/Timing.h"
#include "platform/ZipArchive.h"
#include "logs/LogNode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

using namespace monitor;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString day(const QDate &d) { return QLocale::c().toString(d, QStringLiteral("MM-dd-yyyy")); }

const QDateTime kNow(QDate(2026, 3, 3), QTime(15, 0));

} // namespace

class LogViewerTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        Timing::setClock(&clock);
        // No conversion of old logs unless a test asks for it.
        writeFile(userFile(".config/Solvane/SolvaneMonitor.conf"), "[General]\nonlyonce=1\n");
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        MonitorTest::TearDown();
    }
    QString sessions() const { return userFile(QStringLiteral(".local/share/Solvane/SessionLogsNew")); }
    QString dumps() const { return sessions() + QStringLiteral("/LOGXML"); }

    // A record as the daemon writes it, appended through the shared writer,
    // with its session log (and summary) in the session-log folder.
    LogNode addRecord(const QDateTime &at, const QString &optype = QStringLiteral("1"), bool summary = true,
                      const QString &status = QStringLiteral("Success"))
    {
        LogNode n;
        const QString stamp = QLocale::c().toString(at, QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
        n.setDatetime(QLocale::c().toString(at, QStringLiteral("MM-dd-yyyy HH:mm:ss")));
        n.setOptype(optype);
        n.setFiles(QStringLiteral("4"));
        n.setStatus(status);
        n.setDuration(QStringLiteral("00:00:07"));
        n.setAlert(QStringLiteral("0"));
        n.setSize(QStringLiteral("1024"));
        n.setBackedupfiles(QStringLiteral("4"));
        n.setMpc(QStringLiteral("desk"));
        const QString folder = optype == QLatin1String("12") ? QStringLiteral("Sync") : QStringLiteral("Backup");
        n.setLogfile(sessions() + u'/' + folder + u'/' + stamp + (optype == QLatin1String("12") ? "_sync" : ""));
        n.setLogname(optype == QLatin1String("12") ? day(at.date()) + QStringLiteral("_sync") : day(at.date()));
        writeFile(n.logfile(), "session log of " + stamp.toUtf8() + "\n");
        if (summary)
            writeFile(n.logfile() + ".summary", "Backup completed.\n");
        EXPECT_TRUE(QDir().mkpath(dumps()));
        EXPECT_TRUE(OperationLogDayFile::append(dumps() + u'/' + n.logname() + QStringLiteral(".xml"), n, {}));
        return n;
    }

    // Fills the viewer for a period and lets its display step run.
    void fill(LogViewController &viewer, int tag)
    {
        viewer.DisplayLogsFrom(tag);
        ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
        QCoreApplication::processEvents();
        clock.advance(LogViewController::kDisplayDelayMs);
    }

    Timing::FakeClock clock{kNow};
};

TEST(LogViewerPeriods, FirstDayOfEachPeriod)
{
    struct Case {
        QDate today;
        int tag;
        QDate first;
    };
    const Case cases[] = {
        {QDate(2026, 3, 3), LogViewController::LastWeek, QDate(2026, 2, 24)},
        {QDate(2026, 3, 3), LogViewController::LastTwoWeeks, QDate(2026, 2, 17)},
        {QDate(2026, 3, 3), LogViewController::LastMonth, QDate(2026, 2, 3)},
        {QDate(2026, 3, 31), LogViewController::LastMonth, QDate(2026, 2, 28)},
        {QDate(2027, 1, 5), LogViewController::LastWeek, QDate(2026, 12, 29)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LogViewController::periodStart(c.tag, c.today), c.first) << c.tag;
}

// Duplicates dropped, a malformed file delivers nothing, a date with only
// its continuous-protection and sync files is read once, past days come
// from the cache and today is read again.
TEST_F(LogViewerTest, StoreReadsDaysOnceAndTodayAlways)
{
    const QDate past = kNow.date().addDays(-2);
    writeFile(dumps() + u'/' + day(past) + "_cdp.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record><datetime>" + day(past).toUtf8()
                  + " 10:00:00</datetime><optype>7</optype><logfile>cdp.log</logfile><logname>" + day(past).toUtf8()
                  + "_cdp</logname></record>\n<record><datetime>" + day(past).toUtf8()
                  + " 10:00:00</datetime><optype>7</optype><logname>" + day(past).toUtf8()
                  + "_cdp</logname></record>\n</records>\n");
    addRecord(QDateTime(past, QTime(11, 0)), QStringLiteral("12"), false);
    writeFile(dumps() + u'/' + day(past.addDays(-1)) + ".xml", "<records><record><datetime>x</datetime>");
    addRecord(QDateTime(kNow.date(), QTime(9, 0)));

    QList<QList<LogNode>> lists;
    QList<bool> freshness;
    LogManager store(dumps(), sessions(), 1);
    store.onParsed = [&](quint64, const QList<LogNode> &l, bool fresh) {
        lists << l;
        freshness << fresh;
        store.addToLogCache(l.first().logname(), l, fresh);
    };
    store.fetchAllLogs();
    ASSERT_TRUE(waitFor([&] { return store.isIdle() && lists.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(lists.size(), 3); // cdp (one of the two equal records), sync, today; not the malformed day
    EXPECT_EQ(store.filesRead(), 4);
    bool sawCdp = false;
    for (const QList<LogNode> &l : lists)
        if (l.first().optype() == QLatin1String("7")) {
            sawCdp = true;
            EXPECT_EQ(l.size(), 1);
            EXPECT_EQ(l.first().logfile(), home + QStringLiteral("/cdp.log")); // relative: below home
        }
    EXPECT_TRUE(sawCdp);

    lists.clear();
    freshness.clear();
    store.fetchLogsFrom(past, kNow.date());
    ASSERT_TRUE(waitFor([&] { return store.isIdle() && lists.size() == 3; }));
    EXPECT_EQ(store.filesRead(), 5); // only today's file again
    EXPECT_EQ(freshness.count(false), 2);
}

// The console's deletion path through the store: the day file is read
// again under its lock, so the record the daemon appended after the
// viewer's read survives with every field; the log and summary go, files
// outside the session-log folder or behind a link stay.
TEST_F(LogViewerTest, DeletionKeepsAppendedRecordsAndForeignFiles)
{
    const LogNode first = addRecord(QDateTime(kNow.date(), QTime(9, 0)));
    const LogNode second = addRecord(QDateTime(kNow.date(), QTime(10, 0)));
    LogViewController viewer;
    viewer.initializers();
    fill(viewer, LogViewController::LastWeek);
    ASSERT_EQ(viewer.rows().size(), 2);
    EXPECT_EQ(viewer.rows().first(), second); // newest first

    const LogNode third = addRecord(QDateTime(kNow.date(), QTime(11, 0)));
    // A crafted record file name outside the folder, and a link inside it.
    writeFile(home + "/precious.txt", "keep");
    writeFile(first.logfile() + ".sync-up", "list");
    QFile::remove(first.logfile() + ".sync-up");
    ASSERT_TRUE(QFile::link(home + "/precious.txt", first.logfile() + ".sync-up"));

    viewer.deleteRows({1});
    EXPECT_FALSE(QFileInfo::exists(first.logfile()));
    EXPECT_FALSE(QFileInfo::exists(first.logfile() + ".summary"));
    EXPECT_TRUE(QFileInfo::exists(home + "/precious.txt"));
    const OperationLogDayFile::ReadResult after = OperationLogDayFile::read(dumps() + u'/' + first.logname() + ".xml");
    ASSERT_TRUE(after.ok) << after.error.toStdString();
    ASSERT_EQ(after.records.size(), 2);
    EXPECT_EQ(after.records.at(0), second);
    EXPECT_EQ(after.records.at(1), third);

    LogManager outside(dumps(), sessions(), 9);
    LogNode foreign = second;
    foreign.setLogfile(home + "/precious.txt");
    outside.addToLogCache(second.logname(), {foreign}, true);
    EXPECT_TRUE(outside.deleteNode(foreign, second.logname()));
    EXPECT_TRUE(QFileInfo::exists(home + "/precious.txt"));
}

// Rows 2 and 5 selected: both records selected are the ones deleted.
TEST_F(LogViewerTest, DeletingSeveralRowsHitsTheSelectedRecords)
{
    QList<LogNode> made;
    for (int h = 1; h <= 7; ++h)
        made << addRecord(QDateTime(kNow.date(), QTime(h, 0)), QStringLiteral("1"), false);
    LogViewController viewer;
    viewer.initializers();
    fill(viewer, LogViewController::LastWeek);
    ASSERT_EQ(viewer.rows().size(), 7);
    const LogNode row2 = viewer.rows().at(2), row5 = viewer.rows().at(5);
    viewer.deleteRows({2, 5});
    EXPECT_EQ(viewer.rows().size(), 5);
    EXPECT_FALSE(viewer.rows().contains(row2));
    EXPECT_FALSE(viewer.rows().contains(row5));
    const auto file = OperationLogDayFile::read(dumps() + u'/' + day(kNow.date()) + ".xml");
    EXPECT_EQ(file.records.size(), 5);
    EXPECT_FALSE(file.records.contains(row2));
    EXPECT_FALSE(file.records.contains(row5));
}

// Running operations stand on top until their slot ends; "Cleanup" ends
// the manual slots only; a notice of no slot shows nothing.
TEST_F(LogViewerTest, RunningOperationsStandOnTop)
{
    addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    LogViewController viewer;
    viewer.initializers();
    fill(viewer, LogViewController::LastWeek);
    auto notice = [&](const QString &op, const QString &status, const QString &start) {
        viewer.receivelogNotification({{"opType", op}, {"Status", status}, {"StartTime", start},
                                       {"TotalFileCount", "12"}, {"logfile", day(kNow.date())},
                                       {"logFilePath", sessions() + "/Backup/running"}});
        ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
        QCoreApplication::processEvents();
        clock.advance(LogViewController::kDisplayDelayMs);
    };
    notice("Backup", "Inprogress", "03-03-2026 14:00:00");
    ASSERT_EQ(viewer.rows().size(), 2);
    EXPECT_EQ(viewer.cellText(0, LogViewController::StatusColumn), "In Progress");
    EXPECT_EQ(viewer.cellText(0, LogViewController::DurationColumn), "--:--:--");
    EXPECT_TRUE(viewer.isAnyBackupOrRestoreRunning());

    notice("Local Backup", "Inprogress", "03-03-2026 14:30:00");
    notice("Schedule Backup", "Inprogress", "03-03-2026 13:00:00");
    ASSERT_EQ(viewer.rows().size(), 4);
    EXPECT_EQ(viewer.rows().at(0).optype(), "13"); // the later start first
    EXPECT_EQ(viewer.rows().at(1).optype(), "1");
    EXPECT_EQ(viewer.rows().at(2).optype(), "2");
    // Still on top after sorting by another column.
    viewer.sortByColumn(LogViewController::FilesColumn, Qt::AscendingOrder);
    EXPECT_TRUE(viewer.isRunningRow(0) && viewer.isRunningRow(1) && viewer.isRunningRow(2));

    // An operation of no slot gets a row of its own beside the others'
    // (the running backup's row stays), until its own end.
    notice("Putback", "Inprogress", "03-03-2026 14:40:00");
    ASSERT_EQ(viewer.rows().size(), 5);
    EXPECT_TRUE(viewer.isRunningRow(0) && viewer.isRunningRow(3));
    EXPECT_EQ(viewer.cellText(0, LogViewController::StatusColumn), "In Progress");
    QStringList running;
    for (int i = 0; i < 4; ++i)
        running << viewer.rows().at(i).optype();
    EXPECT_TRUE(running.contains("1") && running.contains("13") && running.contains("2")) << running.join(",").toStdString();
    notice("Putback", "Success", "03-03-2026 14:40:00");
    ASSERT_EQ(viewer.rows().size(), 4);
    EXPECT_EQ(viewer.rows().at(1).optype(), "1");

    notice("Backup", "Cleanup", "");
    ASSERT_EQ(viewer.rows().size(), 2);
    EXPECT_EQ(viewer.rows().at(0).optype(), "2"); // the scheduled slot stays
}

TEST(LogViewerDates, DatesSortAcrossAYearEnd)
{
    EXPECT_LT(LogViewController::parseDate("12-31-2019 23:00:00"), LogViewController::parseDate("01-01-2020 01:00:00"));
    EXPECT_LT(LogViewController::parseDate("Dec 31, 2019 11:00:00 PM"), LogViewController::parseDate("01-01-2020 01:00:00"));
}

// Times written by a 12-hour clock read with their marker: midnight and
// noon in their places, either case of the marker, and alongside the
// daemon's 24-hour stamps.
TEST(LogViewerDates, TwelveHourTimesReadWithTheirMarker)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"03-03-2026 12:05:00 AM", "2026-03-03 00:05:00"},
        {"03-03-2026 12:30:00 PM", "2026-03-03 12:30:00"},
        {"03-03-2026 02:15:00 pm", "2026-03-03 14:15:00"},
        {"03-03-2026 11:59:00 AM", "2026-03-03 11:59:00"},
        {"Mar 03, 2026 12:05:00 AM", "2026-03-03 00:05:00"},
        {"Mar 03, 2026 01:00:00 pm", "2026-03-03 13:00:00"},
        {"03-03-2026 14:15:00", "2026-03-03 14:15:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LogViewController::parseDate(QLatin1String(c.text)).toString("yyyy-MM-dd HH:mm:ss"),
                  QLatin1String(c.expected))
            << c.text;
    EXPECT_FALSE(LogViewController::parseDate("03-03-2026 13:15:00 PM").isValid());
}

// An unmatched web deletion expires after one complete refill, so a
// record appearing later is never deleted by it; a matched one deletes.
TEST_F(LogViewerTest, WebDeletionMatchesOrExpires)
{
    const LogNode a = addRecord(QDateTime(kNow.date().addDays(-1), QTime(9, 0)));
    LogViewController viewer;
    viewer.initializers();
    viewer.deleteLogFromRemote(QStringLiteral("no-such-log"), QStringLiteral("Backup"));
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle() && !viewer.isDeleteFromWeb(); }, 20000));
    const LogNode late = addRecord(QDateTime(kNow.date(), QTime(9, 0)));
    fill(viewer, LogViewController::All);
    EXPECT_EQ(viewer.rows().size(), 2);

    viewer.deleteLogFromRemote(QFileInfo(a.logfile()).fileName(), QStringLiteral("Backup"));
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle() && !viewer.isDeleteFromWeb(); }));
    EXPECT_FALSE(QFileInfo::exists(dumps() + u'/' + a.logname() + ".xml"));
    EXPECT_FALSE(QFileInfo::exists(a.logfile()));
    EXPECT_TRUE(QFileInfo::exists(late.logfile()));

    // The console's own name of a periodic cleanup.
    const LogNode cleanup = addRecord(QDateTime(kNow.date(), QTime(10, 0)), QStringLiteral("10"));
    viewer.deleteLogFromRemote(QFileInfo(cleanup.logfile()).fileName(), QStringLiteral("Periodic Cleanup"));
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle() && !viewer.isDeleteFromWeb(); }));
    EXPECT_FALSE(QFileInfo::exists(cleanup.logfile()));
    EXPECT_TRUE(QFileInfo::exists(late.logfile()));
}

TEST_F(LogViewerTest, ExportZipsASyncRunsListsBesideItsLog)
{
    const LogNode sync = addRecord(QDateTime(kNow.date(), QTime(9, 0)), QStringLiteral("12"), false);
    writeFile(sync.logfile() + ".sync-up", "up\n");
    writeFile(sync.logfile() + ".delete", "gone\n");
    LogViewController viewer;
    viewer.initializers();
    fill(viewer, LogViewController::LastWeek);
    ASSERT_EQ(viewer.rows().size(), 1);
    const QString out = userFile("Desktop");
    // An existing folder of the log's name is not touched.
    writeFile(out + u'/' + QFileInfo(sync.logfile()).fileName() + "/mine", "mine");
    ASSERT_TRUE(viewer.exportRows({0}, out));
    const QString base = QFileInfo(sync.logfile()).fileName();
    const QString zip = out + "/sync_" + QString(base).remove("_sync") + ".zip";
    QTemporaryDir unpacked;
    ASSERT_TRUE(ZipArchive::extract(zip, unpacked.path()));
    EXPECT_EQ(QDir(unpacked.path()).entryList(QDir::Files, QDir::Name),
              QStringList({base + ".delete", base + ".sync-up"}));
    EXPECT_TRUE(QFileInfo(out + u'/' + base).exists());
    EXPECT_TRUE(QFileInfo::exists(out + u'/' + base + "/mine") || QFileInfo(out + u'/' + base).isFile());

    ::chmod(QFile::encodeName(out).constData(), 0500);
    if (::access(QFile::encodeName(out).constData(), W_OK) != 0)
        EXPECT_FALSE(viewer.exportRows({0}, out));
    ::chmod(QFile::encodeName(out).constData(), 0700);
}

TEST_F(LogViewerTest, DetailsCutAtAWholeCharacterAndLinkTheSummary)
{
    struct Case {
        QByteArray bytes;
        bool clipped;
        QString tail;
    };
    const QByteArray exact(10240, 'a');
    const Case cases[] = {
        {exact, false, QStringLiteral("aaaa")},
        {exact + 'b', true, QStringLiteral("aaaa")},
        {QByteArray(10239, 'a') + "\xc3\xa9" + "zz", true, QStringLiteral("aaaa")},
    };
    for (const Case &c : cases) {
        writeFile(home + "/big.log", c.bytes);
        const QString html = LogDetails::loadFile(home + "/big.log", false);
        EXPECT_EQ(html.contains("[Log clipped]"), c.clipped);
        EXPECT_EQ(html.contains("View entire log"), c.clipped);
        EXPECT_FALSE(html.contains(QChar(0xFFFD)));
        EXPECT_FALSE(html.contains(QStringLiteral("\u00e9")));
    }
    EXPECT_EQ(LogDetails::cutToCharacter(QByteArray(10239, 'a') + "\xc3\xa9", 10240).size(), 10239);

    writeFile(home + "/s.summary",
              "Some were skipped. Click here to view excluded files / folders\nclick here to edit the cut-off time\n");
    const QString summary = LogDetails::loadFile(home + "/s.summary", true);
    EXPECT_TRUE(summary.contains("href=\"solvane:Preferences\""));
    EXPECT_TRUE(summary.contains("href=\"solvane:Scheduler\""));
    EXPECT_EQ(LogDetails::linkAction(QUrl("solvane:Preferences")), LogDetails::Link::Preferences);
    EXPECT_EQ(LogDetails::linkAction(QUrl("solvane:Scheduler")), LogDetails::Link::Scheduler);
    EXPECT_EQ(LogDetails::linkAction(QUrl::fromLocalFile(home + "/big.log")), LogDetails::Link::OpenFile);
}

// The first start converts old plain-text logs of the last 30 days.
TEST_F(LogViewerTest, OldLogsBecomeRecordsOnce)
{
    writeFile(userFile(".config/Solvane/SolvaneMonitor.conf"), "[General]\nonlyonce=0\n");
    const QString threeDays = QLocale::c().toString(kNow.addDays(-3), QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
    writeFile(sessions() + "/Backup/" + threeDays, "file size: 1\nfile size: 2\nFILE SIZE: 3\n");
    writeFile(sessions() + "/Backup/" + QLocale::c().toString(kNow.addDays(-4), "MM-dd-yyyy-HH-mm-ss"), "nothing\n");
    const QString summed = QLocale::c().toString(kNow.addDays(-5), "MM-dd-yyyy-HH-mm-ss");
    writeFile(sessions() + "/Backup/" + summed, "file size: 1\n");
    writeFile(sessions() + "/Backup/" + summed + ".summary", "done");
    writeFile(sessions() + "/Schedule" + QLocale::c().toString(kNow.addDays(-40), "MM-dd-yyyy-HH-mm-ss"), "old\n");

    LogViewController::MoveOldLogsAtPath(sessions());
    EXPECT_TRUE(QFileInfo::exists(sessions() + "/Backup/" + QLocale::c().toString(kNow.addDays(-40), "MM-dd-yyyy-HH-mm-ss")));

    LogViewController viewer;
    viewer.initializers();
    const QString file = dumps() + u'/' + day(kNow.date().addDays(-3)) + ".xml";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(file); }));
    const auto read = OperationLogDayFile::read(file);
    ASSERT_EQ(read.records.size(), 1);
    EXPECT_EQ(read.records[0].files(), "3");
    EXPECT_EQ(read.records[0].status(), "-----");
    EXPECT_EQ(read.records[0].duration(), "--:--:--");
    EXPECT_EQ(read.records[0].optype(), "1");
    EXPECT_EQ(QDir(dumps()).entryList({"*.xml"}).size(), 1);

    // 20 logs a day: the 51st falls on the third day, the fourth is not visited.
    QTemporaryDir other;
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < 20; ++i)
            writeFile(other.path() + "/Backup/" + QLocale::c().toString(kNow.addDays(-d).addSecs(-i), "MM-dd-yyyy-HH-mm-ss"),
                      "file size: 1\n");
    LogManager converter(other.path() + "/LOGXML", other.path(), 0);
    EXPECT_EQ(converter.createOldLogs(kNow.date()), 60);
    EXPECT_TRUE(QFileInfo::exists(other.path() + "/LOGXML/" + day(kNow.date().addDays(-2)) + ".xml"));
    EXPECT_FALSE(QFileInfo::exists(other.path() + "/LOGXML/" + day(kNow.date().addDays(-3)) + ".xml"));
}

TEST_F(LogViewerTest, WindowShowsRunningRowsAndTheSummary)
{
    const LogNode done = addRecord(QDateTime(kNow.date(), QTime(9, 0)));
    addRecord(QDateTime(kNow.date(), QTime(10, 0)), QStringLiteral("1"), false, QStringLiteral("Failure"));
    LogViewController viewer;
    viewer.initializers();
    LogViewWindow window(&viewer, nullptr);
    window.viewSessionLog();
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
    QCoreApplication::processEvents();
    viewer.receivelogNotification({{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"},
                                   {"TotalFileCount", "12"}, {"logfile", day(kNow.date())},
                                   {"logFilePath", sessions() + "/Backup/running"}});
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
    QCoreApplication::processEvents();
    clock.advance(LogViewController::kDisplayDelayMs);
    ASSERT_TRUE(window.isVisible());
    ASSERT_EQ(window.table()->model()->rowCount(), 3);
    EXPECT_EQ(window.table()->model()->index(0, 3).data().toString(), "In Progress");
    // Each backup row carries the operation's icon in its first column only.
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(window.table()->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;
        EXPECT_FALSE(window.table()->model()->index(row, 1).data(Qt::DecorationRole).isValid()) << row;
    }
    window.selectRow(2);
    EXPECT_EQ(viewer.rows().at(2), done);
    EXPECT_EQ(window.tabs()->tabText(0), "Summary");
    EXPECT_TRUE(window.summaryView()->toPlainText().contains("Backup completed."));
    window.selectRow(1);
    EXPECT_EQ(window.tabs()->count(), 1);
    EXPECT_TRUE(window.summaryView()->toPlainText().isEmpty());
    window.selectRow(2);
    // The summary's own context menu copies what is selected.
    auto *menu = window.summaryView()->findChild<QMenu *>("mSummaryMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(window.detailView()->findChild<QMenu *>("mDetailMenu"), nullptr);
    QStringList items;
    for (QAction *a : menu->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Copy", "Select All"}));
    emit window.summaryView()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(menu->findChild<QAction *>("copy")->isEnabled()) << "nothing selected yet";
    menu->findChild<QAction *>("selectAll")->trigger();
    menu->close();
    emit window.summaryView()->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(menu->findChild<QAction *>("copy")->isEnabled());
    menu->findChild<QAction *>("copy")->trigger();
    menu->close();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Backup completed."));
    const QString dir = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + "/monitor-log-viewer.png"));

    // The help button opens the online help on logs, and only that.
    QList<QUrl> opened;
    window.openUrl = [&](const QUrl &url) { opened << url; return true; };
    EXPECT_EQ(window.helpButton()->toolTip(), "Online Help");
    window.helpButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_TRUE(opened[0].path().endsWith("/help/Mac/logs.htm")) << opened[0].toString().toStdString();
}

// The application's notice travels over the bus with its information, and
// the host makes the viewer for it; the web console's order is found by
// the log's file name.
TEST_F(LogViewerTest, HostTakesTheApplicationsNoticeAndTheConsolesDeletion)
{
    const LogNode old = addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    LogViewHost host(&controller, nullptr, &channel);
    ASSERT_EQ(host.viewer(), nullptr);
    ASSERT_GT(NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                    HVLocalizedString(QStringLiteral("logNotification")),
                                    {{"opType", "Restore"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"},
                                     {"logfile", day(kNow.date())}, {"logFilePath", sessions() + "/Restore/r"}}),
              0);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        clock.advance(LogViewController::kDisplayDelayMs);
        return host.viewer() && host.viewer()->isRunningRow(0);
    }));
    EXPECT_EQ(host.viewer()->rows().at(0).optype(), "3");

    // A lost link drops the running row once; the next ping names it.
    emit channel.disconnected();
    emit channel.disconnected();
    EXPECT_EQ(host.viewer()->inProgressOperations(), QStringList({"Restore"}));
    EXPECT_EQ(controller.pingFrame().value("data").toObject().value("inProgress").toArray(), QJsonArray({"Restore"}));
    emit channel.connected();
    EXPECT_TRUE(host.viewer()->inProgressOperations().isEmpty());

    controller.hooks.remoteManage(*RemoteManageMessage::fromData(QVariantMap{
        {"ChannelType", "DeleteLog"}, {"logFile", "../../" + QFileInfo(old.logfile()).fileName()}, {"operation", "Backup"}}));
    ASSERT_TRUE(waitFor([&] { return !host.viewer()->isDeleteFromWeb(); }));
    EXPECT_FALSE(QFileInfo::exists(old.logfile()));
    EXPECT_FALSE(QFileInfo::exists(dumps() + u'/' + old.logname() + ".xml"));
}

// Every start of the monitor begins with the last week, whatever period
// was chosen before, and the viewer shows it.
TEST_F(LogViewerTest, EveryStartShowsTheLastWeek)
{
    addRecord(QDateTime(kNow.date().addDays(-20), QTime(8, 0)));
    addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    LogViewController::setLogsFrom(LogViewController::All);
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.applicationRunning = [] { return false; };
    LogViewHost host(&controller, nullptr, &channel);
    controller.awakeFromNib();
    ASSERT_NE(host.viewer(), nullptr);
    EXPECT_EQ(host.viewer()->logsFrom(), int(LogViewController::LastWeek));
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        clock.advance(LogViewController::kDisplayDelayMs);
        return host.viewer()->store()->isIdle() && host.viewer()->rows().size() == 1;
    }));
    host.window()->viewSessionLog();
    EXPECT_EQ(host.window()->periodPopup()->currentData().toInt(), int(LogViewController::LastWeek));
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        clock.advance(LogViewController::kDisplayDelayMs);
        return host.viewer()->store()->isIdle() && host.viewer()->rows().size() == 1;
    }));
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(host.window()->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/monitor-log-viewer-start.png")));
}

// The archive view reads the old day-log folder, and the window offers it
// only while that folder holds a day file.
TEST_F(LogViewerTest, ArchiveViewListsTheOldFolder)
{
    addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    LogViewController viewer;
    viewer.initializers();
    LogViewWindow window(&viewer, nullptr);
    window.viewSessionLog();
    EXPECT_LT(window.periodPopup()->findData(int(LogViewController::Archive)), 0);

    const QString old = userFile(".local/share/Solvane/SessionLogs/LOGXML");
    LogNode n;
    n.setDatetime("Jan 05, 2025 10:00:00 AM");
    n.setOptype("3");
    n.setLogname("01-05-2025");
    ASSERT_TRUE(QDir().mkpath(old));
    ASSERT_TRUE(OperationLogDayFile::append(old + "/01-05-2025.xml", n, {}));
    // Without the session-logs list, or with a list that does not say
    // "1", old logs are not offered.
    const QString list = userFile(".local/share/Solvane/SessionLogs.plist");
    EXPECT_EQ(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SessionLogsPlistPath), list);
    window.close();
    window.viewSessionLog();
    EXPECT_LT(window.periodPopup()->findData(int(LogViewController::Archive)), 0);
    viewer.showArchiveLogs();
    EXPECT_NE(viewer.rows().size(), 1);
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"shouldShowOldLogs", "0"}}));
    EXPECT_FALSE(LogViewController::isOldSessionLogsFolderExist());
    QFile::remove(list);
    // Made at start when missing, readable by everyone, kept when present.
    LogViewController::createPlistForOldSessionLogs();
    EXPECT_EQ(PropertyList::readDictionary(list), QVariantMap({{"shouldShowOldLogs", "1"}}));
    EXPECT_EQ(QFile::permissions(list) & 0x0777, QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::ReadUser
                                                     | QFileDevice::WriteUser);
    EXPECT_TRUE(LogViewController::isOldSessionLogsFolderExist());
    window.close();
    window.viewSessionLog();
    EXPECT_GE(window.periodPopup()->findData(int(LogViewController::Archive)), 0);
    viewer.showArchiveLogs();
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle() && viewer.rows().size() == 1; }));
    EXPECT_EQ(viewer.cellText(0, LogViewController::OperationColumn), "Restore");
}

// Deleting asks first: "No" keeps the record, "Yes" deletes it; "Delete
// All" leaves a running operation's row alone.
TEST_F(LogViewerTest, DeletingAsksFirst)
{
    addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    addRecord(QDateTime(kNow.date(), QTime(9, 0)));
    LogViewController viewer;
    viewer.initializers();
    ScriptedAlertAsker asker;
    LogViewWindow window(&viewer, &asker);
    fill(viewer, LogViewController::LastWeek);
    ASSERT_EQ(viewer.rows().size(), 2);
    window.selectRow(0);
    asker.answers = {0};
    window.deleteSelected();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Would you like to delete selected item(s)?");
    EXPECT_EQ(viewer.rows().size(), 2);
    asker.answers = {1};
    window.deleteSelected();
    EXPECT_EQ(viewer.rows().size(), 1);

    viewer.receivelogNotification({{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"},
                                   {"logfile", day(kNow.date())}, {"logFilePath", sessions() + "/Backup/running"}});
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
    QCoreApplication::processEvents();
    clock.advance(LogViewController::kDisplayDelayMs);
    ASSERT_EQ(viewer.rows().size(), 2);
    asker.answers = {1};
    window.deleteAllRows();
    EXPECT_EQ(asker.asked.last().message, "Would you like to delete all item(s)?");
    ASSERT_EQ(viewer.rows().size(), 1);
    EXPECT_TRUE(viewer.isRunningRow(0));
    EXPECT_FALSE(QFileInfo::exists(dumps() + u'/' + day(kNow.date()) + ".xml"));
}

TEST(LogOperationIcons, EachCodeNamesItsIconAndOthersNone)
{
    const struct {
        const char *optype, *name;
    } cases[] = {{"1", "backup12px"},  {"13", "backup12px"},   {"2", "schedule12px"}, {"7", "cdp12px"},
                 {"12", "Sync12px"},   {"18", "archcleanup12px"}, {"17", "default12px"}, {"0", ""},
                 {"19", ""},           {"Backup", ""}};
    for (const auto &c : cases) {
        EXPECT_EQ(operationIconName(QLatin1String(c.optype)), QLatin1String(c.name)) << c.optype;
        EXPECT_EQ(operationIcon(QLatin1String(c.name)).isNull(), !*c.name) << c.optype;
    }
}

// Records whose time a 12-hour clock wrote take their place among the
// daemon's 24-hour ones, and a running operation stays on top even when
// a record that ended later has a later time.
TEST_F(LogViewerTest, TwelveHourRecordsSortAmongTheOthersAndRunningRowsStayOnTop)
{
    addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    for (const char *at : {"03-03-2026 12:05:00 AM", "03-03-2026 01:30:00 PM"}) {
        LogNode n;
        n.setDatetime(QLatin1String(at));
        n.setOptype("3");
        n.setStatus("Success");
        n.setLogname(day(kNow.date()));
        n.setLogfile(sessions() + "/Restore/" + QString(QLatin1String(at)).replace(' ', '-'));
        ASSERT_TRUE(OperationLogDayFile::append(dumps() + u'/' + day(kNow.date()) + ".xml", n, {}));
    }
    LogViewController viewer;
    viewer.initializers();
    viewer.receivelogNotification({{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 12:00:00"},
                                   {"logfile", day(kNow.date())}, {"logFilePath", sessions() + "/Backup/running"}});
    ASSERT_TRUE(waitFor([&] { return viewer.store()->isIdle(); }));
    QCoreApplication::processEvents();
    clock.advance(LogViewController::kDisplayDelayMs);
    QStringList order;
    for (int r = 0; r < viewer.rows().size(); ++r)
        order << viewer.cellText(r, LogViewController::DateTimeColumn);
    // Every row in the records' one form, whatever form it was written in.
    EXPECT_EQ(order, QStringList({"03-03-2026 12:00:00", "03-03-2026 13:30:00", "03-03-2026 08:00:00",
                                  "03-03-2026 00:05:00"}));
    EXPECT_TRUE(viewer.isRunningRow(0));
    viewer.sortByColumn(LogViewController::DateTimeColumn, Qt::AscendingOrder);
    order.clear();
    for (int r = 1; r < viewer.rows().size(); ++r)
        order << viewer.cellText(r, LogViewController::DateTimeColumn);
    EXPECT_EQ(order, QStringList({"03-03-2026 00:05:00", "03-03-2026 08:00:00", "03-03-2026 13:30:00"}));
    EXPECT_TRUE(viewer.isRunningRow(0));
}

// The Date column in one form for the forms the programs write; a record
// whose writer could not give a duration ("--:--:--") shows it so, whatever
// its session log says, and a measured one shows as stored.
TEST_F(LogViewerTest, DatesShowInOneFormAndDurationsAsStored)
{
    struct DateCase {
        const char *written, *shown;
    } dates[] = {{"12-30-2026 15:16:00", "12-30-2026 15:16:00"},
                 {"Dec 30, 2026 03:04:56 PM", "12-30-2026 15:04:56"},
                 {"12-30-2026 03:04:56 AM", "12-30-2026 03:04:56"},
                 {"not a date", "not a date"}};
    for (const DateCase &c : dates)
        EXPECT_EQ(LogViewController::displayDate(QLatin1String(c.written)), QLatin1String(c.shown)) << c.written;

    struct SpanCase {
        const char *stored, *log;
    } spans[] = {{"--:--:--", "Start Time: 03-03-2026 09:05:07\nEnd Time: 03-03-2026 10:06:09\n"},
                 {"00:00:05", "Start Time: 03-03-2026 09:05:07\nEnd Time: 03-03-2026 10:06:09\n"}};
    int n = 0;
    ASSERT_TRUE(QDir().mkpath(dumps()));
    for (const SpanCase &c : spans) {
        const QString log = sessions() + QStringLiteral("/Backup/span-%1").arg(++n);
        writeFile(log, QByteArray(c.log));
        LogNode node;
        node.setDatetime(QStringLiteral("03-03-2026 09:05:%1").arg(n, 2, 10, QLatin1Char('0')));
        node.setOptype("1");
        node.setStatus("Success");
        node.setDuration(QLatin1String(c.stored));
        node.setLogname(day(kNow.date()));
        node.setLogfile(log);
        ASSERT_TRUE(OperationLogDayFile::append(dumps() + u'/' + day(kNow.date()) + ".xml", node, {}));
    }
    LogViewController viewer;
    viewer.initializers();
    fill(viewer, LogViewController::LastWeek);
    ASSERT_EQ(viewer.rows().size(), 2);
    QStringList shown;
    for (int r = 0; r < viewer.rows().size(); ++r)
        shown << viewer.cellText(r, LogViewController::DurationColumn);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"--:--:--", "00:00:05"}));
}

namespace {
// An alert panel whose question stays open until the test answers it.
class HeldAsker : public AlertAsker {
public:
    Answered pending;
    void ask(const QString &, const QString &, const QString &, const QString &, const QString &,
             Answered answered) override
    {
        pending = std::move(answered);
    }
    void askReverse(const QString &, const QString &, const QString &, const QString &, Answered answered) override
    {
        pending = std::move(answered);
    }
};
} // namespace

// Closing the log window releases the viewer and its store, unless it
// holds a running operation's row or the running operations the next
// connection reports; a question still open then changes nothing.
TEST_F(LogViewerTest, ClosingTheLogWindowReleasesTheViewerUnlessItHoldsRunningRows)
{
    const LogNode kept = addRecord(QDateTime(kNow.date(), QTime(8, 0)));
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    HeldAsker asker;
    LogViewHost host(&controller, &asker, &channel);
    auto closeWindow = [&] {
        host.window()->show();
        host.window()->close();
        QCoreApplication::processEvents();
    };
    host.initLogView();
    closeWindow();
    EXPECT_EQ(host.viewer(), nullptr);

    // A running backup: kept, and released once it has ended.
    const QVariantMap running{{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"},
                              {"logfile", day(kNow.date())}, {"logFilePath", sessions() + "/Backup/r"}};
    controller.hooks.receiveLogNotification(*InProgressLogMessage::fromData(running));
    closeWindow();
    ASSERT_NE(host.viewer(), nullptr);
    EXPECT_TRUE(host.viewer()->hasRunningOperations());
    QVariantMap ended = running;
    ended.insert("Status", "Success");
    controller.hooks.receiveLogNotification(*InProgressLogMessage::fromData(ended));
    closeWindow();
    EXPECT_EQ(host.viewer(), nullptr);

    // The link lost while it ran: kept until the next connection has
    // reported it.
    controller.hooks.receiveLogNotification(*InProgressLogMessage::fromData(running));
    emit channel.disconnected();
    closeWindow();
    ASSERT_NE(host.viewer(), nullptr);
    EXPECT_EQ(controller.pingFrame().value("data").toObject().value("inProgress").toArray(), QJsonArray({"Backup"}));
    emit channel.connected();
    closeWindow();
    EXPECT_EQ(host.viewer(), nullptr);

    // "Delete All" asked, the window closed before the answer: "Yes" then
    // deletes nothing.
    host.initLogView();
    fill(*host.viewer(), LogViewController::LastWeek);
    ASSERT_EQ(host.viewer()->rows().size(), 1);
    host.window()->deleteAllRows();
    ASSERT_TRUE(bool(asker.pending));
    closeWindow();
    EXPECT_EQ(host.viewer(), nullptr);
    asker.pending(1);
    EXPECT_TRUE(QFileInfo::exists(kept.logfile()));
    EXPECT_TRUE(QFileInfo::exists(dumps() + u'/' + kept.logname() + ".xml"));
}

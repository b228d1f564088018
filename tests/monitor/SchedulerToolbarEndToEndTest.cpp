// The scheduler window's toolbar run as "nobody" against the real daemon
// on a fast clock, for an account whose name is 60 characters long:
// Refresh reads another program's rewrite, Immediate makes the daemon run
// the selected schedule, Stop Transfer stops that job while another row is
// selected, Edit opens the edit sheet and Delete removes a schedule from
// the archive the daemon reads. The running row's status stays whole at
// the window's opening width.
#include "MonitorEndToEndSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/schedules/ScheduleEditSheet.h"
#include "monitor/schedules/ScheduleEditSheetWindow.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("a-rather-long-account-name-of-sixty-characters@example.co.uk");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;

QStringList progressSteps(const QList<QJsonObject> &heard) { return progressStepsOf(heard, kAccount); }

int rowOf(const SolvaneSchedulerController &s, ScheduleBackupType type) { return displayRowOf(s, type); }

std::optional<SolvaneScheduleItem> storedOf(const SolvaneSchedulerController &s, ScheduleBackupType type)
{
    for (const SolvaneScheduleItem &i : s.solvaneSchedulerDetailsForAllUsers())
        if (i.backupType() == type)
            return i;
    return std::nullopt;
}

} // namespace

TEST(SchedulerToolbarAsNobody, Child)
{
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("scheduler-toolbar"))
        GTEST_SKIP() << "run by SchedulerWindowEndToEnd.TheToolbarRunsStopsEditsAndDeletesThroughTheDaemon";
    ASSERT_EQ(kAccount.size(), 60);
    SchedulerWindowChild child;
    RecordingChannelClient &channel = child.channel;
    ScriptedAlertAsker &asker = child.asker;
    SolvaneMonitorController &controller = child.controller;
    SchedulerWindow &window = child.window;
    QList<QJsonObject> &heard = child.heard;
    auto steps = [&] { return progressSteps(heard).join(QLatin1Char(' ')).toStdString(); };
    child.registerAs(kProfile, kAccount);
    if (::testing::Test::HasFatalFailure())
        return;
    controller.menuWillOpen();
    controller.triggerMenuItem(MenuTag::ManageSchedules);
    ASSERT_TRUE(window.isVisible());
    SolvaneSchedulerController &scheduler = controller.scheduler();
    QAbstractItemModel *table = window.table()->model();
    ASSERT_EQ(table->rowCount(), 2);
    auto item = [&](const char *id) { return window.findChild<QAction *>(QString::fromLatin1(id)); };

    // Refresh, with the window's own timer held: another program's
    // rewrite shows only once it is pressed.
    scheduler.stopRefreshTimer();
    ASSERT_TRUE(updateScheduleArchive(scheduler.archivePath(), kNobody, kProfile, [](QList<SolvaneScheduleItem> &list) {
        for (SolvaneScheduleItem &i : list)
            if (i.backupType() == ScheduleBackupType::Local)
                i.setScheduleTime(QDateTime(i.scheduleTime().date(), QTime(23, 45)));
    }));
    auto localAt = [&](const QString &time) {
        const int row = rowOf(scheduler, ScheduleBackupType::Local);
        return row >= 0 && table->index(row, ScheduleTableModel::NextRun).data().toString().endsWith(time);
    };
    EXPECT_TRUE(localAt(QStringLiteral("22:00")));
    item("RefreshItem")->trigger();
    EXPECT_TRUE(localAt(QStringLiteral("23:45")));
    scheduler.startRefreshTimer();

    // Immediate on the online schedule: stored for now, and the daemon's
    // scheduler runs it.
    window.selectDisplayRow(rowOf(scheduler, ScheduleBackupType::Online));
    const QDateTime pressed = Timing::now();
    item("ImmediateItem")->trigger();
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    ASSERT_TRUE(storedOf(scheduler, ScheduleBackupType::Online).has_value());
    EXPECT_EQ(storedOf(scheduler, ScheduleBackupType::Online)->frequency(), ScheduleFrequency::Immediate);
    EXPECT_LE(std::abs(pressed.secsTo(storedOf(scheduler, ScheduleBackupType::Online)->scheduleTime())), 60);
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).contains(QStringLiteral("0:1")); }, 90000))
        << "the immediate job did not start; heard " << steps();
    ASSERT_TRUE(waitFor([&] {
        const int row = rowOf(scheduler, ScheduleBackupType::Online);
        return row >= 0 && table->index(row, ScheduleTableModel::Status).data().toString() == QLatin1String("Inprogress");
    }, 30000)) << "the window does not show the job running";

    // At the opening width the long name is cut short, the status is whole.
    QApplication::processEvents();
    QTableView *view = window.table();
    QHeaderView *header = view->horizontalHeader();
    const int status = ScheduleTableModel::Status;
    EXPECT_GT(header->sectionSize(status), view->fontMetrics().horizontalAdvance(QStringLiteral("Inprogress")));
    EXPECT_LE(header->sectionViewportPosition(status) + header->sectionSize(status), view->viewport()->width());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(table->index(0, ScheduleTableModel::Account).data(Qt::ToolTipRole).toString(), kAccount);
    EXPECT_TRUE(window.grab().save(qEnvironmentVariable("SOLVANE_TEST_OUT") + QStringLiteral("/monitor-scheduler-toolbar-running.png")));

    // Stop Transfer with the local row selected stops the online job.
    window.selectDisplayRow(rowOf(scheduler, ScheduleBackupType::Local));
    const qsizetype before = progressSteps(heard).size();
    asker.answers = {1};
    item("StopTransferItem")->trigger();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    EXPECT_EQ(channel.coreOperations(3), 1);
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).mid(before).contains(QStringLiteral("6:1")); }, 60000))
        << "the daemon did not stop the job; heard " << steps();
    EXPECT_TRUE(waitFor([&] { return !scheduler.getRunningSchedule().has_value(); }, 30000));

    // Edit opens the sheet on the selected waiting schedule.
    window.selectDisplayRow(rowOf(scheduler, ScheduleBackupType::Local));
    item("EditItem")->trigger();
    ASSERT_NE(window.editSheetWindow(), nullptr);
    EXPECT_TRUE(waitFor([&] { return window.editSheetWindow()->isVisible(); }, 10000));
    window.editSheet()->cancelSchedulerEditWindow();
    EXPECT_TRUE(waitFor([&] { return !window.editSheetWindow()->isVisible(); }, 10000));

    // Delete removes the local schedule from the archive and the table.
    asker.asked.clear();
    const int rowsBefore = table->rowCount();
    window.selectDisplayRow(rowOf(scheduler, ScheduleBackupType::Local));
    asker.answers = {0};
    item("DeleteItem")->trigger();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Are you sure you wish to delete the Scheduled job?"));
    EXPECT_FALSE(storedOf(scheduler, ScheduleBackupType::Local).has_value());
    EXPECT_EQ(table->rowCount(), rowsBefore - 1);
    EXPECT_EQ(rowOf(scheduler, ScheduleBackupType::Local), -1);
    EXPECT_TRUE(window.grab().save(qEnvironmentVariable("SOLVANE_TEST_OUT") + QStringLiteral("/monitor-scheduler-toolbar-deleted.png")));
    window.close();
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
TEST_F(SchedulerWindowEndToEnd, TheToolbarRunsStopsEditsAndDeletesThroughTheDaemon)
{
    runWindowChild(kAccount, QStringLiteral("SchedulerToolbarAsNobody.Child"), QStringLiteral("scheduler-toolbar"));
}
#endif

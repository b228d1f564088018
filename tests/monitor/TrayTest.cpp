// The tray widget draws the menu model: titles, enabling, the scheduler
// submenu, and redraws when the model changes.
#include "MonitorTestSupport.h"

#include "monitor/tray/MonitorTray.h"
#include "monitor/SolvaneMonitorController.h"

#include <QMenu>

using namespace monitor;

class MonitorTrayTest : public MonitorTest {};

TEST_F(MonitorTrayTest, MenuFollowsTheModel)
{
    writeLoginDetails();
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    MonitorTray tray(&controller);
    controller.awakeFromNib();
    auto find = [&](QMenu *menu, const QString &title) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == title)
                return a;
        return nullptr;
    };
    QAction *scheduled = find(tray.menu(), QStringLiteral("Scheduled Jobs"));
    ASSERT_TRUE(scheduled && scheduled->menu());
    EXPECT_TRUE(scheduled->isEnabled());
    ASSERT_TRUE(find(tray.menu(), QStringLiteral("Backup Now")));
    QAction *pause = find(scheduled->menu(), QStringLiteral("Pause the scheduled job"));
    ASSERT_TRUE(pause);
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(iconForKey(QStringLiteral("ApplicationIcon")).pixmap(16, 16).isNull());
    EXPECT_FALSE(iconForKey(QStringLiteral("BlackAndWhitePauseMenuIcon_alt")).pixmap(16, 16).isNull());
    EXPECT_TRUE(iconForKey(QStringLiteral("NoSuchIcon")).pixmap(16, 16).isNull());

    // A running schedule enables pausing without the menu being opened.
    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::InProgress, 0)});
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "ScheduledBackupStatus"}, {"data", QJsonObject{{"message", "Start"}}}});
    scheduled = find(tray.menu(), QStringLiteral("Scheduled Jobs"));
    pause = find(scheduled->menu(), QStringLiteral("Pause the scheduled job"));
    ASSERT_TRUE(pause);
    EXPECT_TRUE(pause->isEnabled());
}

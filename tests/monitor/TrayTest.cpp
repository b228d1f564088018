// The tray widget draws the menu model: titles, enabling, the scheduler
// submenu, and redraws when the model changes.
#include "MonitorTestSupport.h"

#include "monitor/tray/MonitorTray.h"
#include "monitor/SolvaneMonitorController.h"

#include <QDir>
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

// The items that depend on the account: an owner's upgrade and password
// items, a sub-account without them (nor the application), a thin
// client's current-user line; the web item names the program and the
// update check says what it does when the pointer rests on it.
TEST_F(MonitorTrayTest, ItemsFollowTheAccountsKind)
{
    struct Case {
        const char *name;
        bool storage;           // "isVorn" in the login details
        const char *plan;       // PlanFilePath text, "" for none
        const char *subAccount; // AccountTypeFilePath text, nullptr for no file
        bool thin;
        bool start, upgrade, password, currentUser;
    };
    const Case cases[] = {
        {"owner of a classic account", false, "", "false", false, true, true, true, false},
        {"classic account without the sub-account file", false, "", nullptr, false, true, false, true, false},
        {"sub-account", false, "Business", "true", false, false, false, false, false},
        {"storage-service account, no file", true, "", nullptr, false, true, true, true, false},
        {"thin client", false, "", "false", true, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString account = QStringLiteral("alice@example.com");
        writeLoginDetails(account);
        const QString details = userFile(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
        QVariantMap login = PropertyList::readDictionary(details);
        login.insert(QStringLiteral("isVorn"), c.storage);
        ASSERT_TRUE(PropertyList::writeFile(details, login));
        const QString accountFolder = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1").arg(account));
        QDir(accountFolder).removeRecursively();
        QDir().mkpath(accountFolder);
        if (c.subAccount)
            ASSERT_TRUE(monitor::files::writeText(files::path(QStringLiteral("AccountTypeFilePath"), {account}),
                                                  QString::fromLatin1(c.subAccount)));
        if (*c.plan)
            ASSERT_TRUE(monitor::files::writeText(files::path(QStringLiteral("PlanFilePath"), {account}),
                                                  QString::fromLatin1(c.plan)));
        const QString thin = root.file(QStringLiteral("/var/lib/solvane/ThinClient.plist"));
        QFile::remove(thin);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(thin).absolutePath()));
        if (c.thin)
            ASSERT_TRUE(PropertyList::writeFile(thin, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));

        FakeDaemonChannel channel;
        SolvaneMonitorController controller(&channel, nullptr, nullptr);
        MonitorTray tray(&controller);
        controller.awakeFromNib();
        const MenuModel &menu = controller.menu();
        EXPECT_EQ(menu.item(MenuTag::StartApplication)->visible, c.start);
        EXPECT_EQ(menu.item(MenuTag::Upgrade)->visible, c.upgrade);
        EXPECT_EQ(menu.item(MenuTag::ChangePassword)->visible, c.password);
        EXPECT_EQ(menu.item(MenuTag::CurrentUser)->visible, c.currentUser);
        if (c.thin) {
            EXPECT_FALSE(menu.item(MenuTag::CurrentUser)->enabled);
            EXPECT_EQ(menu.item(MenuTag::CurrentUser)->title, QStringLiteral("Current user: alice@example.com"));
        }
        EXPECT_EQ(menu.item(MenuTag::WebAccount)->title, QStringLiteral("Access Solvane Web"));

        QAction *update = nullptr;
        for (QAction *a : tray.menu()->actions())
            if (a->text() == QStringLiteral("Check for Updates\u2026"))
                update = a;
        ASSERT_TRUE(update);
        EXPECT_EQ(update->toolTip(), QStringLiteral("Download the latest version of Solvane"));
        EXPECT_TRUE(tray.menu()->toolTipsVisible());
        if (c.thin || !c.start) {
            QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
            tray.menu()->popup(QPoint(0, 0));
            const QString shot = QStringLiteral(SOLVANE_SCREENSHOT_DIR)
                                 + (c.thin ? QStringLiteral("/monitor-menu-thin-client.png")
                                           : QStringLiteral("/monitor-menu-sub-account.png"));
            EXPECT_TRUE(tray.menu()->grab().save(shot));
            tray.menu()->hide();
        }
    }
}

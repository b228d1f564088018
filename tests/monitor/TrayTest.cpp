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
        {"thin client", false, "", "false", true, false, true, true, true},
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

// What a thin client's tray shows, as the user opens it: before its sign-in
// (and after its sign-out) the sign-in menu alone, after it the main menu without the items a thin
// client has no use for (the application, the web, the scheduler,
// progress, help, web access, continuous protection); an ordinary
// computer has them, its web access only on the long-poll flow. Each menu
// is saved as a picture.
TEST_F(MonitorTrayTest, AThinClientsMenusBeforeAndAfterItsSignIn)
{
    const QString account = QStringLiteral("alice@example.com");
    const QString thinFile = root.file(QStringLiteral("/var/lib/solvane/ThinClient.plist"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(thinFile).absolutePath()));
    const QString details = userFile(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    const QString accountLogin = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/LoginDetails.plist").arg(account));
    const QStringList thinHidden{"Start Solvane", "Access Solvane Web", "Scheduled Jobs", "Show Progress", "Help",
                                 "Enable Web Access", "Continuous Protection"};
    // The entries the user sees in the opened menu (" (off)" for a dimmed one).
    const auto opened = [](QMenu *menu, const QString &picture) {
        menu->popup(QPoint(0, 0));
        QStringList entries;
        for (QAction *a : menu->actions())
            if (!a->isSeparator() && a->isVisible())
                entries << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(menu->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/") + picture));
        menu->hide();
        return entries;
    };
    struct Case {
        const char *name;
        bool thin, signedIn, webSocketFlow;
        const char *picture;
    };
    const Case cases[] = {
        {"ordinary, signed out", false, false, false, "monitor-menu-ordinary-signed-out.png"},
        {"ordinary, signed in", false, true, false, "monitor-menu-ordinary.png"},
        {"ordinary, WebSocket flow", false, true, true, "monitor-menu-ordinary-websocket.png"},
        {"thin client, signed out", true, false, false, "monitor-menu-thin-before-sign-in.png"},
        {"thin client, signed in", true, true, false, "monitor-menu-thin-signed-in.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(thinFile);
        if (c.thin)
            ASSERT_TRUE(PropertyList::writeFile(thinFile, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
        QFile::remove(details);
        if (c.signedIn)
            writeLoginDetails(account);
        QDir().mkpath(QFileInfo(accountLogin).path());
        ASSERT_TRUE(PropertyList::writeFile(
            accountLogin, QVariantMap{{"remote_manage_websock_server", c.webSocketFlow ? "yes" : "no"}}));

        FakeDaemonChannel channel;
        SolvaneMonitorController controller(&channel, nullptr, nullptr);
        MonitorTray tray(&controller);
        controller.awakeFromNib();
        const QStringList entries = opened(tray.menu(), QString::fromLatin1(c.picture));
        if (c.thin && !c.signedIn) {
            EXPECT_EQ(controller.menu().attachedMenu(), StatusMenu::Login);
            EXPECT_EQ(entries, (QStringList{"Login", "Quit Solvane Monitor"}));
            continue;
        }
        EXPECT_EQ(controller.menu().attachedMenu(), StatusMenu::Main);
        EXPECT_FALSE(entries.contains("Login"));
        EXPECT_TRUE(entries.contains("Quit Solvane Monitor"));
        for (const QString &title : thinHidden) {
            const bool shown = entries.contains(title) || entries.contains(title + " (off)");
            // The web access shows on the long-poll flow, dimmed until a
            // sign-in (continuous protection's own rule is the composed
            // monitor's, not this controller's).
            const bool expected = !c.thin && !(title == "Enable Web Access" && c.webSocketFlow);
            EXPECT_EQ(shown, expected) << title.toStdString() << " in " << entries.join(" | ").toStdString();
        }
        if (!c.signedIn)
            EXPECT_TRUE(entries.contains("Enable Web Access (off)")) << entries.join(" | ").toStdString();
        EXPECT_EQ(entries.contains("Current user: alice@example.com (off)"), c.thin) << entries.join(" | ").toStdString();
        // A thin client's way back to the application; every computer
        // keeps its own sign-out.
        EXPECT_EQ(entries.contains("Disconnect"), c.thin) << entries.join(" | ").toStdString();
        EXPECT_TRUE(entries.contains(c.signedIn ? "Sign Out" : "Sign Out (off)")) << entries.join(" | ").toStdString();
    }

    // The thin client signs in while the monitor runs: the application's
    // notice brings the main menu; "Login" before it opens the application.
    QFile::remove(details);
    ASSERT_TRUE(PropertyList::writeFile(thinFile, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    MonitorTray tray(&controller);
    int launches = 0;
    QObject::connect(&controller, &SolvaneMonitorController::applicationLaunchRequested, [&] { ++launches; });
    controller.awakeFromNib();
    ASSERT_EQ(controller.menu().attachedMenu(), StatusMenu::Login);
    controller.triggerMenuItem(MenuTag::Login);
    EXPECT_EQ(launches, 1);
    writeLoginDetails(account);
    controller.notificationReceived(HVLocalizedString(QStringLiteral("EnablePreferencesNotification")));
    EXPECT_EQ(controller.menu().attachedMenu(), StatusMenu::Main);
    const QStringList entries = opened(tray.menu(), QStringLiteral("monitor-menu-thin-after-sign-in.png"));
    EXPECT_TRUE(entries.contains("Current user: alice@example.com (off)")) << entries.join(" | ").toStdString();
    for (const QString &title : thinHidden)
        EXPECT_FALSE(entries.contains(title) || entries.contains(title + " (off)")) << title.toStdString();
    EXPECT_TRUE(entries.contains("Disconnect")) << entries.join(" | ").toStdString();
    controller.triggerMenuItem(MenuTag::Logout);
    EXPECT_EQ(launches, 2);

    // An adoption of another computer under way for the account (its
    // marker, named by the login details' "Username"): the item signs in
    // again instead; the marker gone, it disconnects again.
    const QString adopt = files::path(QStringLiteral("MachineAdoptStatus"), {account});
    ASSERT_TRUE(QDir().mkpath(QFileInfo(adopt).path()));
    ASSERT_TRUE(PropertyList::writeFile(adopt, QVariantMap{{"adopt", true}}));
    QStringList adopting = opened(tray.menu(), QStringLiteral("monitor-menu-thin-adopting.png"));
    EXPECT_TRUE(adopting.contains("Login")) << adopting.join(" | ").toStdString();
    EXPECT_FALSE(adopting.contains("Disconnect"));
    controller.triggerMenuItem(MenuTag::Logout);
    EXPECT_EQ(launches, 3);
    ASSERT_TRUE(QFile::remove(adopt));
    adopting = opened(tray.menu(), QStringLiteral("monitor-menu-thin-after-sign-in.png"));
    EXPECT_TRUE(adopting.contains("Disconnect")) << adopting.join(" | ").toStdString();

    // Signed out again (the login details gone): the sign-in menu is back.
    ASSERT_TRUE(QFile::remove(details));
    controller.notificationReceived(HVLocalizedString(QStringLiteral("DisablePreferencesNotification")));
    EXPECT_EQ(controller.menu().attachedMenu(), StatusMenu::Login);
}

// The account's items are decided in steps (the thin-client rule, then the
// account's own): opening the menu redraws it only when the end result
// differs, so the menu the user has open is left alone.
TEST_F(MonitorTrayTest, OpeningTheMenuRedrawsItOnlyForAChange)
{
    writeLoginDetails();
    const QString account = QStringLiteral("alice@example.com");
    ASSERT_TRUE(QDir().mkpath(userFile(QStringLiteral(".local/share/Solvane/Accounts/%1").arg(account))));
    ASSERT_TRUE(monitor::files::writeText(files::path(QStringLiteral("AccountTypeFilePath"), {account}), "true"));
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    int redraws = 0;
    QObject::connect(&controller.menu(), &MenuModel::changed, [&] { ++redraws; });
    controller.menuWillOpen();
    EXPECT_EQ(redraws, 0);
    EXPECT_FALSE(controller.menu().item(MenuTag::StartApplication)->visible) << "a sub-account's";
    ASSERT_TRUE(monitor::files::writeText(files::path(QStringLiteral("AccountTypeFilePath"), {account}), "false"));
    controller.menuWillOpen();
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(controller.menu().item(MenuTag::StartApplication)->visible);
}

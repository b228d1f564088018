// The application's start-up in process: the main window with the login
// view, the log-viewer marker, and frames from the channel reaching the
// router and the dispatcher.
#include "AppTestSupport.h"
#include "TestRoot.h"

#include "CoreOperationRouter.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "channel/DaemonChannelClient.h"
#include "user/User.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {
class ShellTest : public ApplicationFixture {
protected:
    // The shell with the recorded views, signed in as demo@example.com and
    // reading the channel's frames.
    void startOn(SVMainController &controller, RecordingChannel &channel)
    {
        User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
        controller.setViews(recorded.views());
        controller.awakeFromNib();
        controller.setChannel(&channel);
    }
    // An interactive online backup's progress frame of demo@example.com.
    static QJsonObject backupProgress(int progressType)
    {
        return QJsonObject{{"type", "operationProgress"}, {"userName", "demo@example.com"}, {"profileName", "demo"},
                           {"progressType", progressType}, {"operationType", 0}, {"operationDetailedType", 0},
                           {"operationStartType", 0}, {"operationData", QJsonObject()}};
    }

    RecordedViews recorded;
};
} // namespace

TEST_F(ShellTest, StartsWithTheLoginViewInTheMainWindow)
{
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    SVMainWindow *window = controller.mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isShowingLoginContainer());
    EXPECT_FALSE(controller.isLogViewerMode());
    ASSERT_TRUE(controller.loginPage());
    EXPECT_TRUE(controller.loginPage()->widget()->isVisibleTo(window));
    EXPECT_TRUE(window->findChild<QPushButton *>(QStringLiteral("signIn")));
    EXPECT_EQ(window->sidebar()->model()->rowCount(), 4);
    EXPECT_FALSE(window->sidebar()->isEnabled());
    EXPECT_EQ(window->tabItems()->count(), 7);
    EXPECT_FALSE(recorded.log.has("hooks.openLogViewer"));
    EXPECT_EQ(controller.loggedInProfileName(), QStringLiteral("root"));
    EXPECT_FALSE(controller.channelClient()->isConnected());

    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/main-window-in-process.png")));

    // After sign-in the tabs show and follow the sidebar.
    window->showTabs();
    controller.tabViewController()->selectRow(2);
    EXPECT_EQ(window->tabItems()->currentIndex(), 2);
    EXPECT_TRUE(window->sidebar()->isEnabled());
}

// The arrow keys in the sidebar move its highlight, and the page follows.
TEST_F(ShellTest, TheSidebarsArrowKeysChangeThePage)
{
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    SVMainWindow *window = controller.mainWindow();
    window->showTabs();
    controller.tabViewController()->selectRow(0);
    const auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(window->sidebar(), &event);
    };
    press(Qt::Key_Down);
    EXPECT_EQ(window->sidebar()->currentIndex().row(), 1);
    EXPECT_EQ(controller.tabViewController()->selectedRow(), 1);
    EXPECT_EQ(window->tabItems()->currentIndex(), 1);
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    EXPECT_EQ(controller.tabViewController()->selectedRow(), 1);
    EXPECT_EQ(window->tabItems()->currentIndex(), 1);
    // Chosen from elsewhere, the row and the highlight still agree.
    controller.tabViewController()->selectRow(2);
    EXPECT_EQ(window->sidebar()->currentIndex().row(), 2);
    EXPECT_EQ(window->tabItems()->currentIndex(), 2);
}

// Installing a page shows no other page: a shown page starts its work.
TEST_F(ShellTest, InstallingAPageShowsNoOtherPage)
{
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    SVMainWindow *window = controller.mainWindow();
    window->showTabs();
    controller.tabViewController()->selectRow(0);

    struct Page : QWidget {
        int shown = 0;
        void showEvent(QShowEvent *) override { ++shown; }
    };
    auto *first = new Page, *second = new Page, *third = new Page;
    window->setPage(0, first);
    window->setPage(1, second);
    window->setPage(2, third);
    QApplication::processEvents();
    EXPECT_EQ(window->tabItems()->currentIndex(), 0);
    EXPECT_EQ(window->tabItems()->widget(1), second);
    EXPECT_GE(first->shown, 1);
    EXPECT_EQ(second->shown, 0);
    EXPECT_EQ(third->shown, 0);
    EXPECT_EQ(window->tabItems()->count(), 7);
}

TEST_F(ShellTest, TheLogViewerMarkerTakesTheLogViewerBranch)
{
    root.writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    EXPECT_TRUE(controller.isLogViewerMode());
    EXPECT_TRUE(recorded.log.has("hooks.openLogViewer"));
    EXPECT_FALSE(controller.loginPage()->widget()->isVisibleTo(controller.mainWindow()));
}

TEST_F(ShellTest, ChannelFramesReachTheRouterAndTheDispatcher)
{
    RecordingChannel channel;
    SVMainController controller;
    startOn(controller, channel);
    emit channel.frameReceived(backupProgress(0));
    emit channel.frameReceived(QJsonObject{{"type", "BackupWillRestart"}, {"data", QJsonObject()}});
    EXPECT_TRUE(recorded.log.has("backup.didReceiveOperationProgress"));
    EXPECT_TRUE(recorded.log.has("hooks.showBackupUnderway"));
    // The daemon's refusal of a frame reaches the shell's hooks.
    emit channel.frameReceived(QJsonObject{{"type", "ChannelMessageRefused"},
                                           {"data", QJsonObject{{"refusedType", "BackupSetChanged"}, {"reason", "why"}}}});
    EXPECT_TRUE(recorded.log.has("hooks.showDaemonRefusal"));
    EXPECT_EQ(controller.router()->currentProcess(), QStringList{"OnlineBackupOp"});

    // A drop forgets what ran; the replay after reconnecting prepares again.
    emit channel.disconnected();
    EXPECT_TRUE(controller.daemonRestarted());
    EXPECT_TRUE(controller.router()->currentProcess().isEmpty());

    EXPECT_EQ(controller.pingMessage(),
              (QJsonObject{{"type", "PingMessage"},
                           {"data", QJsonObject{{"profileName", "root"}, {"solvaneUserName", "demo@example.com"}}}}));
}

// A stop, pause or resume the daemon found no run for (the run ended as
// it went out): no alert, the run is forgotten and its pane goes idle. A
// refusal the user must hear still shows, a refused start among them.
TEST_F(ShellTest, AControlThatMetNoRunIsTakenQuietlyAndOtherRefusalsShow)
{
    RecordingChannel channel;
    SVMainController controller;
    startOn(controller, channel);
    const auto refusal = [](QJsonObject data) {
        data.insert("refusedType", "clientCoreOperation");
        data.insert("reason", "no Online Backup operation of demo@example.com runs at this profile to stop");
        return QJsonObject{{"type", "ChannelMessageRefused"}, {"data", data}};
    };
    for (const int action : {3, 1, 2}) {
        SCOPED_TRACE(action);
        emit channel.frameReceived(backupProgress(1));
        ASSERT_EQ(controller.router()->currentProcess(), QStringList{"OnlineBackupOp"});
        recorded.backup.running = true;
        const int resets = recorded.log.count("backup.resetView");
        emit channel.frameReceived(
            refusal({{"unmatchedAction", action}, {"operationType", 0}, {"operationDetailedType", 0}}));
        EXPECT_FALSE(recorded.log.has("hooks.showDaemonRefusal"));
        EXPECT_EQ(recorded.log.count("backup.resetView"), resets + 1);
        EXPECT_TRUE(controller.router()->currentProcess().isEmpty());
    }
    // The pane of another kind is left as it is.
    recorded.backup.running = true;
    const int resets = recorded.log.count("backup.resetView");
    emit channel.frameReceived(refusal({{"unmatchedAction", 3}, {"operationType", 2}, {"operationDetailedType", 2}}));
    EXPECT_EQ(recorded.log.count("backup.resetView"), resets);
    EXPECT_FALSE(recorded.log.has("hooks.showDaemonRefusal"));
    // A control that is none (a start) names nothing the pane could end:
    // the frame is not read as a refusal at all.
    emit channel.frameReceived(refusal({{"unmatchedAction", 0}, {"operationType", 0}, {"operationDetailedType", 0}}));
    EXPECT_EQ(recorded.log.count("backup.resetView"), resets);
    EXPECT_FALSE(recorded.log.has("hooks.showDaemonRefusal"));
    // Without the typed field the refusal is one the user hears.
    emit channel.frameReceived(refusal({}));
    EXPECT_EQ(recorded.log.count("hooks.showDaemonRefusal"), 1);
    EXPECT_EQ(recorded.log.count("backup.resetView"), resets);
}

TEST_F(ShellTest, AMalformedProgressFrameIsRefusedWhereItEnters)
{
    // Each frame would reach the backup view by its operation numbers; a
    // wrong kind, status or data shape keeps it from every view.
    User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
    RecordingChannel channel;
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    controller.setChannel(&channel);
    const QJsonObject good{{"type", "operationProgress"}, {"userName", "demo@example.com"}, {"profileName", "demo"},
                           {"progressType", 1},           {"operationType", 0},             {"operationDetailedType", 0},
                           {"operationStartType", 0},     {"operationData", QJsonObject()}};
    const auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject f = good;
        f.insert(QLatin1String(key), value);
        return f;
    };
    for (const QJsonObject &frame : {with("progressType", "1"), with("progressType", 9), with("operationType", 0.5),
                                     with("operationData", QJsonArray{}),
                                     with("operationData", QJsonObject{{"completionStatus", 7}})})
        emit channel.frameReceived(frame);
    EXPECT_FALSE(recorded.log.has("backup.didReceiveOperationProgress"));
    EXPECT_TRUE(controller.router()->currentProcess().isEmpty());
    emit channel.frameReceived(good);
    EXPECT_TRUE(recorded.log.has("backup.didReceiveOperationProgress"));
}

TEST_F(ShellTest, LanguageListPerCodeWrittenOnceAtFirstStart)
{
    EXPECT_EQ(SVMainController::languageListFor("fr"), (QStringList{"fr", "en", "es", "de"}));
    EXPECT_EQ(SVMainController::languageListFor("de"), (QStringList{"de", "en", "fr", "es"}));
    EXPECT_EQ(SVMainController::languageListFor("es"), (QStringList{"es", "en", "fr", "de"}));
    EXPECT_EQ(SVMainController::languageListFor("pt"), (QStringList{"en", "fr", "de", "es"}));

    const QString file = root.file("/home/root/.local/share/Solvane/Languages.plist");
    {
        SVMainController controller;
        controller.awakeFromNib();
    }
    ASSERT_EQ(PropertyList::readDictionary(file).value("AppleLanguages").toStringList().size(), 4);
    // A chosen list is kept at the next start.
    ASSERT_TRUE(SVMainController::changeSystemLanguage("de"));
    {
        SVMainController controller;
        controller.awakeFromNib();
    }
    EXPECT_EQ(PropertyList::readDictionary(file).value("AppleLanguages").toStringList(), (QStringList{"de", "en", "fr", "es"}));
}

TEST_F(ShellTest, PressHooksSeeLeftAndRightPressesInTheMainWindowOnly)
{
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    SVMainWindow *window = controller.mainWindow();
    QStringList seen;
    window->addPressHook([&](const QMouseEvent &e) { seen << QString::number(int(e.button())); });
    window->addPressHook([&](const QMouseEvent &) { seen << QStringLiteral("second"); });
    window->show();

    // A press on a child reaches the hooks in their order, before the child.
    QWidget *child = window->searchField();
    ASSERT_NE(child, nullptr);
    QTest::mousePress(child, Qt::LeftButton);
    QTest::mouseRelease(child, Qt::LeftButton);
    QTest::mousePress(window->sidebar()->viewport(), Qt::RightButton);
    QTest::mousePress(child, Qt::MiddleButton);
    EXPECT_EQ(seen, (QStringList{"1", "second", "2", "second"}));

    // Another window's presses are not the main window's.
    seen.clear();
    QWidget other;
    other.show();
    QTest::mousePress(&other, Qt::LeftButton);
    EXPECT_TRUE(seen.isEmpty());
}

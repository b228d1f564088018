// Start-up and the login switch: the login item, registration with the
// daemon and its renewal after a lost connection, and the program as root.
#include "MonitorTestSupport.h"

#include "EventLoopWait.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "logging/LogFile.h"
#include "user/User.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace monitor;

// These tests drive a real controller against a FakeDaemonChannel and judge it by what it leaves
// behind: files in the user's folders, messages sent on the channel, menu state and calls to its
// hooks. Each controller test puts the files it wants read at start in place, builds the
// controller on a channel, sets its hooks and then calls awakeFromNib. Later events arrive as
// daemon frames, as channel signals or through the notification bus, and bus posts need waitFor
// before their effect can be checked. Root start is different: it runs the built program as a
// separate process.
class MonitorStartupTest : public MonitorTest {
protected:
    QString autostart() const { return userFile(QStringLiteral(".config/autostart/SolvaneMonitor.desktop")); }
    // Off is a hidden entry, never a missing one: a missing user entry would
    // let the system-wide entry of the package start the monitor.
    bool startsAtLogin() const
    {
        // The file is read afresh on each call, so the answer follows every rewrite. The leading
        // newline ties the key to the start of a line. A missing file also gives false, so a test
        // that needs the hidden entry must check the text as well.
        return QFileInfo::exists(autostart()) && !readText(autostart()).contains(QStringLiteral("\nHidden=true"));
    }
};

// Goes through the whole life of the entry: present after a start, hidden when the account's
// choice is 0, and active again when it is 1.
TEST_F(MonitorStartupTest, LoginItemFollowsLaunchOnStartup)
{
    FakeDaemonChannel channel;
    {
        // This start comes before the test writes login details. The inner scope destroys the
        // controller before a second one is built on the same channel.
        SolvaneMonitorController controller(&channel, nullptr, nullptr);
        controller.awakeFromNib();
    }
    writeLoginDetails();
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    const QString entry = readText(autostart());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]"))) << entry.toStdString();
    // Newlines on both sides match the whole line, so an Exec with arguments after the path would
    // fail.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=/usr/bin/SolvaneMonitor\n")));
    EXPECT_EQ(QFileInfo(autostart()).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    const QString defaults = userFile(QStringLiteral(".local/share/Solvane/AppDefaultSettings.plist"));
    ASSERT_TRUE(PropertyList::writeFile(
        defaults, QVariantMap{{QStringLiteral("alice@example.com"), QVariantMap{{QStringLiteral("launchOnStartup"), 0}}}}));
    // The frame's data is empty, so the new choice can only come from the settings file written
    // just before.
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "UpdateLoginItem"}, {"data", QJsonObject{}}});
    EXPECT_FALSE(startsAtLogin());
    // startsAtLogin() would also be false if the entry had been deleted; this check proves that it
    // stayed and was hidden.
    EXPECT_TRUE(readText(autostart()).contains(QStringLiteral("\nHidden=true"))) << readText(autostart()).toStdString();
    ASSERT_TRUE(PropertyList::writeFile(
        defaults, QVariantMap{{QStringLiteral("alice@example.com"), QVariantMap{{QStringLiteral("launchOnStartup"), 1}}}}));
    // Called directly this time, without a daemon frame, to show that the same entry loses its
    // Hidden line again.
    controller.manageLaunchOnStartup();
    EXPECT_TRUE(startsAtLogin());
}

// The sign-in may start the monitor before the login details name the
// account (no file yet, or one without "SolvaneUsername"): the notice of
// saved settings makes the monitor read them again, so the account's
// start-up choice and monochrome icon are followed.
TEST_F(MonitorStartupTest, SavedSettingsAfterAnEarlyStartReadTheAccountAgain)
{
    const QString details = userFile(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist"));
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "details without the account" : "no details yet");
        // Both rounds share one user folder. Without these removals the second round would find
        // the first round's login details and entry, and would no longer be an early start.
        QFile::remove(details);
        QFile::remove(autostart());
        if (partial)
            ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{QStringLiteral("profileName"), runningUser()}}));
        FakeDaemonChannel channel;
        SolvaneMonitorController controller(&channel, nullptr, nullptr);
        controller.awakeFromNib();
        // In the second round the settings file from the first still holds launchOnStartup 0 for
        // alice. The entry must be active all the same, because no account is known yet.
        ASSERT_TRUE(startsAtLogin());

        writeLoginDetails();
        ASSERT_TRUE(PropertyList::writeFile(
            userFile(QStringLiteral(".local/share/Solvane/AppDefaultSettings.plist")),
            QVariantMap{{QStringLiteral("alice@example.com"),
                         QVariantMap{{QStringLiteral("launchOnStartup"), 0}, {QStringLiteral("MonochromeMenuIcon"), true}}}}));
        // Handed straight to the handler, so no event loop has to run before the checks below.
        controller.notificationReceived(HVLocalizedString(QStringLiteral("ReloadPreferences")));
        EXPECT_FALSE(startsAtLogin());
        EXPECT_EQ(controller.menu().iconKey(), QStringLiteral("BlackAndWhiteAppIcon"));
        EXPECT_EQ(controller.accountName(), QStringLiteral("alice@example.com"));
    }
}

// The trace writers make files, never folders: the monitor makes its log
// folder (the user's own, 0700) at start, so its first trace lines land.
TEST_F(MonitorStartupTest, TheLogFolderIsMadeAtStartAndTheTraceLands)
{
    const QString folder = userFile(QStringLiteral(".local/share/Solvane/Logs"));
    // The folder must be absent beforehand, or the later check would not prove that the start made
    // it.
    ASSERT_FALSE(QFileInfo::exists(folder));
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // The mask holds all group and other bits, so a result of 0 means that only the owner has
    // access.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                  | QFile::WriteOther | QFile::ExeOther),
              0);
    EXPECT_TRUE(readText(LogFile::pathForKey("MonitorTraceFilePath")).contains(QStringLiteral("Start of awakeFromNib")));
}

// Follows the registration ping through a first start, a second login and two lost connections,
// looking at whether it names a running operation.
TEST_F(MonitorStartupTest, RegistersAndRenewsAfterALostConnection)
{
    writeLoginDetails();
    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::InProgress, 0)});
    // Declared before the controller, so it is destroyed after it and the pointer handed over
    // stays valid for the controller's whole life.
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    ASSERT_EQ(channel.ofType(QStringLiteral("PingFromMonitor")).size(), 1);
    const QJsonObject first = channel.ofType(QStringLiteral("PingFromMonitor")).first().value("data").toObject();
    EXPECT_EQ(first.value("profileName").toString(), runningUser());
    EXPECT_EQ(first.value("solvaneUserName").toString(), QStringLiteral("alice@example.com"));
    // The archive holds a record marked InProgress, yet the first ping must not report it as
    // running.
    EXPECT_FALSE(first.contains("inProgress"));

    // A new login closes the earlier connection before it opens the next.
    const int stops = channel.stops;
    controller.enablePreferences();
    // Compared with the count taken just before the call, so stops made during the start do not
    // matter.
    EXPECT_EQ(channel.stops, stops + 1);

    // The link drops while a scheduled backup is shown; the next ping says so, once.
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "operationProgress"}, {"userName", "alice@example.com"},
                                                 {"profileName", "alice"}, {"progressType", 0}, {"operationType", 0},
                                                 {"operationDetailedType", 0}, {"operationStartType", 1},
                                                 {"operationData", QJsonObject{}}});
    // Both signals are emitted by hand. The ping sent on reconnecting is the last one recorded,
    // which is why last() is read next.
    emit channel.disconnected();
    emit channel.connected();
    QJsonObject again = channel.ofType(QStringLiteral("PingFromMonitor")).last().value("data").toObject();
    EXPECT_EQ(again.value("inProgress").toArray(), QJsonArray{QStringLiteral("Schedule Backup")});
    // The same operation again, now with progressType 6 instead of 0. After it, the ping for the
    // next connection must leave out the inProgress key altogether, not send an empty array.
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "operationProgress"}, {"userName", "alice@example.com"},
                                                 {"profileName", "alice"}, {"progressType", 6}, {"operationType", 0},
                                                 {"operationDetailedType", 0}, {"operationStartType", 1},
                                                 {"operationData", QJsonObject{}}});
    emit channel.disconnected();
    emit channel.connected();
    again = channel.ofType(QStringLiteral("PingFromMonitor")).last().value("data").toObject();
    EXPECT_FALSE(again.contains("inProgress"));
}

TEST_F(MonitorStartupTest, AsRootTheProgramEndsAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QProcess program;
    QElapsedTimer clock;
    // Started before the process, so launch time counts towards the five-second limit.
    clock.start();
    program.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    // Also false when the program cannot be started, so a missing binary fails here and not at the
    // exit code. The wait is longer than the limit below, so a slow exit is still reported as a
    // measured time.
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(clock.elapsed(), 5000);
}

// Takes one controller from signed out, through a sign-in announced on the bus, to a language
// change that ends in a relaunch and a quit.
TEST_F(MonitorStartupTest, FollowsTheApplicationsNotifications)
{
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    int relaunched = 0, quits = 0;
    // Replaced so that the test counts relaunches and reports success without starting another
    // program.
    controller.relaunch = [&] {
        ++relaunched;
        return true;
    };
    QObject::connect(&controller, &SolvaneMonitorController::quitRequested, [&] { ++quits; });
    controller.awakeFromNib();
    // With no login details written yet, waking up must not open the channel.
    ASSERT_EQ(channel.starts, 0);

    // The application signs in, then tells the monitor.
    writeLoginDetails();
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    NotificationBus::post(bus, QStringLiteral("EnablePreferencesNotification"));
    // Posts are handled only while the event loop runs; waitFor runs it until the ping appears or
    // five seconds pass.
    ASSERT_TRUE(waitFor([&] { return channel.ofType(QStringLiteral("PingFromMonitor")).size() == 1; }, 5000));
    EXPECT_TRUE(controller.isLoggedIn());
    EXPECT_TRUE(controller.menu().item(MenuTag::ScheduledJobs)->enabled);

    // A language change of this account writes the language order; it
    // restarts the monitor only while the application runs. Another
    // account's changes nothing.
    const QString languages = userFile(QStringLiteral(".local/share/Solvane/Languages.plist"));
    // Starts with an unrelated key, so a later check can show that writing the order keeps the
    // file's other values.
    ASSERT_TRUE(PropertyList::writeFile(languages, QVariantMap{{QStringLiteral("defaultLanguage"), 0}}));
    bool appRuns = false;
    // Captures appRuns by reference, so setting the variable later changes the answer the
    // controller gets.
    controller.applicationRunning = [&appRuns] { return appRuns; };
    int views = 0;
    QObject::connect(&controller, &SolvaneMonitorController::sessionLogsRequested, [&] { ++views; });
    // Posts a language change and returns true once a ViewLogs posted after it has been handled.
    // This gives a fixed point to wait for even when the change should have no effect, as with
    // bob's, and it relies on notices being handled in posting order.
    auto change = [&](const QString &user, const QString &language) {
        NotificationBus::post(bus, QStringLiteral("changeLanguage"),
                              QVariantMap{{QStringLiteral("userName"), user}, {QStringLiteral("language"), language}});
        // A notice after it shows the first was handled.
        const int before = views;
        NotificationBus::post(bus, QStringLiteral("ViewLogs"));
        return waitFor([&] { return views == before + 1; }, 5000);
    };
    // Gives an empty list while the AppleLanguages key is absent, which is how the first check on
    // bob's change sees that nothing was written.
    auto order = [&] { return PropertyList::readDictionary(languages).value(QStringLiteral("AppleLanguages")).toStringList(); };
    const QString alice = QStringLiteral("alice@example.com");
    ASSERT_TRUE(change(QStringLiteral("bob@example.com"), QStringLiteral("fr")));
    EXPECT_TRUE(order().isEmpty());
    ASSERT_TRUE(change(alice, QStringLiteral("fr")));
    EXPECT_EQ(order(), (QStringList{"fr", "en", "es", "de"}));
    EXPECT_EQ(PropertyList::readDictionary(languages).value(QStringLiteral("defaultLanguage")).toInt(), 0);
    EXPECT_EQ(quits, 0);
    appRuns = true;
    ASSERT_TRUE(change(QStringLiteral("bob@example.com"), QStringLiteral("de")));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(order(), (QStringList{"fr", "en", "es", "de"}));
    // Posted without change(), because this one should end in a quit, and the quit itself is what
    // to wait for.
    NotificationBus::post(bus, QStringLiteral("changeLanguage"),
                          QVariantMap{{QStringLiteral("userName"), alice}, {QStringLiteral("language"), QStringLiteral("pt")}});
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, 5000));
    EXPECT_EQ(relaunched, 1);
    // The requested pt does not appear; the order now starts with en. As fr led before, the
    // difference also shows that this request was written.
    EXPECT_EQ(order(), (QStringList{"en", "fr", "de", "es"}));
}

TEST_F(MonitorStartupTest, OpensTheWindowTheApplicationAsksFor)
{
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QStringList asked;
    // Set before awakeFromNib, so no request can arrive without the hook in place.
    controller.hooks.openPreferences = [&](const QString &object) { asked << object; };
    controller.awakeFromNib();
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    const QString name = HVLocalizedString(QStringLiteral("OpenPreferencesNotification"));
    NotificationBus::post(bus, name);
    // The first post carries no object and must reach the hook as an empty string; this one must
    // pass its object through unchanged.
    NotificationBus::post(bus, name, QVariantMap{{QStringLiteral("object"), QStringLiteral("sendErrorReport")}});
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }, 5000)) << asked.join(u',').toStdString();
    // Comparing whole lists checks the order of arrival as well as the values.
    EXPECT_EQ(asked, (QStringList{QString(), QStringLiteral("sendErrorReport")}));
}

// The start says in the trace whether this is a thin client and shows the
// program's name in the tool tip unless the scheduler is paused; a sign-in
// reloads the network pane, and one of another account than the shared
// record's gives the desktop note's upgrade button its own look back.
TEST_F(MonitorStartupTest, StartTraceToolTipAndTheSignInsReloads)
{
    const QString trace = LogFile::pathForKey("MonitorTraceFilePath");
    writeLoginDetails();
    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::Waiting)});
    // Only "2" gives the paused tool tip; an empty status and "1" both show the program's name.
    for (const char *text : {"", "1", "2"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(monitor::files::writeText(files::path(QStringLiteral("SchedulerStatusInfoPath")), QString::fromLatin1(text)));
        FakeDaemonChannel channel;
        SolvaneMonitorController controller(&channel, nullptr, nullptr);
        int networkLoads = 0, upgradeResets = 0;
        controller.hooks.loadNetworkPane = [&] { ++networkLoads; };
        controller.hooks.resetUpgradeButton = [&] { ++upgradeResets; };
        // The shared user outlives each controller, so it is set back to bob every round. The
        // start then signs in alice, a different account, giving one reset; the repeated login
        // finds alice already there, so loads go from 1 to 2 while resets stay at 1.
        User::sharedUser()->setUserName(QStringLiteral("bob@example.com"));
        controller.awakeFromNib();
        EXPECT_EQ(controller.menu().toolTip(),
                  QString::fromLatin1(text) == QLatin1String("2") ? QStringLiteral("Scheduled backup is paused")
                                                                 : QStringLiteral("Solvane"));
        EXPECT_EQ(networkLoads, 1);
        EXPECT_EQ(upgradeResets, 1);
        // The same account again: the upgrade button is left as it is.
        controller.enablePreferences();
        EXPECT_EQ(networkLoads, 2);
        EXPECT_EQ(upgradeResets, 1);
    }
    EXPECT_TRUE(readText(trace).contains(QStringLiteral("isThinClient == 0"))) << readText(trace).right(3000).toStdString();
    // root.file places the system path under the test's own root, and the folder must exist before
    // the list can be written.
    ASSERT_TRUE(QDir().mkpath(root.file(QStringLiteral("/var/lib/solvane"))));
    ASSERT_TRUE(PropertyList::writeFile(root.file(QStringLiteral("/var/lib/solvane/ThinClient.plist")),
                                        QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    // A new controller is built because the flag is checked as found at start.
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    EXPECT_TRUE(controller.isThinClient());
    EXPECT_TRUE(readText(trace).contains(QStringLiteral("isThinClient == 1")));
}

// The daemon's system events: what an unmounted volume means for each kind
// of running operation, the console user followed through logind's
// announcements, and the reachability probe's announcements.
#include "core/ConsoleUserWatcher.h"
#include "CoreOperationsTestContext.h"
#include "core/ProfileSwitch.h"
#include "core/ReachabilityProbe.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "records/SolvaneOperationDataModel.h"

#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Drives each handler directly and compares what it records, returns or leaves on disk with
// expected values. The unmount cases give a controller a manager that notes its calls, while the
// ejected-drive case uses a manager that keeps the base class's reaction. The console watcher
// reads a variable that the test changes, and the probe is pointed at a local TCP port. The
// session switch gets its surroundings as callbacks and its state from a property list below a
// TestRoot. Set-up must come before the handler call: paths go into the model, the settings table
// is loaded and the state file is written first.
class PlainController : public SolvaneCoreOperationMainController {
public:
    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    // The test sets the manager up itself.
    void beginOperationWithDetails(const CoreOperationRequest &) override {}
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
    }
};

// A manager with no engines of its own.
class IdleManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
    // The matching reaction for a backup is deliberately not overridden here, so a plain
    // IdleManager runs the base class's own one. The test of the ejected reason depends on that.
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

// Records what the controller asks of its manager.
class RecordingManager : public IdleManager {
public:
    // The prefix keeps a request for extra data apart from the drive calls, which share the same
    // list.
    void updateOperationExtraDataWithKey(const QString &key) override { calls << "extra:" + key; }
    // This replaces the base reaction that IdleManager leaves in place, so an unmount case only
    // notes the call and no operation is put into a failed state.
    void localBackupDestinationEjectedDuringBackup() override { calls << "backupDrive"; }
    void localBackupDestinationEjectedDuringRestore() override { calls << "restoreDrive"; }
    void restoreDestinationEjectedDuringRestore() override { calls << "restoreTarget"; }
    // Calls stay in the order of arrival and are compared as a whole list, so a repeated,
    // additional or reordered call fails the case.
    QStringList calls;
};

// The rows fill this by position, so the order of the fields matters. An empty expected list means
// that the volume must not concern the operation at all.
struct UnmountCase {
    const char *name;
    // Both numbers go into the request as they are. In the rows, type 0 is an online backup, 1 a
    // local backup, 2 an online restore and 3 a local restore.
    int type;
    int detailed;
    // The items being backed up; the restore rows leave it empty.
    QStringList set;
    // Where a local backup is written to, or where a local restore reads from. It is empty for the
    // online operations.
    QString drive;
    QString restoreFolder;
    QString volume;
    QStringList expected;
};

TEST(SystemEvents, AnUnmountedVolumeReachesTheOperationsThatUseIt)
{
    // Declared before the coordinator and the controllers, so it is destroyed after them.
    TestRoot root;
    SolvaneCoreOperationsCoordinator coordinator{processOperationsContext()};
    const QString extra = "extra:" + SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration;
    const QString stick = "/media/alice/Stick";
    // The Stick2 row guards against a bare prefix comparison: "/media/alice/Stick2/a" begins with
    // the characters "/media/alice/Stick" but lies on another volume. When a restore both reads
    // from the volume and writes to it, two calls are expected, the source drive before the
    // target.
    const QList<UnmountCase> cases{
        {"online backup of items on the volume", 0, 0, {"/home/alice/doc", stick + "/photos"}, "", "", stick, {extra}},
        {"volume path with a final slash", 0, 0, {stick + "/photos"}, "", "", stick + "/", {extra}},
        {"a volume whose name only begins the same", 0, 0, {"/media/alice/Stick2/a"}, "", "", stick, {}},
        {"online backup of the home only", 0, 0, {"/home/alice"}, "", "", stick, {}},
        {"local backup to the drive", 1, 8, {"/home/alice"}, stick, "", stick, {"backupDrive"}},
        {"local backup of the drive to another drive", 1, 8, {stick + "/a"}, "/media/alice/Big", "", stick, {extra}},
        {"online restore into the volume", 2, 2, {}, "", stick + "/restored", stick, {"restoreTarget"}},
        {"local restore from the drive into the home", 3, 10, {}, stick, "/home/alice/r", stick, {"restoreDrive"}},
        {"local restore from the drive onto it", 3, 10, {}, stick, stick + "/r", stick,
         {"restoreDrive", "restoreTarget"}},
        {"online restore elsewhere", 2, 2, {}, "", "/home/alice/r", stick, {}},
    };
    // Controller and manager are made anew for each row, so calls noted for one case cannot show
    // up in the next.
    for (const UnmountCase &c : cases) {
        PlainController controller(&coordinator);
        controller.initializeOperationWithDetails(CoreOperationRequest::fromMap({{"userName", "alice@example.com"},
                                                                                 {"profileName", "alice"},
                                                                                 {"operationType", c.type},
                                                                                 {"operationDetailedType", c.detailed},
                                                                                 {"operationStartType", 1},
                                                                                 {"serverType", 0}}));
        // The request above carries only the account, the profile and the kind of operation. The
        // paths that the volume is compared with are put into the model here, and must be there
        // before the notification.
        controller.opModelData().setOperationSet(c.set);
        controller.opModelData().setLocalBackupDrivePath(c.drive);
        controller.opModelData().setRestoreDestinationPath(c.restoreFolder);
        // Held by a shared pointer, so the test can still read the calls after handing the manager
        // to the controller.
        auto manager = std::make_shared<RecordingManager>();
        controller.setOperationManager(manager);
        controller.volumeUnmountNotificationForVolumeName(c.volume);
        EXPECT_EQ(manager->calls, c.expected) << c.name;
    }
}

TEST(SystemEvents, ALocalBackupWhoseDriveWentAwayFailsWithTheEjectedReason)
{
    TestRoot root;
    // Running and paused must both turn into failed. Stopped is the exception and must come out
    // unchanged, without an error text.
    for (const int state : {SolvaneOperationDataModel::kRunning, SolvaneOperationDataModel::kPaused,
                            SolvaneOperationDataModel::kStopped}) {
        auto data = std::make_shared<SolvaneOperationDataModel>();
        data->setOperationCurrentState(state);
        IdleManager manager;
        // The context and the operation data have to be in place before the ejection is reported,
        // because the reaction changes the state in that data.
        manager.setContext(processOperationsContext());
        manager.setOperationData(data);
        manager.localBackupDestinationEjectedDuringBackup();
        if (state == SolvaneOperationDataModel::kStopped) {
            // A backup already stopping keeps its own end.
            EXPECT_EQ(data->operationCurrentState(), SolvaneOperationDataModel::kStopped);
            // An empty description shows that the ejection left no reason behind, beyond the state
            // staying as it was.
            EXPECT_EQ(manager.errorDataModel().errorDescription(), "");
        } else {
            EXPECT_EQ(data->operationCurrentState(), SolvaneOperationDataModel::kFailed) << state;
            EXPECT_EQ(manager.errorDataModel().errorDescription(),
                      SolvaneCoreOperationManager::destinationEjectedText());
        }
    }
}

TEST(SystemEvents, OnlyAChangeToAnotherNamedConsoleUserIsReported)
{
    ConsoleUserWatcher watcher;
    QString seat = "alice";
    // The reader captures the variable by reference, so assigning to seat changes what the next
    // check sees.
    watcher.setReader([&] { return seat; });
    QStringList reported;
    QObject::connect(&watcher, &ConsoleUserWatcher::consoleUserChanged, [&](const QString &u) { reported << u; });
    QString reason;
    watcher.start(&reason);   // no logind here, or logind: the first reading is taken either way
    EXPECT_EQ(watcher.presentConsoleUser(), "alice");

    // (seat reading, present user afterwards); a report only where a named
    // user other than the present one takes the seat.
    const QList<QPair<QString, QString>> steps{
        {"alice", "alice"}, {"loginwindow", "alice"}, {"", "alice"}, {"bob", "bob"}, {"bob", "bob"},
        {"loginwindow", "bob"}, {"alice", "alice"}};
    // All steps run on one watcher, so each starts from the user that the step before left
    // present. The first "bob" is reported and the second is not. The login window then keeps
    // "bob" present, which makes the final "alice" a change again.
    for (const auto &[reading, present] : steps) {
        seat = reading;
        // Asking for a check directly makes the steps independent of announcements from logind.
        watcher.check();
        EXPECT_EQ(watcher.presentConsoleUser(), present) << reading.toStdString();
    }
    // Seven readings give two reports. The starting user is not reported, and neither are the
    // empty seat and the login window.
    EXPECT_EQ(reported, (QStringList{"bob", "alice"}));

    // Started at the login screen there is no present user.
    ConsoleUserWatcher atLogin;
    atLogin.setReader([] { return QStringLiteral("loginwindow"); });
    atLogin.start(&reason);
    // With no earlier user to keep, the login window's name must not be taken for a person's.
    EXPECT_EQ(atLogin.presentConsoleUser(), "");
}

TEST(SystemEvents, ReachabilityLossIsAnnouncedEveryTimeItsReturnOnce)
{
    ReachabilityProbe probe;
    QList<bool> told;
    QObject::connect(&probe, &ReachabilityProbe::networkReachability, [&](bool r) { told << r; });
    for (bool r : {false, false, false, true, true, false, true})
        probe.report(r);
    // Seven reports give six announcements: the three losses at the start all pass, the second of
    // the two successive returns is dropped, and the return after the later loss is told again.
    EXPECT_EQ(told, (QList<bool>{false, false, false, true, false, true}));
}

TEST(SystemEvents, TheProbeConnectsToThePublicWebHost)
{
    TestRoot root;
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is read back below for the address in the
    // settings table.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString table = root.file("/settings-table.plist");
    ASSERT_TRUE(PropertyList::writeFile(
        table, QVariantMap{{"PublicWebSiteAddress", QString("https://127.0.0.1:%1/").arg(server.serverPort())}}));
    // The table must be loaded before the probe runs, since the probe takes its address from
    // there.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));

    ReachabilityProbe probe;
    QList<bool> told;
    QObject::connect(&probe, &ReachabilityProbe::networkReachability, [&](bool r) { told << r; });
    probe.probe();
    // The answer arrives through the event loop, so the test waits up to ten seconds for it.
    ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }, 10000));
    // The address says https, yet the server here never answers a TLS handshake. An accepted TCP
    // connection therefore has to be enough to count as reachable.
    EXPECT_EQ(told, QList<bool>{true});

    // Kept before closing, because a QTcpServer that is not listening reports port 0. The second
    // probe must try the same port, now with nobody behind it.
    const quint16 port = server.serverPort();
    server.close();
    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{{"PublicWebSiteAddress", QString("https://127.0.0.1:%1/").arg(port)}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    probe.probe();
    // The first answer stays in the list, so the second one is recognised by the size becoming
    // two.
    ASSERT_TRUE(waitFor([&] { return told.size() == 2; }, 10000));
    EXPECT_EQ(told, (QList<bool>{true, false}));
    // The settings table is shared by the process, so the local address must not remain for later
    // tests.
    SettingsKeyTable::reset();
}

} // namespace

namespace {

struct SwitchCase {
    const char *name;
    // When this is false no state file is written, and the switch has to create the entry itself.
    bool fileExists;
    bool logout, login, backup;   // the entry before (when the file exists)
    bool desktopRunning;
    bool logout2, login2;         // the entry after
    // What the handler returns: true tells the daemon to end.
    bool ends;
    // Whether the scheduler's pause state is expected to be updated, which is counted as exactly
    // one call or none.
    bool pauseCleared;
};

TEST(SystemEvents, TheSessionSwitchMovesTheLogoutStateAndEndsTheDaemonOnReturn)
{
    // The entry before and the desktop decide together. Logged out with no desktop keeps the
    // logout state, and a backup in progress also updates the pause state. Logged out with a
    // desktop clears the logout state and ends the daemon. In the last row LogoutState is already
    // false, but LoginState is true: the daemon still ends and LoginState is cleared.
    const QList<SwitchCase> cases{
        {"first switch, desktop gone", false, false, false, false, false, true, false, false, false},
        {"first switch, desktop running", false, false, false, false, true, false, false, false, false},
        {"logged out, still away, backup running", true, true, false, true, false, true, false, false, true},
        {"logged out, still away", true, true, false, false, false, true, false, false, false},
        {"logged out, back at the desktop", true, true, false, false, true, false, false, true, false},
        {"came back earlier, backup running", true, false, true, true, true, false, false, true, false},
    };
    for (const SwitchCase &c : cases) {
        TestRoot root;
        const QString path = root.file("/var/lib/solvane/LogoutState.plist");
        root.makeDir("/var/lib/solvane");
        // Another user's entry comes first, so a switch that simply took the first entry would
        // change "bob" instead of "alice".
        if (c.fileExists)
            ASSERT_TRUE(PropertyList::writeFile(
                path, QVariantList{QVariantMap{{"UserName", "bob"}, {"LogoutState", true}},
                                   QVariantMap{{"UserName", "alice"},
                                               {"LoginState", c.login},
                                               {"LogoutState", c.logout},
                                               {"BackupProgressState", c.backup}}}));
        int pauses = 0;
        QStringList desktopsAsked;
        ProfileSwitch::Services services;
        services.currentUserName = [] { return QStringLiteral("alice"); };
        // The console already shows the login window, so the name in the entry and the desktop
        // question must come from the current user.
        services.profileNameForConsole = [] { return QStringLiteral("loginwindow"); };
        services.hasLoginEntry = [](const QString &u) { return u == "alice"; };
        services.isDesktopRunning = [&](const QString &u) {
            desktopsAsked << u;
            return c.desktopRunning;
        };
        services.sessionLogPath = [] { return QStringLiteral("/var/log/solvane/session.log"); };
        services.solvaneUserName = [] { return QStringLiteral("alice@example.com"); };
        services.updateSchedularPauseState = [&] { ++pauses; };
        QStringList traces;
        services.trace = [&](const QString &line) { traces << line; };
        ProfileSwitch handler(path, services);

        EXPECT_EQ(handler.profileSwitchHandler(), c.ends) << c.name;
        // The notes of a return and of a logout during a backup show the
        // states they were decided on, not only the name.
        for (const QString &line : std::as_const(traces))
            if (line.startsWith("theuserLogoffDictEditted") || line.startsWith("[LMode]: Statement"))
                EXPECT_TRUE(line.contains("\"LogoutState\":")) << c.name << ": " << line.toStdString();
        // The filter matches part of a line, and exactly one such note is wanted for a return.
        if (c.ends)
            EXPECT_TRUE(traces.filter("[LMode]: Statement 9: [").size() == 1) << c.name;
        EXPECT_EQ(pauses, c.pauseCleared ? 1 : 0) << c.name;
        // The desktop is asked about once, for "alice" alone, even when "bob" has an entry in the
        // file.
        EXPECT_EQ(desktopsAsked, QStringList{"alice"}) << c.name;
        // Read back from disk, so the checks cover what the switch saved.
        const QVariantList entries = PropertyList::readFile(path).toList();
        // Two entries with an existing file prove that the user's entry was updated where it
        // stood; a second one for "alice" would make three.
        ASSERT_EQ(entries.size(), c.fileExists ? 2 : 1) << c.name;
        const QVariantMap entry = entries.last().toMap();
        EXPECT_EQ(entry.value("UserName").toString(), "alice") << c.name;
        EXPECT_EQ(entry.value("LogoutState").toBool(), c.logout2) << c.name;
        EXPECT_EQ(entry.value("LoginState").toBool(), c.login2) << c.name;
        // Only the last row both ends the daemon and had a backup in progress, so only there is
        // the session log's path expected. Elsewhere a missing key reads as an empty string.
        EXPECT_EQ(entry.value("Session").toString(), c.ends && c.backup ? "/var/log/solvane/session.log" : "") << c.name;
        if (c.fileExists)
            EXPECT_TRUE(entries.first().toMap().value("LogoutState").toBool()) << "another user's entry stays";
    }
}

// A switch whose handling fails says why and ends the daemon, as a return
// does; the service manager starts it again.
TEST(SystemEvents, ASessionSwitchThatFailsIsToldAndEndsTheDaemon)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString path = root.file("/var/lib/solvane/LogoutState.plist");
    // Logged out with a backup in progress and no desktop is the state in which the handler
    // updates the pause state, so it reaches the service that throws below.
    ASSERT_TRUE(PropertyList::writeFile(
        path, QVariantList{QVariantMap{{"UserName", "alice"}, {"LoginState", false}, {"LogoutState", true}, {"BackupProgressState", true}}}));
    ProfileSwitch::Services services;
    services.currentUserName = [] { return QStringLiteral("alice"); };
    services.profileNameForConsole = [] { return QStringLiteral("alice"); };
    services.hasLoginEntry = [](const QString &) { return true; };
    services.isDesktopRunning = [](const QString &) { return false; };
    services.updateSchedularPauseState = [] { throw std::runtime_error("the pause file cannot be written"); };
    QStringList traces;
    services.trace = [&](const QString &line) { traces << line; };
    ProfileSwitch handler(path, services);
    bool ends = false;
    // The assignment sits inside the macro so that one call gives both the result and the proof
    // that no exception escapes.
    EXPECT_NO_THROW(ends = handler.profileSwitchHandler());
    EXPECT_TRUE(ends);
    EXPECT_TRUE(traces.contains("[LMode]: Statement 2"));
    // The list is searched for a whole line, so the exception's own text has to end the note
    // unchanged.
    EXPECT_TRUE(traces.contains("checforShowProgress  Exception rasied the pause file cannot be written"));
}

// A switch the daemon cannot follow (its settings name no logout state
// file, or the file is not a list) says why: a paused scheduled backup
// then stays paused.
TEST(SystemEvents, ASwitchThatCannotBeFollowedSaysWhy)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString notAList = root.writeFile("/var/lib/solvane/LogoutState.plist", "not a property list");
    // One case has no path at all, the other an existing file with unusable content. Each names
    // the words that its note must contain.
    const QList<std::pair<QString, QString>> cases{{QString(), "no logout state file (LogoutStatePath)"},
                                                   {notAList, "cannot be read as a list"}};
    for (const auto &[path, why] : cases) {
        ProfileSwitch::Services services;
        services.currentUserName = [] { return QStringLiteral("alice"); };
        services.profileNameForConsole = [] { return QStringLiteral("alice"); };
        services.hasLoginEntry = [](const QString &) { return true; };
        services.isDesktopRunning = [](const QString &) { return false; };
        int pauses = 0;
        services.updateSchedularPauseState = [&] { ++pauses; };
        QStringList traces;
        services.trace = [&](const QString &line) { traces << line; };
        ProfileSwitch handler(path, services);
        // Unlike an exception during the handling, this does not end the daemon.
        EXPECT_FALSE(handler.profileSwitchHandler()) << why.toStdString();
        // The two filters are chained, so one and the same line must hold both the general words
        // and the particular reason.
        EXPECT_EQ(traces.filter("Profile switch not followed").filter(why).size(), 1) << traces.join('\n').toStdString();
        EXPECT_EQ(pauses, 0);
    }
}

TEST(SystemEvents, AUserWithoutALoginEntryIsNotAskedForADesktop)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString path = root.file("/var/lib/solvane/LogoutState.plist");
    ProfileSwitch::Services services;
    services.currentUserName = [] { return QStringLiteral("alice"); };
    services.profileNameForConsole = [] { return QStringLiteral("bob"); };
    services.hasLoginEntry = [](const QString &) { return false; };
    bool asked = false;
    // The assignment notes the question and also answers that a desktop is running, so asking
    // would both set the flag and steer the switch towards a return.
    services.isDesktopRunning = [&](const QString &) { return asked = true; };
    ProfileSwitch handler(path, services);
    EXPECT_FALSE(handler.profileSwitchHandler());
    EXPECT_FALSE(asked);
    // No file existed before, so this entry was created by the switch. A missing file or an empty
    // list would give an empty map, and the logout check below would then fail.
    const QVariantMap entry = PropertyList::readFile(path).toList().value(0).toMap();
    EXPECT_TRUE(entry.value("LogoutState").toBool());
    EXPECT_FALSE(entry.value("LoginState").toBool());
}

} // namespace

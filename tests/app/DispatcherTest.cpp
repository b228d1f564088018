// The daemon's other messages in the application and the senders beside them.
#include "AppTestSupport.h"
#include "BackupRestoreGoldenFrames.h"
#include "../common/protocol/golden/DaemonNoticeGoldenFrames.h"
#include "TestRoot.h"

#include "CoreOperationRouter.h"
#include "DaemonMessageDispatcher.h"
#include "SVMainController.h"
#include "SessionJobs.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "utility/HVUtility.h"

#include <gtest/gtest.h>

namespace {

// Feeds daemon frames to a DaemonMessageDispatcher and checks which view and hook calls come out,
// and calls its senders to check which frames go to the daemon. The channel and the views are
// recorders: `channel.sent` holds outgoing frames, while `recorded.log` keeps call names and their
// arguments in two lists with matching indexes. Tests clear these between steps, so an expectation
// covers what happened since the last clear. User, the registry, the settings keys and the
// deduplication state are shared by the process and have to be put back after use.
const QString kUser = QStringLiteral("demo@example.com");

// Member order carries the lifetimes: the dispatcher holds a plain pointer to the router, and both
// hold one to the channel, so they are declared after what they use and destroyed before it.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        // The key table is reset after the program kind is set, here and in TearDown alike; keep
        // the two calls in this order.
        SettingsKeyTable::reset();
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(kUser);
        // The account's own files: the registry forms none without one.
        SVSupportFileManager::svFileManager()->setSolvaneUserName(User::sharedUser()->UserName());
        // Both objects get the profile name "alice". The frames below are expected to carry it,
        // and jobs recorded under another profile are expected to be left alone.
        router = std::make_unique<CoreOperationRouter>(&channel, recorded.views(), QStringLiteral("alice"));
        dispatcher = std::make_unique<DaemonMessageDispatcher>(&channel, router.get(), recorded.views(),
                                                               QStringLiteral("alice"));
    }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    void dispatch(const QJsonObject &frame) { dispatcher->didReceiveFrame(frame); }
    // `data` is any JSON value, not just an object, because enumDisplayFile carries an array of
    // two records.
    static QJsonObject frame(const QString &type, const QJsonValue &data = QJsonObject())
    {
        return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    }
    static QString appFile(AppFileCode code) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(code); }

    TestRoot root;
    RecordingChannel channel;
    RecordedViews recorded;
    std::unique_ptr<CoreOperationRouter> router;
    std::unique_ptr<DaemonMessageDispatcher> dispatcher;
};

} // namespace

// The result has a fixed order of its own. QJsonObject keeps its keys sorted, which would put
// State first and type last, yet type is expected first. A key the frame lacks leaves no gap:
// without "data", State follows type directly. Keys that are not known, such as "ignored", are
// dropped.
TEST_F(DispatcherTest, MessageArrayKeepsThePresentKeysInOrder)
{
    const QJsonObject legacy{{QStringLiteral("operation"), QStringLiteral("IntBackup")},
                             {QStringLiteral("UserName"), kUser},
                             {QStringLiteral("State"), QStringLiteral("3")},
                             {QStringLiteral("type"), QStringLiteral("Progress")},
                             {QStringLiteral("ignored"), 1}};
    EXPECT_EQ(DaemonMessageDispatcher::messageArray(legacy),
              (QVariantList{QStringLiteral("Progress"), QStringLiteral("3"), kUser, QStringLiteral("IntBackup")}));
}

TEST_F(DispatcherTest, EveryTypeReachesItsCall)
{
    const QJsonObject mine{{QStringLiteral("UserName"), kUser}};
    const QJsonObject online{{QStringLiteral("backuptype"), QStringLiteral("Online")}, {QStringLiteral("state"), QStringLiteral("start")}};
    // `calls` is the complete list in order, so an additional call or a swapped pair fails the
    // case. An empty list means that the frame must reach no view or hook.
    struct Case {
        QJsonObject frame;
        QStringList calls;
    } cases[] = {
        {frame("ArchiveCleanupDBRecreationComplete", QJsonObject{{"isSuccessFull", true}}), {"hooks.archiveCleanupDBRecreationComplete"}},
        {frame("UpdateFileCount", QJsonObject{{"backuptype", "Online"}, {"fileSize", "10"}, {"deleteAction", 1}}),
         {"backup.updateFileCount", "backup.closeBackupSetWindow"}},
        {frame("enumDisplayFile", QJsonArray{QJsonObject{{"fileName", "a"}}, QJsonObject{{"backuptype", "Online"}, {"fileSize", "1"}}}),
         {"backup.showEnumerationProgress", "backup.updateFileCount"}},
        {frame("updateTimerDetails", QJsonObject{{"t", 1}}), {"backup.updateTimerDetails"}},
        {frame("scanningStatus", online), {"backup.setEnumerationRunning", "backup.showEnumerationProgress"}},
        {frame("scanningStatus", QJsonObject{{"backuptype", "Local"}, {"state", "start"}}), {}},
        {frame("scanningStatus", QJsonObject{{"backuptype", "Online"}, {"state", "dbCleaning"}}), {"backup.showDatabaseInitialising"}},
        {frame("refreshView"), {"backup.refreshTree", "backup.setEnumerationRunning", "backup.showEnumerationProgress"}},
        {frame("IncorrectEncryptionKey"), {"login.setEncryptionFailedFromRUZ", "hooks.showEncryptionVerificationFailed"}},
        {frame("logoutOnAdopt", mine), {"login.disconnectAccount", "login.resetLoginWindowIfComputerIsAdopted"}},
        {frame("logoutOnAdopt", QJsonObject{{"UserName", "other@example.com"}}), {}},
        {frame("StopSyncOnLogout", mine), {"hooks.setSyncStatusOff"}},
        {frame("FullDiskAccessCheck", QJsonObject{{"x", 1}}), {"hooks.checkDaemonFullDiskAccess"}},
        {frame("InvalidDeviceId"), {"restore.checkForDevicesAndShowAdoptWindow"}},
        {frame("BackupWillRestart"), {"hooks.showBackupUnderway"}},
        {frame("archiveCleanup", QJsonObject{{"state", "FetchComplete"}}), {"backup.archiveCleanupStatus"}},
        {frame("archiveCleanup", QJsonObject{{"state", "FetchStart"}}), {}},
        {frame("RemoteManage", QJsonObject{{"ChannelType", "Scheduler"}}), {"scheduler.reloadSchedule"}},
        {frame("RemoteManage", QJsonObject{{"ChannelType", "OnlineBackupSet"}}), {"backup.refreshTree", "hooks.applyBackupSetLocks"}},
        {frame("RemoteManage", QJsonObject{{"ChannelType", "Settings"}}), {"hooks.consoleChange"}},
        // The console started or stopped a job: neither tab keeps unsaved changes.
        {frame("RemoteManage", QJsonObject{{"ChannelType", "StartStop"}}),
         {"scheduler.setIsDirtyWindow", "settings.setIsDirtyWindow", "hooks.consoleChange"}},
        {frame("PingMessage"), {}},
        {frame("SomethingNew"), {}},
    };
    for (const Case &c : cases) {
        // Without this, calls from earlier frames would stay in the list that is compared whole.
        recorded.log.clear();
        dispatch(c.frame);
        EXPECT_EQ(recorded.log.calls, c.calls) << c.frame.value("type").toString().toStdString();
    }

    // Older job progress: prepared once, then only delivered.
    const QJsonObject progress{{"type", "Progress"}, {"data", QJsonObject{{"p", 1}}}, {"State", "2"},
                               {"UserName", kUser}, {"operation", "SchOnlineBackup"}};
    // The first progress frame of a job opens the monitor and sets up the backup view before it is
    // delivered, five calls in all. The identical second frame brings only the delivery, so the
    // dispatcher remembers between frames that the job was prepared.
    recorded.log.clear();
    dispatch(progress);
    EXPECT_EQ(recorded.log.calls, (QStringList{"hooks.launchMonitor", "backup.setProgressValueWithJobType",
                                               "backup.setMInteractiveOperation", "backup.setMOtherClient",
                                               "backup.didreceiveProgressMessage"}));
    recorded.log.clear();
    dispatch(progress);
    EXPECT_EQ(recorded.log.calls, QStringList{"backup.didreceiveProgressMessage"});
    // The delivered argument is a list, and its second entry is the frame's State, "2".
    EXPECT_EQ(recorded.log.arguments.first().toList().value(1).toString(), QStringLiteral("2"));

    // The fields of this older form sit at the top level beside the type, not inside "data".
    const QJsonObject version{{"type", "versionRestore"}, {"data", ""}, {"State", ""}, {"UserName", kUser},
                              {"operation", "versionDidFinish"}, {"destination", "/tmp/x"}, {"profile", "alice"}};
    recorded.log.clear();
    dispatch(version);
    EXPECT_EQ(recorded.log.calls, QStringList{"restore.versionRestoreEvent"});

    // A disconnected account hears neither.
    recorded.login.disconnected = true;
    recorded.log.clear();
    dispatch(version);
    // IntRestore has not been seen in this test, so a missing check for the disconnected account
    // would show up as preparation calls as well as a delivery.
    dispatch(QJsonObject{{"type", "Progress"}, {"UserName", kUser}, {"operation", "IntRestore"}, {"State", "1"}, {"data", ""}});
    // The account name matches, so only the disconnected state can keep login.disconnectAccount
    // from being called.
    dispatch(frame("logoutOnMachineDelete", mine));
    EXPECT_TRUE(recorded.log.calls.isEmpty()) << recorded.log.calls.join(',').toStdString();
    // `sent` is not cleared anywhere in this test, so this covers all the frames dispatched above:
    // receiving them makes the dispatcher send nothing back.
    EXPECT_TRUE(channel.sent.isEmpty());
}

TEST_F(DispatcherTest, TheWalksNoticesReachTheirViewsReadAsRecordsAndWhatCannotBeReadReachesNone)
{
    // The daemon's own frames: the walk's pair hands the view the file and
    // the counts, the rebuild's end its outcome.
    dispatch(QJsonDocument::fromJson(daemonNoticeGoldenFrame("enumDisplayFile.walk")).object());
    // Asserted and not just expected, because the lines below index the arguments by position and
    // would run past the end of a shorter log.
    ASSERT_EQ(recorded.log.calls, (QStringList{"backup.showEnumerationProgress", "backup.updateFileCount"}));
    // The first call records its two arguments as one list, file record first and count second.
    // The second call records the counts record itself, hence toMap() without a list around it.
    const QVariantList shown = recorded.log.arguments.at(0).toList();
    EXPECT_EQ(shown.value(0).toMap().value("fileName").toString(), QStringLiteral("/home/alice/Documents/2.txt"));
    EXPECT_EQ(shown.value(1).toInt(), 1);
    EXPECT_EQ(recorded.log.arguments.at(1).toMap().value("fileCount").toLongLong(), 3);
    recorded.log.clear();
    dispatch(QJsonDocument::fromJson(daemonNoticeGoldenFrame("ArchiveCleanupDBRecreationComplete.failure")).object());
    ASSERT_EQ(recorded.log.calls, QStringList{"hooks.archiveCleanupDBRecreationComplete"});
    EXPECT_EQ(recorded.log.arguments.at(0), QVariant(false));

    // Frames the records refuse are traced and go no further.
    const QJsonObject refused[] = {
        frame("enumDisplayFile", QJsonObject{{"fileName", "a"}}),
        frame("enumDisplayFile", QJsonArray{QJsonObject{{"fileName", 1}}, QJsonObject{{"backuptype", "Online"}, {"fileSize", "1"}}}),
        frame("ArchiveCleanupDBRecreationComplete", QJsonObject{{"isSuccessFull", "yes"}}),
        frame("refreshView", QJsonObject{{"UserName", QJsonArray{}}}),
    };
    recorded.log.clear();
    for (const QJsonObject &f : refused)
        dispatch(f);
    // The second refused frame pairs a bad first record (a number as fileName) with a second one
    // that was accepted in the test above. The pair is dropped whole: backup.updateFileCount is
    // not called for the readable half.
    EXPECT_TRUE(recorded.log.calls.isEmpty()) << recorded.log.calls.join(',').toStdString();
}

// The same logout has two entries. A frame from the daemon disconnects the account and sends
// nothing, while performLogoutOnComputerDelete, the application's own start, sends StopSync and
// then MachineDelete. Only StopSync names the profile.
TEST_F(DispatcherTest, MachineDeleteLogoutTellsTheDaemonOnlyWhenTheApplicationStartedIt)
{
    dispatch(frame("logoutOnMachineDelete", QJsonObject{{"UserName", kUser}}));
    EXPECT_TRUE(recorded.log.has("login.disconnectAccount"));
    EXPECT_TRUE(channel.sent.isEmpty());

    dispatcher->performLogoutOnComputerDelete();
    EXPECT_EQ(channel.sentTypes(), (QStringList{"StopSync", "MachineDelete"}));
    EXPECT_EQ(channel.sent.at(0).value("data").toObject(),
              (QJsonObject{{"solvaneUserName", kUser}, {"profileName", "alice"}}));
    EXPECT_EQ(channel.sent.at(1).value("data").toObject(), (QJsonObject{{"solvaneUserName", kUser}}));
}

TEST_F(DispatcherTest, StopOngoingOperationsSkipsScheduledJobsAndOtherProfiles)
{
    const QString jobsFile = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    dispatcher->stopOngoingOperationsforUser(kUser);   // no file: nothing
    EXPECT_TRUE(channel.sent.isEmpty());

    // The arguments are the operation type, the detailed type and the start type, in that order; a
    // start type of 1 marks a scheduled job.
    auto job = [](int o, int d, int s, const char *profile) {
        return QVariantMap{{"operationType", o}, {"operationDetailedType", d}, {"operationStartType", s}, {"profileName", profile}};
    };
    // Six jobs, four stops: the second is scheduled and the third belongs to bob. The detailed
    // types of the rest, in file order, are 0, 10, 8 and 1, which is the list expected below.
    const QVariantList jobs{job(0, 0, 0, "alice"), job(0, 0, 1, "alice"), job(2, 2, 0, "bob"), job(3, 10, 0, "alice"),
                            job(1, 8, 0, "alice"), job(0, 1, 0, "alice")};
    QDir().mkpath(QFileInfo(jobsFile).path());
    // The file maps each account to its jobs. Here they form a list of records; the older form,
    // tested further down, is a map from job kind to profile.
    ASSERT_TRUE(PropertyList::writeFile(jobsFile, QVariantMap{{kUser, jobs}}, PropertyList::Format::Xml, 0644));
    dispatcher->stopOngoingOperationsforUser(kUser);
    // Every job of the file is a core operation: each gets the core stop of
    // its own detailed type, and no pane goes idle before the daemon says
    // the run ended.
    QList<int> detailed;
    for (const QJsonObject &f : channel.sent) {
        EXPECT_EQ(f.value("type").toString(), QStringLiteral("clientCoreOperation"));
        const QJsonObject data = f.value("data").toObject();
        EXPECT_EQ(data.value("profileName").toString(), QStringLiteral("alice"));
        EXPECT_EQ(data.value("userName").toString(), kUser);
        EXPECT_EQ(data.value("actionType").toInt(), int(CoreOperationActionType::EStopAction));
        detailed << data.value("operationDetailedType").toInt();
    }
    // Comparing the whole list also proves that nothing was sent for the two skipped jobs, which
    // the loop alone could not show.
    EXPECT_EQ(detailed, (QList<int>{0, 10, 8, 1}));
    EXPECT_TRUE(recorded.log.calls.isEmpty());

    channel.sent.clear();
    dispatcher->stopAllChannels(kUser);
    // Only the first frame is compared. Its keys are "Profile" and "UserName", unlike the
    // "profileName" and "userName" of the core stops above.
    EXPECT_EQ(channel.sent.first(), (QJsonObject{{"type", "StopAllChannel"},
                                                 {"data", QJsonObject{{"Profile", "alice"}, {"UserName", kUser}}}}));
}

TEST_F(DispatcherTest, LogReportsOnlyForSubAndSuperAccounts)
{
    const QVariantMap record{{"operationType", "Delete"}, {"operationStatus", "Success"}};
    dispatcher->sendLogReportDetailsToDaemonWithDetails(record);
    // A plain account sends nothing. The two flags are then raised one at a time, so each of the
    // two reports expected below is due to a single flag.
    EXPECT_TRUE(channel.sent.isEmpty());
    User::sharedUser()->setMIsSubAccount(true);
    dispatcher->sendLogReportDetailsToDaemonWithDetails(record);
    User::sharedUser()->setMIsSubAccount(false);
    User::sharedUser()->setIsSuperAccount(true);
    dispatcher->sendLogReportDetailsToDaemonWithDetails(record);
    // The user object is shared, so the flag is lowered before the assertion that could leave the
    // test early.
    User::sharedUser()->setIsSuperAccount(false);
    ASSERT_EQ(channel.sentTypes(), (QStringList{"LogReports", "LogReports"}));
    // The record's own entries pass through unchanged, with the profile and the account added
    // beside them.
    EXPECT_EQ(channel.sent.first().value("data").toObject(),
              (QJsonObject{{"operationType", "Delete"}, {"operationStatus", "Success"}, {"profileName", "alice"}, {"userName", kUser}}));
}

TEST_F(DispatcherTest, ConsoleLocalBackupSetChangeReplacesTheListWholeOrNotAtAll)
{
    const QString list = appFile(AppFileCode::LocalBackupsetPath);
    // A new list waits under this second path. Whether the file exists decides if the change
    // replaces the list or only has the view reload it.
    const QString replacement = appFile(AppFileCode::TempLocalBackupsetPath);
    QDir().mkpath(QFileInfo(list).path());
    const QStringList old{"/home/alice/Documents", "/home/alice/Pictures"};
    ASSERT_TRUE(PropertyList::writeFile(list, old));

    // No new list: the old one stays as it was.
    dispatch(frame("RemoteManage", QJsonObject{{"ChannelType", "LocalBackupSet"}}));
    EXPECT_EQ(PropertyList::readFile(list).toStringList(), old);
    // Asserted first because indexOf gives -1 for a missing call, and at(-1) would abort the run
    // instead of failing the test.
    ASSERT_TRUE(recorded.log.has("local.reloadBackupSet"));
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("local.reloadBackupSet")).toStringList(), old);

    // A new list takes its place in one step, and the new file is gone.
    const QStringList fresh{"/home/alice/Music"};
    ASSERT_TRUE(PropertyList::writeFile(replacement, fresh));
    recorded.log.clear();
    // This frame names its channel under PropChannelType where the one above used ChannelType;
    // both must lead to the reload.
    dispatch(frame("RemoteManage", QJsonObject{{"PropChannelType", "LocalBackupSet"}}));
    EXPECT_EQ(PropertyList::readFile(list).toStringList(), fresh);
    // A replacement left behind would be taken for a new list at the next change.
    EXPECT_FALSE(QFileInfo::exists(replacement));
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("local.reloadBackupSet")).toStringList(), fresh);
    EXPECT_TRUE(recorded.log.has("hooks.applyBackupSetLocks"));
}

// An administrator's propagated online set of an account that does not
// deduplicate: the tree rereads it and its size table is made for it; a
// console's own change of the set is only reread.
TEST_F(DispatcherTest, APropagatedOnlineSetReachesTheSizeTable)
{
    // No test case turns deduplication on before this point without setting it back, so the
    // account counts as one that does not deduplicate.
    const QString list = appFile(AppFileCode::BackupsetPath);
    QDir().mkpath(QFileInfo(list).path());
    const QStringList set{"/home/alice/Documents", "/home/alice/Music"};
    ASSERT_TRUE(PropertyList::writeFile(list, set));
    dispatch(frame("RemoteManage", QJsonObject{{"PropChannelType", "OnlineBackupSet"}}));
    ASSERT_TRUE(recorded.log.has("backup.backupSetPropagated"));
    // The tree has to be refreshed before the propagated set is handed over. The has() check above
    // matters here too, since a missing call has index -1.
    EXPECT_LT(recorded.log.calls.indexOf("backup.refreshTree"), recorded.log.calls.indexOf("backup.backupSetPropagated"));
    EXPECT_EQ(recorded.log.arguments.at(recorded.log.calls.indexOf("backup.backupSetPropagated")).toStringList(), set);
    EXPECT_EQ(PropertyList::readFile(list).toStringList(), set);
    // Same set and same file, but under ChannelType: the tree is refreshed and nothing is handed
    // on for the size table.
    recorded.log.clear();
    dispatch(frame("RemoteManage", QJsonObject{{"ChannelType", "OnlineBackupSet"}}));
    EXPECT_TRUE(recorded.log.has("backup.refreshTree"));
    EXPECT_FALSE(recorded.log.has("backup.backupSetPropagated"));
}

// The console's new continuous-protection setting of a deduplicating
// account clears the Backup tab's countdown line, after the panes reread
// the settings; another account's, or another setting, leaves it.
TEST_F(DispatcherTest, ANewProtectionSettingClearsADeduplicatingAccountsCountdown)
{
    // Clearing needs both conditions. The second case removes deduplication and the third changes
    // the setting type, so each shows that one condition alone is not enough.
    struct Case {
        bool dedup;
        const char *settingType;
        bool cleared;
    } cases[] = {{true, "newCDP", true}, {false, "newCDP", false}, {true, "general", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settingType);
        HVUtility::setUserTypeWithDedupState(c.dedup);
        recorded.log.clear();
        dispatch(frame("RemoteManage", QJsonObject{{"ChannelType", "Settings"}, {"settingType", c.settingType}}));
        EXPECT_TRUE(recorded.log.has("hooks.consoleChange"));
        // The index is -1 when the call is absent, so `>= 0` below stands for "was called", and
        // the same number then serves for the order check.
        const int cleared = recorded.log.calls.indexOf("backup.updateTimerDetails");
        EXPECT_EQ(cleared >= 0, c.cleared);
        if (c.cleared) {
            EXPECT_GT(cleared, recorded.log.calls.indexOf("hooks.consoleChange"));
            // An invalid QVariant is the value that clears the countdown; DaemonDropTest expects
            // the same after a drop.
            EXPECT_FALSE(recorded.log.arguments.at(cleared).isValid());
        }
    }
    // The state belongs to the process and the last case leaves it true, so later tests would
    // otherwise run as a deduplicating account.
    HVUtility::setUserTypeWithDedupState(false);
}

// A call that reaches a view's do-nothing default is named, once, so that a
// run shows a daemon message that no view answered.
TEST(ShellViewDefaults, ACallNoViewAnswersIsNamedOnce)
{
    TestRoot root;
    // The base class itself, with nothing overridden, so the call runs the default body that
    // records its name.
    BackupFlowView placeholder;
    placeholder.closeBackupSetWindow();
    placeholder.closeBackupSetWindow();
    EXPECT_EQ(hooksAnsweredByNoView().count(QStringLiteral("closeBackupSetWindow")), 1);
}

// An older job (the older job path's entry: its kinds under the account)
// is stopped by the older stop, and that frame is today's, byte for byte.
TEST_F(DispatcherTest, JobStopsWriteTheBackupRestoreFramesAsBefore)
{
    namespace G = BackupRestoreGoldenFrames;
    // Compact JSON with QJsonObject's sorted keys gives one fixed byte sequence per frame, which
    // is what makes a comparison with the golden bytes possible.
    auto bytes = [](const QJsonObject &frame) { return QJsonDocument(frame).toJson(QJsonDocument::Compact); };
    User::sharedUser()->setMPCName(QStringLiteral("Alice's box"));
    const QString jobsFile = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    QDir().mkpath(QFileInfo(jobsFile).path());
    // A scheduled kind and another profile's entry are left to run.
    const QVariantMap older{{"IntBackup", "alice"}, {"IntRestore", "alice"}, {"IntLocalBackup", "alice"},
                            {"SchBackup", "alice"}, {"LocalIntRestore", "bob"}};
    ASSERT_TRUE(PropertyList::writeFile(jobsFile, QVariantMap{{"a@example.com", older}}, PropertyList::Format::Xml, 0644));
    dispatcher->stopOngoingOperationsforUser(QStringLiteral("a@example.com"));
    ASSERT_EQ(channel.sent.size(), 3);
    EXPECT_EQ(bytes(channel.sent.at(0)), G::stop("IntBackup"));
    EXPECT_EQ(bytes(channel.sent.at(1)), G::stop("IntLocalBackup"));
    EXPECT_EQ(bytes(channel.sent.at(2)), G::stop("IntRestore"));
    EXPECT_TRUE(recorded.log.calls.isEmpty());

    channel.sent.clear();
    SVMainController controller;
    controller.setViews(recorded.views());
    controller.awakeFromNib();
    controller.setChannel(&channel);
    // Cleared a second time so that anything the controller sends while it is being set up does
    // not count among the three stops.
    channel.sent.clear();
    // The controller uses its own logged-in profile name, which depends on who runs the test, not
    // the fixture's "alice". The golden frames get that name put in before they are compared; all
    // their other bytes must still match.
    const QByteArray profile = "\"Profile\":\"" + controller.loggedInProfileName().toUtf8() + "\"";
    controller.stopJobs({}, QStringLiteral("a@example.com"), {"IntBackup", "IntLocalBackup", "IntRestore"});
    ASSERT_EQ(channel.sent.size(), 3);
    EXPECT_EQ(bytes(channel.sent.at(0)), G::stop("IntBackup").replace("\"Profile\":\"alice\"", profile));
    EXPECT_EQ(bytes(channel.sent.at(1)), G::stop("IntLocalBackup").replace("\"Profile\":\"alice\"", profile));
    EXPECT_EQ(bytes(channel.sent.at(2)), G::stop("IntRestore").replace("\"Profile\":\"alice\"", profile));
}

// What the scheduler asks of the daemon, answered by the daemon's own
// operations (DaemonSchedulerOperations) on a fake clock: a quick restart
// holds the daily account call back until the deferred remote-management
// start, a finished scheduled job sends the account's schedules to the
// console, and a moved remote-management server replaces the profile's
// session. Only the job starts and stops are recorded here; the flag, the
// session and the console (the account-service stand-in) are real.
#include "core/DaemonComposition.h"
#include "core/DaemonSchedulerOperations.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/ConnectedChannels.h"
#include "remote/RemoteAccess.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "TestRoot.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#ifdef ACCOUNTSVC_STANDIN

const QString kProfile = QStringLiteral("root");
const QString kUser = QStringLiteral("hooks@example.com");

// The daemon's operations with the job starts and stops recorded instead
// of reaching the core-operation entry.
class JobRecordingOperations : public DaemonSchedulerOperations {
public:
    JobRecordingOperations()
        : DaemonSchedulerOperations(DaemonComposition::processContext())
    {
    }
    QStringList knownProfiles() override { return {kProfile}; }
    QString consoleUserName() override { return kProfile; }
    int typeOfUser(const QString &, const QString &) override { return 0; }
    void startScheduleOperationWithDetails(const CoreOperationRequest &request) override { starts << request.toMap(); }
    void stopOperationForOpDetails(const CoreOperationRequest &, int) override {}
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &, int) override { return std::nullopt; }
    bool isVornCDPBackupRunning(const CoreOperationRequest &) override { return false; }
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &) override {}
    void deduplicationCheckMethodWithDetails(const QVariantMap &) override {}

    QList<QVariantMap> starts;
};

class DaemonSchedulerHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the schedules archive of profile root is root's own";
        Program::setKind(ProgramKind::Daemon);
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        root.makeDir("/var/log/solvane");
        app = root.makeDir("/home/root/.local/share/Solvane");
        accounts = root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + kUser);
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", QVariantMap{{"Username", kUser}, {"Password", "pw"}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"accstat", "Y"}}));
        // The console's clock is the real one: the fake one starts there.
        clock.setNow(QDateTime::currentDateTime());
        Timing::setClock(&clock);
        scheduler.setSkipWriter([](const SolvaneScheduleItem &, const QString &, bool, SolvaneLogsDataModel::UpdateType) {});
        scheduler.setAccountScriptPoster([this](const QByteArray &body) -> std::optional<QByteArray> {
            bodies << body;
            return reply;
        });
    }
    void TearDown() override
    {
        // A deferred start still pending ends here (the flag is the
        // daemon's, shared by every test of the program).
        clock.advance(RemoteAccess::kDeferredStartMs);
        Timing::setClock(nullptr);
        UserDS::userDsObject()->removeALLConnectedChannels();
        SettingsKeyTable::reset();
    }

    // One daily job from its due tick to its end, as the coordinator
    // reports it.
    void runJob()
    {
        QString error;
        ASSERT_TRUE(writeScheduleArchive(app + "/Schedules.archive",
                                         {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, clock.now())}, 0,
                                         &error))
            << error.toStdString();
        const qsizetype before = ops.starts.size();
        scheduler.readSchedulerSettingPlist();
        ASSERT_EQ(ops.starts.size(), before + 1) << "the job did not start";
        scheduler.resetSchedulerPlistAfterScheduleOperationWithDetails(QVariantMap());
        scheduler.scheduleOperationCompletedWithDetails(QVariantMap());
        scheduler.resetSchedulerFlagOnScheduleOperationCompletion();
    }
    // A long-poll session of the account at the profile, registered as the
    // daemon's, its steps driven by the test.
    std::shared_ptr<ConnectedChannels> registerSession()
    {
        auto session = std::make_shared<ConnectedChannels>();
        UserDS::userDsObject()->addConnChannel(session, kProfile);
        session->setParams({{"userName", kUser},
                            {"profileName", kProfile},
                            {"remote_manage_server_https", "127.0.0.1"},
                            {"passwd", HavrelExtension::encryptedString("pw")},
                            {"disableState", false},
                            {"parentName", ""},
                            {"RemoteServerTime", urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch()))}},
                           false);
        return session;
    }

    TestRoot root;
    ConsoleStandin console;
    Timing::FakeClock clock;
    JobRecordingOperations ops;
    SolvaneSchedulerController scheduler{&ops};
    QString app, accounts;
    QByteArray reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" "
                       "vornsrvr=\"store2.example\" vornsrvrip=\"127.0.0.2\"/></root>";
    QList<QByteArray> bodies;
};

TEST_F(DaemonSchedulerHooks, AQuickRestartHoldsTheAccountCallBackUntilTheDeferredStart)
{
    // The previous start was 30 seconds ago.
    const QString record = Paths::standardize(HVLocalizedString(QStringLiteral("RemoteLoginCount")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
    ASSERT_TRUE(PropertyList::writeFile(record, QVariantMap{{"lastTimeDaemonStarted", clock.now().addSecs(-30)}}));
    RemoteAccess::shared()->startRemoteManage();
    ASSERT_TRUE(ops.isDaemonStartedWithin5mins());

    runJob();
    EXPECT_TRUE(bodies.isEmpty()) << "the account was called right after a quick restart";

    // The deferred start, 120 seconds on: the next job calls the account.
    clock.advance(RemoteAccess::kDeferredStartMs - 1000);
    EXPECT_TRUE(ops.isDaemonStartedWithin5mins());
    clock.advance(1000);
    EXPECT_FALSE(ops.isDaemonStartedWithin5mins());
    runJob();
    EXPECT_EQ(bodies.size(), 1) << "the account was not called after the deferred start";
}

TEST_F(DaemonSchedulerHooks, AFinishedScheduledJobSendsTheAccountsSchedulesToTheConsole)
{
    const std::shared_ptr<ConnectedChannels> session = registerSession();
    const QString channel = kUser.toLower() + HVUtility::machineIDForRemoteMange() + kProfile + "_sch";
    // What the session sent of its own (the stand-in may still be taking it).
    QThreadPool::globalInstance()->waitForDone(5000);
    const qsizetype before = console.received(channel).size();
    runJob();
    ASSERT_TRUE(waitFor([&] { return console.received(channel).size() > before; }, 30000))
        << "the console did not hear of the schedule";
    EXPECT_TRUE(console.received(channel).last().startsWith("<item recno=\"1\" bksetname=\"Default BackupSet_" + kProfile + "\""))
        << console.received(channel).last().toStdString();
}

TEST_F(DaemonSchedulerHooks, AMovedRemoteManagementServerReplacesTheSessionAndAnUnchangedOneKeepsIt)
{
    const QString last = root.file("/home/root/.local/share/Solvane/LastUserLoginDetails.plist");
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"SolvaneUsername", kUser}, {"Username", kUser},
                                                          {"remote_manage_server_https", "127.0.0.1"}}));
    const std::shared_ptr<ConnectedChannels> session = registerSession();

    // The account call names the server the session is on.
    reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" vornsrvr=\"store2.example\" "
            "remote_manage_server_https=\"127.0.0.1\" parent_remote_manage_server_https=\"127.0.0.9\"/></root>";
    runJob();
    ASSERT_EQ(bodies.size(), 1);
    QThreadPool::globalInstance()->waitForDone(5000);
    EXPECT_FALSE(session->stopOperation()) << "a session on the named server was replaced";
    EXPECT_EQ(UserDS::userDsObject()->connChannelForProfile(kProfile), session);

    // A day later it names another one: the session goes.
    clock.setNow(clock.now().addSecs(25 * 3600));
    reply = "<root><login message=\"SUCCESS\" acctype=\"HVSYNC\" accstat=\"Y\" cnfgstatus=\"Y\" vornsrvr=\"store2.example\" "
            "remote_manage_server_https=\"rm2.example\"/></root>";
    runJob();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_TRUE(waitFor([&] { return session->stopOperation() && !UserDS::userDsObject()->connChannelForProfile(kProfile); },
                        30000))
        << "the session on the old server stayed";
}

#endif

} // namespace

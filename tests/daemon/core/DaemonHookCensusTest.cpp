// How the hook census tells an installed hook from one left at its
// default: an interface's virtual overridden or not by the installed
// object, and the scheduler's operations once
// they are shown.
#include "core/DaemonComposition.h"
#include "core/DaemonHookCensus.h"
#include "remote/RemoteOperations.h"
#include "scheduler/SchedulerOperations.h"

#include <gtest/gtest.h>

namespace {

// Overrides one of the defaults only.
class OneOverride : public RemoteOperations {
public:
    QStringList profiles() override { return {}; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    bool validateUser(const QVariantMap &) override { return true; }
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
    bool isNetworkRechable() override { return true; }
};

class ScheduleWithStartFlag : public SchedulerOperations {
public:
    QStringList knownProfiles() override { return {}; }
    int typeOfUser(const QString &, const QString &) override { return 0; }
    void startScheduleOperationWithDetails(const CoreOperationRequest &) override {}
    void stopOperationForOpDetails(const CoreOperationRequest &, int) override {}
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &, int) override { return {}; }
    bool isVornCDPBackupRunning(const CoreOperationRequest &) override { return false; }
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &) override {}
    bool isDaemonStartedWithin5mins() override { return true; }
    void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &, const QString &) override {}
    void updateRemotePostScheduleOperation(const QString &, const QString &) override {}
};

TEST(DaemonHookCensus, AnInstalledObjectCountsOnlyTheMembersItOverrides)
{
    // The process's own remote operations stay installed once a composition
    // test has made them; judge from an empty slot, and put them back after.
    RemoteOperations *const processOwn = RemoteOperations::installed();
    RemoteOperations::install(nullptr);
    const QStringList before = DaemonHookCensus::missing(DaemonComposition::processContext(), nullptr);
    EXPECT_TRUE(before.contains("RemoteOperations"));
    EXPECT_FALSE(before.contains("RemoteOperations::validateUser")) << "members are judged once the object is there";
    EXPECT_TRUE(before.contains("SchedulerOperations"));

    OneOverride remote;
    RemoteOperations::install(&remote);
    ScheduleWithStartFlag schedule;
    DaemonHookCensus::watchSchedulerOperations(DaemonComposition::processContext(), &schedule);
    const QStringList now = DaemonHookCensus::missing(DaemonComposition::processContext(), nullptr);
    DaemonHookCensus::watchSchedulerOperations(DaemonComposition::processContext(), nullptr);
    RemoteOperations::install(processOwn);

    EXPECT_FALSE(now.contains("RemoteOperations"));
    EXPECT_FALSE(now.contains("RemoteOperations::validateUser"));
    EXPECT_TRUE(now.contains("RemoteOperations::machineAdopted"));
    EXPECT_FALSE(now.contains("SchedulerOperations"));
    EXPECT_TRUE(now.contains("SchedulerOperations::consoleUserName"));
    // Without a controller there is no channel to ask.
    EXPECT_TRUE(now.contains("ClientRegistration"));
}

} // namespace

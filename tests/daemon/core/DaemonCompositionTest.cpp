// The daemon's composition installs every hook of its subsystems before
// the first start-up step, and the census names it as their installer: a
// step that runs early finds them in place, and no hook is installed
// anywhere else.
#include "core/AccountDatabaseLink.h"
#include "core/DaemonComposition.h"
#include "core/DaemonHookCensus.h"
#include "core/JobRunnerLink.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "operations/ServerDatabaseDownloadScheduler.h"

#include "ChannelTestSupport.h"
#include "TestRoot.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(DaemonComposition, InstallsEverySubsystemHookBeforeTheFirstStartUpStep)
{
    TestRoot root;
    SolvaneDaemonController controller(DaemonComposition::processContext());
    // No start-up step has run: only the composition's installers.
    DaemonComposition::installHooks(&controller);

    QHash<QString, DaemonHookCensus::Hook> byName;
    for (const DaemonHookCensus::Hook &hook : DaemonHookCensus::survey(controller.context(), &controller))
        byName.insert(hook.name, hook);

    const QStringList fromTheComposition{
        "RemoteOperations",
        "OwnFileReader::setReadWatch",
        "RemoteDashboardLink",
        "DedupFileEnumerationMainController",
        "DedupFileEnumerationOperationsLookup",
        "DaemonControllerLink",
        "ServerDatabaseDownloadScheduler",
        "DataBaseWrapper::setDedupResolver",
        "AccountLoginDetails::setPrivateKeyLookup",
        "CompletionHooks::resetSchedulerFlagOnScheduleOperationCompletion",
        "CompletionHooks::resetSchedulerPlistAfterScheduleOperation",
        "CompletionHooks::scheduleOperationCompleted",
        "CompletionHooks::localBackupCompleted",
        "CompletionHooks::onlineBackupEnded",
        "CompletionHooks::recreateRepositoryDatabase",
        "OperationStopHelpers::AdoptionHooks::stopConnectedChannelForUser",
        "OperationStopHelpers::AdoptionHooks::stopAdminChannelForUser",
        "OperationStopHelpers::AdoptionHooks::cancelAllServerDBDownloadOperationForUserName",
        // Set by start-up steps and the first operation once; the
        // composition's now, so that no hook is installed anywhere else.
        "SolvaneCoreOperationEngineOperation::setOperationExistsCheck",
        "EnumerationRequests::setStopBackupAndRestartHandler",
        "SolvaneVornCDPBackupController::setDedupTimerTick",
        "DaemonHousekeeping::setPeriodicCleanupOperation",
        "OlderJobPath::setFactory::IntBackup",
        "OlderJobPath::setFactory::IntLocalBackup",
        "OlderJobPath::setFactory::IntRestore",
        "OlderJobPath::setFactory::LocalIntRestore",
        "OlderJobPath::setFactory::VersionRestore",
    };
    for (const QString &name : fromTheComposition) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(byName.contains(name)) << "the census does not list it";
        EXPECT_TRUE(byName.value(name).installer.startsWith(QLatin1String("DaemonComposition::")))
            << byName.value(name).installer.toStdString();
        EXPECT_TRUE(byName.value(name).installed);
    }
    // The hooks that reach what a start-up step makes are installed by the
    // composition too, when that step calls it.
    const QList<std::pair<QString, QString>> atTheirStep{
        {"SolvaneDaemonController::getCurrentConsideredScheduleTime", "DaemonComposition::installSchedulerHooks"},
        {"SchedulerSleepHooks::shouldPreventSystemSleepForOngoingScheduleOperation",
         "DaemonComposition::installSchedulerHooks"},
        {"SchedulerSleepHooks::wakeSystemForUpcomingScheduleOperation", "DaemonComposition::installSchedulerHooks"},
        {"SchedulerSleepHooks::resetScheduledSleep", "DaemonComposition::installSchedulerHooks"},
        {"OperationStopHelpers::setScheduleRemover", "DaemonComposition::installSchedulerHooks"},
        {"DataBaseController::setAccountDatabaseRemoval", "DaemonComposition::installAccountDatabaseHooks"},
        {"EnumerationRequests::setAccountDatabaseRebuildHandler", "DaemonComposition::installAccountDatabaseHooks"},
    };
    const QSet<QString> stepInstallers{"DaemonComposition::installChannelActions",
                                       "DaemonComposition::installSchedulerHooks",
                                       "DaemonComposition::installAccountDatabaseHooks"};
    for (const auto &[name, installer] : atTheirStep) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(byName.contains(name)) << "the census does not list it";
        EXPECT_EQ(byName.value(name).installer, installer);
    }
    // Every hook the census says the composition installs (apart from those
    // that wait for the channel or their step) is in place now.
    for (const DaemonHookCensus::Hook &hook : byName) {
        if (!hook.installer.startsWith(QLatin1String("DaemonComposition::")) || stepInstallers.contains(hook.installer))
            continue;
        EXPECT_TRUE(hook.installed) << hook.name.toStdString() << " (" << hook.installer.toStdString() << ")";
    }
}

// With the job runner on, its hooks among the account helpers, the core
// operations and the older path are the composition's too, in place
// before the scheduler's step (which only starts the runner's window and
// poll) runs.
TEST(DaemonComposition, InstallsTheJobRunnersHooksBeforeTheFirstStartUpStep)
{
    TestRoot root;
    ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    SolvaneDaemonController controller(DaemonComposition::processContext());
    ASSERT_TRUE(JobRunnerLink::takesOver());
    DaemonComposition::installHooks(&controller);

    QHash<QString, DaemonHookCensus::Hook> byName;
    for (const DaemonHookCensus::Hook &hook : DaemonHookCensus::survey(controller.context(), &controller))
        byName.insert(hook.name, hook);
    const QList<std::pair<QString, QString>> runnerHooks{
        {"ClassicLoginServers", "DaemonComposition::installHooks"},
        {"RunnerAccountErrors", "DaemonComposition::installHooks"},
        {"SolvaneCoreOperationsCoordinator::setBackupHoldCheck", "DaemonComposition::installJobPathHooks"},
        {"RunEndObservers::add (the runner's run ends with its job)", "DaemonComposition::installJobPathHooks"},
        {"OlderProgressController::setRunnerFrameObserver", "DaemonComposition::installJobPathHooks"},
        {"OlderProgressController::setRunnerMonitorGate", "DaemonComposition::installJobPathHooks"},
        {"OlderEngineRetryState::setObserver", "DaemonComposition::installJobPathHooks"},
        {"SolvaneCoreOperationEntry::setRunControl", "DaemonComposition::installJobPathHooks"},
    };
    for (const auto &[name, installer] : runnerHooks) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(byName.contains(name)) << "the census does not list it";
        EXPECT_EQ(byName.value(name).installer, installer);
        EXPECT_TRUE(byName.value(name).installed);
    }
    // The runner's failure-day reminder reaches the scheduler: its step
    // installs it through the composition.
    ASSERT_TRUE(byName.contains("JobRunnerLink::setFailureDayReminder"));
    EXPECT_EQ(byName.value("JobRunnerLink::setFailureDayReminder").installer,
              QStringLiteral("DaemonComposition::installSchedulerHooks"));
}

TEST(DaemonComposition, TheAccountDatabasesStepInstallsItsHooksThroughTheComposition)
{
    TestRoot root;
    DaemonComposition::installAccountDatabaseHooks(DaemonComposition::processContext());
    QStringList missing = DaemonHookCensus::missing(DaemonComposition::processContext(), nullptr);
    EXPECT_FALSE(missing.contains("DataBaseController::setAccountDatabaseRemoval"));
    EXPECT_FALSE(missing.contains("EnumerationRequests::setAccountDatabaseRebuildHandler"));
    // Later tests of this program start without them, as a daemon does.
    DataBaseController::setAccountDatabaseRemoval({});
    EnumerationRequests::setAccountDatabaseRebuildHandler({});
    missing = DaemonHookCensus::missing(DaemonComposition::processContext(), nullptr);
    EXPECT_TRUE(missing.contains("DataBaseController::setAccountDatabaseRemoval"));
    EXPECT_TRUE(missing.contains("EnumerationRequests::setAccountDatabaseRebuildHandler"));
}

// The enumeration a "DeduplicationState" message asks for picks its restart
// type (and whether the account type is set back) from the controller's
// flags: they are set before it is asked, switched on or off.
TEST(DaemonComposition, TheDeduplicationMessageFlagsTheControllerBeforeTheEnumerationIsAsked)
{
    TestRoot root;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        SolvaneDaemonController controller(DaemonComposition::processContext());
        installAccountDatabaseScheduler(&controller);
        ServerDatabaseDownloadScheduler *scheduler = controller.context().accountDatabases->scheduler.data();
        ASSERT_NE(scheduler, nullptr);
        ServerDatabaseDownloadScheduler::Hooks hooks = scheduler->hooks();
        int asked = 0;
        bool changed = false;
        bool userType = false;
        hooks.enumerationNow = [&](const QString &, const QString &) {
            ++asked;
            changed = controller.isDedupStateChanged();
            userType = controller.shouldUpdateUserType();
        };
        hooks.cancelRepositoryDownloads = [](const QString &) {};
        scheduler->setHooks(std::move(hooks));
        DeduplicationStateMessage change;
        change.userName = QStringLiteral("flags@example.com");
        change.profile = QStringLiteral("nobody");
        change.deduplication = on;
        if (on)
            change.deviceId = QStringLiteral("dev-flags");
        scheduler->deduplicationStateChanged(change);
        if (on) {
            // No settings say so here: the enable check asks nothing, yet
            // the change is flagged.
            EXPECT_EQ(asked, 0);
            EXPECT_TRUE(controller.isDedupStateChanged());
            EXPECT_FALSE(controller.shouldUpdateUserType());
            continue;
        }
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(changed);
        EXPECT_TRUE(userType);
    }
}

} // namespace

// The daemon's composition installs every hook of its subsystems before
// the first start-up step, and the census names it as their installer: a
// step that runs early finds them in place, and no hook is installed
// anywhere else.
#include "core/DaemonComposition.h"
#include "core/DaemonHookCensus.h"
#include "core/SolvaneDaemonController.h"

#include "TestRoot.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

TEST(DaemonComposition, InstallsEverySubsystemHookBeforeTheFirstStartUpStep)
{
    TestRoot root;
    SolvaneDaemonController controller;
    // No start-up step has run: only the composition's installers.
    DaemonComposition::installHooks(&controller);

    QHash<QString, DaemonHookCensus::Hook> byName;
    for (const DaemonHookCensus::Hook &hook : DaemonHookCensus::survey(&controller))
        byName.insert(hook.name, hook);

    const QStringList fromTheComposition{
        "RemoteOperations",
        "RemoteDashboardLink",
        "DedupFileEnumerationMainController",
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
    };
    for (const QString &name : fromTheComposition) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(byName.contains(name)) << "the census does not list it";
        EXPECT_TRUE(byName.value(name).installer.startsWith(QLatin1String("DaemonComposition::")))
            << byName.value(name).installer.toStdString();
        EXPECT_TRUE(byName.value(name).installed);
    }
    // Every hook the census says the composition installs (apart from the
    // channel's, which wait for the channel) is in place now.
    for (const DaemonHookCensus::Hook &hook : byName) {
        if (!hook.installer.startsWith(QLatin1String("DaemonComposition::"))
            || hook.installer == QLatin1String("DaemonComposition::installChannelActions"))
            continue;
        EXPECT_TRUE(hook.installed) << hook.name.toStdString() << " (" << hook.installer.toStdString() << ")";
    }
}

} // namespace

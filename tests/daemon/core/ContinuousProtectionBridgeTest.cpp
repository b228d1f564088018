// When a deduplicating account's continuous-protection run may start.
#include "core/ContinuousProtectionBridge.h"

#include "CoreOperationsTestContext.h"
#include "TestRoot.h"
#include "core/DaemonCoreContext.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using ContinuousProtectionBridge::Situation;

using D = CoreOperationDetailedType;

// Builds a situation that allows a start as far as the arguments leave it open: protection is
// enabled, the settings name the same account as user, and a controller exists. A case is then
// told by its few arguments; leaving out running means that no backup runs.
Situation situation(int frequency, bool fromTimer, bool changes, std::optional<D> running = std::nullopt)
{
    Situation s;
    s.user = QStringLiteral("a@example.com");
    s.settings = QVariantMap{{"Enabled", "1"}, {"Frequency", frequency}, {"Username", "a@example.com"}};
    s.fromTimer = fromTimer;
    s.changesWaiting = changes;
    s.runningType = running;
    s.controllerExists = true;
    return s;
}

TEST(ContinuousProtectionBridge, StartsOnlyInTheAllowedCases)
{
    // Each of these four takes situation(5, true, true), the input of the first case below that
    // expects a start, and changes one thing. The false they expect can therefore come from that
    // change alone.
    Situation disabled = situation(5, true, true);
    disabled.settings["Enabled"] = "0";
    Situation otherAccount = situation(5, true, true);
    otherAccount.settings["Username"] = "b@example.com";
    Situation noSettings = situation(5, true, true);
    noSettings.settings.clear();
    Situation noController = situation(5, true, true);
    noController.controllerExists = false;
    // Frequency 1 is real time, 5 the timed setting. Timed protection starts from the timer and
    // needs waiting changes; real time starts from the enumeration pass, here with none waiting.
    // The running types are tried on inputs that would otherwise start, so they alone decide.
    struct Case {
        const char *name;
        Situation s;
        bool starts;
    } cases[] = {
        {"timer, every 5 minutes, changes wait", situation(5, true, true), true},
        {"timer, every 5 minutes, nothing waits", situation(5, true, false), false},
        {"timer, real time", situation(1, true, true), false},
        {"enumeration pass, real time", situation(1, false, false), true},
        {"enumeration pass, every 5 minutes", situation(5, false, true), false},
        {"a network-drive backup runs", situation(5, true, true, D::OnlineBackupNetworkDriveOp), true},
        {"a local backup runs", situation(5, true, true, D::LocalBackupOp), true},
        {"a Wi-Fi local backup runs", situation(5, true, true, D::LocalBackupWifiOp), true},
        {"a manual backup runs", situation(5, true, true, D::OnlineBackupOp), false},
        {"an online restore runs", situation(1, false, false, D::OnlineRestoreOp), false},
        {"disabled", disabled, false},
        {"settings of another account", otherAccount, false},
        {"no settings", noSettings, false},
        {"no controller for the account", noController, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ContinuousProtectionBridge::shouldStart(c.s), c.starts) << c.name;
}

// Where the asking stops, as its traces tell: a state of another account
// says nothing; a timer's real time and an enumeration's timed protection
// end before the running backups are asked.
TEST(ContinuousProtectionBridge, TheTracesStopWhereTheAskStops)
{
    TestRoot root;
    ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
    const QString state = root.file("/home/ann/.local/share/Solvane/Accounts/c1/CDP.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    SolvaneVornCDPBackupController protection(processOperationsContext());
    DaemonCoreContext context;
    context.logger = HVBackupProgressLogger::progressLogger();
    context.protection = &protection;
    const QString dedupTrace = root.file("/var/log/solvane/DedupTrace.log");
    struct Case {
        const char *name;
        QString user;
        int frequency;
        bool fromTimer;
        // The expected lines in the order written, each from its marker on. Only the last case
        // gets as far as the isBackupRunning line; the others must end before it.
        QStringList traced;
    } cases[] = {
        {"settings of another account", "c2", 1, false, {}},
        {"timer, real time", "c1", 1, true,
         {"CDP_> 1. CDP_ENABLED_IN_SETTINGS = [1]", "CDP_> 2. isCalledFromTimer = [1] CDP_REAL_TIME = [1]"}},
        {"enumeration pass, every 5 minutes", "c1", 5, false,
         {"CDP_> 1. CDP_ENABLED_IN_SETTINGS = [1]", "CDP_> 5. isCalledFromTimer = [0] CDP_REAL_TIME = [0]"}},
        // No continuous-protection controller of the account: nothing starts.
        {"enumeration pass, real time", "c1", 1, false,
         {"CDP_> 1. CDP_ENABLED_IN_SETTINGS = [1]", "CDP_> 4. isCalledFromTimer = [0] CDP_REAL_TIME = [1]",
          "CDP_> In [SolvaneDaemonController initiateCDPBackup:] isBackupRunning = [0]"}},
    };
    for (const Case &c : cases) {
        // Removed before each case so that lines of an earlier case are not counted again.
        QFile::remove(dedupTrace);
        // The state always lies in the folder of c1 and the call always asks for c1; with c2 as
        // Username the content disagrees with its folder, which is the first case.
        ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{"Enabled", "1"}, {"Frequency", c.frequency}, {"Username", c.user}}));
        ContinuousProtectionBridge::initiateCDPBackup(context, "c1", "ann", c.fromTimer);
        QFile f(dedupTrace);
        QStringList lines;
        // A trace file that was not written leaves lines empty, which is what the first case
        // expects. From the others, text before the marker is cut off: a line "prefix CDP_> 1. X"
        // becomes "CDP_> 1. X", and lines without the marker are passed over.
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (const qsizetype at = line.indexOf("CDP_>"); at >= 0)
                    lines << QString::fromUtf8(line.mid(at)).trimmed();
        EXPECT_EQ(lines, c.traced) << c.name;
    }
}

} // namespace

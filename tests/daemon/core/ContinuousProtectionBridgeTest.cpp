// When a deduplicating account's continuous-protection run may start.
#include "core/ContinuousProtectionBridge.h"

#include <gtest/gtest.h>

namespace {

using ContinuousProtectionBridge::Situation;

using D = CoreOperationDetailedType;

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
    Situation disabled = situation(5, true, true);
    disabled.settings["Enabled"] = "0";
    Situation otherAccount = situation(5, true, true);
    otherAccount.settings["Username"] = "b@example.com";
    Situation noSettings = situation(5, true, true);
    noSettings.settings.clear();
    Situation noController = situation(5, true, true);
    noController.controllerExists = false;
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

} // namespace

#pragma once
// The settings tab as the program assembles it: the controller, its page and
// the listener of the monitor's "LoadPreferences" notice.
#include "settings/SettingsPage.h"
#include "settings/SettingsViewController.h"

#include <memory>

namespace NotificationBus {
class Listener;
}

class SettingsTab {
public:
    SettingsTab();
    ~SettingsTab();

    SettingsViewController *controller() { return &mController; }
    SettingsPage *page() { return mPage; }

    // Whether the account's continuous protection runs now (its job in the
    // daemon's list of current jobs, started by the protection timer).
    static bool continuousProtectionRunning(const QString &account, const QString &profile);

private:
    SettingsViewController mController;
    SettingsPage *mPage;
    std::unique_ptr<NotificationBus::Listener> mListener;
};

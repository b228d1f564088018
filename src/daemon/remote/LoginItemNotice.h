#pragma once
// The monitors' start with the desktop session (their autostart entry)
// follows the profile's "launchOnStartup" setting: after the setting
// changed, every registered monitor is asked to set its entry again.
namespace LoginItemNotice {

// "UpdateLoginItem" (no data) to every registered monitor.
void sendToEveryMonitor();

} // namespace LoginItemNotice

#pragma once
// The monitors' start with the desktop session (their autostart entry)
// follows the profile's "launchOnStartup" setting: after the setting
// changed, every registered monitor is asked to set its entry again.
struct RemoteContext;

namespace LoginItemNotice {

// "UpdateLoginItem" (no data) to every monitor registered in context's
// registry.
void sendToEveryMonitor(const RemoteContext &context);

} // namespace LoginItemNotice

#pragma once
// MonitorHookCensus: every hook the real monitor needs, in one list, with
// the wiring function that installs it and whether it is installed now.
// The controller reaches the monitor's features through std::function
// members and installed objects; one left unset does nothing, and a test's
// stand-in would hide that. So the monitor checks them all once it is
// composed and traces each one left uninstalled ("Hook not installed:
// <name> (installed by <wiring>)"), or one line saying that all are.
//
// How each hook is seen:
// - a std::function member (the controller's hooks, the tray sentence's
//   quota refresh): it is set;
// - an object installed in another (the panel behind the questions, the
//   scheduler window's sheets, the tray's sync controller): it is there.
// A new hook goes into this list with its wiring function.
#include <QList>
#include <QString>
#include <QStringList>

namespace monitor {

class MonitorTray;
class SolvaneMonitorController;
class TrayPopOver;

class MonitorHookCensus {
public:
    struct Hook {
        QString name;      // "hooks.member", "Class::member" or the setter's name
        QString installer; // the wiring function that installs it
        bool installed = false;
    };
    // What the census looks at; a null part counts its hooks uninstalled.
    struct Parts {
        const SolvaneMonitorController *controller = nullptr;
        const TrayPopOver *popOver = nullptr;
        const MonitorTray *tray = nullptr;
    };

    static QList<Hook> survey(const Parts &parts);
    // The names of those not installed.
    static QStringList missing(const Parts &parts);
    // Traces "Hook not installed: <name> (installed by <installer>)" for
    // each hook not installed, or "All monitor hooks are installed (<n>)";
    // then "Hook census: <k> of <n> installed", in the monitor's trace.
    static void trace(const Parts &parts);
};

} // namespace monitor

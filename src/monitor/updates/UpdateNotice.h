#pragma once
// What the tray says about an install the daemon runs: when the daemon
// reports that it is installing an update, a marker file is left and the
// tray says the product is updating; the next start of the monitor (the
// new version's) finds the marker, removes it and says the product is up
// to date. A package the daemon refused to install is said in the tray.
#include <QString>

namespace monitor {

class TrayPopOver;

// The daemon's "updateprogress" notice.
void showUpdateInProgress(TrayPopOver &popOver);
// The daemon's "updaterefused" notice: the update was not installed, and
// why (its "reason").
void showUpdateRefused(TrayPopOver &popOver, const QString &reason);
// At start: the marker of an update in progress becomes its confirmation.
// Whether there was one.
bool announceFinishedUpdate(TrayPopOver &popOver);

} // namespace monitor

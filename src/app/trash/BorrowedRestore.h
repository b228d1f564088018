#pragma once
// A restore a trash page started through the Restore tab's start path,
// followed until it ends: it counts as begun once the Restore tab reports
// a restore running, and as ended when that stops, or when the tab is idle
// again before it ever ran (a failed check, a closed code window, a
// request that was not sent). Its progress panel is placed in the page
// only once the user asks for it through the tab bar's restore box.
#include "RemoteViewController.h"

struct BorrowedRestore {
    bool started = false;
    bool sawRunning = false;
    bool panelPlaced = false;

    void start()
    {
        started = true;
        sawRunning = panelPlaced = false;
    }
    void reset() { started = sawRunning = panelPlaced = false; }
    // The restore box's click: true when it placed the panel now.
    bool placePanel()
    {
        if (!started || panelPlaced)
            return false;
        panelPlaced = true;
        return true;
    }
    // The panel's Hide (the Restore tab no longer shows the progress): the
    // panel leaves the page, the box comes back.
    void followPanel(const RemoteViewController &restore)
    {
        if (panelPlaced && !restore.progressShown())
            panelPlaced = false;
    }
    // The box stays on the page while the restore runs unplaced.
    bool miniWanted() const { return started && !panelPlaced; }
    // After each change of the Restore tab: true once, when the restore
    // followed has ended.
    bool ended(const RemoteViewController &restore)
    {
        if (!started)
            return false;
        if (restore.isRestoreRunning) {
            sawRunning = true;
            return false;
        }
        const bool refused = !sawRunning && restore.restoreEnabled() && !restore.isBusy()
                             && !restore.codeWindowShown() && restore.statusLine().isEmpty();
        if (!sawRunning && !refused)
            return false;
        reset();
        return true;
    }
};

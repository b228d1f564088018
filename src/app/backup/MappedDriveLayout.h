#pragma once
// The Backup tab's network-drive pane: plain (no network drive in the
// set), collapsed (the online list enlarged, a one-line header for the
// drives) or expanded (the drives' list, Backup Now and Schedule below the
// online list). The choice lives in the expand-state file (code 121):
// "IsMappedDriveSelectedForBackup" says whether the set holds a network
// drive (the trees' saves write it), "IsExpanded" "YES" collapses the
// pane and "NO" expands it (written here only). Display-free.
#include <QString>

#include <functional>

class MappedDriveLayout {
public:
    enum class Layout { Plain, Collapsed, Expanded };

    // The expand-state file; defaults to the signed-in user's.
    std::function<QString()> statePath;
    // Whether an account is signed in: its state file lies in its folder.
    std::function<bool()> hasAccount;
    std::function<bool()> isDedupServer;
    std::function<bool()> isNetworkDriveBackupRunning;
    // The height of the pane the layout is for (its trace names it).
    std::function<double()> paneHeight;

    MappedDriveLayout();

    // Lays the pane out from the file. A missing file gives the plain
    // layout and is created with "IsExpanded" "YES", for every account.
    // Accounts not on a deduplicating server have no network-drive set:
    // always plain.
    Layout setMainUI();
    // The collapsed header's arrow, and the expanded pane's collapse
    // button; each writes its "IsExpanded" and lays the pane out again.
    Layout expand();
    Layout collapse();

    Layout layout() const { return mLayout; }
    // A network drive is part of the set and its pane is laid out.
    bool mappedDriveAdded() const { return mAdded; }


private:
    bool writeExpanded(bool expanded);

    Layout mLayout = Layout::Plain;
    bool mAdded = false;
    bool mOtherValueTraced = false;
};

#pragma once
// The local selection window's rules: opening keeps a copy of the list,
// Save keeps what was chosen (and tells the daemon when the sizes it has
// to compute changed), Cancel and the close button put the list back.
#include "LocalSetFiles.h"

#include <QStringList>
#include <functional>

class LocalPaneHooks;

class LocalSelectionWindowController {
public:
    LocalSelectionWindowController(LocalSetFiles files, LocalPaneHooks *hooks);

    // Told when the pane's list should be read again (after a save only).
    std::function<void()> setChanged;

    bool isOpen() const { return mOpen; }
    // The saved list of whoever is signed in now (the window is made
    // before the sign-in).
    QStringList currentList() const { return mFiles.now().readList(); }
    void open();
    // The chosen paths become the list. False (the window stays open) when
    // the list cannot be written.
    bool save(const QStringList &paths);
    void cancel();
    // The window's close button: the list is put back, nothing is sent.
    void close();

private:
    LocalSetFiles mFiles;
    LocalPaneHooks *mHooks;
    bool mOpen = false;
};

#pragma once
// The three layouts of the sync tab as data: what each control shows.
#include <QString>

struct SyncLayout {
    enum class Kind { Enabled, Disabled, Activate };
    Kind kind = Kind::Activate;
    bool switchShown = false;
    bool switchOn = false;
    QString switchToolTip;
    QString stateText;          // "ON" / "OFF" / "" (hidden)
    int switchState = 0;        // 3001 on, 3002 off, 0 neither
    QString folderButtonTitle;
    bool folderButtonEnabled = false;
    QString folderButtonToolTip;
    bool changeEnabled = false;
    bool lowerBoxShown = false;
    bool lowerBoxEnabled = false;
    bool notificationsShown = false;
    bool notificationsEnabled = false;
    bool activateExtrasShown = false;  // title, help button, picture
    QString message;            // null: the text shown before stays
    bool messageShown = false;
    bool selectiveSyncShown = false;
    // The older sync button, hidden in every layout: its title picks what
    // it does; its tooltip (empty: the one it had stays).
    QString olderButtonTitle;
    QString olderButtonToolTip;

    // "Enable", "Activate"; any other text the disabled layout.
    static SyncLayout forState(const QString &state);

    static QString disabledMessage();
    static QString activateMessage();
    static QString title();
};

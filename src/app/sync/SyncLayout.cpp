/*
 * Turns the name of a sync state into a filled SyncLayout value and touches no control itself.
 * forState starts from the struct's defaults, and each branch sets only what differs, so a field
 * missing from a branch means hidden, disabled or empty. The three static texts stand apart from
 * it, though forState uses two of them as messages.
 */
#include "SyncLayout.h"

#include "settingskeys/HVLocalizedString.h"

QString SyncLayout::disabledMessage()
{
    // The whole sentence, its line break included, is the key given to HVLocalizedString, so
    // editing the text here changes the key too.
    return HVLocalizedString(QStringLiteral(
        "Content of your Cirrane folder is currently in synchronization with all the linked computers. Any "
        "modifications\nwithin that folder will automatically be replicated across all computers and vice versa."));
}

QString SyncLayout::activateMessage()
{
    return HVLocalizedString(QStringLiteral(
        "Start Sync feature by clicking \u2018Open My Sync folder\u2019 and select a folder in your computer to store "
        "files that you wish to sync across linked computers automatically."));
}

QString SyncLayout::title()
{
    // Unlike the two messages above, this text does not pass through HVLocalizedString.
    return QStringLiteral("Sync your files and folders in real time across all the devices that you link using %1")
        .arg(QStringLiteral("Cirrane"));
}

SyncLayout SyncLayout::forState(const QString &state)
{
    SyncLayout l;
    const QString goTo = HVLocalizedString(QStringLiteral("Go to My Cirrane folder"));
    // The comparison is exact: "enable" or an empty text ends in the disabled layout.
    if (state == QLatin1String("Enable")) {
        l.kind = Kind::Enabled;
        l.switchShown = true;
        l.switchOn = true;
        l.switchToolTip = QStringLiteral("Stop sync");
        l.stateText = QStringLiteral("ON");
        l.switchState = 3001;
        l.folderButtonTitle = goTo;
        l.folderButtonEnabled = true;
        l.changeEnabled = true;
        l.lowerBoxShown = l.lowerBoxEnabled = true;
        l.notificationsShown = l.notificationsEnabled = true;
        // The message stays whatever the tab showed before.
        l.messageShown = true;
        l.selectiveSyncShown = true;
        l.olderButtonTitle = HVLocalizedString(QStringLiteral("Disable Sync"));
        l.olderButtonToolTip = HVLocalizedString(QStringLiteral("Cirrane - All your files at one place"));
    } else if (state == QLatin1String("Activate")) {
        // No switch, state text or lower box here: they keep their hidden defaults, and the folder
        // button is the way to start.
        l.kind = Kind::Activate;
        l.folderButtonTitle = HVLocalizedString(QStringLiteral("Enable Sync"));
        l.folderButtonEnabled = true;
        l.folderButtonToolTip = QStringLiteral("Click to start sync and open your Cirrane folder.");
        l.activateExtrasShown = true;
        // Set but hidden: the title, picture and button say it all.
        l.message = activateMessage();
        l.messageShown = false;
        l.olderButtonTitle = HVLocalizedString(QStringLiteral("Activate Sync"));
        l.olderButtonToolTip = HVLocalizedString(QStringLiteral("Link this computer and keep files in sync"));
    } else {
        l.kind = Kind::Disabled;
        l.switchShown = true;
        l.stateText = QStringLiteral("OFF");
        l.switchState = 3002;
        // Same title as in the enabled layout, but folderButtonEnabled stays false, so the button
        // shows greyed.
        l.folderButtonTitle = goTo;
        // Shown without lowerBoxEnabled, and likewise the notifications below: visible but not
        // usable while sync is off.
        l.lowerBoxShown = true;
        l.notificationsShown = true;
        l.message = disabledMessage();
        l.messageShown = true;
        l.olderButtonTitle = HVLocalizedString(QStringLiteral("Enable Sync"));
    }
    return l;
}

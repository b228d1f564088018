#pragma once
// What the daemon's lower folders ask of the daemon controller (core/): the
// flags of an account's change of kind, the machine's profiles, the device
// id and server root it keeps, the lock of the current-jobs file, and the
// messages of the enumeration to the applications. The controller sits at
// the top, so the code below never reaches it itself: the controller
// installs itself here when it is made and uninstalls itself when it goes
// away. Without a controller (tests that run parts alone) there is none,
// exactly as there was no controller to ask.
#include "foundation/InstalledInterface.h"

#include <QMap>
#include <QMutex>
#include <QString>

class DaemonControllerLink : public InstalledInterface<DaemonControllerLink> {
public:
    // A controller that goes away uninstalls itself.
    virtual ~DaemonControllerLink() { uninstall(this); }

    // An account's deduplication state changed (the re-enumeration waits
    // for the stop of its backup), and its kind is still to be updated.
    virtual bool isDedupStateChanged() const = 0;
    virtual void setIsDedupStateChanged(bool v) = 0;
    virtual bool shouldUpdateUserType() const = 0;
    virtual void setShouldUpdateUserType(bool v) = 0;
    // The machine's profiles (home folder -> name).
    virtual QMap<QString, QString> homeDirProfile() const = 0;
    // What the device-information file of the signed-in account says.
    virtual void setUserDeviceId(const QString &value) = 0;
    virtual void setUserServerRoot(const QString &value) = 0;
    // Guards the current-jobs file against the controller's own writes.
    virtual QMutex &jLock() = 0;

    // The scanning state of a profile's set to its application ("start",
    // "stop", or "dbCleaning" while the index is emptied).
    virtual void sendScanningStatus(const QString &backupType, const QString &profile, const QString &user,
                                    bool shouldStop, bool isDBUpdate) = 0;
    // The application changed the backup set (and its exclusions): the
    // channel's dispatcher remembers it.
    virtual void backupSetModified(bool exclusionsModified) = 0;
};

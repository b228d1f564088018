#pragma once
// What an enumerator asks of the daemon controller when a walk ends: the
// set's size details for the remote-management dashboard, and the delayed
// start of a backup. The enumeration code sits below the controller, so it
// never reaches the controller itself: the controller installs itself here
// at start-up, and a test may give one enumerator a stand-in of its own.
#include "foundation/InstalledInterface.h"

#include <QString>
#include <QVariantMap>

// installed(): the controller enumerators report to when none was given to
// them.
class DedupFileEnumerationMainController : public InstalledInterface<DedupFileEnumerationMainController> {
public:
    // A controller that goes away uninstalls itself.
    virtual ~DedupFileEnumerationMainController() { uninstall(this); }

    // The set's per-entry size details (entry -> {"size", "count"} texts)
    // of the online (true) or local set.
    virtual void updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user, const QString &profile,
                                                         const QVariantMap &details, bool shouldUpdateDB) = 0;
    // {"profileName", "userName", "isCDP"}: arms the profile's delayed start.
    virtual void initiateBackupTimer(const QVariantMap &details) = 0;
    // Whether the profile's delayed start is pending.
    virtual bool validateBackupTimer(const QString &profile) = 0;
    // A continuous pass of a deduplicating account has checksummed its
    // changes: the continuous run may start if the account's rules let it.
    virtual void initiateCDPBackup(const QString &user, const QString &profile, bool isFromTimer)
    {
        (void)user;
        (void)profile;
        (void)isFromTimer;
    }
};

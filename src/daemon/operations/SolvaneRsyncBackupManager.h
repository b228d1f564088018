#pragma once
// SolvaneRsyncBackupManager: the online backup of a classic account (rsync
// protocol). The lists come from the live walk, as for the enumerate
// manager; what differs is the connection. The utility talks to a local TLS
// tunnel (the backup tunnel's port) unless the daemon preferences say to go
// direct; a second argument set for the direct port is kept ready, and the
// engine pool switches every engine to it when the tunnel keeps failing.
// The switch records the choice and stops the tunnel (by its PID file).
#include "operations/SolvaneEnumerateBackupManager.h"

class SolvaneRsyncBackupManager : public SolvaneEnumerateBackupManager {
public:
    SolvaneRsyncBackupManager();
    ~SolvaneRsyncBackupManager() override;

    bool initializeBackupOperation() override;

    // Called by the pool after it switched the account to a direct
    // connection: "SKeyL" takes the account's flag and the tunnel stops.
    void disableSSLAndKillSSLExe() override;
    // Stops this manager's tunnel when the account uses it.
    void cleanExecutables();
    // Engines' starts through the backup tunnel.
    bool tunnelHoldsItsPort() override;

    EngineArgumentSet disableSSLArguments() const;

    // Makes the machine's folder on the server, through the connection of
    // the argument set, with one run of the utility: engines that start
    // together would otherwise race to make it, and rsync's receiver fails
    // the run that loses ("mkdir ... failed: File exists"). False, traced,
    // when the run failed; the engines then meet the same fault and retry.
    bool makeServerFolder(const EngineArgumentSet &set);

protected:
    // The tunnel goes once the engines' end is written, before completion.
    void didEndAllEngines() override;

private:
    void setArgumentsWhenSSlIsDisabled();
    // False when the tunnel was chosen and is not usable: the backup has
    // failed with the reason.
    bool checkForSSL();

    mutable QMutex mArgumentsLock;
    EngineArgumentSet mDisableSSLArguments;
};

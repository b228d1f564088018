#pragma once
// The application's file registry: a file code names a file kind, and the
// registry forms its path from that kind's settings key, the signed-in
// account's user name and the local-backup drives. One shared instance per
// process. The daemon has a registry of its own with another numbering
// (DaemonSupportFileManager.h).
#include "registries/FileCodes.h"
#include "registries/FileRegistry.h"
#include "registries/UtilityArgumentRequest.h"

#include <QReadWriteLock>
#include <QString>

class SVSupportFileManager : public FileRegistry::CodedNames<SVSupportFileManager, AppFileCode> {
public:
    static SVSupportFileManager *svFileManager();

    QString restoreDestinationDrive() const;
    void setLocalRestoreDestinationDrive(const QString &drive, bool *isChanged);

    // loginDetailForKey reads the last-login details (code 52);
    // pathForApplicationFile gives "" for codes 96, 97 and codes out of range.

    // Clears every field (tests).
    void resetForTesting();

    // ---- Utility argument sets (UtilityArgumentSets.cpp) ------------------
    // The storage-service utility's argument list for one of the sets 0-28,
    // from the signed-in account (User::sharedUser()), the account kind and
    // the request. Order: "--encode", "--password-file=<path>",
    // "--xml-output", then "--pvt-key=<path>" when shouldAddPrivateKeyArg,
    // then the request's proxy argument, then the set's own arguments ending
    // with the port argument and the "user@server::..." target (set 3 puts
    // its own arguments first). Another set number gives that prefix alone;
    // isRetry changes nothing.
    // The password and the private key never appear in the list: each is
    // written to a 0600 file (SecretFiles) and the option names the file; an
    // empty secret, or one that cannot be written, leaves the option empty.
    // A proxy argument with a password ("--proxy=user:pass@host:port")
    // becomes "--proxy=user:@host:port" followed by
    // "--proxy-password-file=<path>" of a file holding the password.
    UtilityArgumentList getArgumentsForOperationType(int operationType, bool isRetry,
                                                     const UtilityArgumentRequest &request,
                                                     bool shouldAddPrivateKeyArg) const;

private:
    friend class FileRegistry::CodedNames<SVSupportFileManager, AppFileCode>;
    SVSupportFileManager() = default;
    static const FileRegistry::Entry *entryForCode(int code);
    QString formEntryPath(const FileRegistry::Entry &entry) const;

    QString gLocalRestoreDestinationDrive;
};

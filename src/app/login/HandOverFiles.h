#pragma once
// The small files the application hands over to the daemon, the monitor
// and the transfer utility after a sign-in. Every file is the user's own:
// 0600 in 0700 folders (LoginFiles), written atomically.
//
//  - storage-service status ("VornUserDetails"): {"isVornUser": "1"}, made
//    once and never rewritten;
//  - enumeration status ("UserStatusForDedup"): {"EnumerationStatus": "1"}
//    when missing;
//  - encryption details: the scrambled private key ("EncKeyPath"), the
//    per-account list of keys ("EncPrefKeyPath"), the key as the utility
//    encodes it, scrambled ("EncKeyPath" + "ENCL"), and the digests of the
//    encoded key and of the account name (".chk" files);
//  - background requests for the daemon ("BGFilePath"): the account queued
//    once, with its op-code and paths for "bckp"/"dscn". The daemon rewrites
//    the same file, so every change is made under the file's lock;
//  - web-management states, the account's entry of the helper's state file.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace HandOverFiles {

// {"isVornUser": "1"} when the file is missing; an existing file is left
// as it is. Answers whether the file exists afterwards.
bool writeVornStatusToFile();
// {"EnumerationStatus": "1"} when the file is missing.
bool writeDedupStatusInPlist();

// The private key of the user details ("pvtkey", scrambled) to the key
// file and the account's entry of the key list. Nothing without a key.
// Answers the text the utility must encode for the "ENCL" file: the
// unscrambled key, or the fixed word "pvtkey" for an account without one.
QString storePrivateKey(const QVariantMap &userDetails);
// The utility's encoding of that text, scrambled, to the "ENCL" file.
bool writeEncodedKey(const QString &encoded);
// The digests: of the "ENCL" file's contents (empty text when it is
// missing) beside it as ".chk", and of the account name in the root
// user folder as "<name>.chk".
bool createCheckSums(const QString &userName);

// Queues a background request for the daemon under the file's lock. An
// account already queued keeps its request as it is (its op-code too).
// "bckp" and "dscn" record the paths; other op-codes only queue the
// account. Answers whether the file was written.
bool notifyDaemonWithOpCode(const QString &opCode, const QString &userName, const QStringList &backupSet = {});

// Whether the support marker ("MagicFile") exists.
bool isMagicFileExists();
// Web management at sign-in: a state "2" becomes "3"; otherwise the
// account's entry of the helper's temporary state file is removed.
void initialiseWebManagement(const QString &userName);
// The account's web-management state (writeWebManagementState:ForUser:):
// enabled writes "1", disabled removes the entry; other accounts' entries
// stay. One locked rewrite of the user's 0600 file, made when missing.
bool writeWebManagementState(bool enabled, const QString &userName);

// Whether classic accounts go through the TLS tunnel: the daemon
// preference file's "SKeyL", YES when absent or unreadable.
bool shouldEnableSSL();

// The account's folder on a local backup drive:
// "<drive>/<ApplicationName>Local/<account>". Empty for a name that cannot
// be a path component or an empty drive.
QString currentBackupPath(const QString &destinationDrive, const QString &userName);

// The sign-in's small steps: the backup-failure record when unreadable, the
// cancelled-account markers (the first kept for an offline login), the
// re-indexing status and the adoption status removed, and the archive
// cleanup's {"ShouldRecreateDB": NO} for storage-service accounts.
void writeBackupFailRecord(const QString &userName);
void removeCancelledAccountMarkers(const QString &userName, bool offlineLogin);
void removeReIndexingStatus();
void removeMachineAdoptStatus();
void writeArchiveCleanupRecreateDetails();
// The switch marker of a classic account moved to the storage service
// ("RsyncSwitchFile"): written when the previous sign-in ended by a
// disconnect, the account is a storage-service one and the shared user
// was not yet.
void writeRsyncSwitchMarker(bool wasDisconnected, bool isVornAccount, bool wasVornUser);

} // namespace HandOverFiles

namespace HandOverFiles {

// The schedules of this account and console user ("<account>: <console>")
// carry no password: the daemon signs in with the account's own stored
// details. A record that still holds one (written by an older version)
// has it removed, all in one rewrite under the archive's lock. Answers the
// number of records changed; nothing is written when none changes.
int clearScheduledPasswords(const QString &archivePath, const QString &account, const QString &console);

} // namespace HandOverFiles

#pragma once
// EngineArgumentTable: the one vocabulary of transfer-utility
// options. 41 rows, each pairing an option text (or a pseudo-option such as
// the executable path or the target) with the argument key under which its
// value is stored. A manager fills an argument set (argument key -> complete
// argument text) once per operation; the engine argument array
// (EngineArgumentArray.h) turns it into each engine's command
// line. This file also holds the values that backups store
// (setBackupArguments) and restores store (setRestoreArguments), the rsync bandwidth limit, and the offline checksum files
// that decide whether the local-key option stays.
//
// The rows, in their fixed order. This order is also the order in which the
// option values appear on every command line (EngineArgumentArray.h; the
// golden files tests/daemon/fixtures/engine_args_*.txt pin it):
//
//   #  option text            argument key                    filled by
//   0  --files-from=%@        MFileFromArgument               no builder (array, per slice)
//   1  --o=%@                 MOutputFileArgument             no builder (array, per slice)
//   2  --e=%@                 MErrorFileArgument              no builder (array, per slice)
//   3  --relative             MRelativeArgument               backup; restore 0/1
//   4  --add-progress         MAddProgressArgument            backup not rsync; restore 0/1
//   5  --trash                MTrashArgument                  array (trash version restores)
//   6  --xml-output           MXmlOutputrgument               backup; restore (always)
//   7  --encode               MEncodeArgument                 backup not rsync; restore 0/1
//   8  --timeout=%d           MTimeoutArgument                backup not local
//   9  --bw-file=%@           MBandWidthArgument              backup not rsync; restore 0/1
//  10  --pvt-key=%@           MPrivateKeyArgument             backup not rsync; restore 0/1  (a PATH)
//  11  --password-file=%@     MPasswordFileArgument           backup not rsync; restore 0/1  (a PATH)
//  12  --def-local=%d         MNoAuthArgument                 backup local; restore local
//  13  --temp=%@              MtempPathArgument               backup not rsync; restore 0/1
//  14  --no-versions          MNoVersionArgument              local
//  15  --enc-opt              MEncryptedFileOptionArgument    local
//  16  --portable             MPortableArgument               local
//  17  --portable-dest=%@/    MPortableDestinationArgument    local
//  18  /                      MRootArgument                   backup (always)
//  19  --chk-cancel=%@        MChkCancelArgument              backup not local; restore online
//  20  --nick-name=%@         MNickNameArgument               backup online, server type not 0
//  21  --device-id=%@         MDeviceIdArgument               backup online not 0; restore 1/3
//  22  --type                 MTypeArgument                   restore online 1/3
//  23  --proxy=               MEmptyProxyArgument             no builder
//  24  --seekid               MSeekIdArgument                 backup online not 0 (see below)
//  25  --mask-name            MMaskNameArgument               restore local
//  26  --port=                MPortArgument                   always (the account's port text)
//  27  ruzPath                MRuzPath                        always (the utility's path)
//  28  destination            MDestinationPath                no builder
//  29  proxy                  MProxy                          when a proxy is configured (no password)
//  30  userAtServer           MUserAtServer                   always (target / source address)
//  31  restoreLocation        MRestoreLocation                restore (always)
//  32  --no-relative          MNoRelativeArgument             array (root restores, versions)
//  33  --progress             MProgressForRsyncArgument       rsync
//  34  --block-size=30720     MBlockSize                      restore rsync
//  35  --inplace              MInplace                        backup rsync
//  36  -t                     MT                              rsync
//  37  --compress             MCompress                       rsync
//  38  --bwlimit=%.0f         Mbwlimit                        backup rsync (never negative)
//  39  -v                     MV                              rsync
//  40  --app-id=MAC           MAppIDArgument                  no builder
//
// Secrets (DESIGN decision 3): "--password-file=" and "--pvt-key=" never
// carry the password or the key. The builders write the account's
// encodedPwd and encodedPrivKey each into a 0600 file in a fresh 0700
// folder and store only the file's PATH. The files belong to the argument
// set: every copy of the set shares them, and they are deleted with their
// folders when the last copy goes (the manager drops its sets when the
// operation ends; an engine that must outlive them keeps secretHolder()).
// An empty secret gives the option with an empty value and no file, as any
// missing account field gives an empty value. The proxy's password goes
// the same way: MProxy holds "--proxy=user:@host:port" and the key
// proxyPasswordFileKey() (outside the rows, so placed after them)
// "--proxy-password-file=<path>".
//
// Paused bandwidth (rsync accounts): the limit is never negative. A paused
// or negative throttle leaves "Mbwlimit" out of the set and sets
// isThrottlePaused(); the engines controller must read that flag (or
// EngineArgumentArray::shouldHoldEngineStart()) before it starts an engine
// and leave the slice waiting while it is set. The resume calls
// SetLatestBandwidthThrottleValueForRsync again, which puts the limit back
// and clears the flag; the waiting slices then start as usual.
#include "foundation/UserDS.h"
#include "model/SolvaneUserData.h"
#include "protocol/CoreOperationRequest.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace Daemon {
class DaemonSupportFileManager;
}

// A secret written for one utility run: the file's path ("" when nothing
// was written) and the holder that deletes the file and its folder when
// the last copy of it goes.
struct EngineSecretFile {
    QString path;
    std::shared_ptr<void> holder;
};

// Writes one secret to a 0600 file in a fresh 0700 folder.
using EngineSecretWriter = std::function<EngineSecretFile(const QByteArray &secret)>;

// One operation's argument table: argument key -> complete argument text
// (or, for MRuzPath, MUserAtServer, MRestoreLocation and MPortArgument, the
// plain value of that pseudo-option). Values are copied freely; the secret
// files are shared between copies.
class EngineArgumentSet {
public:
    bool contains(const QString &key) const { return mValues.contains(key); }
    QString value(const QString &key) const { return mValues.value(key); }
    void insert(const QString &key, const QString &value) { mValues.insert(key, value); }
    void remove(const QString &key) { mValues.remove(key); }
    bool isEmpty() const { return mValues.isEmpty(); }
    const QMap<QString, QString> &values() const { return mValues; }
    QVariantMap toVariantMap() const;

    // "key=value" lines in the table's row order (traces and golden tests).
    QStringList describe() const;

    // Keeps a secret file alive as long as this set (or a copy of it) lives.
    void holdSecret(const std::shared_ptr<void> &holder);
    // One handle that keeps every secret file of the set alive.
    std::shared_ptr<void> secretHolder() const;

    // Set while a classic rsync account's bandwidth is paused (see above).
    bool isThrottlePaused() const { return mThrottlePaused; }
    void setThrottlePaused(bool paused) { mThrottlePaused = paused; }
    // Takes other's bandwidth limit (or its absence) and its pause hold: a
    // set made earlier that replaces other keeps the bandwidth of now.
    void keepBandwidthOf(const EngineArgumentSet &other);

private:
    QMap<QString, QString> mValues;
    std::shared_ptr<std::vector<std::shared_ptr<void>>> mSecrets;
    bool mThrottlePaused = false;
};

class EngineArgumentTable {
public:
    // The run's types as the request carries them.
    using OperationType = CoreOperationType;
    using DetailedType = CoreOperationDetailedType;
    using StartType = CoreOperationStartType;
    // 0 storage service, 1 dedup (2 counts as dedup), 3 classic rsync.
    enum class ServerType : int { Storage = 0, Dedup = 1, Rsync = 3 };

    // The rows by number; the enumerator names are the argument keys.
    enum Row : int {
        MFileFromArgument = 0, MOutputFileArgument, MErrorFileArgument, MRelativeArgument,
        MAddProgressArgument, MTrashArgument, MXmlOutputrgument, MEncodeArgument, MTimeoutArgument,
        MBandWidthArgument, MPrivateKeyArgument, MPasswordFileArgument, MNoAuthArgument,
        MtempPathArgument, MNoVersionArgument, MEncryptedFileOptionArgument, MPortableArgument,
        MPortableDestinationArgument, MRootArgument, MChkCancelArgument, MNickNameArgument,
        MDeviceIdArgument, MTypeArgument, MEmptyProxyArgument, MSeekIdArgument, MMaskNameArgument,
        MPortArgument, MRuzPath, MDestinationPath, MProxy, MUserAtServer, MRestoreLocation,
        MNoRelativeArgument, MProgressForRsyncArgument, MBlockSize, MInplace, MT, MCompress,
        Mbwlimit, MV, MAppIDArgument,
    };
    static constexpr int RowCount = 41;

    // ---- The table -----------------------------------------------------
    // Option text and key of a row; null texts outside 0..40.
    static QString optionText(int row);
    static QString key(int row);
    // The key stored for an option text ("ruzPath" -> "MRuzPath"); every
    // caller looks keys up this way. Null for an unknown text.
    static QString keyForOption(const QString &optionText);
    // The row of a key; -1 for an unknown key.
    static int rowOfKey(const QString &key);
    // The key of the proxy's password file option (no row of its own).
    static QString proxyPasswordFileKey();

    // ---- Backup values (setBackupArguments) -----------------------------
    struct BackupInputs {
        SolvaneUserData user;
        OperationType operationType = OperationType::OnlineBackup;
        StartType startType = StartType::InteractiveStartType;
        ServerType serverType = ServerType::Storage;
        UserAccountType accountType = UserAccountType::Storage;
        QString destinationForEngine;
        // The operation's support folder, ending in "/".
        QString supportFolder;
        // Where the utility keeps its temporary files (a folder of the
        // user it runs as); empty: the support folder's parent.
        QString tempFolder;
        // Its throttle file ("%@HVThrottle").
        QString throttleFile;
        // ProxySettings::utilityArgument of the profile's proxy settings
        // (password included); "--proxy=" (or empty) for none.
        QString proxyArgument;
        // The utility's path; empty: the setting "ExecuterPathDedupVorn"
        // (server types other than 0) or "ExecuterPathVorn" (type 0).
        QString executorPath;
        // Writes the password and key files; empty: writeSecretFile.
        EngineSecretWriter secretWriter;
    };
    static EngineArgumentSet setBackupArguments(const BackupInputs &inputs);

    // The backup target (MUserAtServer) 's algorithm.
    static QString backupTarget(const BackupInputs &inputs);

    // ---- Restore values (setRestoreArguments) ----------------
    struct RestoreInputs {
        SolvaneUserData user;
        OperationType operationType = OperationType::OnlineRestore;
        ServerType serverType = ServerType::Storage;
        QString destinationForEngine;
        QString restoreDestinationPath;
        // The operation folder, ending in "/" (".../Operation/Restore/").
        QString operationFolder;
        // The operation's throttle file: its "-1" holds a paused restore's
        // transfers (none: the engines get no such option).
        QString throttleFile;
        // Where the utility keeps its temporary files (its user's own
        // folder); the operation folder's parent when empty.
        QString tempFolder;
        QString proxyArgument;
        QString executorPath;
        EngineSecretWriter secretWriter;
    };
    static EngineArgumentSet setRestoreArguments(const RestoreInputs &inputs);
    // The TLS-off copy (disableSSLArguments): the same set with the port
    // option made from the plain rsync port 65368. Shares the secret files.
    static EngineArgumentSet argumentsWhenSSLIsDisabled(const EngineArgumentSet &restoreArguments);

    // The utility's path for a server type, from the settings table.
    static QString executorPathForServerType(ServerType serverType);
    // An account's server kind as the engines take it: both deduplicating
    // numbers are one dedup engine.
    static ServerType serverTypeFor(AccountServerType type)
    {
        return type == AccountServerType::DedupListed ? ServerType::Dedup : ServerType(int(type));
    }

    // ---- Rsync bandwidth limit -------------------------------------------
    struct RsyncBandwidthLimit {
        bool paused = false;   // negative throttle: no limit argument
        QString argument;      // "--bwlimit=%.0f"; empty while paused
    };
    // The throttle file's leading number (0 when missing or unreadable)
    // times 327.65 in single precision, rounded up; negative means paused.
    static RsyncBandwidthLimit rsyncBandwidthLimit(const QString &throttleFile);
    // Recomputes "Mbwlimit" in the set from the throttle file: writes the
    // limit and clears the paused flag, or removes it and sets the flag.
    // Returns the paused flag. The manager applies it to a copy of the
    // engines controller's set and hands the copy back.
    static bool SetLatestBandwidthThrottleValueForRsync(EngineArgumentSet &arguments, const QString &throttleFile);

    // ---- Offline checksum files -----------------------------------------
    // The stored key file: the daemon file kind "EncKeyPath" (107) + "ENCL".
    static QString offlineKeyFilePath(const Daemon::DaemonSupportFileManager &registry);
    // Local backups and local restores (types 1 and 3): writes the two
    // temporary checksum files; other types do nothing. Failures ignored.
    static void createTempFileForOfflineLogin(OperationType operationType,
                                              const Daemon::DaemonSupportFileManager &registry,
                                              const QString &accountUserName);
    // YES only when the key pair and the user pair both match.
    static bool validateCheckSumsFiles(const Daemon::DaemonSupportFileManager &registry,
                                       const QString &accountUserName);
    // The core operations' form. The temporary files lie in a folder of
    // root's alone in the run's folder, named as the key file (its name +
    // "ENCLTEMP.chk") and the account ("<user>temp.chk"); the key file and
    // the reference files are the profile's, read through the safe reader,
    // never written by the daemon.
    struct OfflineChecksumFiles {
        QString user;
        QString keyFile;       // EncKeyPath + "ENCL"
        QString keyReference;  // EncKeyPath + "ENCL.chk"
        QString keyTemporary;
        QString userReference; // RootUserFolder + "/<user>.chk"
        QString userTemporary;
    };
    // None when a path cannot be named (no key file kind, no root user
    // folder, no temporary folder, a user name that cannot be a file name).
    static std::optional<OfflineChecksumFiles> offlineChecksumFiles(const Daemon::DaemonSupportFileManager &registry,
                                                                    const QString &accountUserName,
                                                                    const QString &tempFolder);
    // Local backups and restores (types 1 and 3): the two temporary files
    // written afresh; failures leave them missing.
    static void createTempFileForOfflineLogin(OperationType operationType, const OfflineChecksumFiles &files);
    // YES only when both pairs match: each reference file and its
    // temporary file exist and hold the same text.
    static bool validateCheckSumsFiles(const OfflineChecksumFiles &files);

    // ---- Secret files ------------------------------------------------------
    // The local stand-in for the shared secret-file helper: writes the
    // secret to "<fresh 0700 folder>/secret" (0600, created exclusively,
    // never through a link) under the folder at settings key
    // "RuntimeSecretsFolder" (the system's temporary folder, re-rooted,
    // when the table has no such absolute path). The holder deletes the
    // file and the folder. A failed write gives an empty path.
    static EngineSecretFile writeSecretFile(const QByteArray &secret);
};

#pragma once
// EngineArgumentArray: the argument list of one engine, i.e.
// one run of the transfer utility over one slice of an operation's file
// list, built from the operation's argument set (EngineArgumentTable.h).
// The engines controller owns one per operation and asks it
// for each slice's list; a restore engine then receives everything after
// the utility path through its argument file.
//
// The finished list for slice n (positions counted from 1):
//
//   backup (types 0, 1)                    restore (types 2, 3)
//   1  utility path (MRuzPath)             1  utility path (MRuzPath)
//   2  --files-from=<folder><File>_n       2  --files-from=<folder>File_n
//   3  --o=<folder>OutData_n.txt           3  --o=<folder>OutData_n.txt
//   4  --e=<folder>ErrorData_n.txt         4  --e=<folder>ErrorData_n.txt
//   .. option values                       .. "--trash" (detailed type 3 only)
//   .. "/" (MRootArgument)                 .. option values
//   last-1  port (MPortArgument)           last-2  port (MPortArgument)
//   last    target (MUserAtServer)         last-1  source
//                                          last    destination (MRestoreLocation)
//
// Order of the option values (the decision that makes the lists
// reproducible): the rows of the argument
// table in their row order 0..40 (EngineArgumentTable.h), skipping the
// rows placed elsewhere (26 port, 27 utility path, 30 target/source, 31
// destination). The backup root "/" (row 18) is a positional operand, so
// it goes after every option, just before the port. Values that the array
// itself sets (--no-relative, --trash for version restores from the trash)
// take their row's place like any other. The engine and the
// relaunch without TLS find the port, the target and the
// source by their positions from the end, which this order keeps.
//
// Changes per operation and slice:
// - backups: "--def-local=" dropped for a local backup whose checksum files
//   do not validate; "--seekid" dropped for network-drive backups and for
//   online backups that enumerate themselves; small-file slices of a Wi-Fi
//   device backup write into the Wi-Fi temporary folder (target and
//   "--portable-dest=").
// - restores: "--def-local=" dropped as for local backups; single-file
//   version restores run non-relative from "<user@server>/"; all other
//   restores read the slice list, take its root line (and, for classic
//   rsync accounts, its module-suffix line) out of it and derive the
//   source from them; the root marker means the server's root, run
//   non-relative.
//
// Mended faults (DESIGN decision 14):
// - A slice's restore header lines are consumed once: the array remembers
//   the root and suffix lines per slice, so a second build of the same
//   slice (the relaunch without TLS) neither re-reads nor
//   rewrites the list and never takes a real entry for a header line.
// - Whether a slice is a small-file (Wi-Fi) slice is said per call, so a
//   regular slice keeps its own list name ("File") and its own target even
//   after the first small-file slice has started.
//
// Threads: every member may be called from any thread; one lock serialises
// them (the engines controller calls from its serial queue, the manager
// replaces the argument set from its own thread).
#include "records/EngineArgumentTable.h"
#include "records/SolvaneVersionRestoreModel.h"

#include "model/SolvaneUserData.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

class EngineArgumentArray {
public:
    using OperationType = EngineArgumentTable::OperationType;
    using DetailedType = EngineArgumentTable::DetailedType;
    using ServerType = EngineArgumentTable::ServerType;

    // The root line that stands for the server's root (14 "$", 15 "#").
    static const QString &rootLineMarker();

    enum class SliceKind {
        Regular,   // "File_n"
        SmallFile, // "Wifi_File_n": small files of a Wi-Fi device backup
    };

    // What the array reads besides the argument set: the operation data,
    // the manager and the account record.
    struct Context {
        OperationType operationType = OperationType::OnlineBackup;
        DetailedType detailedType = DetailedType::OnlineBackupOp;
        ServerType serverType = ServerType::Storage;
        bool shouldEnumerateForOnlineBackup = false;
        QString destinationForEngine;
        VersionRestoreType versionRestoreType = VersionRestoreType::FolderVersion;
        // userName, loggedUserName, vornServerIP and isSSL are read.
        SolvaneUserData user;
        // The manager's getUserAtServerArgument ("%@@%@::home").
        QString userAtServerArgument;
        // The manager's validateCheckSumsFiles; empty when it has none.
        std::function<bool()> validateCheckSumsFiles;
        // The Wi-Fi transfer manager's wifdEverizTempDestination.
        QString wifiTempDestination;
        // The operation folder, ending in "/" (pathForOperationFolder).
        QString operationFolder;
        // Where the utility writes its output and error files, ending in
        // "/"; empty: the operation folder.
        QString outputFolder;
        // The home the operation folder lies in: files there are read and
        // written from it down without following a link. Empty for a
        // folder nobody else can write.
        QString trustedBase;
    };

    EngineArgumentArray(const Context &context, const EngineArgumentSet &arguments);

    // The argument set (engineArguments); replaced as a whole, e.g. by the
    // rsync bandwidth update. Lists built later use the new set.
    void setEngineArguments(const EngineArgumentSet &arguments);
    EngineArgumentSet engineArguments() const;
    // The relaunch without TLS switches the account record's isSSL off.
    void setUserIsSSL(bool isSSL);

    // True while the rsync bandwidth is paused: do not start an engine.
    bool shouldHoldEngineStart() const;

    // The slice's exchange files ("%@%@_%lld", "%@OutData_%lld.txt",
    // "%@ErrorData_%lld.txt", "%@ArgData_%lld.txt").
    QString inputFilePath(qint64 index, SliceKind kind = SliceKind::Regular) const;
    QString outputFilePath(qint64 index) const;
    QString errorFilePath(qint64 index) const;
    QString argumentFilePath(qint64 index) const;

    // The whole list (step 1): utility path, the three file arguments, then
    // the operation part. Empty when a restore slice's list cannot be read
    // (no root line): the caller must not start an engine for it and
    // counts the slice as failed.
    QStringList argumentsWithInputFileIndex(qint64 index, SliceKind kind = SliceKind::Regular);
    // The part after position 4 (step 2); empty as above.
    QStringList getArgumentArrayWithAdditionalOperationEngineSpecificArgumentsForFileIndex(
        qint64 index, SliceKind kind = SliceKind::Regular);

    // The source of an online restore from a classic rsync account, from
    // the slice's root and module-suffix lines.
    static QString rsyncRestoreSource(const SolvaneUserData &user, const QString &root, const QString &moduleSuffix,
                                      const QString &destinationForEngine);
    // The snapshot number of a path inside "BackUp_nightly.<n>_..." (the
    // first element of HVUtility.parentFolderAndFilePath:); "" otherwise.
    static QString snapshotNumber(const QString &path);

private:
    struct RestoreHeader {
        QString rootLine;
        QString moduleSuffix;
    };

    QStringList backupPart(const Context &context, EngineArgumentSet set, SliceKind kind, bool checksumsUnusable) const;
    QStringList restorePart(const Context &context, EngineArgumentSet set, qint64 index, bool checksumsUnusable);
    // The slice's header lines, consumed from its list on the first call
    // and remembered for later ones; false when the list cannot be read.
    bool restoreHeader(const Context &context, qint64 index, RestoreHeader *header);

    mutable QMutex mLock;
    Context mContext;
    EngineArgumentSet mArguments;
    QHash<qint64, RestoreHeader> mConsumedHeaders;
};

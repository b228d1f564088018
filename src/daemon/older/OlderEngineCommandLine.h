#pragma once
// The argument lists of the older engine driver's utility runs: five run
// kinds, each at an engine's first start and at a restart (the next list
// of the run, or the same list after a retry). The lists are fixed in
// order; a piece that is empty where the list needs a value is still
// given ("--port=" without a port), except the proxy argument, which is
// dropped when it carries nothing, and the default-key flag, which is
// dropped when the local checksum files do not validate.
//
// Secrets never travel on the command line: "--password-file=" and
// "--pvt-key=" name 0600 files in the run's root-owned operation folder,
// and the traced form of a list leaves out those two and the proxy
// argument (which may carry a proxy user and password).
#include <QString>
#include <QStringList>

struct OlderEngineCommandLine {
    // VersionRestore: one stored version of one file from the account
    // (dedup or not, from its trash too), given a copy of the error lines
    // ("--errlog-from=") as well.
    enum class Run { OnlineBackup, LocalBackup, OnlineRestore, DedupOnlineRestore, LocalRestore, VersionRestore };

    struct Pieces {
        Run run = Run::LocalBackup;
        bool restart = false;
        bool dedup = false;
        QString executable;
        QString outFile, errorFile;
        QString errorLogFile; // VersionRestore: the copy of the error lines
        QString bandwidthFile;
        QString proxyArgument; // "--proxy=..." or empty
        QString port;          // the port number
        QString privateKeyFile, passwordFile;
        bool defaultKey = false;
        bool checksumsValid = true; // false drops "--def-local="
        QString cancelFile;
        QString tempFolder;
        QString inputList;
        QString user, server;
        QString sourceRoot = QStringLiteral("/");
        QString destination;      // backups: the destination path (local: the machine folder)
        QString restoreFolder;    // restores: the list's root line (empty: "/")
        bool restoreRootMarker = false; // the list's root line is the root marker
        QString restoreTarget;    // restores: where files go
        QString localRestorePath; // local restores: the folder of the machine folders
        QString deviceId, nickName;
        bool seekId = false;       // online dedup backups: the status check answered YES
        bool trash = false;        // dedup restores from the trash
        bool searchRestore = false; // restores of search results
        // The job runner's own online backup line: "--encode" only for an
        // account with its own encryption key (ownKey), "--pvt-key=" only
        // for one without the default key.
        bool runnerLine = false;
        bool ownKey = false;
        // The job runner's relaunches of a local backup or of a restore
        // keep the launch's argument order.
        bool relaunchAsLaunch = false;
    };

    // The complete list, the executable first.
    static QStringList arguments(const Pieces &pieces);
    // The list without the secret-file, private-key and proxy arguments,
    // joined with single spaces.
    static QString traced(const QStringList &arguments);
};

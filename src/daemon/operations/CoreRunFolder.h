#pragma once
// CoreRunFolder: where a core backup's or restore's engines find their
// lists and leave their output. It lies under the daemon's own state, never below the
// user's home, so that the user cannot rename, swap or link an entry while
// the run reads it:
//
//   <runs>/<profile>/            root, 0711 (the settings key
//                                 "CoreOperationRunsFolder")
//     <account>/Backup/          root, 0711: the run folder ("Restore/"
//                                 for a restore, laid out alike)
//       File_n, Wifi_File_n      the lists, root's until an engine starts,
//                                 then handed to the profile's user (0600)
//       HVThrottle, intCancel    the control files (the user's, 0600)
//       IntCheckSumLink/         root, 0700: the index check's exchange
//       OfflineLogin/            root, 0700: a local run's checksums of
//                                 the account's key file and name
//       Link/                    root, 0711: the link lists
//         engine/                the user's, 0700: the link runs' output
//       engine/                  the user's, 0700: what the utility writes
//                                 (OutData_n.txt, ErrorData_n.txt, its
//                                 temporary files, the Wi-Fi slices)
//
//     <account>/Operation/       root, 0700: the runs of root's own for
//                                 the account, their temporary files
//       <name>/                  root, 0700: one such run (makeRootRun)
//     <account>/Shared/          root, 0711: runs of the user's utility
//       <name>/                  on files root keeps (makeUserReadRun)
//
// Others may pass through the root folders (the user's engine must reach
// its files) but not list them. Everything the utility writes lies in an
// "engine" folder of the user's: the daemon reads those files without
// following a link and removes those folders with SafeFs::removeTree.
//
// Root's own profile gets the same tree, all of it root's.
#include "platform/Processes.h"

#include <QString>

#include <optional>

namespace CoreRunFolder {

struct Layout {
    // The run folder, ending in "/".
    QString folder;
    // Its "engine" subfolder, ending in "/".
    QString engine;
    // The folder above the run folder that the tree is removed from.
    QString base;
};

// The name of the subfolders the utility writes into.
QString engineFolderName();

enum class Run { Backup, Restore };

// The run folder of a backup (or restore) of account at profile, made
// afresh (what a killed run left goes first). False, with the reason, when
// it cannot be made, or when profile or account cannot be one component of
// a path.
bool prepare(const QString &profile, const QString &account, const std::optional<Processes::Identity> &identity,
             Layout *layout, QString *error, Run run = Run::Backup);

// A root folder 0711 inside the run folder, with an "engine" subfolder of
// identity's (root's own without one); answers the folder ending in "/".
QString makeSubRun(const Layout &layout, const QString &name, const std::optional<Processes::Identity> &identity,
                   QString *error);

// A root-only folder (0700) inside the run folder; answers it, no "/".
QString makePrivate(const Layout &layout, const QString &name, QString *error);

// A folder of root's alone (0700) for a utility that runs as root on
// behalf of account at profile (a download of the account's list, a
// rebuild of its cleanup table): "<runs>/<profile>/<account>/Operation/
// <name>", made
// afresh (what a former run left goes first). The folders above it are
// made as prepare() makes them, and an existing one keeps its mode, so that
// a backup's engines running meanwhile keep their way through. Empty, with
// the reason, when it cannot be made or a name cannot be one component of
// a path.
QString makeRootRun(const QString &profile, const QString &account, const QString &name, QString *error);
// Removes such a folder (made by makeRootRun) with everything in it.
bool removeRootRun(const QString &folder, QString *error);

// A folder for a utility that runs as identity on files root writes for it
// (and keeps, so the user cannot change what root later relies on):
// "<runs>/<profile>/<account>/Shared/<name>/", root's 0711 under a root
// 0711 folder, made afresh, with an "engine" subfolder of identity's for
// what the utility writes. Removed with removeRootRun(layout.folder).
// An empty layout, with the reason, when it cannot be made.
Layout makeUserReadRun(const QString &profile, const QString &account, const QString &name,
                       const Processes::Identity &identity, QString *error);
// Removes the run folder: each engine folder without following a link,
// then the rest. Nothing there is success.
bool remove(const Layout &layout, QString *error);

// Hands the list at path to identity (0600) so that its engine can read
// it. Only a regular file of root's, alone in a folder of root's that
// nobody else can write, is handed over: there the user can read and
// change it but neither rename nor replace it. False with the reason
// otherwise; a file that is already the user's is left as it is.
bool handToUser(const QString &path, const Processes::Identity &identity, QString *error);

} // namespace CoreRunFolder

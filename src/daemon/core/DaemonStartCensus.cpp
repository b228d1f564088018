/*
 * Keeps a fixed list of process starts as plain text rows and turns it into a Markdown table;
 * nothing here starts or checks a process. Readers get the rows through table() or as text through
 * markdown(), and both draw on the same constant list, so they agree in content and order. The
 * list is a global filled when the program loads, and C++ sets no order for that between source
 * files, so another file's global initialiser must not call either function. After that the rows
 * do not change, so threads can read them without a lock.
 */
#include "core/DaemonStartCensus.h"

namespace DaemonStartCensus {

namespace {

// Who may write the daemon's own folders: root alone.
#define ROOT_ONLY "root alone"

// Every start of SVCommandExcecuter takes its command line from launchFor(),
// which checks it.
const char *const kExecuterCheck = "ProcessStarts::admit in common/processes/SVCommandExcecuter.cpp";

// Rows fill Start by position: file, runner, purpose, program, runsAs, names, check. All seven are
// text, so two swapped fields still compile. Neighbouring literals join, which is why ROOT_ONLY
// has to be a macro: "(" ROOT_ONLY ")" becomes "(root alone)". A comma lost between two literals
// joins them as well, shifts the later fields forward and leaves check null. Rows saying "as
// above" take their meaning from the rows before them, so sorting the list or putting a row in
// between changes what they say. A file with two starts has two rows here.
const QList<Start> kTable = {
    // ---- The runners' own starts -------------------------------------------
    {"common/processes/SVCommandExcecuterRuns.cpp", "", "storage utility command, waited for (excecute, excecuteForDelete)",
     "the caller's (ExecuterPathVorn, ExecuterPathDedupVorn)",
     "the caller's identity (setChildIdentity), else root",
     "whatever the caller names (see the rows of SVCommandExcecuter), the command file's arguments included",
     kExecuterCheck},
    {"common/processes/SVCommandExcecuterRuns.cpp", "", "storage utility command, streamed", "as above", "as above",
     "as above", kExecuterCheck},
    {"common/processes/SVCommandExcecuterAsync.cpp", "", "storage utility command on the event loop", "as above",
     "as above", "as above", kExecuterCheck},
    {"common/processes/SVCommandExcecuterAsync.cpp", "", "storage utility command on a thread of its own", "as above",
     "as above", "as above", kExecuterCheck},
    {"common/processes/SolvaneProcessLib.cpp", "", "storage utility run whose output files are tailed",
     "the caller's (ExecuterPathVorn, ExecuterPathDedupVorn)", "the process's own user (root in the daemon)",
     "whatever the caller names (see the rows of SolvaneProcessLib), the command file's arguments included",
     "ProcessStarts::admit"},
    {"common/processes/SVRProcessLib.cpp", "", "command-line utility run read through pipes",
     "the caller's (the rsync-protocol utility)", "the process's own user (root in the daemon)",
     "whatever the caller names (see the rows of SVRProcessLib)", "ProcessStarts::start"},
    {"daemon/operations/SolvaneCoreOperationProcessLib.cpp", "", "backup or restore engine",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "the profile's user; root for root's own profile",
     "lists and control files in the core run folder <CoreOperationRunsFolder>/<profile>/<account>/Backup/ or Restore/ "
     "(" ROOT_ONLY "; handed to the user 0600 one by one), its output in engine/ there (the user's, 0700), secrets in "
     "the user's secrets folder (the user's, 0700); the backup set's own files as that user",
     "ProcessStarts::start"},

    // ---- The daemon's own starts ------------------------------------------
    {"daemon/enumeration/SVSizeCalculator.cpp", "", "disk usage of a folder (no caller left)", "du", "root",
     "the folder asked for: refused when a user can write it", "ProcessStarts::start"},
    {"daemon/records/AccountSignInProof.cpp", "", "proof that login details sign in to an account",
     "ExecuterPathVorn", "the profile's user; root for root's own profile",
     "--password-file=, --pvt-key=: 0600 files of that user's in a 0700 folder; working folder /", "ProcessStarts::start"},
    {"daemon/cleanup/ArchiveCleanupDBRecreateController.cpp", "", "rebuild of the cleanup table from the account's list",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root",
     "--temp=, --chk-cancel=: <CoreOperationRunsFolder>/<profile>/<account>/Operation/RecreateDB/ (" ROOT_ONLY
     "); --password-file=, --pvt-key=: /run/solvane/secrets/<run>/ (" ROOT_ONLY ")",
     "ProcessStarts::start"},
    {"daemon/operations/RestoreAsUser.cpp", "", "whether the user may write into a restore's destination", "(none)",
     "the profile's user", "the destination, asked with access(2) as that user", "none: runs no program, as the user"},
    {"daemon/operations/SolvaneRsyncBackupManager.cpp", "", "computer folder on the rsync server",
     "the rsync-protocol utility", "root",
     "an empty folder of its own (QTemporaryDir, " ROOT_ONLY ", in the temporary folder)", "ProcessStarts::start"},
    {"daemon/thumbnails/ThumbnailGenerator.cpp", "", "image decoder for a thumbnail", "ImageConvertToolPath",
     "the image's owner (the profile's user)", "none: the image comes on standard input, the PNG goes to standard output",
     "ProcessStarts::start"},
    {"daemon/older/RestoredAttributes.cpp", "", "re-apply of restored Time Machine folders' saved attributes",
     "the daemon's own program (root's install folder)", "the profile's user; root for root's own profile",
     "the restore's destination, walked as that user without following links; the request on standard input",
     "ProcessStarts::start"},
    {"daemon/mirror/MirrorListing.cpp", "", "listing of the account for the listing mirror", "ExecuterPathVorn",
     "root",
     "--o=, --e=: /var/lib/solvane/listing-XXXXXX/ (" ROOT_ONLY "); --password-file=, --pvt-key=: the secrets folder "
     "(" ROOT_ONLY ")",
     "ProcessStarts::start"},
    {"daemon/core/DaemonHousekeeping.cpp", "", "maintenance helper (installer, uninstaller)",
     "a helper in root's install folder (root's, nobody else may write it)", "root",
     "the staged package in UpdateStagingFolderPath (" ROOT_ONLY ")", "ProcessStarts::startDetached"},
    {"daemon/core/DaemonHousekeeping.cpp", "", "name and version of a staged update package", "UpdatePackageReaderPath",
     "root", "the staged copy in UpdateStagingFolderPath (" ROOT_ONLY ")", "ProcessStarts::start"},
    {"daemon/core/SolvaneAutoUnistaller.cpp", "", "uninstaller helper", "the helper's copy (root's, 0755 at most)",
     "root", "ApplicationRootFolderPath (root's install folder)", "ProcessStarts::startDetached"},
    {"daemon/older/ClassicListingDownload.cpp", "", "listing download of a classic account",
     "the rsync-protocol utility", "root",
     "--e=, --files-from=, --chk-cancel=, the target folder: the mirror's exchange folder "
     "/var/lib/solvane/listing-XXXXXX/ (" ROOT_ONLY "); the password in the child's environment",
     "ProcessStarts::start"},
    {"daemon/older/OlderDedupLinksSort.cpp", "", "dedup check of the contents to send", "ExecuterPathDedupVorn", "root",
     "--files-from=, --o=, --e=: /var/lib/solvane/older-runs/links-XXXXXX/ (" ROOT_ONLY "); the secrets (" ROOT_ONLY
     ")",
     "ProcessStarts::start"},
    {"daemon/older/OlderDedupLinksQueue.cpp", "", "link run of the copies", "ExecuterPathDedupVorn", "root",
     "--files-from=, --o=, --e=: /var/lib/solvane/older-runs/links-XXXXXX/ (" ROOT_ONLY "); the secrets (" ROOT_ONLY
     ")",
     "ProcessStarts::start"},
    {"daemon/older/OlderEngineDriverStart.cpp", "", "older backup, restore and local-drive engines",
     "ExecuterPathVorn, ExecuterPathDedupVorn, the rsync-protocol utility",
     "the profile's user; root for root's own profile",
     "lists, control and output files in /var/lib/solvane/older-runs/ or older-restores/, a folder of the run's (" ROOT_ONLY
     ", passable 0711; its files handed to the user); the backup set or the restore's destination as that user",
     "ProcessStarts::start"},
    {"daemon/older/RsyncOperationManager.cpp", "", "rsync login check", "the rsync-protocol utility", "root",
     "its output: SchedulerLoginInfo in /var/lib/solvane, or login.txt in the run folder (" ROOT_ONLY ")",
     "ProcessStarts::start"},
    {"daemon/older/RsyncOperationManager.cpp", "", "computer folder on the rsync server", "the rsync-protocol utility",
     "root", "an empty folder of the run's (" ROOT_ONLY ")", "ProcessStarts::start"},
    {"daemon/older/RsyncOperationManager.cpp", "", "rsync size check of an engine's list", "the rsync-protocol utility",
     "the profile's user; root for root's own profile",
     "--files-from= and the result files in the run folder (" ROOT_ONLY "; the results made the user's first); the "
     "set's files as that user",
     "ProcessStarts::start"},
    {"common/vorn/SVRBackupManager.cpp", "", "computer folder on the rsync server (the browse's classic run)",
     "the rsync-protocol utility", "the process's own user (root in the daemon)",
     "an empty folder in the run's folder (" ROOT_ONLY ")", "ProcessStarts::start"},
    {"common/vorn/SVRBackupManager.cpp", "", "rsync size check of a classic engine's list",
     "the rsync-protocol utility", "the process's own user (root in the daemon)",
     "--files-from= and the result files in the run's folder (" ROOT_ONLY ")", "ProcessStarts::start"},
    {"common/vorn/SVRBackupManagerRestore.cpp", "", "rsync listing of a folder to restore",
     "the rsync-protocol utility", "the process's own user (root in the daemon)",
     "none: a remote folder only", "ProcessStarts::start"},
    {"common/rsync/StunnelLauncher.cpp", "", "TLS tunnel to a classic server", "STunnelPath", "the process's own user "
     "(root in the daemon)",
     "its configuration file and PID file: STunnelConfName, STunnelPIDName below root's own home (" ROOT_ONLY
     "), or the scheduler's in /run/solvane/tunnel/ (" ROOT_ONLY "); its output on the null device",
     "ProcessStarts::startDetached"},
    {"platform/UserFileOpen.cpp", "", "a file of the user's opened as that user, its descriptor handed back", "(none)",
     "the profile's user", "the file, opened as that user", "none: runs no program, as the user"},
    {"platform/UserSessionLaunch.cpp", "", "a program in a user's session (systemd-run --user)", "systemd-run", "root",
     "the program: root's install folder", "ProcessStarts::start"},

    // ---- In the common code, never started by the daemon -----------------
    {"common/utility/HVUtilityInterface.cpp", "", "folder icon (the application's)", "GioCommand",
     "the application's user", "the folder and the icon", "ProcessStarts::start"},
    {"common/utility/SVWifi.cpp", "", "Wi-Fi network name (the application's)", "NetworkManagerCommand",
     "the application's user", "none", "ProcessStarts::start"},
    {"common/utility/SVWifi.cpp", "", "Wi-Fi disk mount (the application's)", "GioCommand", "the application's user",
     "none: a share's address", "ProcessStarts::start"},
    {"common/utility/ShellTask.cpp", "", "shell command, waited for (no caller in the daemon)", "/bin/sh",
     "the caller's", "the command's", "ProcessStarts::start"},
    {"common/utility/ShellTask.cpp", "", "shell command, detached (no caller in the daemon)", "/bin/sh",
     "the caller's", "the command's", "ProcessStarts::startDetached"},
    {"common/utility/HVUtilityProcesses.cpp", "", "shell command with its output file (no caller in the daemon)",
     "/bin/sh", "the caller's", "the command's", "ProcessStarts::start"},
    {"common/utility/StringEncoder.cpp", "", "utility encoding of a text (the application's)", "ExecuterPathVorn",
     "the application's user", "--utf8-cmd=, --out-file=: the user's secrets folder (the user's, 0700)",
     "ProcessStarts::start"},

    // ---- Uses of the runners ----------------------------------------------
    {"daemon/operations/DedupSearchPage.cpp", "SVCommandExcecuter",
     "page of the account's list (account database and repository downloads)", "ExecuterPathDedupVorn", "root",
     "--o=, --e=: <CoreOperationRunsFolder>/<profile>/<account>/Operation/"
     "AccountServerDBDownload/ or RepoServerDBDownload/ (" ROOT_ONLY "); --password-file=, --pvt-key=: the secrets folder ("
     ROOT_ONLY ")",
     "runner"},
    {"daemon/operations/SVAccountServerDBDownloader.cpp", "SVRProcessLib",
     "the account's whole list in one run (account database recreation)", "ExecuterPathDedupVorn", "root",
     "--temp=, --chk-cancel=: <CoreOperationRunsFolder>/<profile>/<account>/Operation/ and its "
     "AccountServerDBDownload/ (" ROOT_ONLY "); --password-file=, --pvt-key=: the secrets folder (" ROOT_ONLY ")",
     "runner"},
    {"daemon/operations/SolvaneDedupIndexSyncCheck.cpp", "SVCommandExcecuter", "index sync check of a dedup backup",
     "ExecuterPathDedupVorn", "root",
     "--o=, --e=: the run's IntCheckSumLink/, a job runner's scheduled run's SchCheckSumLink/ (the core run folder, or "
     "the older run's links-XXXXXX/; " ROOT_ONLY
     "); the secrets (" ROOT_ONLY ")",
     "runner"},
    {"daemon/enumeration/EnumerationLastIndex.cpp", "SVCommandExcecuter", "last file index of the device",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root", "--password-file=, --pvt-key=: the secrets folder (" ROOT_ONLY
     "); output on the pipes",
     "runner"},
    {"daemon/older/OlderDedupLinksSort.cpp", "SVCommandExcecuter", "seek ids of the files an older dedup run names",
     "ExecuterPathDedupVorn", "the profile's user; root for root's own profile",
     "--files-from=, --o=, --e=: a checksum exchange run folder (" ROOT_ONLY ", its three files handed to the user); "
     "the set's files as that user",
     "runner"},
    {"daemon/enumeration/DedupFileEnumerationChecksum.cpp", "SVCommandExcecuter", "checksums of the set's files",
     "ExecuterPathDedupVorn", "the profile's user; root for root's own profile",
     "--files-from=, --o=, --e=: the core run folder (" ROOT_ONLY ", the list handed to the user, the output in "
     "engine/, the user's); the set's files as that user",
     "runner"},
    {"daemon/joblists/SolvaneRestoreSearchController.cpp", "SVCommandExcecuter", "search of the account for a restore",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root",
     "its reply on the pipes, kept in SearchRefFilePath /run/solvane/spool/search/<account>/ (" ROOT_ONLY "); the "
     "secrets (" ROOT_ONLY ")",
     "runner"},
    {"daemon/joblists/SolvaneRestoreSearchController.cpp", "SolvaneProcessLib", "search of the account for a restore "
     "(the argument file's form)", "ExecuterPathVorn, ExecuterPathDedupVorn", "root",
     "--utf8-cmd= (ArgData.txt), --o=, --e=: <CoreOperationRunsFolder>/<profile>/<account>/Operation/RestoreSearch/ ("
     ROOT_ONLY "); the secrets (" ROOT_ONLY ")",
     "runner"},
    {"daemon/browse/RSyncSearchController.cpp", "SVCommandExcecuter", "listing of a classic account for the browse",
     "the rsync-protocol utility", "root", "none: a remote folder; the password in the child's environment", "runner"},
    {"daemon/cleanup/PeriodicCleanup.cpp", "SVCommandExcecuter", "periodic cleanup's deletes on the server",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root",
     "--files-from=: UtilityListsFolder /run/solvane/lists/<run>/ (" ROOT_ONLY "); the secrets (" ROOT_ONLY ")",
     "runner"},
    {"daemon/remote/NicknameUpdate.cpp", "SVCommandExcecuter", "new nickname of the device", "ExecuterPathDedupVorn",
     "root", "--password-file=, --pvt-key=: the secrets folder (" ROOT_ONLY ")", "runner"},
    {"daemon/core/LoginIndexCheck.cpp", "SVCommandExcecuter", "index check at the daemon's start",
     "ExecuterPathDedupVorn", "root",
     "--o=, --e=, --password-file=, --pvt-key=: one secrets folder of the run's (" ROOT_ONLY ")", "runner"},
    {"daemon/operations/SolvaneCoreOperationEngineOperation.cpp", "SolvaneCoreOperationProcessLib",
     "one engine of a core backup or restore", "ExecuterPathVorn, ExecuterPathDedupVorn",
     "the profile's user; root for root's own profile", "as the engine's start above", "runner"},
    {"common/processes/Backup.cpp", "SVCommandExcecuter",
     "single upload: thumbnails, the session logs and the system information",
     "ExecuterPathVorn, ExecuterPathDedupVorn",
     "thumbnails: root; the session logs and the system information: the profile's user (setChildIdentity; "
     "nothing is sent when the profile is no local user); root for root's own profile",
     "thumbnails: --files-from=, --e=, --temp= in ThumbnailWorkFolderPath /var/lib/solvane/Thumbnails/<profile>/"
     "<account>/Thumbs_*/ (" ROOT_ONLY "); the logs' and the system information's: the base in "
     "<home>/.local/share/Solvane/Root/<account>/SessionUpload/<computer>/ (the user's, read as that user's own "
     "files); the list, the secrets and --errlog-from= in the run's secrets folder handed to that user "
     "(0700/0600, the error copy read back as that user's own file)",
     "runner"},
    {"common/vorn/VornSearchRun.h", "SVCommandExcecuter", "search of a folder of the account (the browse's "
     "search, the older restore's search)", "ExecuterPathVorn, ExecuterPathDedupVorn",
     "root in the daemon (DaemonVornSearchController); the application's user in the application",
     "its reply spooled in a fresh private run folder of UtilityListsFolder (" ROOT_ONLY " in the daemon); the "
     "secrets (" ROOT_ONLY ")",
     "runner"},
    {"common/vorn/VornListingController.cpp", "SVCommandExcecuter", "listing of a folder of the account (the browse)",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root in the daemon (DaemonVornListingController)",
     "its list in UtilityListsFolder (" ROOT_ONLY "); the secrets (" ROOT_ONLY ")", "runner"},
    {"common/vorn/VornDeleteController.cpp", "SVCommandExcecuter", "deletes on the server (the periodic cleanup)",
     "ExecuterPathVorn, ExecuterPathDedupVorn", "root in the daemon",
     "--files-from=: UtilityListsFolder (" ROOT_ONLY "); the secrets (" ROOT_ONLY ")", "runner"},
    {"common/vorn/QuotaControllers.cpp", "SVCommandExcecuter", "quota of the account (the application's)",
     "ExecuterPathVorn", "the application's user", "its own secrets folder (the user's)", "runner"},
    {"common/vorn/VornItemControllers.cpp", "SVCommandExcecuter", "item commands: rename, size, versions (the "
     "application's)", "ExecuterPathVorn", "the application's user", "its lists (the user's)", "runner"},
    {"common/vorn/LocalDestinationDelete.cpp", "SVCommandExcecuter", "deletes on a local drive (the application's)",
     "ExecuterPathVorn", "the application's user", "--files-from=: a QTemporaryDir of its own (the user's, 0700)",
     "runner"},
    {"common/vorn/DatabaseInitializerController.cpp", "SolvaneProcessLib", "first listing of an account (the "
     "application's)", "ExecuterPathVorn", "the application's user", "a QTemporaryDir of its own (the user's, 0700)",
     "runner"},
    {"common/vorn/VornBackupManagerRestore.cpp", "SolvaneProcessLib", "restore engines (the application's, two)",
     "ExecuterPathVorn", "the application's user", "its run folder (the user's)", "runner"},
    {"common/vorn/VornBackupManagerRestore.cpp", "SolvaneProcessLib", "as above (the second engine)",
     "ExecuterPathVorn", "the application's user", "as above", "runner"},
    {"common/vorn/SVRBackupManager.cpp", "SVRProcessLib", "classic engines (the browse's restore in the daemon, "
     "two)", "the rsync-protocol utility", "root in the daemon",
     "--files-from= and the result files in the run's folder (" ROOT_ONLY "); the destination: refused when a user can "
     "write it",
     "runner"},
    {"common/vorn/SVRBackupManager.cpp", "SVRProcessLib", "as above (the second engine)",
     "the rsync-protocol utility", "root in the daemon", "as above", "runner"},
};

#undef ROOT_ONLY

} // namespace

// Hands out the list itself, not a copy. The reference holds until the program's globals are
// destroyed, and the texts in the rows are string literals, so a caller may keep a row's pointers
// without owning or freeing them. Copying the QList is cheap too, since Qt shares its rows until
// one side changes. A reader tells the two kinds of rows apart by the first character of runner:
// it is the terminating zero for a direct start, as in the MirrorListing.cpp row, and a letter for
// a use of a runner, as in the DedupSearchPage.cpp row.
const QList<Start> &table() { return kTable; }

// Builds the text anew on each call, in one pass over kTable: the heading first, then one line per
// row in the list's own order. It neither sorts nor merges, so a file with several rows shows up
// several times, and the rows that say "as above" still stand below the ones they refer to. The
// section comments in the table are not data and do not reach the output. The result belongs to
// the caller, and changing it leaves the list as it was.
QString markdown()
{
    // The two literals join into one string holding two lines, the column titles and the separator
    // that Markdown needs directly below them for the block to count as a table. Both have seven
    // cells, as does each line of the loop below, in the order of the fields of Start. A new field
    // therefore needs a title, a separator cell, a placeholder and an argument together; with one
    // of them left out, the cells no longer stand under their titles. The closing line break puts
    // the first row on a line of its own.
    QString text = QStringLiteral("| Where | Through | Purpose | Program | Runs as | Folders and files it names (who may write them) | Check |\n"
                                  "|---|---|---|---|---|---|---|\n");
    // All seven values go into a single arg() call, which replaces the placeholders in one step,
    // so a percent sign followed by a digit inside a row's text would not be taken for a
    // placeholder, as it could be with chained calls. The runner is read through its pointer to
    // see whether it is empty, so it must be "" and not null: "" gives "-", and the
    // DedupSearchPage.cpp row gives SVCommandExcecuter. File and runner are read as Latin-1 and so
    // should stay plain ASCII, while the other five may hold UTF-8. Texts go in unescaped, so a
    // vertical bar or line break in one would split its row.
    for (const Start &s : kTable)
        text += QStringLiteral("| `src/%1` | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                    .arg(QLatin1String(s.file), *s.runner ? QLatin1String(s.runner) : QLatin1String("-"),
                         QString::fromUtf8(s.purpose), QString::fromUtf8(s.program), QString::fromUtf8(s.runsAs),
                         QString::fromUtf8(s.names), QString::fromUtf8(s.check));
    // The text ends with a line break after the last row, so whatever a caller appends starts on a
    // new line, and a comparison with a stored copy has to count that break. With no rows in the
    // list the result would still be the two heading lines, not an empty string, so emptiness of
    // the text says nothing about the list; table() answers that.
    return text;
}

} // namespace DaemonStartCensus

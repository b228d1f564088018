#pragma once
// The commands the stand-in serves, and how a command line selects one:
//   listing  "--auth-list" or "--auth-list2" with the remote folder;
//   upload   "--files-from=LIST" with the operands ROOT REMOTE;
//   restore  "--files-from=LIST" with the operands REMOTE TARGET;
//   quota    "--get-quota" or "--quota-fromfile" with the account's top;
//   search   "--search" with the remote folder (Search.cpp);
//   last file index "--fileindex-last" with the account's top
//            (FileIndex.cpp);
//   index run "--search --file-index64=N", paged listing "--search
//            --dedup-search" (DedupIndex.cpp), link run "--create-link"
//            (Link.cpp), each with the account's top;
//   device rename "--nick-update" with the account's top (NickUpdate.cpp).
// Other command options are recognised and refused as not served.
#include "Arguments.h"
#include "Output.h"
#include "Store.h"
#include "Transfer.h"
#include "TransferRecord.h"

#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace Svvorn {

enum class Command {
    Listing, Upload, Restore, Quota, Search, Item, FileIndexLast, IndexSearch, DedupSearch, CreateLink, DedupCheck,
    RepoSearch, MdtCheck,
    NickUpdate,
    ListDevices, CreateBucket, LinkBucket,
    TransferRate,
    DbType,
    NotServed
};

struct Selection {
    Command command = Command::NotServed;
    QString remote;      // the remote operand
    QString local;       // ROOT of an upload, TARGET of a restore
    QString notServed;   // the option that asked for a command not served
    QString usageError;  // set when the line selects nothing sensible
    QString itemOption;  // the option of an item command (Manage.h)
};

Selection selectCommand(const Invocation &invocation);

// What one run works with.
struct RunContext {
    const Invocation &invocation;
    Streams &streams;
    QString store;
    RemoteTarget remote;
    Account account;
    int filesDone = 0;

    // Counts a finished file and fires a fault meant to come after it.
    // Returns an exit status when the run is to end there.
    std::optional<int> fileFinished();
    // The lines of the "--files-from=" list, or nothing (with the error
    // line written) when it cannot be read.
    std::optional<QStringList> readList();
    void error(const QString &line) { streams.err.writeLine(line); }
};

int runListing(RunContext &context);
int runNickUpdate(RunContext &context);
int runUpload(RunContext &context, const QString &localRoot);
int runRestore(RunContext &context, const QString &target);
int runQuota(RunContext &context);
// The transfer rate test, "--trf-uprate" / "--trf-downrate" (TransferRate.cpp).
int runTransferRate(RunContext &context);
// "--db-type": whether the account's catalogue is of the new kind.
int runDbType(RunContext &context);
int runSearch(RunContext &context);
int runFileIndexLast(RunContext &context);
int runIndexSearch(RunContext &context);
int runDedupSearch(RunContext &context);
int runCreateLink(RunContext &context);
// The dedup check, "--dedup-check --files-from=LIST" (DedupCheck.cpp).
int runDedupCheck(RunContext &context);
// The metadata check, "--mdt-check --files-from=LIST" (MdtCheck.cpp).
int runMdtCheck(RunContext &context);
// The repository search, "--search --dedup-search2 --limit=L --rowid=N"
// (RepoSearch.cpp).
int runRepoSearch(RunContext &context);

// Sets a file's times to another's modification time.
void copyModificationTime(int fd, const struct timespec &modified);

// The progress callback of a copy of file: with progress on, a partial
// record (offset, run bytes, time, percent below 100) goes to the record
// stream about every half second; with it off, nothing.
std::function<void(qint64)> partialRecords(Streams &streams, const TransferFigures &file, qint64 runBytesBefore,
                                           const TransferControl &control, bool progress, bool throttled);

// Copies one file's bytes from in to out for an upload or a restore. With
// progress on, a partial record of file (offset, run bytes, time, percent
// below 100) goes to the record stream about every half second. A complete
// copy takes the source's modification time and the permission bits mode
// (whatever the umask). Both descriptors are closed; *closed tells whether
// out closed cleanly. A failed read, write or close leaves the system's
// error number in *errorNumber (0 when it gave none).
CopyResult copyFileWithProgress(RunContext &context, int in, int out, const struct stat &source, mode_t mode,
                                const TransferFigures &file, qint64 runBytesBefore, TransferControl &control,
                                bool progress, bool throttled, bool *closed, int *errorNumber);

} // namespace Svvorn

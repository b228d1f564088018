/*
 * Turns a parsed command line into one command with its operands, prints folder listings, and
 * supplies the copying and progress helpers for file transfers. A selection ends either with a
 * command set or with the reason for refusal, in which case the command stays at NotServed.
 * Listings read the account through the run's context and write one record per entry to the output
 * stream. The context also counts finished files, and each count goes to the fault store, which
 * may end the run there. The copy helper ties the progress callback, the final file attributes and
 * the closing of both descriptors into one step.
 */
#include "Commands.h"

#include "Control.h"
#include "DeviceTrash.h"
#include "Devices.h"
#include "ExitCodes.h"
#include "Manage.h"

#include "platform/Timing.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {

// Command options that this stand-in recognises but does not serve (yet).
const QStringList &notServedOptions()
{
    // The first entry found on the command line, in this order, is the one reported. Several
    // entries are still served in some form: "--dedup-search2" passes when "--search" stands
    // beside it, because that pair is tested before this list is read.
    static const QStringList options = {
        "--version-info", "--properties", "--get-size", "--folder-size",
        "--delete-items", "--empty-trash", "--deletefrom-trash", "--moveto-original", "--rename",
        "--rename2",
        "--tarvexdb-recreate",
        "--search3", "--dedup-search2", "--dedup-search3", "--portable",
    };
    return options;
}

const QStringList &notServedValuedOptions()
{
    // Kept apart from the list above because these carry a value and are looked up with hasValue
    // instead of has.
    static const QStringList options = {"--old-path"};
    return options;
}

} // namespace

// The first test that holds decides, so the order of the blocks is part of the behaviour. Moving
// the refusal loops above the search pairs would refuse every search that uses "--dedup-search2"
// or "--search3".
Selection selectCommand(const Invocation &invocation)
{
    Selection selection;
    // The repository search (RepoSearch.cpp), served before the list of
    // options not served.
    if (invocation.has(QStringLiteral("--search")) && invocation.has(QStringLiteral("--dedup-search2"))) {
        if (invocation.positionals.size() != 1)
            selection.usageError = QStringLiteral("a search takes the remote folder alone");
        else
            selection.command = Command::RepoSearch;
        // Filled in even when the operand count is wrong; value(0) gives an empty string when
        // there is no operand at all.
        selection.remote = invocation.positionals.value(0);
        return selection;
    }
    // The account search of the third generation, "--search3
    // --dedup-search3": the account's whole file list in one run
    // (DedupIndex.cpp), served before the list of options not served.
    if (invocation.has(QStringLiteral("--search3")) && invocation.has(QStringLiteral("--dedup-search3"))) {
        if (invocation.positionals.size() != 1)
            selection.usageError = QStringLiteral("a search takes the remote folder alone");
        else
            selection.command = Command::DedupSearch;
        selection.remote = invocation.positionals.value(0);
        return selection;
    }
    // The device commands of a deduplicating account (Devices.cpp).
    if (const std::optional<Command> device = deviceCommand(invocation)) {
        if (invocation.positionals.size() != 1)
            selection.usageError = QStringLiteral("a device command takes the account's top alone");
        else
            selection.command = *device;
        selection.remote = invocation.positionals.value(0);
        return selection;
    }
    // With "--portable" no item command is looked for, so the loop below refuses the line, naming
    // whichever listed option comes first.
    const std::optional<QString> itemOption =
        invocation.has(QStringLiteral("--portable")) ? std::nullopt : itemCommandOption(invocation);
    for (const QString &option : notServedOptions()) {
        // The option that is itself the item command is let through, but a second listed option
        // beside it is still refused. Without an item command the optional is empty and equals no
        // option, so each listed option is refused.
        if (invocation.has(option) && option != itemOption) {
            selection.notServed = option;
            return selection;
        }
    }
    for (const QString &option : notServedValuedOptions()) {
        if (invocation.hasValue(option)) {
            selection.notServed = option;
            return selection;
        }
    }

    const QStringList &operands = invocation.positionals;
    // Holds the position, not just the presence, of the remote operand, since that position later
    // tells an upload from a restore. -1 means none has been found yet.
    qsizetype remoteAt = -1;
    for (qsizetype i = 0; i < operands.size(); ++i) {
        if (isRemoteOperand(operands.at(i))) {
            if (remoteAt >= 0) {
                selection.usageError = QStringLiteral("more than one remote operand");
                return selection;
            }
            remoteAt = i;
        }
    }
    if (remoteAt < 0) {
        selection.usageError = QStringLiteral("no remote operand (user@server::home/...)");
        return selection;
    }
    selection.remote = operands.at(remoteAt);

    if (itemOption) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("an item command takes the remote target alone");
        else
            selection.command = Command::Item;
        // Recorded even beside a usage error, so the caller can still tell which item command was
        // asked for.
        selection.itemOption = *itemOption;
        return selection;
    }

    // A snapshot lists the folder as the snapshot holds it (runListing);
    // with "--all" it searches below the folder as the snapshot holds it
    // (runSearch).
    if (invocation.has(QStringLiteral("--snap-shot2")) && invocation.has(QStringLiteral("--all"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a search takes the remote folder alone");
        else
            selection.command = Command::Search;
        return selection;
    }
    // A snapshot combined with "--all" was taken by the block above, so "--snap-shot2" here means
    // a plain listing of one folder.
    if (invocation.has(QStringLiteral("--auth-list")) || invocation.has(QStringLiteral("--auth-list2"))
        || invocation.has(QStringLiteral("--snap-shot2"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a listing takes the remote folder alone");
        else
            selection.command = Command::Listing;
        return selection;
    }
    // A "--file-index64" value wins over "--dedup-search" when both are given; with neither, it is
    // an ordinary search below the folder.
    if (invocation.has(QStringLiteral("--search"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a search takes the remote folder alone");
        else if (invocation.hasValue(QStringLiteral("--file-index64")))
            selection.command = Command::IndexSearch;
        else if (invocation.has(QStringLiteral("--dedup-search")))
            selection.command = Command::DedupSearch;
        else
            selection.command = Command::Search;
        return selection;
    }
    if (invocation.has(QStringLiteral("--create-link"))) {
        if (operands.size() != 1 || !invocation.hasValue(QStringLiteral("--files-from")))
            selection.usageError = QStringLiteral("a link run takes --files-from= and the account's top");
        else
            selection.command = Command::CreateLink;
        return selection;
    }
    if (invocation.has(QStringLiteral("--dedup-check"))) {
        if (operands.size() != 1 || !invocation.hasValue(QStringLiteral("--files-from")))
            selection.usageError = QStringLiteral("a dedup check takes --files-from= and the account's top");
        else
            selection.command = Command::DedupCheck;
        return selection;
    }
    if (invocation.has(QStringLiteral("--mdt-check"))) {
        if (operands.size() != 1 || !invocation.hasValue(QStringLiteral("--files-from")))
            selection.usageError = QStringLiteral("a metadata check takes --files-from= and the account's top");
        else
            selection.command = Command::MdtCheck;
        return selection;
    }
    if (invocation.has(QStringLiteral("--fileindex-last"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a file index request takes the remote target alone");
        else
            selection.command = Command::FileIndexLast;
        return selection;
    }
    if (invocation.has(QStringLiteral("--nick-update"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a device rename takes the remote target alone");
        else
            selection.command = Command::NickUpdate;
        return selection;
    }
    if (invocation.has(QStringLiteral("--trf-uprate")) || invocation.has(QStringLiteral("--trf-downrate"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a transfer rate test takes the remote target alone");
        else
            selection.command = Command::TransferRate;
        return selection;
    }
    if (invocation.has(QStringLiteral("--db-type"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a catalogue kind request takes the remote target alone");
        else
            selection.command = Command::DbType;
        return selection;
    }
    if (invocation.has(QStringLiteral("--get-quota")) || invocation.has(QStringLiteral("--quota-fromfile"))) {
        if (operands.size() != 1)
            selection.usageError = QStringLiteral("a quota request takes the remote target alone");
        else
            selection.command = Command::Quota;
        return selection;
    }
    // What reaches this point matched no command option and can only be a transfer, for which the
    // list of files is required.
    if (!invocation.hasValue(QStringLiteral("--files-from"))) {
        selection.usageError = QStringLiteral("a transfer needs --files-from=");
        return selection;
    }
    // The operand order gives the direction. "/data user@host::home/x" has the remote at 1 and
    // uploads from /data; "user@host::home/x /data" has it at 0 and restores into /data.
    if (operands.size() == 2 && remoteAt == 1) {
        selection.command = Command::Upload;
        selection.local = operands.at(0);
    } else if (operands.size() == 1 && remoteAt == 0 && invocation.has(QStringLiteral("--attrib-ornt2"))) {
        // Image metadata: the list names whole paths, no base folder.
        selection.command = Command::Upload;
        selection.local = QStringLiteral("/");
    } else if (operands.size() == 2 && remoteAt == 0) {
        selection.command = Command::Restore;
        selection.local = operands.at(1);
    } else {
        // Reached, for example, by three operands, or by a lone remote operand without
        // "--attrib-ornt2".
        selection.usageError = QStringLiteral("a transfer takes ROOT REMOTE or REMOTE TARGET");
    }
    return selection;
}

std::optional<int> RunContext::fileFinished()
{
    // Counted before the fault lookup, so a fault with after_files 3 fires on the third call, once
    // the third file is done.
    ++filesDone;
    return fireFault(store, invocation.arguments, filesDone, streams);
}

std::optional<QStringList> RunContext::readList()
{
    const QString path = invocation.value(QStringLiteral("--files-from"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("svvorn error: cannot read the file list \"%1\"").arg(path));
        return std::nullopt;
    }
    QStringList lines;
    // Empty lines are dropped, so the newline that ends the list adds no entry: "a\n\nb\n" gives a
    // and b. An empty file gives an empty list, which differs from the nothing returned for an
    // unreadable one.
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

void copyModificationTime(int fd, const struct timespec &modified)
{
    // futimens takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec times[2] = {modified, modified};
    ::futimens(fd, times);
}

int runListing(RunContext &context)
{
    const Area area = context.invocation.has(QStringLiteral("--trash")) ? Area::Trash : Area::Live;
    const QString path = context.remote.path;
    QList<StoredItem> items;
    bool oneFile = false;
    // The top of the account is asked for its children directly, without looking it up as an item
    // first, so an empty account is not mistaken for a missing path.
    if (path.isEmpty()) {
        items = context.account.children(area, path); // an empty account lists nothing
    } else if (const std::optional<StoredItem> item = context.account.item(area, path)) {
        oneFile = !item->folder;
        items = item->folder ? context.account.children(area, path) : QList<StoredItem>{*item};
    } else {
        // A missing path still ends with the success status; only the error line tells the caller
        // about it.
        context.error(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(path));
        return kExitOk;
    }
    const QString device = context.invocation.value(QStringLiteral("--device-id"));
    if (area == Area::Trash && !device.isEmpty())
        items = deviceTrashItems(context.account, device, path, items);
    // A snapshot lists of each file the version it held then, and leaves
    // out the files backed up later.
    const std::optional<QDateTime> end = snapshotEnd(context.invocation);
    // Each item is a copy because the snapshot branch overwrites its version, size and time before
    // the record is built.
    for (StoredItem item : items) {
        if (end && !item.folder) {
            // For a listed file the path already names it, and adding the name would double it.
            // Otherwise path "a" with item "b.txt" gives "a/b.txt", and at the top just "b.txt".
            const QString full = oneFile ? path : path.isEmpty() ? item.name : path + u'/' + item.name;
            item.version = context.account.snapshotVersion(area, full, *end);
            // Version 0 means the file had no version at that time, so it gets no record.
            if (item.version == 0)
                continue;
            // Size and time are read from the stored copy of that version, because the item itself
            // describes the current one.
            const QFileInfo copy(context.account.versionPath(area, full, item.version));
            item.size = copy.size();
            item.modified = copy.lastModified();
        }
        Record record;
        record.add(QStringLiteral("fname"), item.name)
            .add(QStringLiteral("restype"), item.folder ? QStringLiteral("D") : QStringLiteral("F"))
            .add(QStringLiteral("size"), item.folder ? QStringLiteral("-") : QString::number(item.size))
            .add(QStringLiteral("file_ver"), item.folder ? QStringLiteral("-") : QString::number(item.version))
            .add(QStringLiteral("mod_time"), listingDate(item.modified))
            .add(QStringLiteral("thumb"), QStringLiteral("0"))
            .add(QStringLiteral("in_trash"), area == Area::Trash ? QStringLiteral("1") : QStringLiteral("0"))
            .add(QStringLiteral("ref_id"), item.refId);
        context.streams.out.writeLine(record.toLine());
    }
    return kExitOk;
}

std::function<void(qint64)> partialRecords(Streams &streams, const TransferFigures &file, qint64 runBytesBefore,
                                           const TransferControl &control, bool progress, bool throttled)
{
    // A callback that does nothing lets the copying code call it without testing for one.
    if (!progress)
        return [](qint64) {};
    constexpr qint64 kProgressIntervalMs = 500;
    const qint64 started = Timing::monotonicMs();
    // The streams and the control are held by reference and must outlive the callback, while the
    // figures are copied. The last report starts at the start time, so a file copied within half a
    // second gets no partial record.
    return [&streams, file, runBytesBefore, &control, throttled, started, lastReport = started](qint64 done) mutable {
        const qint64 now = Timing::monotonicMs();
        // The call that reaches the full size writes nothing, which keeps each record from here
        // truly partial.
        if (done >= file.size || now - lastReport < kProgressIntervalMs)
            return;
        lastReport = now;
        TransferFigures partial = file;
        partial.offset = done;
        partial.runBytes = runBytesBefore + done;
        partial.elapsedMs = now - started;
        // Integer division rounds down: 50 of 200 bytes gives 25, and 999 of 1000 gives 99. With
        // done below the size, 100 is not reached.
        partial.percent = int(qMin<qint64>(99, done * 100 / qMax<qint64>(1, file.size)));
        streams.out.writeLine(transferRecord(partial, control, throttled).toLine());
    };
}

CopyResult copyFileWithProgress(RunContext &context, int in, int out, const struct stat &source, mode_t mode,
                                const TransferFigures &file, qint64 runBytesBefore, TransferControl &control,
                                bool progress, bool throttled, bool *closed, int *errorNumber)
{
    *errorNumber = 0;
    const CopyResult result =
        copyData(in, out, control, partialRecords(context.streams, file, runBytesBefore, control, progress, throttled), errorNumber);
    ::close(in);
    if (result == CopyResult::Done) {
        // Set after the last byte, since a later write would move the modification time again, and
        // before the close, since both calls need the open descriptor. An incomplete copy gets
        // neither the time nor the mode.
        copyModificationTime(out, source.st_mtim);
        ::fchmod(out, mode & 0777);
    }
    *closed = ::close(out) == 0;
    // An error number from the copy itself is kept; the one from the close is used only when there
    // was none before.
    if (!*closed && *errorNumber == 0)
        *errorNumber = errno;
    // A failed close does not change the result, so a caller must test *closed as well as Done
    // before it counts the file as written.
    return result;
}

} // namespace Svvorn

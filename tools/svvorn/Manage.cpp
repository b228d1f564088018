/*
 * Carries out the commands that act on items already in the account: delete, empty or restore the
 * trash, rename, and report properties, sizes and versions. itemCommandOption finds which command
 * a line asks for and runItemCommand runs it. The changing commands read a list and handle each
 * entry by itself, so one failure is reported and the rest still run. They share moveItem and
 * removeItem, which keep an item's earlier versions, stored apart from it, in step with the item.
 * The reporting commands look at the one path given as the remote operand.
 */
#include "Manage.h"

#include "DeleteRefusal.h"
#include "DeviceTrash.h"
#include "ExitCodes.h"
#include "Journal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Svvorn {

namespace {

// itemCommandOption tries these in order, so when a line holds several of them the first one here
// wins. An option added here also needs a branch in runItemCommand, or it ends as unsupported.
const QStringList &itemOptions()
{
    static const QStringList options = {"--delete-items", "--empty-trash", "--deletefrom-trash", "--rename2",
                                        "--properties",   "--get-size",    "--folder-size",      "--version-info",
                                        "--moveto-original"};
    return options;
}

QString stamp(const QDateTime &time)
{
    return listingDate(time);
}

// A list line as a path below the account's top ("/a/b" and "a/b" alike).
std::optional<QString> listPath(const QString &line)
{
    std::optional<QString> path = normalisePath(line);
    // The top itself is turned away, so a list line such as "/" cannot delete, move or rename the
    // whole account. Trash commands give that line a meaning of its own in expandTrashLines.
    if (path && path->isEmpty())
        return std::nullopt;
    return path;
}

// The list file, or an error line naming it (the form the callers test for
// a list that is gone).
std::optional<QStringList> readItemList(RunContext &context)
{
    const QString path = context.invocation.value(QStringLiteral("--files-from"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        context.error(QStringLiteral("svvorn error: [%1] : No such file or directory").arg(path));
        return std::nullopt;
    }
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n'))
        if (!line.isEmpty())
            lines.append(line);
    return lines;
}

// Every stored file at or below a path.
QStringList filesBelow(const Account &account, Area area, const QString &path)
{
    // A plain file is its own only entry. For a folder the walk includes hidden files, and a path
    // that does not exist gives an empty list.
    const QString top = account.filePath(area, path);
    if (QFileInfo(top).isFile())
        return {path};
    QStringList files;
    QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString found = it.next();
        // Swaps the folder's place on disk for its account path: with top "/s/a" and path "a", the
        // find "/s/a/b/x" becomes "a/b/x".
        files.append(path + found.mid(top.size()));
    }
    return files;
}

// A link to a folder is removed as a link, and the folder it points to stays. A path that does not
// exist is no problem. Nothing is returned, so a caller that must know looks afterwards.
void removeTree(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Moves an item, its earlier versions included, to another place (or
// area); what stood at the target goes. False, and *reason the system's
// word, when the item itself could not be moved: it is then where it was.
bool moveItem(const Account &account, Area fromArea, const QString &from, Area toArea, const QString &to,
              QString *reason = nullptr)
{
    const QString source = account.filePath(fromArea, from);
    const QString target = account.filePath(toArea, to);
    QString error;
    if (!account.makeParent(toArea, to, &error)) {
        if (reason)
            *reason = error;
        return false;
    }
    // Listed before the rename, because afterwards nothing is left at the old place to walk, and
    // the version folders are found through these names.
    const QStringList files = filesBelow(account, fromArea, from);
    // The target has to go first, since rename does not replace a folder that has entries, nor a
    // folder with a file.
    removeTree(target);
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    for (const QString &file : files) {
        const QString versions = account.versionFolderOf(fromArea, file);
        if (!QFileInfo(versions).isDir())
            continue;
        // The part of the name below the moved item is kept: moving "a" to "b" takes the versions
        // of "a/x" to those of "b/x". For a single file that part is empty and the target name
        // stands alone.
        const QString moved = account.versionFolderOf(toArea, to + file.mid(from.size()));
        // Versions left by an earlier item of the same name would stand in the way of the rename
        // and mix two histories.
        removeTree(moved);
        QDir().mkpath(QFileInfo(moved).path());
        QDir().rename(versions, moved);
    }
    return true;
}

// Removes an item and its earlier versions; false when the item is still
// there afterwards.
bool removeItem(const Account &account, Area area, const QString &path)
{
    // The versions go first, while the item is still there for filesBelow to list. After
    // removeTree their names could no longer be found.
    for (const QString &file : filesBelow(account, area, path))
        removeTree(account.versionFolderOf(area, file));
    removeTree(account.filePath(area, path));
    // exists follows links and says no for one that points nowhere, so the link itself is asked
    // for as well.
    return !QFileInfo::exists(account.filePath(area, path)) && !QFileInfo(account.filePath(area, path)).isSymLink();
}

// The device a trash command names ("" when none).
QString trashDevice(const RunContext &context)
{
    return context.invocation.value(QStringLiteral("--device-id"));
}

// A "/" line of a trash command stands for the whole trash: of the device
// the command names (what its runs deleted), else every item at the top.
QStringList expandTrashLines(const RunContext &context, const QStringList &lines)
{
    QStringList out;
    const QString device = trashDevice(context);
    for (const QString &line : lines) {
        const std::optional<QString> path = normalisePath(line);
        // Lines that do not normalise pass through unchanged, so that runDelete reports them under
        // the text the caller wrote. normalisePath is used here because listPath would reject the
        // very line this looks for.
        if (!path || !path->isEmpty()) {
            out.append(line);
            continue;
        }
        QStringList whole;
        // Without a device the top entries are enough, as each folder takes its content along.
        if (device.isEmpty()) {
            for (const StoredItem &item : context.account.children(Area::Trash, QString()))
                whole.append(item.name);
        } else {
            for (const QString &deleted : deviceDeletions(context.account, device)) {
                // A recorded deletion may have been put back or removed from the trash since, and
                // then there is nothing to delete.
                if (!context.account.item(Area::Trash, deleted))
                    continue;
                // Skips an entry that lies below one already taken. With "docs" in the list,
                // "docs/a.txt" would be gone by its turn and reported as missing. The slash in the
                // test keeps "docs2" from counting as below "docs".
                bool below = false;
                for (const QString &kept : std::as_const(whole))
                    below = below || deleted.startsWith(kept + u'/');
                if (!below)
                    whole.append(deleted);
            }
        }
        out.append(whole);
    }
    return out;
}

// Whether a trash item is one the command may touch: with a device named,
// only what that device deleted.
bool trashItemAllowed(const RunContext &context, const QString &path)
{
    const QString device = trashDevice(context);
    // An empty device id means no restriction, so each item in the trash may be touched.
    return device.isEmpty() || inDeviceTrash(deviceDeletions(context.account, device), path);
}

// refusable: lines named in <store>/delete-refused are refused (deletions
// from the account, and single items deleted from the trash).
int runDelete(RunContext &context, Area area, bool refusable)
{
    // Deletes the listed items: from Area::Live they move to the trash, from Area::Trash they are
    // removed for good. A failed line is left out of the count and does not change the exit code.
    std::optional<QStringList> lines = readItemList(context);
    if (!lines)
        return kExitFileIo;
    if (area == Area::Trash)
        lines = expandTrashLines(context, *lines);
    qint64 deleted = 0;
    for (const QString &line : *lines) {
        std::optional<QString> path = listPath(line);
        // Items to delete are named below the target's folder (the
        // computer's folder of an archive cleanup); the account's top
        // leaves them as they are.
        if (path && area == Area::Live && !context.remote.path.isEmpty())
            path = context.remote.path + u'/' + *path;
        // The existence test comes after the folder was put in front: with the remote path "PC"
        // the line "/a/b" is looked up as "PC/a/b". An item that another device deleted gives the
        // same answer as one that does not exist.
        if (!path || !context.account.item(area, *path)
            || (area == Area::Trash && !trashItemAllowed(context, *path))) {
            context.error(fileError("IOERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        // Asked with the line as written, not with the full path built above.
        if (refusable && isDeletionRefused(context.store, line)) {
            context.error(fileError("IOERROR", line, QStringLiteral("Permission denied")));
            continue;
        }
        if (area == Area::Live) {
            // Read before the move, because the item is no longer in the live area afterwards and
            // the journal entry needs to know whether it was a folder.
            const bool folder = context.account.item(Area::Live, *path)->folder;
            // An item that could not go to the trash is still on the
            // account: it is that item's failure, never "deleted".
            QString reason;
            if (!moveItem(context.account, Area::Live, *path, Area::Trash, *path, &reason)) {
                context.error(fileError("IOERROR", line, reason));
                continue;
            }
            // What the index runs of other devices see of this deletion.
            JournalEntry entry;
            entry.device = context.invocation.value(QStringLiteral("--device-id"));
            entry.op = QStringLiteral("delete");
            entry.restype = folder ? QStringLiteral("D") : QStringLiteral("F");
            entry.fname = *path;
            // Appended only after the move has succeeded, so the journal does not report a
            // deletion that did not happen. Removing something from the trash writes no entry.
            Journal(context.account).append({entry});
        } else if (!removeItem(context.account, Area::Trash, *path)) {
            context.error(fileError("IOERROR", line, QStringLiteral("Permission denied")));
            continue;
        }
        context.streams.out.writeLine(
            Record().add(QStringLiteral("op"), QStringLiteral("deleted")).add(QStringLiteral("fname"), line).toLine());
        ++deleted;
    }
    // Written in any case once the list could be read, with 0 when nothing was deleted.
    context.streams.out.writeLine(Record().add(QStringLiteral("tot_items_deleted"), deleted).toLine());
    return kExitOk;
}

// Takes the list in pairs, "--O=<old>" and then "--N=<new>", and answers each pair with one record
// that holds success or the failure.
int runRename(RunContext &context)
{
    const std::optional<QStringList> lines = readItemList(context);
    if (!lines)
        return kExitFileIo;
    // A single line left over at the end has no partner and is passed over.
    for (qsizetype i = 0; i + 1 < lines->size(); i += 2) {
        // Both prefixes are four characters long, which mid(4) cuts off. A line without its prefix
        // becomes an empty name, so a list that has slipped by one line does not rename the wrong
        // items.
        const QString from = lines->at(i).startsWith(QLatin1String("--O=")) ? lines->at(i).mid(4) : QString();
        const QString to = lines->at(i + 1).startsWith(QLatin1String("--N=")) ? lines->at(i + 1).mid(4) : QString();
        const std::optional<QString> source = listPath(from);
        const std::optional<QString> target = listPath(to);
        Record record;
        record.add(QStringLiteral("oldname"), from).add(QStringLiteral("newname"), to);
        // The tests below build on each other: the paths are dereferenced only once both are known
        // to be there. An existing target is refused before moveItem, which would otherwise remove
        // it.
        QString failure;
        if (!source || !target)
            failure = QStringLiteral("bad path");
        else if (!context.account.item(Area::Live, *source))
            failure = QStringLiteral("No such file or directory");
        else if (context.account.item(Area::Live, *target))
            failure = QStringLiteral("File exists");
        else if (!moveItem(context.account, Area::Live, *source, Area::Live, *target))
            failure = QStringLiteral("rename failed");
        if (failure.isEmpty())
            record.add(QStringLiteral("op_status"), QStringLiteral("success")).add(QStringLiteral("desc"), QString());
        else
            record.add(QStringLiteral("op_status"), QStringLiteral("failed")).add(QStringLiteral("desc"), failure);
        context.streams.out.writeLine(record.toLine());
    }
    return kExitOk;
}

// Looks up the command's remote path and writes the error line itself when there is none. The
// callers then just leave, with kExitOk, so the failure shows in the error line and not in the
// exit code.
std::optional<StoredItem> requireItem(RunContext &context, Area area)
{
    std::optional<StoredItem> item = context.account.item(area, context.remote.path);
    if (!item)
        context.error(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(context.remote.path));
    return item;
}

// Reports on one file or folder. A folder's size is the sum of the files at all levels below it,
// without their earlier versions.
int runProperties(RunContext &context)
{
    const std::optional<StoredItem> item = requireItem(context, Area::Live);
    if (!item)
        return kExitOk;
    const QFileInfo info(context.account.filePath(Area::Live, context.remote.path));
    const QStringList files = filesBelow(context.account, Area::Live, context.remote.path);
    qint64 size = 0;
    for (const QString &file : files)
        size += QFileInfo(context.account.filePath(Area::Live, file)).size();
    // One property a line, as the callers read them.
    const QString born = stamp(info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime());
    // Not all file systems record a birth time, so born falls back to the last change of the
    // metadata.
    context.streams.out.writeLine(Record().add(QStringLiteral("create_time"), born).toLine());
    context.streams.out.writeLine(Record().add(QStringLiteral("mod_time"), stamp(info.lastModified())).toLine());
    context.streams.out.writeLine(Record().add(QStringLiteral("access_time"), stamp(info.lastRead())).toLine());
    context.streams.out.writeLine(Record().add(QStringLiteral("size"), size).toLine());
    if (item->folder)
        context.streams.out.writeLine(Record().add(QStringLiteral("files_count"), qint64(files.size())).toLine());
    return kExitOk;
}

// Adds up sizes and number of files below the remote path, or of the one file it names, either as
// they are now or as of a snapshot.
int runFolderSize(RunContext &context)
{
    if (!requireItem(context, Area::Live))
        return kExitOk;
    const QStringList files = filesBelow(context.account, Area::Live, context.remote.path);
    // A snapshot's size: of each file the version it held then.
    const std::optional<QDateTime> end = snapshotEnd(context.invocation);
    qint64 size = 0, count = 0;
    for (const QString &file : files) {
        const int version = end ? context.account.snapshotVersion(Area::Live, file, *end)
                                : context.account.currentVersion(Area::Live, file);
        // Version 0 means the file has no version for the chosen time, so it adds neither to the
        // size nor to the count.
        if (version == 0)
            continue;
        size += QFileInfo(context.account.versionPath(Area::Live, file, version)).size();
        ++count;
    }
    context.streams.out.writeLine(Record()
                                      .add(QStringLiteral("folder_size"), size)
                                      .add(QStringLiteral("files_count"), count)
                                      .toLine());
    return kExitOk;
}

// Lists the versions of one file, oldest first, from the live area or, with "--trash", from the
// trash. A folder has no versions of its own and gives no records.
int runVersions(RunContext &context)
{
    const Area area = context.invocation.has(QStringLiteral("--trash")) ? Area::Trash : Area::Live;
    const std::optional<StoredItem> item = requireItem(context, area);
    if (!item || item->folder)
        return kExitOk;
    const int current = context.account.currentVersion(area, context.remote.path);
    for (int version = 1; version <= current; ++version) {
        const QString path = context.account.versionPath(area, context.remote.path, version);
        // Numbers can have gaps: with a current version of 3 and no stored copy of 2, the records
        // are 1 and 3.
        if (path.isNull())
            continue;
        const QFileInfo info(path);
        context.streams.out.writeLine(Record()
                                          .add(QStringLiteral("mod_time"), stamp(info.lastModified()))
                                          .add(QStringLiteral("size"), info.size())
                                          .add(QStringLiteral("ver"), qint64(version))
                                          .toLine());
    }
    return kExitOk;
}

// Moves listed items from the trash to the same path in the live area, their earlier versions with
// them. An item that stands at that path by then is replaced, as moveItem clears its target.
int runPutBack(RunContext &context)
{
    const std::optional<QStringList> lines = readItemList(context);
    if (!lines)
        return kExitFileIo;
    qint64 moved = 0;
    for (const QString &line : *lines) {
        const std::optional<QString> path = listPath(line);
        // With a device named, an item that another device deleted is answered as missing, just as
        // in runDelete.
        if (!path || !context.account.item(Area::Trash, *path) || !trashItemAllowed(context, *path)) {
            context.error(fileError("IOERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        QString reason;
        if (!moveItem(context.account, Area::Trash, *path, Area::Live, *path, &reason)) {
            context.error(fileError("IOERROR", line, reason));
            continue;
        }
        // Reported from the account's top; a device's items with its
        // folder on the server in front.
        const QString device = trashDevice(context);
        // Without a device, "docs/a" and "/docs/a" are both reported as "/docs/a". With a device
        // whose server folder is "PC", either becomes "/PC/docs/a".
        const QString reported = device.isEmpty()
                                     ? (line.startsWith(u'/') ? line : u'/' + line)
                                     : u'/' + deviceServerFolder(context.account, device) + u'/' + *path;
        context.streams.out.writeLine(
            Record().add(QStringLiteral("op"), QStringLiteral("moved")).add(QStringLiteral("fname"), reported).toLine());
        ++moved;
    }
    // Closes the answer also when nothing was moved, with a count of 0.
    context.streams.out.writeLine(
        Record().add(QStringLiteral("tot_items_moved"), moved).add(QStringLiteral("op_end"), QStringLiteral("1")).toLine());
    return kExitOk;
}

} // namespace

// The way by which moveItem and removeItem, which are no members of Account, reach the folder of
// an item's earlier versions.
QString Account::versionFolderOf(Area area, const QString &path) const
{
    return versionFolder(area, path);
}

// An empty result means that the line holds none of these commands.
std::optional<QString> itemCommandOption(const Invocation &invocation)
{
    for (const QString &option : itemOptions())
        if (invocation.has(option))
            return option;
    return std::nullopt;
}

// Expects an option that itemCommandOption returned; another one ends as kExitUnsupported without
// touching the account.
int runItemCommand(RunContext &context, const QString &option)
{
    if (option == QLatin1String("--delete-items"))
        return runDelete(context, Area::Live, true);
    // Both remove from the trash in the same way. Only "--deletefrom-trash", which names single
    // items, honours the list of refused deletions; emptying the trash passes it by.
    if (option == QLatin1String("--empty-trash") || option == QLatin1String("--deletefrom-trash"))
        return runDelete(context, Area::Trash, option == QLatin1String("--deletefrom-trash"));
    if (option == QLatin1String("--rename2"))
        return runRename(context);
    if (option == QLatin1String("--properties"))
        return runProperties(context);
    if (option == QLatin1String("--get-size") || option == QLatin1String("--folder-size"))
        return runFolderSize(context);
    if (option == QLatin1String("--version-info"))
        return runVersions(context);
    if (option == QLatin1String("--moveto-original"))
        return runPutBack(context);
    return kExitUnsupported;
}

} // namespace Svvorn

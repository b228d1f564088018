// Search of the account below a folder ("--search"): every item the
// folder holds, at any depth, one record each, in path order. The callers
// expand restored folders into their files with it.
//
//   --search [--file] [--trash] [--prv-versions=N] [--search-criteria=N]
//            user@server::home<folder>
//
// Records carry the listing's attributes (fname, restype, size, file_ver,
// mod_time, thumb, in_trash, ref_id), but fname is the item's whole path in
// the account with a leading "/", and a folder's fname ends with "/" (the
// callers drop those). "--file" leaves folders out. "--trash" searches the
// trash. "--prv-versions=N" (a folder as it was N versions ago) reports each
// file's current version as file_ver, from which the callers count back;
// "--search-criteria=" is accepted and changes nothing here. A folder that
// the account does not hold gives the error line
// "svvorn error: [home/<folder>] : Path not Found" and no record, like a
// listing; a file gives its own record.
#include "Commands.h"
#include "ExitCodes.h"

namespace Svvorn {

namespace {

void writeItem(RunContext &context, const StoredItem &item, const QString &path, Area area)
{
    Record record;
    record.add(QStringLiteral("fname"), QLatin1Char('/') + path + (item.folder ? QStringLiteral("/") : QString()))
        .add(QStringLiteral("restype"), item.folder ? QStringLiteral("D") : QStringLiteral("F"))
        .add(QStringLiteral("size"), item.folder ? QStringLiteral("-") : QString::number(item.size))
        .add(QStringLiteral("file_ver"), item.folder ? QStringLiteral("-") : QString::number(item.version))
        .add(QStringLiteral("mod_time"), listingDate(item.modified))
        .add(QStringLiteral("thumb"), QStringLiteral("0"))
        .add(QStringLiteral("in_trash"), area == Area::Trash ? QStringLiteral("1") : QStringLiteral("0"))
        .add(QStringLiteral("ref_id"), item.refId);
    context.streams.out.writeLine(record.toLine());
}

void walk(RunContext &context, Area area, const QString &folder, bool filesOnly)
{
    for (const StoredItem &child : context.account.children(area, folder)) {
        const QString path = folder.isEmpty() ? child.name : folder + QLatin1Char('/') + child.name;
        if (!child.folder || !filesOnly)
            writeItem(context, child, path, area);
        if (child.folder)
            walk(context, area, path, filesOnly);
    }
}

} // namespace

int runSearch(RunContext &context)
{
    const Area area = context.invocation.has(QStringLiteral("--trash")) ? Area::Trash : Area::Live;
    const bool filesOnly = context.invocation.has(QStringLiteral("--file"));
    const QString path = context.remote.path;
    if (!path.isEmpty()) {
        const std::optional<StoredItem> item = context.account.item(area, path);
        if (!item) {
            context.error(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(path));
            return kExitOk;
        }
        if (!item->folder) {
            writeItem(context, *item, path, area);
            return kExitOk;
        }
    }
    walk(context, area, path, filesOnly);
    return kExitOk;
}

} // namespace Svvorn

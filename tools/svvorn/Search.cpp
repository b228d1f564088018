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
// listing; a file gives its own record. With "--rowid=" (the paged search)
// the path ends in a search key and rows come a page at a time (below).
//
//   --all --snap-shot2 --snapshot-sdate=0 --snapshot-edate=E [--case]
//            [--device-id=D] user@server::home<folder>
//
// searches the folder as the snapshot ending at E holds it: each file with
// the version it held then (file_ver, size and mod_time of that version),
// files backed up after E left out.
#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <optional>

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

// A fault "after_files" N fires after the N-th row (a connection that
// drops in the middle of a reply); its exit status ends the search.
// A file as the snapshot ending at end holds it; false when it was backed
// up only after that.
bool asOfSnapshot(RunContext &context, Area area, const QString &path, const std::optional<QDateTime> &end, StoredItem &item)
{
    if (!end || item.folder)
        return true;
    item.version = context.account.snapshotVersion(area, path, *end);
    if (item.version == 0)
        return false;
    const QFileInfo copy(context.account.versionPath(area, path, item.version));
    item.size = copy.size();
    item.modified = copy.lastModified();
    return true;
}

std::optional<int> walk(RunContext &context, Area area, const QString &folder, bool filesOnly)
{
    const std::optional<QDateTime> end = snapshotEnd(context.invocation);
    for (StoredItem child : context.account.children(area, folder)) {
        const QString path = folder.isEmpty() ? child.name : folder + QLatin1Char('/') + child.name;
        if (!asOfSnapshot(context, area, path, end, child))
            continue;
        if (!child.folder || !filesOnly) {
            writeItem(context, child, path, area);
            if (const std::optional<int> exit = context.fileFinished())
                return exit;
        }
        if (child.folder)
            if (const std::optional<int> exit = walk(context, area, path, filesOnly))
                return exit;
    }
    return std::nullopt;
}

// ---- Paged search ("--rowid=R --limit=L") -------------------------------------
// The last component of the path is the search key below the folder before
// it: "*" or blanks for every item, a text with "*" as a wildcard pattern of
// the name, any other text a part of the name (case-insensitive). Rows are
// numbered from 1 in path order; ref_id is that number, and a page holds
// at most L rows after row R.

bool keyMatches(const QString &key, const QString &name)
{
    const QString k = key.trimmed();
    if (k.isEmpty() || k == QLatin1String("*"))
        return true;
    if (k.contains(QLatin1Char('*'))) {
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(k),
                                         QRegularExpression::CaseInsensitiveOption);
        return pattern.match(name).hasMatch();
    }
    return name.contains(k, Qt::CaseInsensitive);
}

void collect(RunContext &context, Area area, const QString &folder, bool filesOnly, const QString &key,
             QList<std::pair<StoredItem, QString>> &out)
{
    for (const StoredItem &child : context.account.children(area, folder)) {
        const QString path = folder.isEmpty() ? child.name : folder + QLatin1Char('/') + child.name;
        if ((!child.folder || !filesOnly) && keyMatches(key, child.name))
            out.append({child, path});
        if (child.folder)
            collect(context, area, path, filesOnly, key, out);
    }
}

int runPagedSearch(RunContext &context, Area area, bool filesOnly)
{
    const QString path = context.remote.path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString key = slash < 0 ? path : path.mid(slash + 1);
    if (!folder.isEmpty()) {
        const std::optional<StoredItem> item = context.account.item(area, folder);
        if (!item || !item->folder) {
            context.error(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(folder));
            return kExitOk;
        }
    }
    const qint64 after = context.invocation.value(QStringLiteral("--rowid")).toLongLong();
    bool ok = false;
    qint64 limit = context.invocation.value(QStringLiteral("--limit")).toLongLong(&ok);
    if (!ok || limit <= 0)
        limit = 1000;
    QList<std::pair<StoredItem, QString>> rows;
    collect(context, area, folder, filesOnly, key, rows);
    qint64 written = 0;
    for (qint64 n = std::max<qint64>(after, 0); n < rows.size() && written < limit; ++n, ++written) {
        StoredItem item = rows.at(n).first;
        item.refId = QString::number(n + 1);
        writeItem(context, item, rows.at(n).second, area);
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace

int runSearch(RunContext &context)
{
    const QString heldPath = qEnvironmentVariable("SVVORN_SEARCH_HOLD_PATH");
    if (heldPath.isEmpty() || context.remote.path.contains(heldPath))
        holdWhenAsked("SVVORN_SEARCH_HOLD");
    const Area area = context.invocation.has(QStringLiteral("--trash")) ? Area::Trash : Area::Live;
    const bool filesOnly = context.invocation.has(QStringLiteral("--file"));
    if (context.invocation.hasValue(QStringLiteral("--rowid")))
        return runPagedSearch(context, area, filesOnly);
    const QString path = context.remote.path;
    if (!path.isEmpty()) {
        const std::optional<StoredItem> item = context.account.item(area, path);
        if (!item) {
            context.error(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(path));
            return kExitOk;
        }
        if (!item->folder) {
            StoredItem file = *item;
            if (asOfSnapshot(context, area, path, snapshotEnd(context.invocation), file))
                writeItem(context, file, path, area);
            return kExitOk;
        }
    }
    return walk(context, area, path, filesOnly).value_or(kExitOk);
}

} // namespace Svvorn

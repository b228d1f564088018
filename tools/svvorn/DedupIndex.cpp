// What a deduplicating account reads of the service's file list, from the
// account's change journal (Journal.h):
//
// The index run, "--search --file-index64=N --app-index64 --device-id=D":
//   one record per journal entry after position N written by another
//   device than D (uploads, links, deletions: what others changed; not the
//   "found" entries of files that were there before), with
//   "index" (the entry's position), "restype" ("F"/"D"), "fname" (the path
//   with a leading "/") and, for files, "fullpath_seekid"; then one record
//   with the new position as "index" and "last_recreate_time" (the account
//   record's, "0" without one; none when the account record's
//   "index_without_position" is true: a reply that names changes but
//   moves no position). A position the journal cannot continue
//   from (beyond its end, or below the account record's "index_floor")
//   gives the single record index="-1".
//
// The paged listing, "--search --dedup-search --file --rowid=N --limit=L":
//   the account's current files whose latest journal entry lies after N,
//   at most L of them, in journal order, one record each of more than 100
//   characters: "fname", "checksum", "version", "soft_link" ("1" for a
//   link), "ref_id" (the entry's position, where the next page starts) and
//   "fullpath_seekid"; a page that ends before its limit (the end of the
//   list) ends with the line '<item items_found="0" />'; a full page does
//   not, and the next page tells.
//
// "--search3 --dedup-search3" gives the same records for the whole list in
// one run, ended by the same line.
//
// Both need a device id: without one, "svvorn error: invalid device id"
// (exit 1).
#include "Commands.h"
#include "ExitCodes.h"
#include "Journal.h"

#include <limits>

namespace Svvorn {

namespace {

constexpr qsizetype kListingLineLength = 120;

bool requireDevice(RunContext &context)
{
    if (!context.invocation.value(QStringLiteral("--device-id")).isEmpty())
        return true;
    context.error(QStringLiteral("svvorn error: invalid device id"));
    return false;
}

QString accountPath(const QString &fname)
{
    return QLatin1Char('/') + fname;
}

} // namespace

int runIndexSearch(RunContext &context)
{
    if (!requireDevice(context))
        return kExitUsage;
    const QString device = context.invocation.value(QStringLiteral("--device-id"));
    bool ok = false;
    const qint64 from = context.invocation.value(QStringLiteral("--file-index64")).toLongLong(&ok);
    const QList<JournalEntry> entries = Journal(context.account).entries();
    const qint64 last = entries.size();
    const qint64 floor = context.account.settings().value(QStringLiteral("index_floor")).toLongLong();
    if (!ok || from < floor || from > last) {
        context.streams.out.writeLine(Record().add(QStringLiteral("index"), QStringLiteral("-1")).toLine());
        return kExitOk;
    }
    for (const JournalEntry &e : entries) {
        // A "found" entry records a file that was there before the journal
        // knew it: no change of anyone's.
        if (e.seq <= from || e.device == device || e.op == QLatin1String("found"))
            continue;
        Record record;
        record.add(QStringLiteral("index"), e.seq)
            .add(QStringLiteral("restype"), e.restype)
            .add(QStringLiteral("fname"), accountPath(e.fname));
        if (e.restype == QLatin1String("F") && !e.seekid.isEmpty())
            record.add(QStringLiteral("fullpath_seekid"), e.seekid);
        context.streams.out.writeLine(record.toLine());
    }
    if (context.account.settings().value(QStringLiteral("index_without_position")).toBool())
        return kExitOk;
    const QVariant rebuilt = context.account.settings().value(QStringLiteral("last_recreate_time"));
    context.streams.out.writeLine(Record()
                                      .add(QStringLiteral("index"), last)
                                      .add(QStringLiteral("last_recreate_time"),
                                           rebuilt.isValid() ? rebuilt.toString().trimmed() : QStringLiteral("0"))
                                      .toLine());
    return kExitOk;
}

int runDedupSearch(RunContext &context)
{
    if (!requireDevice(context))
        return kExitUsage;
    const qint64 after = context.invocation.value(QStringLiteral("--rowid")).toLongLong();
    bool ok = false;
    qint64 limit = context.invocation.value(QStringLiteral("--limit")).toLongLong(&ok);
    if (!ok || limit <= 0)
        limit = 4000;
    // The third-generation search has no pages: every file in one run.
    if (context.invocation.has(QStringLiteral("--dedup-search3")))
        limit = std::numeric_limits<qint64>::max();
    qint64 written = 0;
    for (const JournalEntry &e : Journal(context.account).currentFiles()) {
        if (e.seq <= after)
            continue;
        if (written == limit)
            return kExitOk;
        Record record;
        record.add(QStringLiteral("fname"), accountPath(e.fname))
            .add(QStringLiteral("checksum"), e.checksum)
            .add(QStringLiteral("version"), qint64(context.account.currentVersion(Area::Live, e.fname)))
            .add(QStringLiteral("soft_link"), e.op == QLatin1String("link") ? QStringLiteral("1") : QStringLiteral("0"))
            .add(QStringLiteral("ref_id"), e.seq)
            .add(QStringLiteral("fullpath_seekid"), e.seekid.isEmpty() ? stableIdForPath(e.fname) : e.seekid);
        context.streams.out.writeLine(record.toLine(kListingLineLength));
        ++written;
    }
    // A full page says nothing of what follows: the next page tells.
    if (written < limit)
        context.streams.out.writeLine(QStringLiteral("<item items_found=\"0\" />"));
    return kExitOk;
}

} // namespace Svvorn

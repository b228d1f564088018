// The repository search of a deduplicating account,
// "--search --dedup-search2 --file --limit=L --rowid=N":
//   every content the account's repository holds (each upload, link or
//   found entry of a file with a checksum in the change journal, older
//   versions of a path included) whose entry lies after N, at most L of
//   them, in journal order, one record each of more than 100 characters:
//   "fname", "checksum", "version", "repo_number", "soft_link", "ref_id"
//   (the entry's position, where the next page starts) and
//   "fullpath_seekid"; a page that ends before its limit ends with the
//   line '<item items_found="0" />'. Without a device id:
//   "svvorn error: invalid device id" (exit 1).
#include "Commands.h"
#include "ExitCodes.h"
#include "Journal.h"

#include <QHash>

namespace Svvorn {

namespace {

constexpr qsizetype kRepoLineLength = 120;

} // namespace

int runRepoSearch(RunContext &context)
{
    if (context.invocation.value(QStringLiteral("--device-id")).isEmpty()) {
        context.error(QStringLiteral("svvorn error: invalid device id"));
        return kExitUsage;
    }
    const qint64 after = context.invocation.value(QStringLiteral("--rowid")).toLongLong();
    bool ok = false;
    qint64 limit = context.invocation.value(QStringLiteral("--limit")).toLongLong(&ok);
    if (!ok || limit <= 0)
        limit = 4000;
    const Journal journal(context.account);
    // Files laid out without an entry get theirs first.
    journal.currentFiles();
    QHash<QString, qint64> versions;
    qint64 written = 0;
    for (const JournalEntry &e : journal.entries()) {
        if (e.restype != QLatin1String("F") || e.checksum.isEmpty()
            || (e.op != QLatin1String("upload") && e.op != QLatin1String("link") && e.op != QLatin1String("found")))
            continue;
        // The n-th content stored at a path is its version n.
        const qint64 version = ++versions[e.fname];
        if (e.seq <= after)
            continue;
        if (written == limit)
            return kExitOk;
        Record record;
        record.add(QStringLiteral("fname"), QLatin1Char('/') + e.fname)
            .add(QStringLiteral("checksum"), e.checksum)
            .add(QStringLiteral("version"), version)
            .add(QStringLiteral("repo_number"), QStringLiteral("1"))
            .add(QStringLiteral("soft_link"), e.op == QLatin1String("link") ? QStringLiteral("1") : QStringLiteral("0"))
            .add(QStringLiteral("ref_id"), e.seq)
            .add(QStringLiteral("fullpath_seekid"), e.seekid.isEmpty() ? stableIdForPath(e.fname) : e.seekid);
        context.streams.out.writeLine(record.toLine(kRepoLineLength));
        ++written;
    }
    if (written < limit)
        context.streams.out.writeLine(QStringLiteral("<item items_found=\"0\" />"));
    return kExitOk;
}

} // namespace Svvorn

// The metadata check of an account that does not deduplicate
// ("--mdt-check --files-from=LIST ... user@server::home/"): each LIST line is
// a checksum list line (DedupLines.h). A file whose stored copy has the
// line's size and modification time (whole seconds) is "SUCCESS": the
// caller counts it in sync. Any other file (missing, or changed) is
// "FAILURE": the caller sends it up. A line that is no checksum line gets
// no record.
//
// One record per line, in list order: "fname" (the line's path),
// "checksum", "fileSize", "mdt" (seconds since 1970), "status",
// "fileSeekID", "folderSeekID" and "fullPathSeekID".
#include "Commands.h"
#include "DedupLines.h"
#include "ExitCodes.h"

namespace Svvorn {

int runMdtCheck(RunContext &context)
{
    const std::optional<QStringList> lines = context.readList();
    if (!lines)
        return kExitFileIo;
    for (const QString &line : *lines) {
        const std::optional<DedupLine> source = parseDedupLine(line);
        if (!source)
            continue;
        const qint64 size = source->size.toLongLong();
        const qint64 modified = source->modificationTime.toLongLong();
        const std::optional<QString> path = normalisePath(context.remote.path + u'/' + source->path);
        const std::optional<StoredItem> stored =
            path && !path->isEmpty() ? context.account.item(Area::Live, *path) : std::nullopt;
        const bool same = stored && !stored->folder && stored->size == size && stored->modified.toSecsSinceEpoch() == modified;
        Record record;
        record.add(QStringLiteral("fname"), source->path)
            .add(QStringLiteral("checksum"), source->checksum)
            .add(QStringLiteral("fileSize"), QString::number(size))
            .add(QStringLiteral("mdt"), QString::number(modified))
            .add(QStringLiteral("status"), same ? QStringLiteral("SUCCESS") : QStringLiteral("FAILURE"))
            .add(QStringLiteral("fileSeekID"), source->fileSeekID)
            .add(QStringLiteral("folderSeekID"), source->folderSeekID)
            .add(QStringLiteral("fullPathSeekID"), source->fullPathSeekID);
        context.streams.out.writeLine(record.toLine(Record::kMinimumLength));
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace Svvorn

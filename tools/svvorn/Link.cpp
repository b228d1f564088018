// Link runs of a deduplicating account ("--create-link --files-from=LIST
// --device-id=D ... user@server::home/"): each LIST line is a dedup line
// (DedupLines.h) followed by the 9-byte separator "27α/ß20" and
// "<target>$<version>$<repository>$<flag>". The source path becomes a link
// to the content the account already stores at the target: the store keeps
// one copy (a hard link in the store folder), so the source keeps the
// target's bytes even when the target changes later. A source that already
// holds that content is "FILE IN SYNC".
//
// One record per line: "fname" (the line's path; for a link not made the
// line's dedup part, "<path>:<checksum>$...", and the record goes to the
// error stream as well), "status" ("SUCCESS",
// "FILE IN SYNC", or the reason the link was not made: "TARGET NOT FOUND"
// for a target the account does not hold (also "NA"), "CHECKSUM MISMATCH"
// when the target's content is not the line's, "INVALID LINE"),
// "fileSize", "checksum" and "fullPathSeekID". A made link is noted in the
// run log's "linked" and in the account's journal.
#include "Commands.h"
#include "Control.h"
#include "DedupLines.h"
#include "ExitCodes.h"
#include "Journal.h"
#include "LinkContent.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace Svvorn {

namespace {

const QString &separator()
{
    static const QString text = QString::fromUtf8("27\xCE\xB1/\xC3\x9F" "20");
    return text;
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits.at(i) == u'0')
        ++i;
    return digits.mid(i);
}

} // namespace

QString linkToStoredContent(RunContext &context, const Journal &journal, const QString &targetFile, const DedupLine &source,
                            const QString &sourcePath, const QString &seek, int serial)
{
    const QString device = context.invocation.value(QStringLiteral("--device-id"));
    QString problem;
    const QString temp = context.account.tempFolder() + QStringLiteral("/link-%1-%2").arg(::getpid()).arg(serial);
    QFile::remove(temp);
    if (!context.account.makeParent(Area::Live, sourcePath, &problem)
        || ::link(QFile::encodeName(targetFile).constData(), QFile::encodeName(temp).constData()) != 0
        || context.account.commit(Area::Live, sourcePath, temp, true, &problem) == 0) {
        QFile::remove(temp);
        return QStringLiteral("LINK FAILED");
    }
    runLogNotes().linked << source.path;
    JournalEntry entry;
    entry.device = device;
    entry.op = QStringLiteral("link");
    entry.restype = QStringLiteral("F");
    entry.fname = sourcePath;
    entry.seekid = seek;
    entry.checksum = source.checksum.toLower();
    journal.append({entry});
    return QStringLiteral("SUCCESS");
}

int runCreateLink(RunContext &context)
{
    const QString device = context.invocation.value(QStringLiteral("--device-id"));
    if (device.isEmpty()) {
        context.error(QStringLiteral("svvorn error: invalid device id"));
        return kExitUsage;
    }
    const std::optional<QStringList> lines = context.readList();
    if (!lines)
        return kExitFileIo;
    const Journal journal(context.account);
    int made = 0;
    for (const QString &line : *lines) {
        if (line.isEmpty())
            continue;
        const qsizetype cut = line.lastIndexOf(separator());
        const std::optional<DedupLine> source = cut > 0 ? parseDedupLine(line.left(cut)) : std::nullopt;
        Record record;
        if (!source) {
            record.add(QStringLiteral("fname"), cut > 0 ? line.left(cut).section(u':', 0, -2) : line)
                .add(QStringLiteral("status"), QStringLiteral("INVALID LINE"));
            context.streams.out.writeLine(record.toLine());
            continue;
        }
        const QStringList target = line.mid(cut + separator().size()).split(u'$');
        const std::optional<QString> sourcePath = normalisePath(context.remote.path + u'/' + source->path);
        const std::optional<QString> targetPath =
            target.value(0) == QLatin1String("NA") ? std::nullopt
                                                   : normalisePath(context.remote.path + u'/' + target.value(0));
        const QString targetFile = targetPath ? context.account.filePath(Area::Live, *targetPath) : QString();
        const QString seek = source->fullPathSeekID.isEmpty() || source->fullPathSeekID == QLatin1String("NA")
                                     || source->fullPathSeekID == QLatin1String("0")
                                 ? stableIdForPath(sourcePath.value_or(source->path))
                                 : source->fullPathSeekID;
        QString status;
        if (!sourcePath || sourcePath->isEmpty() || !targetPath || !QFileInfo(targetFile).isFile()) {
            status = QStringLiteral("TARGET NOT FOUND");
        } else if (contentChecksum(targetFile).compare(source->checksum, Qt::CaseInsensitive) != 0) {
            status = QStringLiteral("CHECKSUM MISMATCH");
        } else if (contentChecksum(context.account.filePath(Area::Live, *sourcePath))
                       .compare(source->checksum, Qt::CaseInsensitive)
                   == 0) {
            status = QStringLiteral("FILE IN SYNC");
        } else {
            status = linkToStoredContent(context, journal, targetFile, *source, *sourcePath, seek, made);
            if (status == QLatin1String("SUCCESS"))
                ++made;
        }
        // A link not made names the line it was given, so the caller can
        // send that file another way.
        const bool done = status == QLatin1String("SUCCESS") || status == QLatin1String("FILE IN SYNC");
        record.add(QStringLiteral("fname"), done ? source->path : line.left(cut))
            .add(QStringLiteral("status"), status)
            .add(QStringLiteral("fileSize"), withoutLeadingZeros(source->size))
            .add(QStringLiteral("checksum"), source->checksum)
            .add(QStringLiteral("fullPathSeekID"), seek);
        context.streams.out.writeLine(record.toLine());
        // The error stream names the links not made too: the caller
        // collects them from there to send those files another way.
        if (!done)
            context.streams.err.writeLine(record.toLine());
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace Svvorn

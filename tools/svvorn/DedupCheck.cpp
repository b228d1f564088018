// The dedup check of a deduplicating account ("--dedup-check
// --files-from=LIST ... user@server::home/"): each LIST line is a dedup
// line (DedupLines.h). When the account already stores the line's content
// (its checksum) anywhere, the line's path is made to hold it, as a link
// run would (LinkContent.h), and the record's status is "SUCCESS"; a path
// that holds it already is "FILE IN SYNC". A content the account does not
// hold is
// "FAILURE": the caller sends that file up. A line that is no dedup line
// is "INVALID LINE".
//
// One record per line, in list order: "fname" (the line's path),
// "checksum", "fileSeekID", "folderSeekID", "mdt" (the line's modification
// time, seconds since 1970), "fileSize", "status" and "fullPathSeekID".
#include "Commands.h"
#include "Control.h"
#include "DedupLines.h"
#include "ExitCodes.h"
#include "Journal.h"
#include "LinkContent.h"

#include <QDirIterator>
#include <QHash>

namespace Svvorn {

namespace {

QString number(const QString &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? QString::number(value) : digits;
}

// The stored copy of each content of the account (the first found).
QHash<QString, QString> storedContents(const Account &account)
{
    QHash<QString, QString> contents;
    const QString top = account.filePath(Area::Live, QString());
    QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (it.fileInfo().isSymLink())
            continue;
        const QString checksum = contentChecksum(file);
        if (!checksum.isEmpty() && !contents.contains(checksum))
            contents.insert(checksum, file);
    }
    return contents;
}

} // namespace

int runDedupCheck(RunContext &context)
{
    const std::optional<QStringList> lines = context.readList();
    if (!lines)
        return kExitFileIo;
    const QHash<QString, QString> contents = storedContents(context.account);
    const Journal journal(context.account);
    int made = 0;
    for (const QString &line : *lines) {
        const std::optional<DedupLine> source = parseDedupLine(line);
        Record record;
        if (!source) {
            record.add(QStringLiteral("fname"), line).add(QStringLiteral("status"), QStringLiteral("INVALID LINE"));
            context.streams.out.writeLine(record.toLine(Record::kMinimumLength));
            continue;
        }
        const std::optional<QString> sourcePath = normalisePath(context.remote.path + u'/' + source->path);
        const QString seek = source->fullPathSeekID.isEmpty() || source->fullPathSeekID == QLatin1String("NA")
                                     || source->fullPathSeekID == QLatin1String("0")
                                 ? stableIdForPath(sourcePath.value_or(source->path))
                                 : source->fullPathSeekID;
        const QString stored = contents.value(source->checksum.toLower());
        QString status = QStringLiteral("FAILURE");
        if (sourcePath && !sourcePath->isEmpty() && !stored.isEmpty()) {
            const QString here = context.account.filePath(Area::Live, *sourcePath);
            if (contentChecksum(here).compare(source->checksum, Qt::CaseInsensitive) == 0) {
                status = QStringLiteral("FILE IN SYNC");
            } else if (linkToStoredContent(context, journal, stored, *source, *sourcePath, seek, made) == QLatin1String("SUCCESS")) {
                status = QStringLiteral("SUCCESS");
                ++made;
            }
        }
        record.add(QStringLiteral("fname"), source->path)
            .add(QStringLiteral("checksum"), source->checksum)
            .add(QStringLiteral("fileSeekID"), source->fileSeekID)
            .add(QStringLiteral("folderSeekID"), source->folderSeekID)
            .add(QStringLiteral("mdt"), number(source->modificationTime))
            .add(QStringLiteral("fileSize"), number(source->size))
            .add(QStringLiteral("status"), status)
            .add(QStringLiteral("fullPathSeekID"), seek);
        context.streams.out.writeLine(record.toLine(Record::kMinimumLength));
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace Svvorn

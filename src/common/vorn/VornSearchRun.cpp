#include "vorn/VornSearchRun.h"

#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

namespace {

const int kSearchColumns = 1;

} // namespace

namespace VornSearchRows {

std::optional<ListingEntry> entry(const VornFileListHandler &record, bool typed)
{
    if (record.fileName().isEmpty())
        return std::nullopt;
    const QString type = record.fileType();
    const bool isTyped = typed && (type == QLatin1String("D") || type == QLatin1String("F"));
    if (!isTyped && record.fileName().endsWith(QLatin1Char('/')))
        return std::nullopt;
    const bool folder = isTyped && type == QLatin1String("D");
    auto orDefault = [folder](const QString &value, const char *fallback) {
        return value.isNull() && folder ? QString::fromLatin1(fallback) : value;
    };
    ListingEntry entry;
    entry.insert(QStringLiteral("FileName"), record.fileName());
    const std::pair<const char *, QString> rest[] = {
        {"VersionInfo", orDefault(record.fileVersion(), "-")},
        {"FileSize", orDefault(record.fileSize(), "-")},
        {"FileModificationDate", record.modificationTime()},
        {"ThumbnailStatus", orDefault(record.thumbnail(), "0")},
        {"InTrash", record.inTrash()},
        {"RefId", record.refId()},
    };
    for (const auto &[key, value] : rest) {
        if (value.isNull())
            return entry;
        entry.insert(QLatin1String(key), value);
    }
    if (isTyped)
        entry.insert(QStringLiteral("FileType"), type);
    return entry;
}

QList<ListingEntry> page(const QStringList &lines, bool typed)
{
    QList<ListingEntry> entries;
    for (const QString &line : lines) {
        VornFileListHandler record;
        if (HVSYNCParser::ParseLineStr(line, record, kSearchColumns) != 0)
            continue;
        if (std::optional<ListingEntry> e = entry(record, typed))
            entries.append(*e);
    }
    return entries;
}

} // namespace VornSearchRows

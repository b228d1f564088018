#pragma once

// What the parts of OlderDedupLinks share: the texts of the dedup
// check's records.

#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace OlderDedupLinksCommon {

inline const QString kOnline = QStringLiteral("Online");
// The dedup check's record lines are longer than this.
constexpr qsizetype kCheckLineMinimum = 75;

inline bool linkedStatus(const QString &status)
{
    return status == QLatin1String("SUCCESS") || status == QLatin1String("FILE IN SYNC");
}

// A record of the dedup check's answer (the link runs answer in the same
// records): none when the line is too short to be one, does not parse or
// names no checksum.
inline std::optional<QVariantMap> checkRecord(const QString &line)
{
    if (line.size() <= kCheckLineMinimum)
        return std::nullopt;
    HVSYNCParserDictionaryData handler;
    if (HVSYNCParser::ParseLineStr(line, handler, 0) != 0)
        return std::nullopt;
    QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
    if (r.value(QStringLiteral("checksum")).toString().isEmpty())
        return std::nullopt;
    return r;
}

} // namespace OlderDedupLinksCommon

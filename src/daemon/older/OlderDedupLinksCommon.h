#pragma once

// What the parts of OlderDedupLinks share: the trace lines and the
// texts of the dedup check's records.

#include "logging/HVBackupProgressLogger.h"

#include <QString>

namespace OlderDedupLinksCommon {

inline const QString kOnline = QStringLiteral("Online");
// The dedup check's record lines are longer than this.
constexpr qsizetype kCheckLineMinimum = 75;

inline void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }
inline void dedupTrace(const QString &text, bool flush = false) { HVBackupProgressLogger::progressLogger()->logDedupTrace(text, flush); }

inline bool linkedStatus(const QString &status)
{
    return status == QLatin1String("SUCCESS") || status == QLatin1String("FILE IN SYNC");
}

} // namespace OlderDedupLinksCommon

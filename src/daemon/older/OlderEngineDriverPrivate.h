#pragma once
// What the files of OlderEngineDriver share: the trace and the names of the
// exchange files in a run's folder.
#include "older/OlderEngineDriver.h"

#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>
#include <QString>

namespace OlderEngineDriverPrivate {

inline void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

inline const QString kCancelFile = QStringLiteral("intCancel");
inline const QString kThrottleFile = QStringLiteral("HVThrottle");
// A runner run's second engine reads a throttle file of its own; its pause
// marker says "1" while the run is paused, "0" otherwise (root's alone).
inline const QString kEngineTwoThrottleFile = QStringLiteral("SVThrottleB.txt");

// A runner run's first engine reads the account's storage-service throttle
// file, by the name its setting gives. The setting's place is in the
// user's home, which no start as root may name: the file is root's copy in
// the run folder, next to the second engine's.
inline QString throttleFileOf(int engine, bool jobRunner)
{
    if (!jobRunner)
        return kThrottleFile;
    if (engine == 1)
        return kEngineTwoThrottleFile;
    const QString name = QFileInfo(HVLocalizedString(QStringLiteral("BandwidthThrottleFilePathForVorn"))).fileName();
    return name.isEmpty() || name.contains(u'%') ? QStringLiteral("BandwidthThrottleVorn.txt") : name;
}
inline const QString kPauseMarker = QStringLiteral("pause.txt");

inline QString inputListName(int engine) { return engine == 0 ? QStringLiteral("SourceA") : QStringLiteral("SourceB"); }

// The utility's scratch folder, the only entry of a run as a user that the
// user may write.
inline const QString kTempFolder = QStringLiteral("temp");

} // namespace OlderEngineDriverPrivate

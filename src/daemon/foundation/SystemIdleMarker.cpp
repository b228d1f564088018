/*
 * Keeps an empty file whose presence alone says the machine is idle, creating or removing it as
 * the reported state changes.
 */
#include "foundation/SystemIdleMarker.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace SystemIdleMarker {

QString path()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")));
}

bool update(const std::optional<bool> &idle)
{
    const QString marker = path();
    if (!idle || marker.isEmpty())
        return true;
    // A marker that is already absent counts as success.
    if (!*idle)
        return !QFileInfo::exists(marker) || QFile::remove(marker);
    // An existing marker is not rewritten, so repeated idle reports leave it untouched.
    if (QFileInfo::exists(marker))
        return true;
    QDir().mkpath(QFileInfo(marker).path());
    AtomicFile::Options options;
    options.mode = 0644;
    return AtomicFile::write(marker, QByteArray(), options);
}

} // namespace SystemIdleMarker

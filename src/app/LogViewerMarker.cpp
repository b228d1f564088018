#include "LogViewerMarker.h"

#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LogViewerMarker {

namespace {
QByteArray stampOf(const QString &markerPath)
{
    const QFileInfo info(markerPath);
    if (!info.exists())
        return {};
    return QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

QByteArray recorded(const QString &shownForPath)
{
    QFile f(shownForPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(64).trimmed();
}
} // namespace

bool shouldShow(const QString &markerPath, const QString &shownForPath)
{
    const QByteArray stamp = stampOf(markerPath);
    return !stamp.isEmpty() && stamp != recorded(shownForPath);
}

bool markShown(const QString &markerPath, const QString &shownForPath)
{
    const QByteArray stamp = stampOf(markerPath);
    bool ok = true;
    if (!stamp.isEmpty()) {
        QDir().mkpath(QFileInfo(shownForPath).absolutePath());
        ok = AtomicFile::write(shownForPath, stamp + '\n', AtomicFile::Options{});
    }
    QFile::remove(markerPath);
    return ok;
}

} // namespace LogViewerMarker

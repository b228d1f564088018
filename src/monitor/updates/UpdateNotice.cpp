/*
 * Carries one fact across a restart of the monitor in an empty marker file, whose presence alone
 * counts. showUpdateInProgress leaves it, and announceFinishedUpdate in a later process takes it
 * away and turns it into a message. Both get the path from markerPath(), so they must agree on it
 * across versions.
 */
#include "monitor/updates/UpdateNotice.h"

#include "monitor/tray/TrayPopOver.h"
#include "platform/AtomicFile.h"
#include "monitor/MonitorFileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace monitor {

namespace {

QString markerPath()
{
    return files::path(QStringLiteral("UpdateInProgressMarkerPath"));
}

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

} // namespace

void showUpdateInProgress(TrayPopOver &popOver)
{
    const QString path = markerPath();
    AtomicFile::Options options;
    options.mode = 0600;
    // The checks stop at the first step that fails. A failure is only logged: the message below
    // still shows, but the next start has no marker to confirm.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()) || !AtomicFile::write(path, QByteArray(), options))
        HVLogger::logMonitorTrace(QStringLiteral("Could not write the update marker %1").arg(path));
    popOver.showPopoverMessage(appName() + QStringLiteral(" is updating"));
}

void showUpdateRefused(TrayPopOver &popOver, const QString &reason)
{
    HVLogger::logMonitorTrace(QStringLiteral("Update not installed: %1").arg(reason));
    popOver.showPopoverMessage(QStringLiteral("%1 was not updated: %2").arg(appName(), reason));
}

bool announceFinishedUpdate(TrayPopOver &popOver)
{
    const QString path = markerPath();
    // Only the marker itself is taken: a link there is removed, never followed.
    const QFileInfo marker(path);
    // exists() follows a link and is false for a dangling one, so isSymLink() is asked as well.
    if (path.isEmpty() || !(marker.exists() || marker.isSymLink()))
        return false;
    // With the marker gone, a further start returns false and the message isn't repeated.
    QFile::remove(path);
    popOver.showPopoverMessage(appName() + QStringLiteral(" is up-to-date"));
    return true;
}

} // namespace monitor

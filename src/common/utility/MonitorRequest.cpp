/*
 * Reaches the monitor by one of two routes, chosen by whether a process of that name runs for the
 * user. A running monitor gets only the notification, and neither marker nor launch is used.
 */
#include "utility/MonitorRequest.h"

#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ShellTask.h"

namespace MonitorRequest {

Outcome ask(const QString &notificationKey, const QString &markerKey, const QByteArray &markerText,
            const QString &userName, const std::function<void()> &launch, const QString &object)
{
    const QString monitor = HVLocalizedString(QStringLiteral("MonitorName"));
    if (!monitor.isEmpty() && processIDsForUserNameInThisRoot(monitor, userName) > 0) {
        QVariantMap info;
        if (!object.isEmpty())
            info.insert(QStringLiteral("object"), object);
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), HVLocalizedString(notificationKey),
                              info);
        return Outcome::Notified;
    }
    // The marker must be in place before launch, since the starting monitor looks for it.
    const QString marker = Paths::standardize(HVLocalizedString(markerKey));
    bool written = false;
    if (!marker.isEmpty()) {
        AtomicFile::Options options;
        options.mode = 0600;
        written = AtomicFile::write(marker, markerText, options);
    }
    if (launch)
        launch();
    // The result tells only whether the marker was written; launch is called even when that
    // failed.
    return written ? Outcome::Launched : Outcome::Failed;
}

} // namespace MonitorRequest

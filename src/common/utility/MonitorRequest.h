#pragma once
// Asks the user's monitor to open one of its windows. A monitor of the
// user that runs gets the system-wide notification; otherwise the marker
// it looks for shortly after its start is written (the user's own file,
// 0600) and the monitor is started.
#include <QByteArray>
#include <QString>

#include <functional>

namespace MonitorRequest {

enum class Outcome { Notified, Launched, Failed };

// notificationKey and markerKey are settings keys (the notification's
// name, the marker's path); userName is the user whose monitor
// is asked; launch starts the monitor. The notification carries object
// (its "object" entry) when that is not empty.
Outcome ask(const QString &notificationKey, const QString &markerKey, const QByteArray &markerText,
            const QString &userName, const std::function<void()> &launch, const QString &object = QString());

} // namespace MonitorRequest

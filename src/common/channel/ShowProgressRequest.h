#pragma once
// The monitor's request to the daemon to show the progress of scheduled
// jobs from now on (show) or no more: "ShowProgressForScheduledJob" with
// "profileName", "solvaneUserName" and "show" (a boolean), built as its
// record (protocol/MonitorRequestMessages.h).
#include <QJsonObject>
#include <QString>

namespace ShowProgressRequest {

QString type();
QJsonObject frame(const QString &profile, const QString &account, bool show);

} // namespace ShowProgressRequest

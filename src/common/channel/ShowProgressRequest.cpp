/*
 * Fills a ShowProgressForScheduledJobMessage and returns its frame, so callers pass plain values
 * and the type name comes from the same message class.
 */
#include "ShowProgressRequest.h"

#include "protocol/MonitorRequestMessages.h"

namespace ShowProgressRequest {

QString type() { return ShowProgressForScheduledJobMessage::messageType(); }

QJsonObject frame(const QString &profile, const QString &account, bool show)
{
    ShowProgressForScheduledJobMessage request;
    request.profileName = profile;
    request.solvaneUserName = account;
    request.show = show;
    return request.toFrame();
}

} // namespace ShowProgressRequest

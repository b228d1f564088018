#include "ShowProgressRequest.h"

namespace ShowProgressRequest {

QString type() { return QStringLiteral("ShowProgressForScheduledJob"); }

QJsonObject frame(const QString &profile, const QString &account, bool show)
{
    const QJsonObject data{
        {QStringLiteral("profileName"), profile},
        {QStringLiteral("solvaneUserName"), account},
        {QStringLiteral("show"), show},
    };
    return QJsonObject{{QStringLiteral("type"), type()}, {QStringLiteral("data"), data}};
}

} // namespace ShowProgressRequest

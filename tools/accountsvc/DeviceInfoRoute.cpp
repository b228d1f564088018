#include "DeviceInfoRoute.h"

#include "ServiceRoutes.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <memory>

namespace DeviceInfoRoute {

void addRoute(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    auto lock = std::make_shared<QMutex>();
    table.add("POST", QStringLiteral("/cgi-bin/update_user_device_info.cgi"), [store, lock](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        if (!standinSignIn(store, form.value(QStringLiteral("username")), form.value(QStringLiteral("password"))))
            return ServiceReply::text(401, "Invalid user");
        QJsonObject line{{QStringLiteral("received"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        for (auto it = form.begin(); it != form.end(); ++it)
            if (it.key() != QLatin1String("password"))
                line.insert(it.key(), it.value());
        QMutexLocker guard(lock.get());
        QFile log(store + QStringLiteral("/device-info.jsonl"));
        if (log.open(QIODevice::Append))
            log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        return ServiceReply::text(200, "OK");
    });
}

} // namespace DeviceInfoRoute

#include "DeviceRoutes.h"

#include "ServiceRoutes.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace DeviceRoutes {

namespace {

ServiceReply json(int status, const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

} // namespace

std::optional<QString> browsedFiles(const QString &accountFolder, const QString &deviceId)
{
    // The id names a folder: only a plain name does.
    const auto deviceFiles = [&accountFolder](const QString &id) -> QString {
        if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.'))
            return QString();
        const QString own = accountFolder + QStringLiteral("/devices/") + id + QStringLiteral("/files");
        return QFileInfo(own).isDir() ? own : QString();
    };
    const QString own = deviceFiles(deviceId);
    if (!own.isEmpty())
        return own;
    // The host hands out and knows bare ids only: an id that is a known
    // device's id with four characters either side is the client's stored
    // (wrapped) form, which names no device here.
    if (deviceId.size() > 8 && !deviceFiles(deviceId.mid(4, deviceId.size() - 8)).isEmpty())
        return std::nullopt;
    return accountFolder + QStringLiteral("/files");
}

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    const QString key = options.loginKey;
    table.add("POST", QStringLiteral("/solvane/o/addNewComp"), [store, key](const ServiceRequest &r) {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const std::optional<QString> user = openSealedField(body.value(QStringLiteral("username")).toString(), key);
        const std::optional<QString> password = openSealedField(body.value(QStringLiteral("password")).toString(), key);
        if (!user || !password || !standinSignIn(store, *user, *password))
            return json(401, {{QStringLiteral("message"), QStringLiteral("ERROR")}});
        const QString name =
            QString::fromUtf8(QByteArray::fromBase64(body.value(QStringLiteral("devicename")).toString().toLatin1()));
        QFile log(store + QStringLiteral("/new-computers.jsonl"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(QJsonDocument(QJsonObject{{QStringLiteral("user"), *user}, {QStringLiteral("devicename"), name}})
                          .toJson(QJsonDocument::Compact)
                      + '\n');
        return json(200, {{QStringLiteral("message"), QStringLiteral("SUCCESS")}});
    });
}

QList<QPair<QString, QString>> dedupAttributes(const QVariantMap &record)
{
    if (record.value(QStringLiteral("dedup")).toString() == QLatin1String("on"))
        return {{QStringLiteral("dedup"), QStringLiteral("on")}};
    return {};
}

} // namespace DeviceRoutes

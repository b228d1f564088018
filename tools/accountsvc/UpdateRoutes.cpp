#include "UpdateRoutes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace UpdateRoutes {

namespace {

void record(const QString &store, const ServiceRequest &r)
{
    QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(r.method)}, {QStringLiteral("path"), r.path}};
    appendLogLine(store + QStringLiteral("/update-requests.jsonl"),
                  QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
}

} // namespace

void addRoutes(RouteTable &table, const QString &store)
{
    table.add("GET", QStringLiteral("/solvane/app/getAppVersionAndSetup"), [store](const ServiceRequest &r) {
        record(store, r);
        QFile f(store + QStringLiteral("/app-version.json"));
        ServiceReply reply = ServiceReply::text(200, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("{}"));
        reply.headers = {{"Content-Type", "application/json"}};
        return reply;
    });
    table.add("GET", QStringLiteral("/downloads/*"), [store](const ServiceRequest &r) {
        record(store, r);
        const QString name = r.path.mid(QStringLiteral("/downloads/").size());
        if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
            return ServiceReply::text(404, "not found");
        QFile f(store + QStringLiteral("/downloads/") + name);
        if (!f.open(QIODevice::ReadOnly))
            return ServiceReply::text(404, "not found");
        ServiceReply reply = ServiceReply::text(200, f.readAll());
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        return reply;
    });
}

} // namespace UpdateRoutes

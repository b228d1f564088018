#include "RootListingRoute.h"
#include "ClassicToolRoutes.h"

#include "ServiceRoutes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RootListingRoute {

namespace {

void logRequest(const QString &store, const ServiceRequest &r, const QHash<QString, QString> &form)
{
    QFile log(store + QStringLiteral("/root-listing-requests.jsonl"));
    if (!log.open(QIODevice::Append))
        return;
    QStringList queryKeys;
    for (const auto &[key, value] : r.query.queryItems())
        queryKeys << key;
    QStringList names = form.keys();
    names.sort();
    const QJsonObject o{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                        {QStringLiteral("query"), QJsonArray::fromStringList(queryKeys)},
                        {QStringLiteral("fields"), QJsonArray::fromStringList(names)},
                        {QStringLiteral("path"), form.value(QStringLiteral("path"))}};
    log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

void addRoute(RouteTable &table, const QString &store)
{
    table.add("POST", QStringLiteral("/cgi-bin/list_files_mac_new.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        logRequest(store, r, form);
        QFile scripted(store + QStringLiteral("/root-listing-reply"));
        if (scripted.open(QIODevice::ReadOnly))
            return ServiceReply::text(200, scripted.readAll());
        if (const auto module = ClassicToolRoutes::moduleListing(store, r.body))
            return ServiceReply::text(200, *module);
        if (!standinSignIn(store, form.value(QStringLiteral("user")), form.value(QStringLiteral("passwd"))))
            return ServiceReply::text(200, "Invalid account.");
        QFile entries(store + QStringLiteral("/root-listing"));
        if (!entries.open(QIODevice::ReadOnly))
            return ServiceReply::text(200, "Invalid path.");
        QByteArrayList records;
        for (const QByteArray &line : entries.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                records << "//" + line.trimmed() + "|4096|Mon Jan  5 09:00:00 2026|40755//";
        return ServiceReply::text(200, records.join("||"));
    });
}

} // namespace RootListingRoute

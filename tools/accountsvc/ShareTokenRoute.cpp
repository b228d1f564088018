#include "ShareTokenRoute.h"

#include "ServiceRoutes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace ShareTokenRoute {

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    table.add("POST", QStringLiteral("/solvane/desktop/getToken"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        QJsonObject post;
        for (auto it = form.constBegin(); it != form.constEnd(); ++it)
            if (it.key() != QLatin1String("pwd"))
                post.insert(it.key(), it.value());
        QFile requests(store + QStringLiteral("/share-requests.jsonl"));
        if (QDir().mkpath(store) && requests.open(QIODevice::Append))
            requests.write(QJsonDocument(post).toJson(QJsonDocument::Compact) + '\n');
        if (!standinSignIn(store, form.value(QStringLiteral("uid")), form.value(QStringLiteral("pwd"))))
            return ServiceReply::text(200, "ERROR");
        // A token that needs escaping, so that a client which forgets to
        // percent-encode it shows in the tests.
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(18) + QStringLiteral("+/=");
        return ServiceReply::text(200, "SUCCESS:" + token.toUtf8());
    });
}

} // namespace ShareTokenRoute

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
        // Every token request, its password left out; the share requests
        // also in their own file.
        const bool share = form.value(QStringLiteral("op_type")) == QLatin1String("share");
        for (const QString &name : share ? QStringList{QStringLiteral("share-requests.jsonl"), QStringLiteral("token-requests.jsonl")}
                                         : QStringList{QStringLiteral("token-requests.jsonl")}) {
            QFile requests(store + u'/' + name);
            if (QDir().mkpath(store) && requests.open(QIODevice::Append))
                requests.write(QJsonDocument(post).toJson(QJsonDocument::Compact) + '\n');
        }
        if (!standinSignIn(store, form.value(QStringLiteral("uid")), form.value(QStringLiteral("pwd"))))
            return ServiceReply::text(200, share ? "ERROR" : "FAILURE");
        // A token that needs escaping, so that a client which forgets to
        // percent-encode it shows in the tests.
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(18) + QStringLiteral("+/=");
        return ServiceReply::text(200, "SUCCESS:" + token.toUtf8());
    });
    // The web site's sign-in by token: any token is welcome here.
    table.add("GET", QStringLiteral("/solvane/desktop/Auto"), [](const ServiceRequest &) {
        return ServiceReply::text(200, "OK");
    });
}

} // namespace ShareTokenRoute

#include "DesktopNoteRoute.h"

#include "ServiceRoutes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace DesktopNoteRoute {

void addRoute(RouteTable &table, const QString &store)
{
    table.add("POST", QStringLiteral("/cgi-bin/get_desktop_notification.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const QString user = form.value(QStringLiteral("username"));
        const bool signedIn = standinSignIn(store, user, form.value(QStringLiteral("password")));
        appendLogLine(store + QStringLiteral("/desktop-note-requests.jsonl"),
                      QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("username"), user},
                                                                  {QStringLiteral("signedIn"), signedIn}})
                                            .toJson(QJsonDocument::Compact)));
        QFile note(store + QStringLiteral("/desktop-note.xml"));
        if (signedIn && note.open(QIODevice::ReadOnly))
            return ServiceReply::text(200, note.readAll());
        return ServiceReply::text(200, "<tree/>");
    });
}

} // namespace DesktopNoteRoute

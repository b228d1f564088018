#include "SyncRoutes.h"

#include "ServiceRoutes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QXmlStreamWriter>

namespace SyncRoutes {

namespace {

bool safeName(const QString &name)
{
    if (name.isEmpty() || name.size() > 128 || name.startsWith(u'.'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'@'))
            return false;
    return true;
}

// The record file of a user's account: the first server folder (in name
// order) that holds it.
QString recordPathOf(const QString &store, const QString &user)
{
    const QString lower = user.toLower();
    if (!safeName(lower))
        return QString();
    for (const QFileInfo &server : QDir(store).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = server.filePath() + u'/' + lower + QStringLiteral("/account.plist");
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QVariantMap readRecord(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The store's records are XML property lists of strings and booleans.
    QVariantMap record;
    QXmlStreamReader xml(&f);
    QString key;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("key"))
            key = xml.readElementText();
        else if (!key.isEmpty() && (name == QLatin1String("string") || name == QLatin1String("integer")))
            record.insert(std::exchange(key, QString()), xml.readElementText());
        else if (!key.isEmpty() && (name == QLatin1String("true") || name == QLatin1String("false")))
            record.insert(std::exchange(key, QString()), name == QLatin1String("true"));
    }
    return record;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

ServiceReply loginXml(const QList<QPair<QString, QString>> &attributes)
{
    QString element = QStringLiteral("<login");
    for (const auto &a : attributes)
        element += QStringLiteral(" %1=\"%2\"").arg(a.first, escaped(a.second));
    element += QStringLiteral("/>");
    ServiceReply reply = ServiceReply::text(
        200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + element.toUtf8() + "</root>\n");
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
    return reply;
}

ServiceReply json(const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]));
    return text;
}

} // namespace

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;

    table.add("POST", QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const QString user = form.value(QStringLiteral("username")).toLower();
        if (user.isEmpty() || form.value(QStringLiteral("password")).isEmpty())
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("INVALID PARAMETERS")}});
        const QString path = recordPathOf(store, user);
        if (path.isEmpty())
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("INVALID USER")}});
        if (!standinSignIn(store, user, form.value(QStringLiteral("password"))))
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("INVALID PASSWORD")}});
        QVariantMap record = readRecord(path);
        if (record.contains(QStringLiteral("sync_user")))
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("ALREADY CONFIGURED")}});
        const QString syncUser = user + QStringLiteral("-sync");
        const QString syncPassword = randomText(16);
        const QString syncFolder = store + u'/' + syncServer() + u'/' + syncUser;
        if (!QDir().mkpath(syncFolder + QStringLiteral("/files"))
            || !standinWriteRecord(syncFolder + QStringLiteral("/account.plist"), {{QStringLiteral("password"), syncPassword}}))
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("SERVER ERROR")}});
        record.insert(QStringLiteral("sync_user"), syncUser);
        record.insert(QStringLiteral("sync_password"), syncPassword);
        if (!standinWriteRecord(path, record))
            return loginXml({{QStringLiteral("res"), QStringLiteral("FAILURE")}, {QStringLiteral("message"), QStringLiteral("ERROR")},
                             {QStringLiteral("desc"), QStringLiteral("SERVER ERROR")}});
        return loginXml({{QStringLiteral("res"), QStringLiteral("SUCCESS")},
                         {QStringLiteral("desc"), QStringLiteral("CONFIGURED SUCCESSFULLY")}});
    });

    table.add("POST", QStringLiteral("/sc/cgi-bin/get_svsync_vorn_details_xml_ip.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const QString user = form.value(QStringLiteral("username")).toLower();
        const QString path = recordPathOf(store, user);
        if (path.isEmpty() || !path.contains(u'/' + syncServer() + u'/')
            || !standinSignIn(store, user, form.value(QStringLiteral("password"))))
            return json({{QStringLiteral("message"), QStringLiteral("FAILURE")},
                         {QStringLiteral("desc"), QStringLiteral("INVALID USERNAME OR PASSWORD")}});
        return json({{QStringLiteral("message"), QStringLiteral("SUCCESS")},
                     {QStringLiteral("vornsrvr"), syncServer()},
                     {QStringLiteral("vornsrvrip"), syncServer()},
                     {QStringLiteral("vornwebsrvr"), QStringLiteral("localhost")},
                     {QStringLiteral("vornwebsrvrip"), QStringLiteral("127.0.0.1")}});
    });

    table.add("POST", QStringLiteral("/solvane/desktop/getToken"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QStringLiteral("SUCCESS:%1").arg(randomText(24)).toUtf8());
    });
}

QList<QPair<QString, QString>> syncAttributes(const QVariantMap &record)
{
    if (!record.contains(QStringLiteral("sync_user")))
        return {};
    return {{QStringLiteral("username_sync"), record.value(QStringLiteral("sync_user")).toString()},
            {QStringLiteral("password_sync"), record.value(QStringLiteral("sync_password")).toString()},
            {QStringLiteral("plan"), record.value(QStringLiteral("plan"), QStringLiteral("Personal")).toString()},
            {QStringLiteral("pns_sync"), QStringLiteral("pns.") + syncServer()}};
}

} // namespace SyncRoutes

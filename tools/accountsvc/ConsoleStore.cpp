#include "ConsoleStore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QRegularExpression>

namespace {

struct RecordSet {
    QString user, profile, machine;
    QJsonArray records;
};

struct Store {
    QMutex lock;
    QHash<QString, QHash<QString, QList<RecordSet>>> tables;   // account -> table -> sets
    int failures = 0;   // the next store requests answered with a page that is not Base64
    QRegularExpression failMatch;   // when set, only requests whose text it matches fail (and count)
    QStringList requests;   // every store request as it came: operation, then the decoded JSON
};

Store &store()
{
    static Store s;
    return s;
}

ServiceReply base64(const QJsonObject &object)
{
    return ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

QJsonArray recordsOf(const QList<RecordSet> &sets, const QString &user, const QString &profile, const QString &machine)
{
    for (const RecordSet &set : sets)
        if (set.user == user && set.profile == profile && set.machine == machine)
            return set.records;
    return {};
}

QJsonObject notFound()
{
    return QJsonObject{{QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("output"),
                                                                             QStringLiteral("db record not found")}}}}};
}

} // namespace

namespace ConsoleStore {

ServiceReply operation(const QString &operation, const QString &endpoint, const QString &data, bool tokenIsCurrent)
{
    Store &s = store();
    QMutexLocker lock(&s.lock);
    const QByteArray text = QByteArray::fromBase64(data.toLatin1());
    const QJsonObject request = QJsonDocument::fromJson(text).object();
    // The text as sent: the store's reader takes a record's fields in order.
    s.requests << operation + u' ' + QString::fromUtf8(text);
    if (s.failures > 0 && (s.failMatch.pattern().isEmpty() || s.failMatch.match(QString::fromUtf8(text)).hasMatch())) {
        --s.failures;
        return ServiceReply::text(200, "<html>store unavailable</html>");
    }
    if (!tokenIsCurrent)
        return base64(QJsonObject{{QStringLiteral("type"), QStringLiteral("user authentication failed")}});
    const QString account = QString::fromUtf8(QByteArray::fromBase64(endpoint.toLatin1()));
    if (account.isEmpty() || request.value(QStringLiteral("aname")).toString() != account)
        return ServiceReply::text(400, "endpoint and account differ");
    const QString table = request.value(QStringLiteral("table")).toString();
    const QString user = request.value(QStringLiteral("cname")).toString();
    const QString profile = request.value(QStringLiteral("pname")).toString();
    const QString machine = request.value(QStringLiteral("mid")).toString();
    const QString kind = request.value(QStringLiteral("channeltype")).toString();
    auto &tables = s.tables[account];

    if (operation == QLatin1String("push") && kind == QLatin1String("insert")) {
        QList<RecordSet> &sets = tables[table];
        const QJsonArray records = request.value(QStringLiteral("content")).toArray();
        bool replaced = false;
        for (RecordSet &set : sets)
            if (set.user == user && set.profile == profile && set.machine == machine) {
                set.records = records;
                replaced = true;
            }
        if (!replaced)
            sets.append(RecordSet{user, profile, machine, records});
        return base64(QJsonObject{{QStringLiteral("type"), QStringLiteral("ok")}});
    }
    if (operation == QLatin1String("sub") && kind == QLatin1String("read")) {
        if (table == QLatin1String("all")) {
            QJsonObject all;
            bool any = false;
            for (const char *name : {"backupset", "settings", "scheduler", "config"}) {
                const QJsonArray records = recordsOf(tables.value(QLatin1String(name)), user, profile, machine);
                any = any || !records.isEmpty();
                all.insert(QLatin1String(name), records);
            }
            return base64(any ? QJsonObject{{QStringLiteral("content"), all}} : notFound());
        }
        const QJsonArray records = recordsOf(tables.value(table), user, profile, machine);
        return base64(records.isEmpty() ? notFound() : QJsonObject{{QStringLiteral("content"), records}});
    }
    return ServiceReply::text(400, "unknown store request");
}

void addRoutes(RouteTable &table)
{
    // The record sets of an account's table:
    // [{"cname","pname","mid","content":[...]}, ...].
    table.add("GET", QStringLiteral("/test/console/store"), [](const ServiceRequest &r) {
        Store &s = store();
        QMutexLocker lock(&s.lock);
        QJsonArray out;
        const auto sets = s.tables.value(r.query.queryItemValue(QStringLiteral("aname"), QUrl::FullyDecoded))
                              .value(r.query.queryItemValue(QStringLiteral("table"), QUrl::FullyDecoded));
        for (const RecordSet &set : sets)
            out.append(QJsonObject{{QStringLiteral("cname"), set.user},
                                   {QStringLiteral("pname"), set.profile},
                                   {QStringLiteral("mid"), set.machine},
                                   {QStringLiteral("content"), set.records}});
        return ServiceReply::text(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
    });
    // Sets a record set as if the console had written it (body: the JSON
    // array of records).
    table.add("POST", QStringLiteral("/test/console/store"), [](const ServiceRequest &r) {
        Store &s = store();
        QMutexLocker lock(&s.lock);
        auto value = [&](const char *name) { return r.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        QList<RecordSet> &sets = s.tables[value("aname")][value("table")];
        const QJsonArray records = QJsonDocument::fromJson(r.body).array();
        for (RecordSet &set : sets)
            if (set.user == value("cname") && set.profile == value("pname") && set.machine == value("mid")) {
                set.records = records;
                return ServiceReply::text(200, "stored");
            }
        sets.append(RecordSet{value("cname"), value("pname"), value("mid"), records});
        return ServiceReply::text(200, "stored");
    });
    // The next N store requests get a page that is not Base64; with
    // "match", only the next N whose decoded text the pattern matches.
    table.add("POST", QStringLiteral("/test/console/storefail"), [](const ServiceRequest &r) {
        Store &s = store();
        QMutexLocker lock(&s.lock);
        s.failures = r.query.queryItemValue(QStringLiteral("count")).toInt();
        s.failMatch = QRegularExpression(r.query.queryItemValue(QStringLiteral("match"), QUrl::FullyDecoded));
        return ServiceReply::text(200, "storefail");
    });
    // Every store request so far: "push {...}" / "sub {...}".
    table.add("GET", QStringLiteral("/test/console/storerequests"), [](const ServiceRequest &) {
        Store &s = store();
        QMutexLocker lock(&s.lock);
        return ServiceReply::text(200, QJsonDocument(QJsonArray::fromStringList(s.requests)).toJson(QJsonDocument::Compact));
    });
}

} // namespace ConsoleStore

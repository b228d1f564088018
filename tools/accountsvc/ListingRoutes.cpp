#include "ListingRoutes.h"
#include "ClassicToolRoutes.h"

#include "ClassicListingFile.h"
#include "ServiceRoutes.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace ListingRoutes {

namespace {

void logRequest(const QString &store, const ServiceRequest &r, QStringList names)
{
    QFile log(store + QStringLiteral("/listing-requests.jsonl"));
    if (!log.open(QIODevice::Append))
        return;
    QStringList queryKeys;
    for (const auto &[key, value] : r.query.queryItems())
        queryKeys << key;
    names.sort();
    const QJsonObject o{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                        {QStringLiteral("path"), r.path},
                        {QStringLiteral("query"), QJsonArray::fromStringList(queryKeys)},
                        {QStringLiteral("fields"), QJsonArray::fromStringList(names)}};
    log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

qint64 delayMs(const QString &store)
{
    QFile f(store + QStringLiteral("/listing-delay-ms"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// Deletes of files (any path but the listing files): each path is
// appended to <store>/autosync-deletes.txt and answered "unlink <path>",
// except the paths listed in <store>/delete-refused, which get "Invalid
// path.". A "/"-rooted path is echoed after the account's server folder
// ("unlink /home/<user>//<path>"), as the script does. Empty when the
// request names only listing files.
QByteArray autoSyncDeletes(const QString &store, const QHash<QString, QString> &form)
{
    const QString user = form.value(QStringLiteral("user"));
    QFile refusedFile(store + QStringLiteral("/delete-refused"));
    const QStringList refused =
        refusedFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(refusedFile.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    QByteArray reply;
    QFile done(store + QStringLiteral("/autosync-deletes.txt"));
    for (int n = 1; form.contains(QStringLiteral("path%1").arg(n)); ++n) {
        QString path = form.value(QStringLiteral("path%1").arg(n));
        if (path == QLatin1String("filelist_final.ldb") || path == QLatin1String("filelist.ldb"))
            continue;
        path.replace(QLatin1String("plus_encode_mac"), QLatin1String("+")).replace(QLatin1String("and_encode_mac"), QLatin1String("&"));
        if (refused.contains(path)) {
            reply += "Invalid path.\n";
            continue;
        }
        if (done.isOpen() || done.open(QIODevice::Append))
            done.write(path.toUtf8() + '\n');
        // The script names the account's own folder first: "/home/<user>"
        // followed by the path as sent.
        reply += "unlink " + (path.startsWith(u'/') ? "/home/" + user.toUtf8() + '/' : QByteArray()) + path.toUtf8() + '\n';
    }
    return reply;
}

} // namespace

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    // When each account's list becomes ready.
    auto ready = std::make_shared<QHash<QString, qint64>>();
    auto lock = std::make_shared<QMutex>();

    for (const char *path : {"/cgi-bin/localdb_list_files_server.cgi", "/cgi-bin/localdb_list_files_server_long.cgi"}) {
        table.add("POST", QString::fromLatin1(path), [store, ready, lock](const ServiceRequest &r) {
            const QHash<QString, QString> form = standinFormFields(r.body);
            logRequest(store, r, form.keys());
            const QString user = form.value(QStringLiteral("user"));
            if (!standinSignIn(store, user, form.value(QStringLiteral("passwd"))))
                return ServiceReply::text(200, "Invalid user");
            QMutexLocker guard(lock.get());
            ready->insert(user.toLower(), QDateTime::currentMSecsSinceEpoch() + delayMs(store));
            ClassicListingFile::write(store, user);
            return ServiceReply::text(200, "Listing started");
        });
    }
    table.add("GET", QStringLiteral("/cgi-bin/ldb_file_present.cgi"), [store, ready, lock](const ServiceRequest &r) {
        logRequest(store, r, {});
        const QString user = r.query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded).toLower();
        QMutexLocker guard(lock.get());
        const bool done = ready->contains(user) && ready->value(user) <= QDateTime::currentMSecsSinceEpoch();
        return ServiceReply::text(200, done ? "a:yes" : "a:no");
    });
    for (const char *path : {"/cgi-bin/delete_mac_1206.cgi", "/cgi-bin/delete_mac_long_1206.cgi"}) {
        table.add("POST", QString::fromLatin1(path), [store, ready, lock](const ServiceRequest &r) {
            if (const auto module = ClassicToolRoutes::moduleDeletes(store, r.body))
                return ServiceReply::text(200, *module);
            const QHash<QString, QString> form = standinFormFields(r.body);
            logRequest(store, r, form.keys());
            const QString user = form.value(QStringLiteral("user"));
            if (!standinSignIn(store, user, form.value(QStringLiteral("password"))))
                return ServiceReply::text(200, "Invalid user");
            QMutexLocker guard(lock.get());
            const QByteArray deletes = autoSyncDeletes(store, form);
            if (!deletes.isEmpty())
                return ServiceReply::text(200, deletes);
            ready->remove(user.toLower());
            ClassicListingFile::remove(store);
            return ServiceReply::text(200, "OK");
        });
    }
}

} // namespace ListingRoutes

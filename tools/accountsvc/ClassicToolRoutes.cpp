#include "ClassicToolRoutes.h"

#include "ServiceRoutes.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QUrlQuery>

namespace ClassicToolRoutes {

namespace {

void logRequest(const QString &store, const QString &script, const QByteArray &raw)
{
    QJsonArray fields;
    for (const QByteArray &pair : raw.split('&'))
        fields << QString::fromUtf8(pair.left(pair.indexOf('=')));
    QFile log(store + QStringLiteral("/classic-tool-requests.jsonl"));
    if (!log.open(QIODevice::Append))
        return;
    // The raw body without its password field: how each value was encoded.
    QByteArrayList kept;
    for (const QByteArray &pair : raw.split('&'))
        if (!pair.startsWith("passwd=") && !pair.startsWith("password=") && !pair.startsWith("pass=")
            && !pair.startsWith("PASSWORD="))
            kept << pair;
    const QJsonObject o{{QStringLiteral("script"), script},
                        {QStringLiteral("fields"), fields},
                        {QStringLiteral("raw"), QString::fromUtf8(kept.join('&'))}};
    log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

QString decoded(QString path)
{
    return path.replace(QLatin1String("plus_encode_mac"), QLatin1String("+"))
        .replace(QLatin1String("and_encode_mac"), QLatin1String("&"))
        .replace(QLatin1String("star_encode_mac"), QLatin1String("*"));
}

bool unsafe(const QString &path) { return path.contains(QLatin1String("..")) || path.contains(u';'); }

struct Module {
    QString folder;
    QString user;
    QString recordFile;
    QVariantMap record;
};

std::optional<Module> module(const QString &store, const QString &user, const QString &password)
{
    const auto account = standinAccount(store, user, password);
    if (!account)
        return std::nullopt;
    const QString folder = account->record.value(QStringLiteral("rsync_module_path")).toString();
    if (folder.isEmpty())
        return std::nullopt;
    return Module{folder, user, account->folder + QStringLiteral("/account.plist"), account->record};
}

QByteArray listing(const QString &folder, const QString &path)
{
    QDir dir(folder + path);
    QByteArrayList records;
    const QLocale c = QLocale::c();
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString relative = QDir(folder).relativeFilePath(info.absoluteFilePath());
        const QString time = c.toString(info.lastModified().toTimeZone(QTimeZone("America/Los_Angeles")),
                                        QStringLiteral("ddd MMM dd HH:mm:ss yyyy"));
        records << QStringLiteral("//%1|%2|%3|%4//")
                       .arg(relative)
                       .arg(info.isDir() ? 4096 : info.size())
                       .arg(time, info.isDir() ? QStringLiteral("40755") : QStringLiteral("100644"))
                       .toUtf8();
    }
    return records.join("||");
}

} // namespace

std::optional<QByteArray> moduleListing(const QString &store, const QByteArray &body)
{
    const QHash<QString, QString> form = standinFormFields(body);
    const auto m = module(store, form.value(QStringLiteral("user")), form.value(QStringLiteral("passwd")));
    if (!m)
        return std::nullopt;
    logRequest(store, QStringLiteral("list_files_mac_new.cgi"), body);
    const QString path = decoded(form.value(QStringLiteral("path")));
    if (unsafe(path))
        return QByteArray("Invalid path.");
    return listing(m->folder, path);
}

std::optional<QByteArray> moduleDeletes(const QString &store, const QByteArray &body)
{
    const QHash<QString, QString> form = standinFormFields(body);
    const auto m = module(store, form.value(QStringLiteral("user")), form.value(QStringLiteral("password")));
    if (!m)
        return std::nullopt;
    logRequest(store, QStringLiteral("delete"), body);
    QByteArray reply;
    for (int n = 1; form.contains(QStringLiteral("path%1").arg(n)); ++n) {
        const QString path = decoded(form.value(QStringLiteral("path%1").arg(n)));
        const QFileInfo target(m->folder + u'/' + path);
        if (path.isEmpty() || unsafe(path) || !target.exists()) {
            reply += "Invalid path.\n";
            continue;
        }
        // As the server answers: its folder of the account, then the path
        // as it was sent ("/home/<user>//docs/a.txt").
        const QString echoed = QStringLiteral("/home/") + m->user + u'/' + (path.startsWith(u'/') ? path : u'/' + path);
        if (target.isDir() && !target.isSymLink()) {
            QDir(target.filePath()).removeRecursively();
            reply += "rmdir " + echoed.toUtf8() + '\n';
        } else {
            QFile::remove(target.filePath());
            reply += "unlink " + echoed.toUtf8() + '\n';
        }
    }
    return reply;
}

void addRoutes(RouteTable &table, const QString &store)
{
    table.add("POST", QStringLiteral("/cgi-bin/list_files_mac_new_long.cgi"), [store](const ServiceRequest &r) {
        if (const auto reply = moduleListing(store, r.body))
            return ServiceReply::text(200, *reply);
        return ServiceReply::text(200, "Invalid account.");
    });
    for (const bool enable : {true, false}) {
        const QString script = enable ? QStringLiteral("enable_snapshots") : QStringLiteral("disable_snapshots");
        table.add("GET", QStringLiteral("/cgi-bin/") + script, [store, script, enable](const ServiceRequest &r) {
            logRequest(store, script, r.query.query(QUrl::FullyEncoded).toUtf8());
            const auto m = module(store, r.query.queryItemValue(QStringLiteral("USER"), QUrl::FullyDecoded),
                                  r.query.queryItemValue(QStringLiteral("PASSWORD"), QUrl::FullyDecoded));
            if (!m)
                return ServiceReply::text(200, "Invalid account. No such user");
            QFile scripted(store + QStringLiteral("/snapshot-reply"));
            if (scripted.open(QIODevice::ReadOnly))
                return ServiceReply::text(200, scripted.readAll());
            if (m->record.contains(QStringLiteral("snapshots_configured"))
                && !m->record.value(QStringLiteral("snapshots_configured")).toBool())
                return ServiceReply::text(200, "N");
            QVariantMap record = m->record;
            record.insert(QStringLiteral("snapshots"), enable ? QStringLiteral("Y") : QStringLiteral("N"));
            standinWriteRecord(m->recordFile, record);
            return ServiceReply::text(200, "OK");
        });
    }
    table.add("POST", QStringLiteral("/cgi-bin/compute_size_long.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const auto m = module(store, form.value(QStringLiteral("user")), form.value(QStringLiteral("pass")));
        logRequest(store, QStringLiteral("compute_size_long.cgi"), r.body);
        if (!m)
            return ServiceReply::text(200, "Invalid");
        QFile scripted(store + QStringLiteral("/size-reply"));
        if (scripted.open(QIODevice::ReadOnly))
            return ServiceReply::text(200, scripted.readAll());
        const QString path = decoded(form.value(QStringLiteral("path")));
        if (unsafe(path))
            return ServiceReply::text(200, "Invalid path.");
        qint64 bytes = 0;
        QDirIterator it(m->folder + path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            bytes += it.fileInfo().size();
        }
        return ServiceReply::text(200, QByteArray::number(bytes) + ' ' + path.toUtf8());
    });
}

} // namespace ClassicToolRoutes

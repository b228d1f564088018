#include "ConsolePropagation.h"

#include "ConsoleChannels.h"
#include "ServiceRoutes.h"

#include "user/urlEncode.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <atomic>

namespace ConsolePropagation {

namespace {

struct Files {
    QMutex lock;
    QHash<QString, QStringList> queued;
    // The text each channel last delivered: its current state.
    QHash<QString, QString> current;
    qint64 sequence = 100;
};

Files &files()
{
    static Files f;
    return f;
}

ServiceReply json(const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

QString formField(const QByteArray &bodyIn, const char *name)
{
    QByteArray body = bodyIn;
    if (body.startsWith('?'))
        body.remove(0, 1);
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && QByteArray::fromPercentEncoding(pair.left(eq)) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return QString();
}

} // namespace

ServiceReply queueFile(const QString &cname, const QString &text)
{
    QMutexLocker lock(&files().lock);
    files().queued[cname] << text;
    return ServiceReply::text(200, "queued");
}

std::optional<ServiceReply> fileReply(const QString &cname)
{
    QMutexLocker lock(&files().lock);
    // Each text written reaches the next pull; once they are all read, a
    // full pull keeps reading the last one, the channel's current state.
    QStringList &queue = files().queued[cname];
    if (!queue.isEmpty())
        files().current.insert(cname, queue.takeFirst());
    const auto it = files().current.constFind(cname);
    if (it == files().current.cend())
        return std::nullopt;
    const QString text = *it;
    files().sequence += 1;
    return json(QJsonObject{{QStringLiteral("7a36226d"), files().sequence},
                            {QStringLiteral("870a8a4e"), QStringLiteral("14bc1004")},
                            {QStringLiteral("730c560e"), urlEncode::encodePerRequirement(text)}});
}

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    // The business token of a sub-account: the remote login's token reply
    // for a known account and its password (the parent is named, not
    // checked).
    const QString store = options.storePath;
    static std::atomic<int> businessTokens{0};
    table.add("POST", QStringLiteral("/solvaneent/api/token/getNSToken"), [store](const ServiceRequest &r) {
        ++businessTokens;
        if (formField(r.body, "parent").isEmpty() || !standinSignIn(store, formField(r.body, "uid"), formField(r.body, "pwd")))
            return json(QJsonObject{{QStringLiteral("status"), QStringLiteral("failure")}});
        return json(QJsonObject{
            {QStringLiteral("token"), urlEncode::encryptServerTime(QString::number(ConsoleChannels::now()))}});
    });
    // How many business token requests came, answered or refused.
    table.add("GET", QStringLiteral("/test/console/nstokens"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArray::number(businessTokens.load()));
    });
}

} // namespace ConsolePropagation

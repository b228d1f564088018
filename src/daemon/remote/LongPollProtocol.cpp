#include "remote/LongPollProtocol.h"

#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "net/ProxySupportURLConnection.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace RemoteTrace {
void line(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logRemoteTrace(text, true);
}

QString outline(const QString &kind, qsizetype length)
{
    const QString size = QStringLiteral("%1 characters").arg(length);
    return kind.isEmpty() ? QStringLiteral("[%1]").arg(size) : QStringLiteral("[%1, %2]").arg(kind, size);
}
} // namespace RemoteTrace

namespace {

const QString kSeqAlias = QStringLiteral("7a36226d");
const QString kTypeAlias = QStringLiteral("870a8a4e");
const QString kContentAlias = QStringLiteral("730c560e");

} // namespace

ChannelPollReply::Kind ChannelPollReply::kindOf(const QJsonObject &object)
{
    if (object.contains(kTypeAlias)) {
        const QString t = LongPoll::textOf(object.value(kTypeAlias));
        if (t == QLatin1String("35fabc48") || t == QLatin1String("data"))
            return Kind::Data;
        if (t == QLatin1String("cff2ca4a"))
            return Kind::Ok;
        if (t == QLatin1String("4008"))
            return Kind::Noop;
        if (t == QLatin1String("4001"))
            return Kind::AuthFailure;
        if (t == QLatin1String("14bc1004") || t == QLatin1String("file"))
            return Kind::File;
        return Kind::Unknown;
    }
    const QString t = LongPoll::textOf(object.value(QStringLiteral("type")));
    if (t == QLatin1String("data"))
        return Kind::Data;
    if (t == QLatin1String("ok"))
        return Kind::Ok;
    if (t == QLatin1String("noop"))
        return Kind::Noop;
    if (t == QLatin1String("user authentication failed"))
        return Kind::AuthFailure;
    if (t == QLatin1String("file"))
        return Kind::File;
    return Kind::Unknown;
}

std::optional<ChannelPollReply> ChannelPollReply::from(const std::optional<QJsonValue> &value)
{
    if (!value)
        return std::nullopt;
    QJsonValue first = *value;
    if (first.isArray()) {
        const QJsonArray list = first.toArray();
        if (list.isEmpty())
            return std::nullopt;
        first = list.first();
    }
    if (!first.isObject())
        return std::nullopt;
    ChannelPollReply reply;
    reply.object = first.toObject();
    reply.kind = kindOf(reply.object);
    const qint64 alias = LongPoll::integerOf(reply.object.value(kSeqAlias));
    reply.sequence = alias != 0 ? alias : LongPoll::integerOf(reply.object.value(QStringLiteral("seq")));
    if (reply.object.contains(kContentAlias)) {
        reply.hasContent = true;
        reply.content = LongPoll::textOf(reply.object.value(kContentAlias));
    } else if (reply.object.contains(QStringLiteral("content"))) {
        reply.hasContent = true;
        reply.content = LongPoll::textOf(reply.object.value(QStringLiteral("content")));
    }
    return reply;
}

QString ChannelPollReply::decodedContent() const
{
    return hasContent ? urlEncode::decodePerRequirement(content) : QString();
}

namespace LongPoll {

QString port()
{
    const QString value = HVLocalizedString(QStringLiteral("RemoteManagePort")).trimmed();
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 && n < 65536 ? QString::number(n) : QStringLiteral("443");
}

QUrl url(const QString &server, const QString &port, const QString &operation)
{
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(server);
    u.setPort(port.toInt());
    u.setPath(u'/' + operation);
    return u;
}

QByteArray body(const Fields &fields)
{
    QString out = QStringLiteral("?");
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += u'&';
        out += fields.at(i).first + u'=' + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(fields.at(i).second);
    }
    return out.toUtf8();
}

std::optional<QByteArray> post(const QUrl &url, const QByteArray &body, HttpError *error, bool connectionClose,
                               int timeoutMs, const QByteArray &userAgent)
{
    HttpRequest request(url, "POST");
    request.timeoutMs = timeoutMs;
    if (!userAgent.isEmpty())
        request.setHeader("User-Agent", userAgent);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    if (connectionClose)
        request.setHeader("Connection", "close");
    request.body = body;
    ProxySupportURLConnection connection;
    connection.setShouldRetry(false);
    const QVariantMap proxy = ProxySettings::current();
    if (ProxySettings::isEnabled(proxy) && ProxySettings::needsAuthentication(proxy)
        && proxy.contains(QStringLiteral("ProxyPassword")))
        connection.SetUserName(ProxySettings::userName(proxy), ProxySettings::password(proxy));
    HttpResponse response;
    HttpError failure;
    const std::optional<QByteArray> data = connection.sendSynchronousRequest(request, &response, &failure);
    if (!failure.isNull() && error)
        *error = failure;
    if (!data || data->isEmpty())
        return std::nullopt;
    return data;
}

std::optional<QJsonValue> httpsCall(const QUrl &url, const QByteArray &body, HttpError *error, bool connectionClose,
                                    int timeoutMs, const QByteArray &userAgent)
{
    const std::optional<QByteArray> data = post(url, body, error, connectionClose, timeoutMs, userAgent);
    if (!data)
        return std::nullopt;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &parse);
    if (parse.error != QJsonParseError::NoError) {
        if (error && error->isNull()) {
            error->domain = QStringLiteral("JSON");
            error->code = int(parse.error);
            error->description = parse.errorString();
        }
        return std::nullopt;
    }
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

qint64 integerOf(const QJsonValue &value)
{
    if (value.isDouble())
        return qint64(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return 0;
}

QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

} // namespace LongPoll

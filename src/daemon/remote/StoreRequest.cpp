#include "remote/StoreRequest.h"

#include <QJsonDocument>

const QString StoreRequest::kErrorDomain = QStringLiteral("StoreRequest");

StoreRequest StoreRequest::read(const QString &table, const QString &operation,
                                const ServerStoreClient::Identity &identity)
{
    StoreRequest r;
    r.kind = Kind::Read;
    r.table = table;
    r.operation = operation;
    // Only the form post sends it: the operation as a record of its own.
    r.content = QJsonArray{QJsonObject{{QStringLiteral("operation"), operation}}};
    r.identity = identity;
    return r;
}

StoreRequest StoreRequest::insert(const QString &table, const QJsonArray &records,
                                  const ServerStoreClient::Identity &identity)
{
    StoreRequest r;
    r.kind = Kind::Insert;
    r.table = table;
    r.content = records;
    r.identity = identity;
    return r;
}

StoreRequest StoreRequest::adopt(const QJsonObject &record)
{
    StoreRequest r;
    r.kind = Kind::Adopt;
    r.content = QJsonArray{record};
    return r;
}

QString StoreRequest::channelType() const
{
    switch (kind) {
    case Kind::Read:
        return QStringLiteral("read");
    case Kind::Insert:
        return QStringLiteral("insert");
    case Kind::Adopt:
        return QStringLiteral("adopt");
    }
    return QString();
}

QJsonObject StoreRequest::json(Shape shape) const
{
    if (kind == Kind::Adopt)
        return QJsonObject{{QStringLiteral("channeltype"), channelType()}, {QStringLiteral("content"), content}};
    QJsonObject request{{QStringLiteral("table"), table},
                        {QStringLiteral("channeltype"), channelType()},
                        {QStringLiteral("cname"), identity.user.toLower()},
                        {QStringLiteral("aname"), identity.account.toLower()},
                        {QStringLiteral("pname"), identity.profile},
                        {QStringLiteral("mid"), identity.machineId}};
    if (kind != Kind::Read || shape == Shape::FormPost)
        request.insert(QStringLiteral("content"), content);
    if (kind == Kind::Read)
        request.insert(QStringLiteral("operation"), operation);
    return request;
}

namespace {

// One JSON value's compact text (a scalar too).
QByteArray valueText(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// The records as a JSON list whose objects carry their keys in the given
// order (the store's readers take the fields as they come).
QByteArray orderedRecordsText(const QJsonArray &records, const QStringList &order)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            out += ',';
        const QJsonValue record = records.at(i);
        if (!record.isObject()) {
            out += valueText(record);
            continue;
        }
        const QJsonObject object = record.toObject();
        QStringList keys;
        for (const QString &key : order)
            if (object.contains(key))
                keys.append(key);
        for (const QString &key : object.keys())
            if (!order.contains(key))
                keys.append(key);
        out += '{';
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (k > 0)
                out += ',';
            out += valueText(keys.at(k)) + ':' + valueText(object.value(keys.at(k)));
        }
        out += '}';
    }
    return out + ']';
}

} // namespace

QByteArray StoreRequest::text(Shape shape) const
{
    QJsonObject request = json(shape);
    if (keyOrder.isEmpty() || !request.contains(QStringLiteral("content")))
        return QJsonDocument(request).toJson(QJsonDocument::Compact).toBase64();
    // A stand-in value no record text holds, replaced by the ordered list.
    const QString mark = QStringLiteral("\u0001content\u0001");
    request.insert(QStringLiteral("content"), mark);
    QByteArray whole = QJsonDocument(request).toJson(QJsonDocument::Compact);
    whole.replace(valueText(mark), orderedRecordsText(content, keyOrder));
    return whole.toBase64();
}

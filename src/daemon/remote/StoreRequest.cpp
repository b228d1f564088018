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

QByteArray StoreRequest::text(Shape shape) const
{
    return QJsonDocument(json(shape)).toJson(QJsonDocument::Compact).toBase64();
}

#pragma once
// StoreRequest: one read, write or adoption announcement for the server
// store, as a record. Its text is the compact JSON request, Base64-encoded,
// that travels as one text frame on a store socket (or, in its form-post
// shape, as the "data" of an HTTPS store call).
//
// Socket shapes:
//   insert  "table", "channeltype" "insert", "content", "cname", "aname",
//           "pname", "mid"
//   read    "table", "channeltype" "read", "operation", "cname", "aname",
//           "pname", "mid" (no "content")
//   adopt   "channeltype" "adopt" and "content" only: the identity travels
//           in the upgrade's headers
// The form-post shape always carries "content" (a read: one record holding
// its operation) and adds "operation" to a read.
//
// Every request waits at most limitMs for its socket to close; the store
// closes it after its reply, and a server that never does must not hold a
// caller for ever.
#include "remote/ServerStoreClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct StoreRequest {
    enum class Kind { Read = 1, Insert = 2, Adopt = 3 };
    enum class Shape { Socket, FormPost };

    static constexpr qint64 kDefaultLimitMs = ServerStoreClient::kRequestLimitMs;
    // Errors of a store request itself (the socket's own carry its domain).
    static const QString kErrorDomain;
    enum ErrorCode { TimedOut = 1, OnMainThread = 2 };

    Kind kind = Kind::Read;
    QString table;
    // A read's "operation": "pkey" or "custom".
    QString operation;
    QJsonArray content;
    // The keys of each content record in the order they are written; keys
    // not named follow in name order. Empty: name order throughout.
    QStringList keyOrder;
    ServerStoreClient::Identity identity;
    qint64 limitMs = kDefaultLimitMs;

    static StoreRequest read(const QString &table, const QString &operation,
                             const ServerStoreClient::Identity &identity);
    static StoreRequest insert(const QString &table, const QJsonArray &records,
                               const ServerStoreClient::Identity &identity);
    static StoreRequest adopt(const QJsonObject &record);

    QString channelType() const;
    QJsonObject json(Shape shape = Shape::Socket) const;
    // Base64 of the compact JSON text.
    QByteArray text(Shape shape = Shape::Socket) const;
};

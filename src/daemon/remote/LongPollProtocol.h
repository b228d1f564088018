#pragma once
// The channel server's long-poll protocol. Every exchange is one HTTPS
// form POST to "https://<server>:<port>/<operation>" ("sub" reads a
// channel, "push" writes one, "cdpush", "cbpush", "clear", "websock",
// "websockr"); the body starts with "?" and every value in it is
// percent-encoded on its own, so that no value (a nickname, a browser's
// stage) can add fields of its own. The port is the setting
// "RemoteManagePort".
//
// The reply (ChannelPollReply) is a JSON object, or the first element of a
// non-empty array, whose keys come plain ("seq", "type", "content") or as
// 8-hex-digit aliases ("7a36226d", "870a8a4e", "730c560e").
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace RemoteTrace {
void line(const QString &text);
// What a line writes in place of a received message, which carries the
// account's settings, sets, logs or tokens: its kind when known (its
// channel or type) and its length.
QString outline(const QString &kind, qsizetype length);
}

struct ChannelPollReply {
    enum class Kind { Data, Ok, Noop, AuthFailure, File, Unknown };

    Kind kind = Kind::Unknown;
    qint64 sequence = 0;
    bool hasContent = false;
    QString content;   // as sent: encoded by urlEncode.encodePerRequirement
    QJsonObject object;

    // None for anything that is not an object or a non-empty array.
    static std::optional<ChannelPollReply> from(const std::optional<QJsonValue> &value);
    static Kind kindOf(const QJsonObject &object);
    // The content decoded ("" when there is none).
    QString decodedContent() const;
    bool isAcknowledgement() const { return kind == Kind::Ok || kind == Kind::Noop; }
};

namespace LongPoll {

// "https://<server>:<port>/<operation>".
QUrl url(const QString &server, const QString &port, const QString &operation);
// The setting "RemoteManagePort" ("443" when it holds no port).
QString port();

using Fields = QList<QPair<QString, QString>>;
// "?name=value&..." with every value percent-encoded on its own.
QByteArray body(const Fields &fields);

// One synchronous form POST (100-second time-out unless given, the proxy
// credentials of the proxy settings when the proxy needs them, a
// "User-Agent" header when one is given). The
// reply's JSON value; none without data. A transport or JSON failure goes
// to *error (may be null).
std::optional<QJsonValue> httpsCall(const QUrl &url, const QByteArray &body, HttpError *error,
                                    bool connectionClose = false, int timeoutMs = 100000,
                                    const QByteArray &userAgent = QByteArray());
// The same POST: the reply body as it came (none when empty).
std::optional<QByteArray> post(const QUrl &url, const QByteArray &body, HttpError *error,
                               bool connectionClose = false, int timeoutMs = 100000,
                               const QByteArray &userAgent = QByteArray());

// The integer a reply or a record holds as a number or as text (0 else).
qint64 integerOf(const QJsonValue &value);
QString textOf(const QJsonValue &value);

} // namespace LongPoll

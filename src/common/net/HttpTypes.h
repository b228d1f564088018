#pragma once
// The values the HTTP helpers take and give: a request (what the platform's
// URL request held: address, method, headers, body, time-out), the HTTP
// response of a reply, and a failure.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaderList headers;
    QByteArray body;
    // Idle time-out in milliseconds (no byte moved for that long ends the
    // attempt as a failure); 0 waits as long as the network does.
    qint64 timeoutMs = 0;
    // The name the server's certificate must carry, and the TLS server name
    // sent, when the address holds another (a retry to the server's IP
    // address keeps its host name); empty: the address's host.
    QString tlsPeerName;

    HttpRequest() = default;
    explicit HttpRequest(const QUrl &u, const QByteArray &m = "GET") : url(u), method(m) {}

    // Replaces any header of that name (names compare case-insensitively).
    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;

    // The address without user information, query or fragment: what a trace
    // line may show of a request, since queries can carry account values.
    QString displayAddress() const;
};

struct HttpResponse {
    QUrl url;
    int statusCode = 0;
    HttpHeaderList headers;

    bool isNull() const { return statusCode == 0; }
    QByteArray header(const QByteArray &name) const;
};

// A failure: the domain says which layer failed ("Network" for the
// transport, "Auth error" for a challenge the helper refused), the code is
// the layer's own (for "Network": QNetworkReply::NetworkError).
struct HttpError {
    QString domain;
    int code = 0;
    QString description;
    QVariantMap userInfo;

    bool isNull() const { return domain.isNull(); }
};

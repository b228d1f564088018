#include "ServiceRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ServiceRoutes::ServiceRoutes(const ServiceOptions &options)
{
    // The ping endpoint of the proxy check: POST "/" answers with the
    // configured status (200 unless told otherwise) and no body.
    const int pingStatus = options.pingStatus;
    mTable.add("POST", QStringLiteral("/"), [pingStatus](const ServiceRequest &) {
        return ServiceReply::text(pingStatus, QByteArray());
    });

    // Scripted failures: the first "fail" calls (default 2) fail, later
    // ones answer 200 "flaky ok <n>". mode=drop (default) breaks the
    // transfer off mid-body; mode=status answers with "status" (default
    // 500) instead.
    mTable.add("*", QStringLiteral("/test/flaky"), [this](const ServiceRequest &r) {
        const int n = ++mCalls[r.path];
        const int failures = r.query.hasQueryItem(QStringLiteral("fail"))
                                 ? r.query.queryItemValue(QStringLiteral("fail")).toInt()
                                 : 2;
        if (n > failures)
            return ServiceReply::text(200, "flaky ok " + QByteArray::number(n));
        if (r.query.queryItemValue(QStringLiteral("mode")) == QLatin1String("status")) {
            const QString status = r.query.queryItemValue(QStringLiteral("status"));
            return ServiceReply::text(status.isEmpty() ? 500 : status.toInt(),
                                      "flaky failure " + QByteArray::number(n));
        }
        ServiceReply reply = ServiceReply::text(200, "partial");
        reply.ending = ServiceReply::Ending::DropMidBody;
        return reply;
    });

    // Any status: /test/status?code=404 answers 404 "status 404".
    mTable.add("*", QStringLiteral("/test/status"), [](const ServiceRequest &r) {
        const int code = r.query.queryItemValue(QStringLiteral("code")).toInt();
        return ServiceReply::text(code > 0 ? code : 200, "status " + QByteArray::number(code));
    });

    // 200 without content.
    mTable.add("*", QStringLiteral("/test/empty"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArray());
    });

    // Answers after ms milliseconds.
    mTable.add("*", QStringLiteral("/test/slow"), [](const ServiceRequest &r) {
        ServiceReply reply = ServiceReply::text(200, "slow");
        reply.delayMs = r.query.queryItemValue(QStringLiteral("ms")).toInt();
        return reply;
    });

    // What arrived: method, path, query, headers, body and the client
    // certificate's common name, as JSON.
    mTable.add("*", QStringLiteral("/test/echo"), [](const ServiceRequest &r) {
        QJsonObject headers;
        for (const auto &h : r.headers)
            headers.insert(QString::fromLatin1(h.first), QString::fromUtf8(h.second));
        const QJsonObject o{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                            {QStringLiteral("path"), r.path},
                            {QStringLiteral("query"), r.query.toString(QUrl::FullyDecoded)},
                            {QStringLiteral("headers"), headers},
                            {QStringLiteral("body"), QString::fromUtf8(r.body)},
                            {QStringLiteral("clientCertificate"), r.clientCommonName}};
        ServiceReply reply = ServiceReply::text(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return reply;
    });
}

#pragma once
// A small HTTPS/1.1 server for the stand-in: TLS on every connection,
// keep-alive, bodies by Content-Length, and a routing table that later
// endpoints are added to.
#include "Options.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <optional>

struct ServiceRequest {
    QByteArray method;
    QString path;                                   // without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;   // names in lower case
    QByteArray body;
    QString clientCommonName;                       // "" without a client certificate
    quint16 localPort = 0;                          // the port the request came in on

    QByteArray header(const QByteArray &lowerName) const;
};

struct ServiceReply {
    // Complete: the whole reply. DropMidBody: the head announces more body
    // than is sent, then the connection is closed (a transfer that breaks
    // off, as a failing network does). CloseWithoutReply: the connection
    // is closed with nothing written (a server that fails before it
    // answers).
    enum class Ending { Complete, DropMidBody, CloseWithoutReply };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Ending ending = Ending::Complete;
    // Sent this much later (slow servers).
    int delayMs = 0;
    // When set, asked every 20 ms; the reply is sent once it answers true
    // (a server that answers only when a test lets it).
    std::function<bool()> readyWhen;
    // A delayed reply that something may replace before its time: asked
    // every 20 ms while the delay runs, and the reply it gives is sent at
    // once instead (a long poll answered as soon as data comes).
    std::function<std::optional<ServiceReply>()> sooner;

    static ServiceReply text(int status, const QByteArray &body);
};

using RouteHandler = std::function<ServiceReply(const ServiceRequest &)>;

class RouteTable {
public:
    // method "*" matches any method; paths match exactly, except that a
    // path ending in "/*" matches every longer path below it.
    void add(const QByteArray &method, const QString &path, RouteHandler handler);
    // 404 for an unknown path, 405 for a known path with another method.
    ServiceReply dispatch(const ServiceRequest &request) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        RouteHandler handler;
    };
    QList<Route> mRoutes;
};

class HttpService : public QTcpServer {
    Q_OBJECT
public:
    HttpService(const ServiceOptions &options, const RouteTable *routes, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    ServiceOptions mOptions;
    const RouteTable *mRoutes;
};

// Appends one line to the log file (nothing when path is empty).
void appendLogLine(const QString &path, const QString &line);

#pragma once
// LoopbackRedirect: the small HTTP listener on 127.0.0.1 that the browser
// comes back to at the end of a web sign-in. It takes one GET of the
// callback path, hands its query items to received() and answers the
// browser with a short page.
//
// The address of this listener, with the sign-in's state, passes through
// the browser's command line, which every local user can read. So a
// connection is taken only from a process of this program's own uid, or of
// root (the kernel's socket table tells the peer's owner): any other peer, or one
// the kernel no longer knows, gets a refusal page, its request is never
// looked at, and the listener keeps waiting for the browser. A request is
// bounded in size and time, so a peer cannot hold a connection open.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QTcpServer;
class QTcpSocket;

class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    // Listens at once on 127.0.0.1 at a free port.
    LoopbackRedirect(const QString &callbackPath, const QString &pageText, QObject *parent = nullptr);
    ~LoopbackRedirect() override;

    bool isListening() const;
    quint16 port() const;
    // No new connection is taken; those already taken still get their page.
    void close();

    // The most a request's head may hold, and the time it may take.
    static constexpr qsizetype kMaxRequestBytes = 16 * 1024;
    static constexpr qint64 kRequestMs = 10000;

signals:
    // The query items of a callback request from this program's own uid or
    // root (values fully decoded).
    void received(const QVariantMap &values);

private:
    void accepted();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &status, const QString &page);

    QTcpServer *mServer;
    QString mCallbackPath;
    QString mPageText;
};

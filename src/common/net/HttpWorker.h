#pragma once
// HttpWorker: the thread on which every HTTP request of the process runs,
// with an event loop of its own. Helpers hand it exchanges; their events
// arrive on the worker thread and are passed on by each helper (to a
// blocked caller, or queued to the caller's thread).
//
// Blocking calls wait on a condition, never by running the caller's event
// loop, so they may be made from any thread (the main thread included)
// except the worker itself: there they fail at once, since the worker
// could never serve them.
//
// Each exchange gets a network access manager of its own on the worker:
// managers share connections by host and proxy regardless of the TLS
// settings (a pinned request could otherwise ride on a connection that was
// checked less strictly), and a manager's proxy challenge does not say
// which request it is for.
#include "net/HttpExchange.h"

#include <QList>
#include <QSslCertificate>
#include <QThread>

#include <memory>
#include <optional>

class HttpWorker {
public:
    // The worker, started on first use. It stops when the application
    // object is destroyed; requests after that fail.
    static HttpWorker *instance();

    // True on the worker thread.
    static bool isWorkerThread();

    // Starts an exchange; its events go to its sink on the worker thread.
    void start(const std::shared_ptr<HttpExchange> &exchange);

    // Sends a request and blocks until it ends, handing every event to
    // onEvent on the calling thread, in order, the last one terminal. On
    // the worker thread: one Failed event at once.
    static void run(const HttpRequest &request, const ExchangePolicy &policy,
                    const std::function<void(const HttpEvent &)> &onEvent);

    // Opens a TLS session to host:port through the policy's proxy (with
    // its challenge answers and client identity) and gives the chain the
    // server presented, without judging it; absent when no session could
    // be opened. Blocks like run().
    static std::optional<QList<QSslCertificate>> presentedChain(const QString &host, quint16 port,
                                                                const ExchangePolicy &policy,
                                                                qint64 timeoutMs);

private:
    HttpWorker();
    QThread *mThread = nullptr;
    QObject *mContext = nullptr;   // lives on the worker thread
};

// The failure that a blocking call on the worker thread gets.
HttpError workerThreadError();

#pragma once
// ProxySupportURLConnection: the daemon's requests that must go through the
// configured proxy. One attempt per request; there are no retries.
//
// Blocking form: without proxy credentials (SetUserName) it is the plain
// platform call, which passes body, response and failure through whatever
// the status. With credentials it answers the proxy's challenges with them
// (at most three times), and a reply other than 200 gives no body.
//
// Asynchronous form: reads the proxy settings list; when the proxy is on
// and needs credentials, the request goes through it and its first
// challenge is answered with the list's user name and unscrambled
// password. The credentials go to the proxy only, when it asks: they are
// never put into the request itself, where they would travel inside the
// tunnel to the server.
#include "net/HttpTypes.h"

#include <functional>
#include <optional>

class ProxySupportURLConnection {
public:
    using Handler = std::function<void(const std::optional<QByteArray> &body, const HttpResponse &response,
                                       const HttpError &error)>;

    ProxySupportURLConnection() = default;

    // Accepted; no retry is ever made.
    void setShouldRetry(bool shouldRetry);
    // Proxy credentials; they also switch the blocking send to the helper's
    // own connection.
    void SetUserName(const QString &userName, const QString &password);

    // Blocks until done (any thread but the HTTP worker). Either holder may
    // be null.
    std::optional<QByteArray> sendSynchronousRequest(const HttpRequest &request, HttpResponse *response,
                                                     HttpError *error);

    // Sends in the background and calls the handler once, on a thread of the
    // global thread pool, with (body, response, error): the body for every
    // reply whatever its status, absent on failure.
    static void sendAsynchronousRequest(const HttpRequest &request, Handler handler);

private:
    QString mUserName;
    QString mPassword;
    bool mShouldRetry = false;
};

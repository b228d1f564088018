#pragma once
// URLConnection: a blocking request with an alternate retry request, for
// the account-script calls. The caller's thread waits on a condition until
// the reply is complete (it may be any thread but the HTTP worker).
//
// Attempts: the request, then (when a retry request was given and retries
// are on) the retry request, up to three attempts in all. A failed attempt
// writes "\nConnection failed on retry error:<description> \n" to the
// application-interface trace. A reply with a status other than 200 is
// retried the same way; its body is kept only on the last attempt, or when
// no retry request was given.
//
// The built-in identity answers a server's request for a client
// certificate; when it cannot be imported the challenge is cancelled
// ("Authentication challenge in urlconnection cancelled"). The proxy's
// requests for credentials are answered with SetUserName()'s pair, at most
// three times per attempt.
//
// The attempt counter is not reset between calls: once the retries were
// used up, later calls make one attempt each.
#include "net/HttpTypes.h"

#include <QNetworkProxy>

#include <optional>

class URLConnection {
public:
    // retryRequest absent: retries are off (the counter starts at 4).
    explicit URLConnection(const std::optional<HttpRequest> &retryRequest = std::nullopt);

    void setShouldRetry(bool shouldRetry);
    void SetUserName(const QString &userName, const QString &password);
    // The proxy to go through in place of the machine's: the one the
    // credentials above belong to.
    void setProxy(const QNetworkProxy &proxy) { mProxy = proxy; }
    // Accepted; server certificates are always validated.
    void setShouldHAndleServerTrust(bool flag);

    // Sends and blocks until done. When the last attempt got a reply: its
    // response goes to *response and the body is returned (absent when it
    // was discarded). When it failed: the failure goes to *error and the
    // result is absent. Either holder may be null.
    std::optional<QByteArray> sendSynchronousRequest(const HttpRequest &request, HttpResponse *response,
                                                     HttpError *error);

    int retryCount() const { return mRetryCount; }

private:
    std::optional<HttpRequest> mRetryRequest;
    int mRetryCount;
    QString mUserName;
    QString mPassword;
    std::optional<QNetworkProxy> mProxy;
    bool mShouldRetry = true;
    bool mShouldhandleServerTrust = false;
};

#pragma once
// NSURLSessionPinning: the pinned HTTPS request of the proxy check. It posts
// to the service's ping endpoint ("https://<PingEndpointHost>/", the host a
// setting) and accepts the server only when its chain leads to the
// built-in CA (the only trust anchor) and its certificate names the host.
// A new object, with a session of its own, is made for every check.
//
// Trace lines (application-interface trace, flushed):
//   "SOLVANE-SSL-PINNING :: Auth challenge method: <method>" per challenge
//   "SOLVANE-SSL-PINNING :: Proxy Challenge Succesful"
//   "SOLVANE-SSL-PINNING :: Default Handling"
//   "SOLVANE-SSL-PINNING :: Successs with statuscode : <n> "
//   "SOLVANE-SSL-PINNING :: Failed with statuscode : <n> "
#include <QList>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class NSURLSessionPinning {
public:
    NSURLSessionPinning() = default;

    // Loads the built-in CA certificate (settings key
    // "BuiltInCACertificateFile") as the Base64 text of its DER form.
    void setRootCertificateData();
    QString rootCertificateData() const { return mRootCertificateData; }

    // Sends the ping request and blocks until it ends (any thread but the
    // HTTP worker); true when the reply has status 200. Without a root
    // certificate nothing is sent and the answer is false.
    bool synchronousRequest();

    // The chain the server presented to the last request (empty when no
    // TLS session was made).
    QList<QSslCertificate> presentedChain() const { return mPresentedChain; }

    // "https://<PingEndpointHost>/".
    static QUrl pingEndpoint();
    // The proxy the ping request to url takes for a proxy settings list:
    // the list's own with "ProxyEnable" 1 or 2 and "ProxyAuthEnable" 1,
    // otherwise this machine's (ProxySettings::platformProxy).
    static QNetworkProxy proxyFor(const QVariantMap &list, const QUrl &url);

    // The platform's default request time-out, which the ping request keeps.
    static constexpr qint64 kRequestTimeoutMs = 60000;

private:
    QString mRootCertificateData;
    QList<QSslCertificate> mPresentedChain;
};

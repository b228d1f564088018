#include "net/NSURLSessionPinning.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpTrust.h"
#include "net/HttpWorker.h"
#include "utility/ProxySettings.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <mutex>

namespace {
void pinningTrace(const QString &message)
{
    HttpHelperSupport::trace(QStringLiteral("SOLVANE-SSL-PINNING :: ") + message);
}
} // namespace

void NSURLSessionPinning::setRootCertificateData()
{
    const QList<QSslCertificate> authority = HttpTrust::builtInAuthority();
    mRootCertificateData = authority.isEmpty() ? QString() : QString::fromLatin1(authority.first().toDer().toBase64());
}

QUrl NSURLSessionPinning::pingEndpoint()
{
    return QUrl(QStringLiteral("https://") + HVLocalizedString(QStringLiteral("PingEndpointHost")) + QLatin1Char('/'));
}

QNetworkProxy NSURLSessionPinning::proxyFor(const QVariantMap &list, const QUrl &url)
{
    if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list))
        return ProxySettings::proxyOf(list);
    return ProxySettings::platformProxy(url);
}

bool NSURLSessionPinning::synchronousRequest()
{
    mPresentedChain.clear();
    const QList<QSslCertificate> anchors =
        QSslCertificate::fromData(QByteArray::fromBase64(mRootCertificateData.toLatin1()), QSsl::Der);
    if (anchors.isEmpty() || anchors.first().isNull()) {
        // No anchor: nothing could be trusted, so nothing is sent.
        pinningTrace(QStringLiteral("Failed with statuscode : %1 ").arg(0));
        return false;
    }

    HttpRequest request(pingEndpoint(), "POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.timeoutMs = kRequestTimeoutMs;

    const QVariantMap list = ProxySettings::current();
    ExchangePolicy policy;
    // With a proxy that needs credentials the request goes through it
    // explicitly; otherwise with this machine's own settings, which name
    // the same proxy when it is on. Credentials go to the proxy when it
    // asks, never into the request.
    policy.proxy = proxyFor(list, request.url);
    policy.pinnedAnchors = anchors;
    policy.presentClientIdentity = true;   // without an identity: no certificate is given
    const QString user = ProxySettings::userName(list);
    const QString password = ProxySettings::password(list);
    const bool haveCredentials = list.contains(QStringLiteral("ProxyUserName")) && list.contains(QStringLiteral("ProxyPassword"));
    policy.answerProxyChallenge = [haveCredentials, user, password](int previousFailures) -> std::optional<ProxyCredential> {
        pinningTrace(QStringLiteral("Auth challenge method: %1").arg(QStringLiteral("ProxyAuthentication")));
        if (haveCredentials && previousFailures <= 2) {
            pinningTrace(QStringLiteral("Proxy Challenge Succesful"));
            return ProxyCredential{user, password};
        }
        pinningTrace(QStringLiteral("Default Handling"));
        return std::nullopt;
    };
    // A challenge of the ping host itself: credentials, when the list has
    // them, are the proxy's and never go to the server.
    policy.serverChallenged = [haveCredentials](int previousChallenges) {
        pinningTrace(QStringLiteral("Auth challenge method: %1").arg(QStringLiteral("ServerAuthentication")));
        if (haveCredentials && previousChallenges <= 2)
            pinningTrace(QStringLiteral("Proxy credentials could not create"));
        else
            pinningTrace(QStringLiteral("Default Handling"));
    };
    auto seen = std::make_shared<std::pair<std::mutex, QList<QSslCertificate>>>();
    policy.serverTrustEvaluated = [seen](bool, const QList<QSslCertificate> &chain) {
        pinningTrace(QStringLiteral("Auth challenge method: %1").arg(QStringLiteral("ServerTrust")));
        std::lock_guard<std::mutex> lock(seen->first);
        seen->second = chain;
    };

    int status = 0;
    HttpWorker::run(request, policy, [&](const HttpEvent &e) {
        if (e.kind == HttpEvent::Kind::Finished)
            status = e.response.statusCode;
    });
    {
        std::lock_guard<std::mutex> lock(seen->first);
        mPresentedChain = seen->second;
    }
    if (status == 200) {
        pinningTrace(QStringLiteral("Successs with statuscode : %1 ").arg(status));
        return true;
    }
    pinningTrace(QStringLiteral("Failed with statuscode : %1 ").arg(status));
    return false;
}

#include "net/DomainResponseHandler.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpTrust.h"
#include "net/HttpWorker.h"
#include "net/NSURLSessionPinning.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

void domainTrace(const QString &message)
{
    HttpHelperSupport::trace(QStringLiteral("SOLVANE-DOMAIN-CHEDCK :: ") + message);
}

// Runs the pinned request; on success gives the fingerprint of the chain
// it was answered over.
bool pinnedCheck(QString *fingerprint)
{
    NSURLSessionPinning pinning;
    pinning.setRootCertificateData();
    const bool ok = pinning.synchronousRequest();
    if (fingerprint)
        *fingerprint = HttpTrust::chainFingerprint(pinning.presentedChain());
    return ok;
}

// The fingerprint of the chain the ping host presents through the proxy of
// the list now; "" when no TLS session could be opened.
QString currentChainFingerprint(const QVariantMap &list)
{
    const QUrl endpoint = NSURLSessionPinning::pingEndpoint();
    ExchangePolicy policy;
    policy.proxy = NSURLSessionPinning::proxyFor(list, endpoint);
    policy.presentClientIdentity = true;
    if (list.contains(QStringLiteral("ProxyUserName")) && list.contains(QStringLiteral("ProxyPassword")))
        policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(
            ProxySettings::userName(list), ProxySettings::password(list), 2);
    const auto chain = HttpWorker::presentedChain(endpoint.host(), quint16(endpoint.port(443)), policy,
                                                  NSURLSessionPinning::kRequestTimeoutMs);
    return chain ? HttpTrust::chainFingerprint(*chain) : QString(QLatin1String(""));
}

std::mutex gCheckMutex;

// Only "ProxyEnable" 0 (or no list) means no proxy here: any other value
// is checked, the pinned request then going out as it decides.
bool proxyOff(const QVariantMap &list)
{
    return list.isEmpty() || list.value(QStringLiteral("ProxyEnable")).toInt() == 0;
}

} // namespace

std::optional<QVariantMap> DomainResponseHandler::getProxySettings(const QString &settingsKey)
{
    return ProxySettings::readList(settingsKey);
}

bool DomainResponseHandler::writeProxySettingsIntoPlistFile(const QString &settingsKey, const QVariantMap &settings)
{
    const QString path = Paths::standardize(QStringLiteral("%1").arg(HVLocalizedString(settingsKey)));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return PropertyList::writeFile(path, settings, PropertyList::Format::Xml, 0600);
}

bool DomainResponseHandler::isProxyWhiteListed(const QVariantMap &currentSettings)
{
    const std::optional<QVariantMap> white = getProxySettings(QStringLiteral("WhitelistedProxySetting"));
    if (!white)
        return false;
    return white->value(QStringLiteral("ProxyAddress")).toString() == ProxySettings::address(currentSettings)
           && white->value(QStringLiteral("ProxyPort")).toString() == ProxySettings::port(currentSettings);
}

bool DomainResponseHandler::isCertificateMatchingUsingURLSession()
{
    return pinnedCheck(nullptr);
}

bool DomainResponseHandler::isValidResponse()
{
    std::lock_guard<std::mutex> lock(gCheckMutex);
    const QVariantMap list = getProxySettings(QStringLiteral("ProxySetting")).value_or(QVariantMap());
    if (proxyOff(list)) {
        domainTrace(QStringLiteral("No proxy setting enabled"));
        return true;
    }
    if (isProxyWhiteListed(list)) {
        const QString recorded = getProxySettings(QStringLiteral("WhitelistedProxySetting"))
                                     .value_or(QVariantMap())
                                     .value(chainFingerprintKey())
                                     .toString();
        const QString now = currentChainFingerprint(list);
        if (!recorded.isEmpty() && recorded == now) {
            domainTrace(QStringLiteral("Already done for current proxy settings"));
            return true;
        }
        domainTrace(QStringLiteral("Server certificates changed for current proxy settings"));
    }
    QString fingerprint;
    if (pinnedCheck(&fingerprint)) {
        QVariantMap white = list;
        white.insert(chainFingerprintKey(), fingerprint);
        writeProxySettingsIntoPlistFile(QStringLiteral("WhitelistedProxySetting"), white);
        domainTrace(QStringLiteral("SUCCESSFULL"));
        return true;
    }
    domainTrace(QStringLiteral("FAILED"));
    return false;
}

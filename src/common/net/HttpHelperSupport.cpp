#include "net/HttpHelperSupport.h"

#include "utility/ProxySettings.h"
#include "logging/HVBackupProgressLogger.h"

namespace HttpHelperSupport {

void trace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(message, true);
}

std::function<std::optional<ProxyCredential>(int)> credentialAnswer(const QString &user, const QString &password,
                                                                    int maxFailures)
{
    if (user.isEmpty() || password.isNull())
        return nullptr;
    return [user, password, maxFailures](int previousFailures) -> std::optional<ProxyCredential> {
        if (previousFailures > maxFailures)
            return std::nullopt;
        return ProxyCredential{user, password};
    };
}

QString connectionDescription(const QString &kind, const HttpRequest &request)
{
    return QStringLiteral("<%1: %2>").arg(kind, request.displayAddress());
}

ExchangePolicy platformPolicy(const HttpRequest &request)
{
    ExchangePolicy policy;
    policy.proxy = ProxySettings::platformProxy(request.url);
    return policy;
}

} // namespace HttpHelperSupport

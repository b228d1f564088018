/*
 * Answers whether the public web site can be reached, and passes tunnel starts and stops on to
 * StunnelLauncher. The reachability check has two forms with different tests: the direct one
 * judges the body, the proxy one the status code. Both block the caller until the request ends.
 */
#include "utility/HVUtility.h"

#include "user/User.h"
#include "utility/ProxySettings.h"
#include "net/URLConnection.h"
#include "rsync/StunnelLauncher.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <algorithm>

namespace {

std::optional<HttpRequest> publicSiteRequest()
{
    // An address without a scheme is relative and gives no request, which both checks report as no
    // internet.
    const QUrl address(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (!address.isValid() || address.isRelative())
        return std::nullopt;
    HttpRequest request(address);
    request.timeoutMs = 30000;
    return request;
}

} // namespace

bool HVUtility::isActiveInternetAvailable()
{
    if (!Program::isApplication()) {
        // The daemon and the monitor ask through the proxy when the list
        // turns one on.
        bool isInteger = false;
        // A missing or non-numeric value leaves isInteger false, and the direct check below is
        // used.
        const int enable = ProxySettings::current().value(QStringLiteral("ProxyEnable")).toInt(&isInteger);
        if (isInteger && enable != 0)
            return isActiveInternetAvailableProxyCheck();
    }
    const std::optional<HttpRequest> request = publicSiteRequest();
    if (!request)
        return false;
    URLConnection connection;
    const std::optional<QByteArray> body = connection.sendSynchronousRequest(*request, nullptr, nullptr);
    if (!body)
        return false;
    // Only a body of pure ASCII bytes counts as an answer: one byte of 0x80 or more makes the
    // result false, while an empty body passes.
    return std::all_of(body->cbegin(), body->cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HVUtility::isActiveInternetAvailableProxyCheck()
{
    const std::optional<HttpRequest> request = publicSiteRequest();
    if (!request)
        return false;
    // The request is its own retry request, with retries off: one attempt.
    URLConnection connection(*request);
    connection.setShouldRetry(false);
    const QVariantMap list = ProxySettings::current();
    if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list)
        && list.contains(QStringLiteral("ProxyPassword")))
        connection.SetUserName(ProxySettings::userName(list), ProxySettings::password(list));
    // The body is ignored here; the status must be exactly 200, so a 204 counts as no connection.
    HttpResponse response;
    connection.sendSynchronousRequest(*request, &response, nullptr);
    return response.statusCode == 200;
}

bool HVUtility::launchStunnel(const User &user, QString *error)
{
    return StunnelLauncher::launchHoldingItsPort(user.VornServerIP(), StunnelLauncher::defaultFiles(), error);
}

bool HVUtility::stopStunnel(QString *error)
{
    return StunnelLauncher::stop(error);
}

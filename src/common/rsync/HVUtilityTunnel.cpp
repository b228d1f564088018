#include "utility/HVUtility.h"

#include "user/User.h"
#include "utility/ProxySettings.h"
#include "net/URLConnection.h"
#include "rsync/StunnelLauncher.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <algorithm>

bool HVUtility::isActiveInternetAvailable()
{
    const QUrl address(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (!address.isValid() || address.isRelative())
        return false;
    HttpRequest request(address);
    request.timeoutMs = 30000;
    URLConnection connection;
    if (!Program::isApplication()) {
        // The daemon and the monitor go through the user's proxy when it is
        // on; the request then answers the proxy's credential challenge.
        const QVariantMap list = ProxySettings::current();
        if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list))
            connection.SetUserName(ProxySettings::userName(list), ProxySettings::password(list));
    }
    const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
    if (!body)
        return false;
    return std::all_of(body->cbegin(), body->cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HVUtility::launchStunnel(const User &user, QString *error)
{
    return StunnelLauncher::launch(user.VornServerIP(), error);
}

bool HVUtility::stopStunnel(QString *error)
{
    return StunnelLauncher::stop(error);
}

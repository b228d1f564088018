/*
 * Reads the two page addresses from the settings and passes both through webPage, which returns an
 * empty URL unless the text is a strictly valid http or https address with a host.
 */
#include "SyncPages.h"

#include "settingskeys/HVLocalizedString.h"

namespace SyncPages {

QUrl webPage(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return url;
}

QUrl onlineHelp()
{
    return webPage(HVLocalizedString(QStringLiteral("SyncHelpURL")));
}

QUrl onlineTour()
{
    return webPage(HVLocalizedString(QStringLiteral("SyncTourURL")));
}

} // namespace SyncPages

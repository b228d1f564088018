/*
 * Decides what the sidebar shows from plain strings and flags, without keeping state between
 * calls. The title and quota texts share truncateString(), each with its own limit, and
 * SidebarAccountLine applies them when it refreshes. The two address functions build links from
 * localized settings and answer with an invalid QUrl when a setting or row gives no usable page,
 * so callers must test the result.
 */
#include "SidebarRules.h"

#include <QHash>

#include <QUrl>
#include "settingskeys/HVLocalizedString.h"

namespace SidebarRules {

QString truncateString(const QString &text)
{
    // Up to 16 characters the two halves of 8 would meet or overlap. A shortened text has 8 + 3 +
    // 8 = 19 characters; the callers here start at 22 and 30, so theirs do get shorter.
    if (text.size() <= 16)
        return text;
    return QStringLiteral("%1...%2").arg(text.left(8), text.right(8));
}

QString accountButtonTitle(const QString &name)
{
    return name.size() > 21 ? truncateString(name) : name;
}

QString accountButtonTooltip(const QString &name)
{
    return name.size() >= 28 || accountButtonTitle(name) != name ? name : QString();
}

QString quotaLabelText(const QString &text)
{
    return text.size() > 29 ? truncateString(text) : text;
}

bool showsMiniPercentage(const QString &text)
{
    // "45 %" becomes "45" and counts; "0%" is below 1, and "12.5%" or an empty text is no whole
    // number, so all three give false.
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    digits.remove(QLatin1Char('%'));
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok && n >= 1;
}

Buttons buttonsFor(const QString &planType, bool storageService, bool privateCloud)
{
    Buttons b;
    // The order matters: this test comes first, so an account without the storage service keeps
    // the level bar even if privateCloud is set.
    if (!storageService)
        return b;
    if (privateCloud) {
        b.levelBar = false;
        b.percentage = false;
        return b;
    }
    if (planType == QLatin1String("SubAccount") || planType == QLatin1String("Unlimited"))
        return b;
    // A mobile-only plan has no computer share to fill; it keeps the way
    // to a plan that backs up computers.
    if (planType == QLatin1String("MobileOnly")) {
        b.levelBar = false;
        b.upgrade = true;
        return b;
    }
    b.upgrade = true;
    return b;
}

QUrl logoAddress()
{
    const QString host = HVLocalizedString(QStringLiteral("ResellerWebHost"));
    // A value equal to its own key counts as not set.
    if (host.isEmpty() || host == QLatin1String("ResellerWebHost"))
        return QUrl();
    // Only a host (and port): a setting cannot add a path or query of its own.
    QUrl base(QStringLiteral("https://") + host);
    // A path of one character lets a closing "/" pass, while "/a" is refused.
    if (!base.isValid() || base.host().isEmpty() || base.path().size() > 1 || base.hasQuery() || base.hasFragment()
        || !base.userInfo().isEmpty())
        return QUrl();
    const QString shortName = HVLocalizedString(QStringLiteral("ApplicationURLShortName"));
    const bool haveShort = !shortName.isEmpty() && shortName != QLatin1String("ApplicationURLShortName");
    QString text = QStringLiteral("https://%1/%2/index.html")
                       .arg(base.authority(), haveShort ? shortName : HVLocalizedString(QStringLiteral("ApplicationName")));
    if (!haveShort)
        text = text.toLower();
    QUrl url(text, QUrl::StrictMode);
    // Strict parsing refuses a name with characters a URL may not hold, and the host must still be
    // the configured one after the name is put in.
    return url.isValid() && url.host() == base.host() ? url : QUrl();
}

QUrl helpAddress(const QString &rowTitle)
{
    static const QHash<QString, QString> pages{{QStringLiteral("Backup"), QStringLiteral("backup")},
                                               {QStringLiteral("Restore"), QStringLiteral("restore")},
                                               {QStringLiteral("Scheduler"), QStringLiteral("scheduler")},
                                               {QStringLiteral("Cirrane"), QStringLiteral("sync")},
                                               {QStringLiteral("Settings"), QStringLiteral("settings")}};
    const QString page = pages.value(rowTitle);
    if (page.isEmpty())
        return QUrl();
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    // A setting without a scheme parses as a path with no host and ends here. Of a valid one the
    // host and port remain; scheme, path, query and fragment are replaced.
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    url.setScheme(QStringLiteral("https"));
    // The Backup page is served without the ".htm" the others carry.
    url.setPath(page == QLatin1String("backup") ? QStringLiteral("/help/Mac/backup")
                                                : QStringLiteral("/help/Mac/%1.htm").arg(page));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace SidebarRules

/*
 * Derives the pair of hosts for a script request from an account's web server name, then builds
 * and starts the requests sent to them. A path goes through encodedPath before form, so the
 * scripts' replacement words are in place when the percent-encoding runs. startFormPost goes all
 * the way to a loading connection, while callers that need a timeout of their own combine post and
 * applyProxyCredentials themselves. Nothing is kept between calls; settings and the proxy list are
 * asked for each time.
 */
#include "rsync/ClassicScripts.h"

#include "net/ScriptURLConnection.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"

#include <QUrl>

namespace ClassicScripts {

namespace {

QString setting(const char *key)
{
    // A lookup that gives back the key itself counts as unset, so an undefined setting reads as
    // empty and not as a host named after its key.
    const QString value = HVLocalizedString(QLatin1String(key)).trimmed();
    return value == QLatin1String(key) ? QString() : value;
}

} // namespace

Hosts hostsFor(const QString &webServer, Tool tool)
{
    const QString legacyWeb = setting("ClassicLegacyWebServer");
    const QString legacyApp = setting("ClassicLegacyAppServer");
    const QString legacyListing = setting("ClassicLegacyListingWebServer");
    // Each "web" in the name is replaced: "web3" gives "app3", and a name without "web" stays as
    // it is.
    QString app = QString(webServer).replace(QStringLiteral("web"), QStringLiteral("app"));
    QString retry = webServer;
    if (!legacyWeb.isEmpty() && webServer == legacyWeb) {
        app = legacyApp.isEmpty() ? app : legacyApp;
        if (tool == Tool::Delete || tool == Tool::FolderSize) {
            const QString second = setting("ClassicLegacySecondWebServer");
            if (!second.isEmpty())
                retry = second;
        }
    }
    if (tool == Tool::Listing) {
        if (!legacyListing.isEmpty() && webServer == legacyListing && !legacyApp.isEmpty())
            app = legacyApp;
        // Overrides the retry host set above: a listing's last attempt stays on the application
        // server.
        retry = app;
    }
    return {app, retry};
}

QString encodedPath(const QString &path, bool star)
{
    QString out = path;
    out.replace(u'+', QStringLiteral("plus_encode_mac")).replace(u'&', QStringLiteral("and_encode_mac"));
    if (star)
        out.replace(u'*', QStringLiteral("star_encode_mac"));
    return out;
}

QByteArray escaped(const QString &value) { return QUrl::toPercentEncoding(value); }

QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QByteArrayList parts;
    // Keys go in unescaped, so they must be plain words; a value "a&b" becomes "a%26b".
    for (const auto &[key, value] : fields)
        parts << key.toUtf8() + '=' + escaped(value);
    return parts.join('&');
}

HttpRequest post(const QString &host, const QString &script, const QByteArray &body, qint64 timeoutMs)
{
    HttpRequest r(QUrl(QStringLiteral("https://%1%2").arg(host, script)), "POST");
    r.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    r.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    r.body = body;
    r.timeoutMs = timeoutMs;
    return r;
}

std::unique_ptr<ScriptURLConnection> startFormPost(const Hosts &hosts, const QString &script, const QByteArray &body,
                                                   ScriptURLConnectionDelegate *delegate)
{
    HttpRequest request = post(hosts.request, script, body);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Cache-Control", "no-cache");
    HttpRequest retry = post(hosts.retry, script, body);
    retry.setHeader("Content-Type", "application/x-www-form-urlencoded");
    auto connection = std::make_unique<ScriptURLConnection>(request, retry);
    applyProxyCredentials(*connection);
    // Delegate and credentials are set before loading starts, so the first attempt already has
    // both.
    connection->setDelegate(delegate);
    connection->startLoading();
    return connection;
}

void applyProxyCredentials(ScriptURLConnection &connection)
{
    const QVariantMap list = ProxySettings::current();
    if (!list.isEmpty() && ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list)
        && list.contains(QStringLiteral("ProxyPassword")))
        connection.SetUserName(ProxySettings::userName(list), ProxySettings::password(list));
}

} // namespace ClassicScripts

/*
 * Reads the proxy settings list and turns it into what its two kinds of user need: a QNetworkProxy
 * for Qt connections and a "--proxy=" argument for the transfer utility. Both routes start from
 * the same map and the same small accessors, so a missing key reads as an empty text or 0. Nothing
 * is kept between calls. For the utility the order is utilityProxy(), utilityArgument(), then
 * utilityArguments(), which moves the password out of the text before it becomes a command line.
 */
#include "utility/ProxySettings.h"

#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QNetworkProxyFactory>

namespace ProxySettings {

std::optional<QVariantMap> readList(const QString &settingsKey)
{
    const QString path = Paths::standardize(QStringLiteral("%1").arg(HVLocalizedString(settingsKey)));
    const QVariant value = PropertyList::readFile(path);
    // A root that is not a dictionary gives nullopt, while a dictionary without entries comes back
    // as an empty map; current() makes the two look alike.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

QVariantMap current()
{
    return readList(QStringLiteral("ProxySetting")).value_or(QVariantMap());
}

bool isEnabled(const QVariantMap &list)
{
    if (list.isEmpty())
        return false;
    // A missing or non-numeric value converts to 0 and so counts as off.
    const int enable = list.value(QStringLiteral("ProxyEnable")).toInt();
    return enable == 1 || enable == 2;
}

bool needsAuthentication(const QVariantMap &list)
{
    return list.value(QStringLiteral("ProxyAuthEnable")).toInt() == 1;
}

QString address(const QVariantMap &list)
{
    return list.value(QStringLiteral("ProxyAddress")).toString();
}

QString port(const QVariantMap &list)
{
    return list.value(QStringLiteral("ProxyPort")).toString();
}

QString userName(const QVariantMap &list)
{
    return list.value(QStringLiteral("ProxyUserName")).toString();
}

QString password(const QVariantMap &list)
{
    if (!list.contains(QStringLiteral("ProxyPassword")))
        return QString();
    return HavrelExtension::decryptedString(list.value(QStringLiteral("ProxyPassword")).toString());
}

QNetworkProxy proxyOf(const QVariantMap &list)
{
    // A port that is not a number gives 0, which fails the connection:
    // a configured proxy is never bypassed silently.
    return QNetworkProxy(QNetworkProxy::HttpProxy, address(list), quint16(port(list).toUInt()));
}

bool credentials(const QVariantMap &list, QString *user, QString *password)
{
    // Only the presence of the password key is tested, so true can still come with an empty user
    // name or password.
    if (!isEnabled(list) || !needsAuthentication(list) || !list.contains(QStringLiteral("ProxyPassword")))
        return false;
    *user = userName(list);
    *password = ProxySettings::password(list);
    return true;
}

QNetworkProxy platformProxy(const QUrl &url)
{
    const QVariantMap list = current();
    if (isEnabled(list))
        return proxyOf(list);
    // Qt lists the proxies in order of preference, so the first one is taken; an empty answer
    // means a direct connection.
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
}

ProxyData utilityProxy(const QVariantMap &list)
{
    ProxyData proxy;
    // A proxy taken from the system settings (2) is saved with its address
    // and port as a manual one is: the utility goes through it, as the web
    // requests do, or its transfers would bypass a proxy the network needs.
    const int enable = list.value(QStringLiteral("ProxyEnable")).toInt();
    // The proxy returned here has no fields set, which utilityArgument() turns into the bare
    // "--proxy=".
    if (enable != 1 && enable != 2)
        return proxy;
    proxy.setIpaddress(address(list));
    proxy.setPort(port(list));
    if (needsAuthentication(list)) {
        proxy.setUserName(userName(list));
        proxy.setPassword(password(list));
    }
    return proxy;
}

QString utilityArgument(const ProxyData &p)
{
    const QString option = QStringLiteral("--proxy=");
    if (p.userName().isEmpty() && p.ipaddress().isEmpty())
        return option;
    if (p.userName().isEmpty())
        return option + QStringLiteral(":@") + p.ipaddress() + QLatin1Char(':') + p.port();
    return option + p.userName() + QLatin1Char(':') + p.password() + QLatin1Char('@') + p.ipaddress() + QLatin1Char(':')
           + p.port();
}

QString utilityArgument(const QVariantMap &list)
{
    return utilityArgument(utilityProxy(list));
}

QString utilityArgumentFromFile(const QString &path)
{
    return utilityArgument(PropertyList::readDictionary(path));
}

QStringList utilityArguments(const QString &argument, const PasswordFileWriter &writePassword)
{
    const QString option = QStringLiteral("--proxy=");
    if (!argument.startsWith(option))
        return {argument};
    const QString rest = argument.mid(option.size());
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {argument};
    const QString credentials = rest.left(at);
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    // "--proxy=:@host:port" has the credentials ":", whose colon at 0 is also the last character,
    // so without a password the argument passes unchanged and no file is written.
    if (colon < 0 || colon == credentials.size() - 1)
        return {argument};
    QByteArray password = credentials.mid(colon + 1).toUtf8();
    QString path = writePassword ? writePassword(password) : QString();
    password.fill('\0');
    // Without a writer, or after a null answer, the option goes out with an empty path; the
    // password does not return to the command line.
    if (path.isNull())
        path = QLatin1String("");
    return {option + credentials.left(colon + 1) + rest.mid(at), QStringLiteral("--proxy-password-file=") + path};
}

} // namespace ProxySettings

#include "net/ProxySettings.h"

#include "model/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"

#include <QNetworkProxyFactory>

namespace ProxySettings {

std::optional<QVariantMap> readList(const QString &settingsKey)
{
    const QString path = Paths::standardize(QStringLiteral("%1").arg(HVLocalizedString(settingsKey)));
    const QVariant value = PropertyList::readFile(path);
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

QNetworkProxy platformProxy(const QUrl &url)
{
    const QVariantMap list = current();
    if (isEnabled(list))
        return proxyOf(list);
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
}

} // namespace ProxySettings

#pragma once
// The proxy settings list (settings key "ProxySetting"): whether a proxy is
// on, where it is, and its credentials. The list is read afresh on every
// call. Keys: "ProxyEnable" (0 off; 1 and 2 on), "ProxyAuthEnable" (1 when
// the proxy needs credentials), "ProxyAddress", "ProxyPort" (text holding an
// integer), "ProxyUserName", "ProxyPassword" (the stored scrambled form).
//
// This machine's own proxy (what a request without explicit proxy settings
// uses) is the list's proxy when it is on, otherwise the environment's
// (https_proxy, http_proxy, all_proxy and no_proxy).
#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace ProxySettings {

// The property list at the path the settings key gives (standardized), or
// absent when it cannot be read or holds no dictionary.
std::optional<QVariantMap> readList(const QString &settingsKey);
// The list at "ProxySetting"; the empty map when it cannot be read.
QVariantMap current();

// At least one key and "ProxyEnable" 1 or 2.
bool isEnabled(const QVariantMap &list);
// "ProxyAuthEnable" 1.
bool needsAuthentication(const QVariantMap &list);
QString address(const QVariantMap &list);
QString port(const QVariantMap &list);
QString userName(const QVariantMap &list);
// The unscrambled "ProxyPassword"; a null text when the list has none.
QString password(const QVariantMap &list);

// The list's proxy (an HTTP proxy, tunnelling HTTPS with CONNECT), without
// credentials: they are given only when the proxy asks.
QNetworkProxy proxyOf(const QVariantMap &list);
// The proxy a request to url takes when nothing else is said.
QNetworkProxy platformProxy(const QUrl &url);

} // namespace ProxySettings

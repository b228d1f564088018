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
#include "utility/ProxyData.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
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
// The list's user name and unscrambled password, when they are to be
// given: the proxy on, its authentication on ("ProxyAuthEnable" 1) and a
// password stored. False (the out-texts untouched) otherwise.
bool credentials(const QVariantMap &list, QString *user, QString *password);
// Sends a connection (SynchronousWrapper, URLConnection) through the
// list's proxy, with the list's credentials when it asks for them; a list
// that turns no proxy on leaves the connection to the machine's proxy,
// without any: credentials never go to a proxy they do not belong to.
template <typename Connection>
void throughList(Connection &connection, const QVariantMap &list)
{
    if (!isEnabled(list))
        return;
    connection.setProxy(proxyOf(list));
    QString user, secret;
    if (credentials(list, &user, &secret))
        connection.SetUserName(user, secret);
}
// The proxy a request to url takes when nothing else is said.
QNetworkProxy platformProxy(const QUrl &url);

// ---- The storage-service utility's proxy argument ----------------------
// Every caller that runs the utility (listings, searches, quota, item
// commands, the checksum pass, backup and restore engines) builds its
// proxy argument here.
//
// The proxy a list gives the utility: with "ProxyEnable" 1 (given by the
// user) or 2 (taken from the system settings) the address and
// port, and with "ProxyAuthEnable" 1 also the user name and unscrambled
// password; otherwise nothing.
ProxyData utilityProxy(const QVariantMap &list);
// "--proxy=" when user name and address are both empty,
// "--proxy=:@<address>:<port>" without a user name, else
// "--proxy=<user>:<password>@<address>:<port>". The text holds the
// password: it is never put on a command line as it is (see
// utilityArguments).
QString utilityArgument(const ProxyData &proxy);
QString utilityArgument(const QVariantMap &list);
// The argument of the list at path; a missing or unreadable list gives
// "--proxy=".
QString utilityArgumentFromFile(const QString &path);

// Writes a password to a 0600 file in a 0700 folder that goes after the
// run, and answers the file's path ("" when it could not be written).
using PasswordFileWriter = std::function<QString(const QByteArray &password)>;
// The proxy argument as the utility's command line takes it: unchanged
// unless it carries a password ("--proxy=user:password@host:port"); then
// "--proxy=user:@host:port" and "--proxy-password-file=<path>" of a file
// that writePassword fills. The user name ends at the first ":", the host
// at the last "@", so a password may hold either.
QStringList utilityArguments(const QString &argument, const PasswordFileWriter &writePassword);

} // namespace ProxySettings

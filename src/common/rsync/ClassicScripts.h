#pragma once
// What the classic accounts' web-script tools share: the two hosts of a
// request (the account's application server first, its web server for the
// last attempt), the path encoding the scripts expect, form bodies whose
// every value is percent-encoded (a value holding "&path1=" stays one
// value), and the proxy credentials of the proxy settings.
//
// Legacy accounts: a web server equal to the setting "ClassicLegacyWebServer"
// uses "ClassicLegacyAppServer" as its application server, and delete and
// folder-size retries go to "ClassicLegacySecondWebServer"; listings of a web
// server equal to "ClassicLegacyListingWebServer" also use the legacy
// application server.
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class ScriptURLConnection;
class ScriptURLConnectionDelegate;

namespace ClassicScripts {

enum class Tool { Listing, Delete, Snapshots, FolderSize };

struct Hosts {
    QString request; // first attempts
    QString retry;   // last attempt
};
Hosts hostsFor(const QString &webServer, Tool tool);

// "+" -> "plus_encode_mac", "&" -> "and_encode_mac", and with star "*" ->
// "star_encode_mac".
QString encodedPath(const QString &path, bool star);

// "k1=v1&k2=v2" with every value percent-encoded (UTF-8).
QByteArray form(const QList<QPair<QString, QString>> &fields);
QByteArray escaped(const QString &value);

HttpRequest post(const QString &host, const QString &script, const QByteArray &body, qint64 timeoutMs = 0);

// A started connection of a form post to the script on both hosts
// (Content-Type "application/x-www-form-urlencoded"), reporting to delegate.
std::unique_ptr<ScriptURLConnection> startFormPost(const Hosts &hosts, const QString &script, const QByteArray &body,
                                                   ScriptURLConnectionDelegate *delegate);

// Gives the connection the proxy's user and password when the settings ask
// for authentication.
void applyProxyCredentials(ScriptURLConnection &connection);

} // namespace ClassicScripts

#pragma once
// The daemon's blocking requests to the account service's scripts. Each
// answers the proxy's credentials from the user's proxy settings (proxy on,
// its authentication on and a password stored), and blocks its caller until
// the reply or the time-out: none of them runs on the daemon's main thread,
// which serves the channel (they refuse, with an error, when asked there).
//
// Addresses come from a host setting ("AccountScriptHost" and the like: a
// plain host with an optional port) and a path; a request's query or body
// may hold account values, so only the address without them is traced.
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace DaemonRequestRunners {

// The time-out of the script requests.
constexpr qint64 kScriptTimeoutMs = 900'000;

// https://<host of the setting><path>, or an invalid address when the
// setting holds no plain host.
QUrl hostAddress(const QString &hostKey, const QString &path);

// The proxy's user name and password of the profile's proxy settings, when
// they are to be given.
bool proxyCredentials(const QString &profile, QString *user, QString *password);

// The request as it is; the body of the reply, or none (*error says why,
// *failure holds the transport's failure when there was one).
std::optional<QByteArray> executeAsynchronousRequest(const HttpRequest &request, const QString &profile, QString *error,
                                                     HttpError *failure = nullptr);
// A GET of the address with the script time-out.
std::optional<QByteArray> executeAsynchronousScript(const QUrl &url, const QString &profile, QString *error);
// A GET of the address with the script time-out, repeated as retry when it
// fails.
std::optional<QByteArray> executeAsynchronousScriptWithUrlConnection(const QUrl &url, const QUrl &retry,
                                                                      const QString &profile, QString *error);

} // namespace DaemonRequestRunners

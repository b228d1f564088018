#pragma once
// The account server's scripts: a form posted over HTTPS to a path on the
// account-script host (settings key "AccountScriptHost", a plain host with
// an optional port), its server certificate validated.
#include <QByteArray>
#include <QString>

#include <optional>

namespace AccountScript {

// The reply body (possibly empty), or none when the host is not usable or
// the request failed; *error then says why.
// idleTimeoutMs > 0: a reply that moves no byte for that long fails.
std::optional<QByteArray> postForm(const QString &path, const QByteArray &body, QString *error = nullptr,
                                   qint64 idleTimeoutMs = 0);
// The same, failing also when the server answers with a status other than
// 2xx (*error then names the status). profile: a proxy that asks for
// credentials gets those of that profile's proxy settings (proxyCredentials).
std::optional<QByteArray> postFormExpectingSuccess(const QString &path, const QByteArray &body, QString *error = nullptr,
                                                   const QString &profile = QString());

// The proxy's user name and unscrambled password of the profile's proxy
// settings ("ProxySetting" in its home), when they are to be given: the
// proxy on ("ProxyEnable" 1 or 2), its authentication on
// ("ProxyAuthEnable" 1) and a password stored.
bool proxyCredentials(const QString &profile, QString *user, QString *password);

} // namespace AccountScript

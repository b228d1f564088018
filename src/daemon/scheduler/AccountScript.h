#pragma once
// The account server's scripts: a form posted over HTTPS to a path on the
// account-script host (settings key "AccountScriptHost", a plain host with
// an optional port), its server certificate validated.
#include "net/HttpTypes.h"
#include "utility/ProxySettings.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>

#include <optional>

namespace AccountScript {

// The reply body (possibly empty), or none when the host is not usable or
// the request failed; *error then says why.
// idleTimeoutMs > 0: a reply that moves no byte for that long fails.
// *failure, when given, holds the transport's failure.
std::optional<QByteArray> postForm(const QString &path, const QByteArray &body, QString *error = nullptr,
                                   qint64 idleTimeoutMs = 0, HttpError *failure = nullptr);
// The same, failing also when the server answers with a status other than
// 2xx (*error then names the status). profile: when its proxy settings
// turn a proxy on, the form goes through that proxy, with their
// credentials when they ask for them (profileProxy); else through the
// machine's proxy, without any.
std::optional<QByteArray> postFormExpectingSuccess(const QString &path, const QByteArray &body, QString *error = nullptr,
                                                   const QString &profile = QString());

// The proxy a profile's proxy settings ("ProxySetting" in its home) turn
// on ("ProxyEnable" 1 or 2), and its user name and unscrambled password
// when its authentication is on ("ProxyAuthEnable" 1) and a password is
// stored; none when the settings turn no proxy on.
struct ProfileProxy {
    QNetworkProxy proxy;
    bool credentials = false;
    QString user, password;
};
std::optional<ProfileProxy> profileProxy(const QString &profile);

// Sends a connection (SynchronousWrapper, URLConnection) through the
// profile's proxy, with its credentials when it asks for them; when the
// profile names none, through the daemon's own proxy settings with theirs
// (as every other call of the daemon goes), or the machine's, without
// any, when those turn none on: credentials never go to a proxy other
// than the one they belong to.
template <typename Connection>
void throughProfilesProxy(Connection &connection, const QString &profile)
{
    if (const std::optional<ProfileProxy> through = profile.isEmpty() ? std::nullopt : profileProxy(profile)) {
        connection.setProxy(through->proxy);
        if (through->credentials)
            connection.SetUserName(through->user, through->password);
        return;
    }
    ProxySettings::throughList(connection, ProxySettings::current());
}

// The proxy's user name and unscrambled password of the profile's proxy
// settings ("ProxySetting" in its home), when they are to be given: the
// proxy on ("ProxyEnable" 1 or 2), its authentication on
// ("ProxyAuthEnable" 1) and a password stored.
bool proxyCredentials(const QString &profile, QString *user, QString *password);

} // namespace AccountScript

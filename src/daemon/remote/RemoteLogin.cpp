// The remote login: the account web host's token requests (server time
// and business token), each one repeated once after a failure.
#include "remote/RemoteAccess.h"

#include "net/URLConnection.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace RemoteLogin {

QUrl address()
{
    const QString host = HVLocalizedString(QStringLiteral("AccountWebHost")).trimmed();
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    url.setPath(QStringLiteral("/solvane/viewjsp/RemoteLogin.jsp"));
    return url;
}

namespace {

// The form of a token request ("uid", "pwd"[, "parent"]), each value
// escaped on its own, to a path of the account web host.
std::optional<QJsonValue> postTokenRequest(const QString &path, const QString &user, const QString &password,
                                           const QString &parent, HttpError *error)
{
    QUrl url = address();
    if (url.isValid())
        url.setPath(path);
    if (!url.isValid()) {
        if (error) {
            error->domain = QStringLiteral("Settings");
            error->description = QStringLiteral("no valid account web host");
        }
        return std::nullopt;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = (QStringLiteral("uid=") + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user)
                    + QStringLiteral("&pwd=") + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password)
                    + (parent.isNull() ? QString()
                                       : QStringLiteral("&parent=")
                                             + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(parent)))
                       .toUtf8();
    request.timeoutMs = 60000;
    // A failed attempt is made once more.
    URLConnection connection(request);
    ProxySettings::throughList(connection, ProxySettings::current());
    HttpResponse response;
    const std::optional<QByteArray> data = connection.sendSynchronousRequest(request, &response, error);
    request.body.fill('\0');
    if (!data || data->isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    return std::nullopt;
}

} // namespace

std::optional<QJsonValue> fetch(const QString &user, const QString &password, HttpError *error)
{
    return postTokenRequest(QStringLiteral("/solvane/viewjsp/RemoteLogin.jsp"), user, password, QString(), error);
}

std::optional<QJsonValue> fetchBusinessToken(const QString &user, const QString &password, const QString &parent,
                                             HttpError *error)
{
    return postTokenRequest(QStringLiteral("/solvaneent/api/token/getNSToken"), user, password,
                            parent.isNull() ? QStringLiteral("") : parent, error);
}

QString tokenOf(const std::optional<QJsonValue> &reply)
{
    if (!reply || !reply->isObject())
        return QString();
    const QJsonValue token = reply->toObject().value(QStringLiteral("token"));
    return token.isString() ? token.toString() : QString();
}

} // namespace RemoteLogin

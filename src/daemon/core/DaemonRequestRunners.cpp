#include "core/DaemonRequestRunners.h"

#include "scheduler/AccountScript.h"

#include "net/SynchronousWrapper.h"
#include "net/URLConnection.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QThread>

namespace DaemonRequestRunners {

namespace {

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool refuseOnMainThread(QString *error)
{
    if (!onMainThread())
        return false;
    if (error)
        *error = QStringLiteral("a blocking request is not run on the channel's thread");
    return true;
}

HttpRequest getRequest(const QUrl &url)
{
    HttpRequest request(url, "GET");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.timeoutMs = kScriptTimeoutMs;
    return request;
}

QString describe(const HttpError &failure)
{
    return failure.description.isEmpty() ? failure.domain : failure.description;
}

} // namespace

QUrl hostAddress(const QString &hostKey, const QString &path)
{
    const QString host = HVLocalizedString(hostKey);
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    url.setPath(path.startsWith(u'/') ? path : u'/' + path);
    return url;
}

bool proxyCredentials(const QString &profile, QString *user, QString *password)
{
    return AccountScript::proxyCredentials(profile, user, password);
}

std::optional<QByteArray> executeAsynchronousRequest(const HttpRequest &request, const QString &profile, QString *error,
                                                     HttpError *failureOut)
{
    if (request.url.isEmpty() || !request.url.isValid()) {
        if (error)
            *error = QStringLiteral("no request");
        return std::nullopt;
    }
    if (refuseOnMainThread(error))
        return std::nullopt;
    SynchronousWrapper wrapper;
    AccountScript::throughProfilesProxy(wrapper, profile);
    HttpError failure;
    const QByteArray reply = wrapper.sendSynchronousRequest(request, &failure);
    if (!failure.isNull()) {
        if (error)
            *error = describe(failure);
        if (failureOut)
            *failureOut = failure;
        return std::nullopt;
    }
    return reply;
}

std::optional<QByteArray> executeAsynchronousScript(const QUrl &url, const QString &profile, QString *error)
{
    if (url.isEmpty() || !url.isValid()) {
        if (error)
            *error = QStringLiteral("no address");
        return std::nullopt;
    }
    return executeAsynchronousRequest(getRequest(url), profile, error);
}

std::optional<QByteArray> executeAsynchronousScriptWithUrlConnection(const QUrl &url, const QUrl &retry,
                                                                      const QString &profile, QString *error)
{
    if (url.isEmpty() || !url.isValid()) {
        if (error)
            *error = QStringLiteral("no address");
        return std::nullopt;
    }
    if (refuseOnMainThread(error))
        return std::nullopt;
    URLConnection connection(retry.isValid() && !retry.isEmpty() ? std::optional<HttpRequest>(getRequest(retry))
                                                                  : std::nullopt);
    AccountScript::throughProfilesProxy(connection, profile);
    HttpError failure;
    const std::optional<QByteArray> reply = connection.sendSynchronousRequest(getRequest(url), nullptr, &failure);
    if (!reply && error)
        *error = describe(failure);
    return reply;
}

} // namespace DaemonRequestRunners

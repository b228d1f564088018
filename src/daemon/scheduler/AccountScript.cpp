/*
 * Posts forms to the account-script host over HTTPS, synchronously, and returns the reply body or
 * nothing. Both public posting functions share one internal post; they differ in whether a 2xx
 * status is demanded, which also decides whether the body is collected by a delegate or returned
 * by the wrapper. The proxy is chosen from the named profile's settings before the request starts.
 * The same settings reader answers callers that want just the proxy's user name and password.
 */
#include "scheduler/AccountScript.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/ProfileFileReads.h"
#include "net/SynchronousWrapper.h"
#include "platform/Paths.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"

#include <QUrl>

namespace AccountScript {

namespace {

// Keeps the reply's status and body.
class StatusKeeper : public SynchronousWrapperDelegate {
public:
    void connectionDidReceiveResponse(SynchronousWrapper *, const HttpResponse &response) override
    {
        status = response.statusCode;
    }
    // Appended, so a body handed over in several calls is kept whole.
    void connectionDidReceiveData(SynchronousWrapper *, const QByteArray &data) override { body += data; }
    // The caller reads the failure from ConnectRequest's own answer.
    void connectionDidFailWithError(SynchronousWrapper *, const HttpError &) override {}
    // Stays 0 when no response arrives, which the 2xx test then refuses.
    int status = 0;
    QByteArray body;
};

std::optional<QByteArray> post(const QString &path, const QByteArray &body, bool needSuccess, QString *error,
                               qint64 idleTimeoutMs = 0, const QString &profile = QString(),
                               HttpError *failureOut = nullptr)
{
    const QString host = HVLocalizedString(QStringLiteral("AccountScriptHost"));
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    // A port is accepted, as in "host:8443"; "host/x" leaves a path and "user@host" leaves user
    // info, and both are refused before anything is sent.
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()) {
        if (error)
            *error = QStringLiteral("no valid account-script host");
        return std::nullopt;
    }
    // A relative value: absolute ones would be re-rooted like paths.
    url.setPath(path.startsWith(u'/') ? path : u'/' + path);
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body;
    request.timeoutMs = idleTimeoutMs;
    StatusKeeper keeper;
    // The delegate is attached only when the status matters. Otherwise sendSynchronousRequest
    // returns the body itself and the status is not looked at.
    SynchronousWrapper wrapper(needSuccess ? &keeper : nullptr);
    throughProfilesProxy(wrapper, profile);
    HttpError failure;
    QByteArray reply;
    if (needSuccess)
        wrapper.ConnectRequest(request, &failure);
    else
        reply = wrapper.sendSynchronousRequest(request, &failure);
    request.body.fill('\0');
    if (!failure.isNull()) {
        if (error)
            *error = failure.description.isEmpty() ? failure.domain : failure.description;
        // Filled for transport failures alone: an unusable host or a status outside 2xx leaves it
        // untouched, so a caller has to initialise it.
        if (failureOut)
            *failureOut = failure;
        return std::nullopt;
    }
    if (needSuccess) {
        // For example, 204 passes with an empty body, while 302 and 500 give no value.
        if (keeper.status < 200 || keeper.status > 299) {
            if (error)
                *error = QStringLiteral("the server answered with status %1").arg(keeper.status);
            return std::nullopt;
        }
        return keeper.body;
    }
    return reply;
}

} // namespace

std::optional<QByteArray> postForm(const QString &path, const QByteArray &body, QString *error, qint64 idleTimeoutMs,
                                   HttpError *failure)
{
    return post(path, body, false, error, idleTimeoutMs, QString(), failure);
}

std::optional<QByteArray> postFormExpectingSuccess(const QString &path, const QByteArray &body, QString *error,
                                                   const QString &profile)
{
    return post(path, body, true, error, 0, profile);
}

std::optional<ProfileProxy> profileProxy(const QString &profile)
{
    const QString path = AccountLoginDetails::homePath(QStringLiteral("ProxySetting"), Paths::homeFolder(profile), {});
    const QVariantMap settings = path.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
    if (!ProxySettings::isEnabled(settings))
        return std::nullopt;
    ProfileProxy through;
    through.proxy = ProxySettings::proxyOf(settings);
    // One call fills both strings and says whether they are to be given, so test the flag before
    // using them.
    through.credentials = ProxySettings::credentials(settings, &through.user, &through.password);
    return through;
}

// Both pointers must be valid. They are written only when the result is true; on false the
// caller's strings keep their old content.
bool proxyCredentials(const QString &profile, QString *user, QString *password)
{
    const std::optional<ProfileProxy> through = profileProxy(profile);
    if (!through || !through->credentials)
        return false;
    *user = through->user;
    *password = through->password;
    return true;
}

} // namespace AccountScript

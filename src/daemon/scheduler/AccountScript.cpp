#include "scheduler/AccountScript.h"

#include "net/SynchronousWrapper.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QUrl>

namespace AccountScript {

std::optional<QByteArray> postForm(const QString &path, const QByteArray &body, QString *error)
{
    const QString host = HVLocalizedString(QStringLiteral("AccountScriptHost"));
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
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
    SynchronousWrapper wrapper;
    HttpError failure;
    const QByteArray reply = wrapper.sendSynchronousRequest(request, &failure);
    request.body.fill('\0');
    if (!failure.isNull()) {
        if (error)
            *error = failure.description.isEmpty() ? failure.domain : failure.description;
        return std::nullopt;
    }
    return reply;
}

} // namespace AccountScript

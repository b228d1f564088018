// OnlineLogUploader: the backup summary posted to the dashboard.
#include "vorn/OnlineLogUploader.h"

#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "utility/ProxySettings.h"
#include "net/HttpHelperSupport.h"
#include "net/HttpWorker.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"

#include <future>

QByteArray OnlineLogUploader::BackupSummaryPost(const QString &user, const QString &password, long deviceType,
                                                        const QString &status, const QString &backupType,
                                                        const QString &quota, const QString &date,
                                                        const QString &deviceName, qint64 fileCount,
                                                        qint64 successCount, qint64 failureCount,
                                                        qint64 existingCount, int backupTypeNumber)
{
    Q_UNUSED(backupType);
    using HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey;
    const auto e = [](const QString &v) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(v); };
    // Joined piece by piece: an escaped value holds "%" signs of its own.
    const QList<QPair<const char *, QString>> fields{
        {"username", e(user)},
        {"password", e(password)},
        {"device_type", QString::number(deviceType)},
        {"backup_status", e(status)},
        {"backup_type", QString::number(backupTypeNumber)},
        {"backup_quota", e(quota)},
        {"backup_date", e(date)},
        {"device_name", e(deviceName)},
        {"backup_file_count", QString::number(fileCount)},
        {"backup_success_file_count", QString::number(successCount)},
        {"backup_failure_file_count", QString::number(failureCount)},
        {"existing_file_count", QString::number(existingCount)}};
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QByteArray(name) + '=' + value.toUtf8();
    }
    return body;
}

bool OnlineLogUploader::sendDashboardInfoforUser(const QString &user, const QString &password,
                                                         long deviceType, const QString &status,
                                                         const QString &backupType, const QString &quota,
                                                         const QString &date, const QString &deviceName,
                                                         qint64 fileCount, qint64 successCount,
                                                         qint64 failureCount, qint64 existingCount)
{
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> posted = answered->get_future();
    postDashboardInfoforUser(user, password, deviceType, status, backupType, quota, date, deviceName, fileCount,
                             successCount, failureCount, existingCount,
                             [answered](bool ok) { answered->set_value(ok); }, 2, kDaemonDashboardProxyRefusal);
    return posted.get();
}

void OnlineLogUploader::postDashboardInfoforUser(const QString &user, const QString &password,
                                                         long deviceType, const QString &status,
                                                         const QString &backupType, const QString &quota,
                                                         const QString &date, const QString &deviceName,
                                                         qint64 fileCount, qint64 successCount,
                                                         qint64 failureCount, qint64 existingCount,
                                                         std::function<void(bool posted)> done, int backupTypeNumber,
                                                         const QString &proxyRefusalTrace)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (!DomainResponseHandler::isValidResponse()) {
        logger->logDaemonTrace(proxyRefusalTrace, true);
        if (done)
            done(false);
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(HVLocalizedString(QStringLiteral("DashboardServerHost")));
    url.setPath(QStringLiteral("/cgi-bin/solvane_backup_summary.cgi"));
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = BackupSummaryPost(user, password, deviceType, status, backupType, quota, date, deviceName,
                                     fileCount, successCount, failureCount, existingCount, backupTypeNumber);
    // A host that takes the connection and never answers ends the post
    // after this long without a byte moved.
    request.timeoutMs = kDashboardPostTimeoutMs;
    ExchangePolicy policy = HttpHelperSupport::platformPolicy(request);
    policy.presentClientIdentity = true;
    const QVariantMap list = ProxySettings::current();
    if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list) &&
        list.contains(QStringLiteral("ProxyPassword")))
        policy.answerProxyChallenge =
            HttpHelperSupport::credentialAnswer(ProxySettings::userName(list), ProxySettings::password(list), 2);
    // Only a 200 means the dashboard has the summary. The reply goes to
    // the trace, but never a password it might echo.
    struct Reply {
        QByteArray body;
        bool got = false;
    };
    auto reply = std::make_shared<Reply>();
    auto exchange = std::make_shared<HttpExchange>(
        request, policy, [reply, user, password, done = std::move(done)](const HttpEvent &e) {
            if (e.kind == HttpEvent::Kind::Response) {
                reply->got = true;
                return;
            }
            if (e.kind == HttpEvent::Kind::Data) {
                reply->body += e.data;
                return;
            }
            QString replyText = e.kind == HttpEvent::Kind::Finished ? QString::fromUtf8(reply->body)
                                                                     : e.error.description;
            if (!password.isEmpty())
                replyText.replace(password, QStringLiteral("***"));
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("Send dashboard response: %1, for user: %2")
                    .arg(urlEncode::encodePerRequirement(replyText), user),
                true);
            if (done)
                done(e.kind == HttpEvent::Kind::Finished && e.response.statusCode == 200);
        });
    request.body.fill('\0');
    HttpWorker::instance()->start(exchange);
}

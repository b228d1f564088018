/*
 * Gets a classic account's listing file made on its web server and finds out when it is there,
 * over blocking HTTPS requests. Each request goes through one send function, which checks the
 * host, applies the proxy and returns the reply body or nothing. requestListing deletes the old
 * files, asks for a new listing and probes for either file; waitForFinalList then polls for number
 * 2 alone. Both sleep between tries on the calling thread, so they hold up whatever else that
 * thread has to do.
 */
#include "mirror/ClassicListingRequest.h"

#include "foundation/ProfileFileReads.h"
#include "net/SynchronousWrapper.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"

#include <QUrl>

namespace ClassicListingRequest {

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

QByteArray field(const char *name, const QString &value)
{
    // Encoding keeps a value from breaking the form: a password "a&b" travels as "a%26b" instead
    // of starting a second field.
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// The reply body, or none when the request failed (*why, when given, then
// says why).
std::optional<QByteArray> send(const QString &host, const QString &path, const QByteArray &method, const QByteArray &body,
                               const QByteArray &query, qint64 timeoutMs, QString *why = nullptr)
{
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    // The host must be a bare name: "name/x" would bring a path of its own and "u@name" user info,
    // and both are refused before anything is sent.
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()) {
        if (why)
            *why = QStringLiteral("the account's web server \"%1\" is not a usable host").arg(host);
        return std::nullopt;
    }
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    HttpRequest request(url, method);
    request.timeoutMs = timeoutMs;
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    if (method == "POST") {
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.body = body;
    }
    // Root's proxy, with its credentials when it asks for them: the
    // listing, its probes and the delete all go the way the daemon's other
    // account requests go.
    SynchronousWrapper wrapper;
    ProxySettings::throughList(wrapper, ProxySettings::current());
    HttpError failure;
    const QByteArray reply = wrapper.sendSynchronousRequest(request, &failure);
    request.body.fill('\0');
    if (!failure.isNull()) {
        if (why)
            *why = failure.description.isEmpty() ? QStringLiteral("%1 error %2").arg(failure.domain).arg(failure.code)
                                                 : failure.description;
        return std::nullopt;
    }
    // An empty body is still a reply; callers see a failed request only as an empty optional.
    return reply;
}

} // namespace

// The answer selects between the two sets of server scripts. A user without an entry yields an
// empty server name and so counts as not W2.
bool isW2Account(const QString &profile, const QString &user)
{
    if (user.isEmpty())
        return false;
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), profile);
    const QVariant entry = ProfileFileReads::readDictionary(profile, path).value(user);
    // The entry is the server's name, or a dictionary that names it.
    const QString server = entry.typeId() == QMetaType::QVariantMap
                               ? entry.toMap().value(QStringLiteral("serverName")).toString()
                               : entry.toString();
    return server.trimmed().startsWith(QLatin1String("www."));
}

bool isReady(const QByteArray &reply)
{
    const QList<QByteArray> parts = reply.trimmed().split(':');
    // The second colon-separated part decides, in lower case only: "x: yes" is ready, while "yes"
    // alone or "x:YES" is not.
    return parts.size() >= 2 && parts.at(1).trimmed() == "yes";
}

QString probeHost(const QString &host)
{
    // "web12" is probed as "app12"; a host that does not begin with "web" is used unchanged.
    return host.startsWith(QLatin1String("web")) ? QString(host).replace(QLatin1String("web"), QLatin1String("app")) : host;
}

Result requestListing(const Account &a, const Waits &w)
{
    const QByteArray secret = field("user", a.user) + '&';
    // Sent first because the probes ask only whether a file is present, and would take an earlier
    // listing for the new one.
    deleteListingFiles(a, w.probeTimeoutMs);

    std::optional<QByteArray> reply;
    for (int attempt = 0;; ++attempt) {
        reply = send(a.host,
                     a.w2 ? QStringLiteral("/cgi-bin/localdb_list_files_server.cgi")
                          : QStringLiteral("/cgi-bin/localdb_list_files_server_long.cgi"),
                     "POST",
                     secret + field("passwd", a.password), {}, w.requestTimeoutMs);
        // The first try is not counted as a retry: with requestRetries 2 there are at most three
        // requests and two waits.
        if (reply || attempt >= w.requestRetries)
            break;
        trace(QStringLiteral("Listing Retrying : %1").arg(attempt + 1));
        Timing::sleepMs(w.retryWaitMs);
    }
    // A refusal ends the call here, without spending time on probes.
    if (reply && reply->trimmed().contains("Invalid"))
        return Result::Invalid;
    // A request that failed every time still lets the probe decide.
    const QString host = probeHost(a.host);
    // Either file makes the listing ready, and a failed probe counts as not ready. With
    // probePasses 3 that is at most six probes and two waits, as none follows the last pass.
    for (int pass = 0; pass < w.probePasses; ++pass) {
        for (const char *num : {"1", "2"}) {
            const QByteArray query = field("user", a.user) + "&num=" + num;
            if (const std::optional<QByteArray> present =
                    send(host, QStringLiteral("/cgi-bin/ldb_file_present.cgi"), "GET", {}, query, w.probeTimeoutMs);
                present && isReady(*present))
                return Result::Ready;
        }
        if (pass + 1 < w.probePasses)
            Timing::sleepMs(w.passWaitMs);
    }
    return Result::NotReady;
}

// Unlike requestListing, this asks the account's own host, not the one from probeHost. Each
// unsuccessful probe is followed by a wait, so 10 probes with finalWaitMs 2000 sleep for 20
// seconds before the answer is false.
bool waitForFinalList(const Account &a, const Waits &w)
{
    const QByteArray query = field("user", a.user) + "&num=2";
    for (int probe = 0; probe < w.finalProbes; ++probe) {
        if (const std::optional<QByteArray> present =
                send(a.host, QStringLiteral("/cgi-bin/ldb_file_present.cgi"), "GET", {}, query, w.probeTimeoutMs);
            present && isReady(*present))
            return true;
        Timing::sleepMs(w.finalWaitMs);
    }
    trace(QStringLiteral("The final listing file of %1 was not ready after %2 probes").arg(a.user).arg(w.finalProbes));
    return false;
}

void deleteListingFiles(const Account &a, qint64 timeoutMs)
{
    // The password field is named "password" here but "passwd" in the listing request. The reply
    // is dropped, so callers do not learn whether the files were removed.
    send(a.host, a.w2 ? QStringLiteral("/cgi-bin/delete_mac_1206.cgi") : QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi"),
         "POST",
         field("user", a.user) + '&' + field("password", a.password) + "&path1=filelist_final.ldb&path2=filelist.ldb", {},
         timeoutMs);
}

std::optional<QByteArray> postForm(const QString &host, const QString &path, const QByteArray &body, qint64 timeoutMs,
                                   QString *why)
{
    // The body goes out as given, so the caller must have percent-encoded its values.
    return send(host, path, "POST", body, {}, timeoutMs, why);
}

} // namespace ClassicListingRequest

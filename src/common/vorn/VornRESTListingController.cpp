#include "vorn/VornRESTListingController.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "net/DomainResponseHandler.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QLocale>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kCancelled = QStringLiteral("YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT");

QString escaped(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

void daemonTrace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(message, true);
}

// "yyyy/MM/dd HH:mm:ss" in Pacific time, written in the local zone; the
// text unchanged when it cannot be read.
QString localTime(const QString &pacific)
{
    const QString pattern = QStringLiteral("yyyy/MM/dd HH:mm:ss");
    QDateTime when = QLocale::c().toDateTime(pacific, pattern);
    if (!when.isValid())
        return pacific;
    when.setTimeZone(QTimeZone("America/Los_Angeles"));
    return QLocale::c().toString(when.toLocalTime(), pattern);
}

} // namespace

VornRESTListingController::VornRESTListingController(QObject *parent) : QObject(parent) {}

VornRESTListingController::~VornRESTListingController()
{
    if (mConnection)
        mConnection->stopLoading();
}

QUrl VornRESTListingController::listingAddress(bool retry) const
{
    const User *user = User::sharedUser();
    const QString path = mIsDedup && mIsSnapshot ? QStringLiteral("/sc/vorn/snapshot") : QStringLiteral("/sc/vorn/browseFolder");
    if (retry)
        return VornCommand::secureAddress(user->WebServerIP(), path);
    QString host = user->WebServerAddress();
    if (!mIsDedup) {
        QString server = user->WebServerIP();
        if (HVUtility::isPrivateCloud())
            server = HVUtility::getWebSvrIP(server);
        const QString port = HVUtility::getVornWebSrvPort();
        if (!port.isNull())
            host = server + QLatin1Char(':') + port;
    } else {
        // A deduplicating account's web server: its address (the web
        // server's name where the sign-in gave none), on the web server
        // port the sign-in named, if any.
        if (host.isEmpty())
            host = user->WebServerIP();
        const QString port = HVUtility::getVornWebSrvPort();
        if (!port.isEmpty() && !host.contains(QLatin1Char(':')))
            host += QLatin1Char(':') + port;
    }
    return VornCommand::secureAddress(host, path);
}

QByteArray VornRESTListingController::requestBody() const
{
    const User *user = User::sharedUser();
    QString body = QStringLiteral("uid=%1&pwd=%2").arg(escaped(user->UserName().toLower()), escaped(user->Password()));
    if (mIsDedup) {
        body += QStringLiteral("&pvtkey=") + escaped(user->PrivateKey());
        if (mIsSnapshot)
            body += QStringLiteral("&start_date=0&end_date=") + mSnapshotEndDate;
        body += QStringLiteral("&device_id=") + escaped(mDeviceId);
    }
    body += QStringLiteral("&p=/") + escaped(mRootPath);
    return body.toUtf8();
}

void VornRESTListingController::startListing()
{
    mIsRunning = true;
    mRefused = false;
    mServerError.clear();
    if (!DomainResponseHandler::isValidResponse()) {
        daemonTrace(QStringLiteral("Proxy Failure:Vorn listing failed"));
        finish(QStringLiteral("Proxy Failure:Vorn listing failed"));
        return;
    }
    const QUrl url = listingAddress(false);
    if (!url.isValid()) {
        finish(QStringLiteral("No valid web server address"));
        return;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = requestBody();
    std::optional<HttpRequest> retry;
    const QUrl retryUrl = listingAddress(true);
    if (retryUrl.isValid()) {
        retry = request;
        retry->url = retryUrl;
    }
    mConnection = std::make_unique<ScriptURLConnection>(request, retry);
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    if (mDelegate)
        mDelegate->fileListingDidStart(this);
}

void VornRESTListingController::cancelListing()
{
    if (mConnection) {
        mConnection->setDelegate(nullptr);
        mConnection->stopLoading();
        mConnection.release()->deleteLater();
    }
    mIsRunning = false;
}

void VornRESTListingController::finish(const QString &error)
{
    mIsRunning = false;
    if (mConnection)
        mConnection.release()->deleteLater();
    if (!mDelegate)
        return;
    if (error.isNull())
        mDelegate->fileListingDidFinishSuccessfully(this);
    else
        mDelegate->fileListingDidFailWithError(error, this);
}

void VornRESTListingController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    parseReply(data);
}

void VornRESTListingController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    daemonTrace(QStringLiteral("Connection : %1 , error %2 ").arg(QStringLiteral("browseFolder"), error.description));
    finish(error.userInfo.value(QStringLiteral("NSLocalizedDescription"), error.description).toString());
}

void VornRESTListingController::parseReply(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("tree")) {
            if (a.value(QLatin1String("message")) == QLatin1String("ERROR")) {
                if (a.value(QLatin1String("desc")).contains(kCancelled)) {
                    mIsAccountCancelledError = true;
                } else {
                    mRefused = true;
                    mServerError = a.value(QLatin1String("desc")).toString().trimmed();
                }
            }
        } else if (xml.name() == QLatin1String("item")) {
            ListingEntry entry;
            entry.insert(QStringLiteral("FileName"), mRootPath + QLatin1Char('/') + a.value(QLatin1String("resname")).toString());
            const std::pair<const char *, const char *> fields[] = {
                {"VersionInfo", "ver"}, {"FileSize", "size"}, {"FileType", "restype"},
                {"FileModificationDate", "lmd"}, {"ThumbnailStatus", "thumb"}};
            for (const auto &[key, attribute] : fields) {
                if (!a.hasAttribute(QLatin1String(attribute)))
                    break;
                QString value = a.value(QLatin1String(attribute)).toString();
                if (QLatin1String(attribute) == QLatin1String("restype"))
                    value = value == QLatin1String("0") ? QStringLiteral("D") : QStringLiteral("F");
                else if (QLatin1String(attribute) == QLatin1String("lmd"))
                    value = localTime(value);
                entry.insert(QLatin1String(key), value);
            }
            mFileList.append(entry);
        }
    }
    if (xml.hasError()) {
        finish(xml.errorString());
        return;
    }
    // A folder without children is a finished listing too, and so is the
    // top of an account that holds nothing yet; any other refusal is a
    // failure with the server's reason, never an empty folder.
    const bool emptyAccount = mServerError == QLatin1String("PATH NOT FOUND")
                              && (mRootPath.isEmpty() || mRootPath == QLatin1String("/"));
    if (mIsAccountCancelledError)
        finish(kCancelled);
    else if (mRefused && !emptyAccount)
        finish(mServerError.isEmpty() ? QStringLiteral("The server refused the listing") : mServerError);
    else
        finish(QString());
}

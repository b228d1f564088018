/*
 * Fetches the folders below mRootPath from the sync web server with one POST and reports by
 * signals. startListing builds the request and a possible retry by address; the connection then
 * calls back as delegate, and finish ends the listing with success or an error. readReply turns
 * the XML into folder records without touching the object's state. mConnection marks the
 * connection whose callbacks count, and mSerial tells a late timeout which listing it belonged to.
 */
#include "SyncRESTListingController.h"

#include "SyncFiles.h"

#include "model/HavrelEventsXMLParser.h"
#include "net/DomainResponseHandler.h"
#include "signin/LoginFiles.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "vorn/VornCommandSupport.h"

#include <QPointer>

namespace {

QString escaped(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

} // namespace

SyncRESTListingController::SyncRESTListingController(QObject *parent) : QObject(parent) {}

SyncRESTListingController::~SyncRESTListingController()
{
    // Detaches the delegate, so the connection cannot call back into a destroyed object.
    cancelListing();
}

void SyncRESTListingController::startListing()
{
    mRunning = true;
    // A new number for each start: the timer of an earlier listing then finds another serial and
    // leaves the newer one alone.
    ++mSerial;
    if (!DomainResponseHandler::isValidResponse()) {
        LoginFiles::trace(QStringLiteral("Proxy Failure:sync rest listing failed"));
        // Failures before the request is sent emit the failure signal without fileListingDidStart
        // before it.
        finish(QStringLiteral("Proxy Failure"));
        return;
    }
    const QVariantMap details = SyncFiles::read(AppFileCode::SyncDetailsFilePath);
    const QString port = HVUtility::getVornWebSrvPort();
    // Used for both hosts, so the retry gets the same port and path as the first try.
    auto address = [&](const QString &host) {
        return VornCommand::secureAddress(port.isNull() ? host : host + u':' + port, QStringLiteral("/sc/vorn/browseFolder"));
    };
    const QUrl url = address(details.value(QStringLiteral("vornwebserver")).toString());
    if (!url.isValid()) {
        finish(QStringLiteral("No valid sync web server"));
        return;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // The three values go in with one arg call on purpose. Escaped values contain percent signs,
    // and chained calls could take the "%20" of an earlier value for a place marker. The escaping
    // keeps "&" or "=" in a password from splitting the form.
    request.body = QStringLiteral("uid=%1&pwd=%2&p=/%3")
                       .arg(escaped(details.value(QStringLiteral("SolvaneSync username")).toString().toLower()),
                            escaped(HavrelExtension::decryptedString(details.value(QStringLiteral("SolvaneSync password")).toString())),
                            escaped(mRootPath))
                       .toUtf8();
    std::optional<HttpRequest> retry;
    const QUrl retryUrl = address(details.value(QStringLiteral("vornwebsrvrip")).toString());
    // No retry when the address is unusable or would only repeat the first try.
    if (retryUrl.isValid() && retryUrl != url) {
        retry = request;
        retry->url = retryUrl;
        // The certificate names the server, not its address: the retry is
        // checked against (and asks for) the host name.
        retry->tlsPeerName = url.host();
    }
    mConnection = std::make_unique<ScriptURLConnection>(request, retry);
    VornCommand::giveProxyCredentials(*mConnection);
    // Set before loading starts, so that no answer is missed.
    mConnection->setDelegate(this);
    mConnection->startLoading();
    const quint64 serial = mSerial;
    QPointer<SyncRESTListingController> self(this);
    Timing::singleShot(kTimeoutMs, this, [self, serial] {
        // Acts only if this very listing is still running; one that has finished, been cancelled
        // or been replaced is left alone.
        if (self && self->mRunning && self->mSerial == serial) {
            // Cancelled before the signal, so a slot may start a new listing at once.
            self->cancelListing();
            emit self->fileListingDidFailWithError(QStringLiteral("The listing did not answer in time"));
        }
    });
    emit fileListingDidStart();
}

void SyncRESTListingController::cancelListing()
{
    // Ends the listing without any signal; calling it with nothing running does no harm. The
    // delegate goes first, so that stopping cannot call back.
    if (mConnection) {
        mConnection->setDelegate(nullptr);
        mConnection->stopLoading();
        mConnection.release()->deleteLater();
    }
    mRunning = false;
}

void SyncRESTListingController::finish(const QString &error)
{
    mRunning = false;
    // finish is called from the connection's own callbacks, so the object must outlive this call:
    // it is released here and deleted later by the event loop. With mConnection null, further
    // callbacks no longer match it and are ignored.
    if (mConnection)
        mConnection.release()->deleteLater();
    // Null, not merely empty, means success, so callers must pass a non-null text for a failure.
    if (error.isNull())
        emit fileListingDidFinishSuccessfully();
    else
        emit fileListingDidFailWithError(error);
}

QVariantList SyncRESTListingController::readReply(const QByteArray &data, const QString &rootPath, QString *error)
{
    // A refusal is looked for before the listing is checked; otherwise the general "no listing"
    // error could hide the server's own description.
    const HavrelEventsXMLReply reply = HavrelEventsXMLParser::readReply(data);
    // The server's refusal stands in the tree's own attributes.
    if (reply.data.value(QStringLiteral("message")).toString().compare(QLatin1String("ERROR"), Qt::CaseInsensitive) == 0) {
        *error = reply.data.value(QStringLiteral("desc")).toString();
        if (error->isEmpty())
            *error = QStringLiteral("ERROR");
        return {};
    }
    // A listing that was cut off before its end is an error too, so a partial list is not taken
    // for the whole.
    if (!reply.error.isEmpty() || !reply.listingEnded) {
        *error = !reply.error.isEmpty() ? reply.error : QStringLiteral("The reply holds no listing");
        return {};
    }
    QVariantList folders;
    for (const QVariant &record : reply.records) {
        const QVariantMap attributes = record.toMap();
        // Only records of restype "0" are kept.
        if (attributes.value(QStringLiteral("restype")).toString() != QLatin1String("0"))
            continue;
        const QString name = attributes.value(QStringLiteral("resname")).toString();
        // The name becomes the last part of a path, so one with a slash, "." or ".." would point
        // to another folder and is left out.
        if (name.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
            continue;
        // An item the server describes without its version or size is not
        // a folder it can serve; the date and thumbnail are optional, in
        // that order.
        const QString ver = QStringLiteral("ver"), size = QStringLiteral("size"), lmd = QStringLiteral("lmd"),
                      thumb = QStringLiteral("thumb");
        if (!attributes.contains(ver) || !attributes.contains(size))
            continue;
        // Root "/Photos" and name "2020" give "/Photos/2020"; root "/" is dropped first, which
        // gives "/2020" and not "//2020".
        QVariantMap folder{
            {QStringLiteral("FileName"), (rootPath == QLatin1String("/") ? QString() : rootPath) + u'/' + name},
            {QStringLiteral("VersionInfo"), attributes.value(ver).toString()},
            {QStringLiteral("FileSize"), attributes.value(size).toString()},
            {QStringLiteral("FileType"), QStringLiteral("D")}};
        if (attributes.contains(lmd)) {
            folder.insert(QStringLiteral("FileModificationDate"), attributes.value(lmd).toString());
            // Looked at only when a date is present; a thumbnail alone is not taken over.
            if (attributes.contains(thumb))
                folder.insert(QStringLiteral("ThumbnailStatus"), attributes.value(thumb).toString());
        }
        folders.append(folder);
    }
    return folders;
}

void SyncRESTListingController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    const int status = connection->response().statusCode;
    // mFileList keeps its earlier content here, while a reply that readReply rejects empties it.
    if (status != 200) {
        finish(QStringLiteral("The server answered %1").arg(status));
        return;
    }
    QString error;
    mFileList = readReply(data, mRootPath, &error);
    // An empty text is turned into a null one, which finish takes for success.
    finish(error.isEmpty() ? QString() : error);
}

void SyncRESTListingController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    LoginFiles::trace(QStringLiteral("Failed to fetch the details becoz of %1").arg(error.description));
    // The fallback text keeps a failure without description from passing as success in finish.
    finish(error.description.isEmpty() ? QStringLiteral("Connection failed") : error.description);
}

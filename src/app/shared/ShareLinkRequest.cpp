/*
 * Asks the application host for a sign-in token and opens a web page with it, for sharing items,
 * upgrading the account or browsing a sync folder. Each of these first drops the request under
 * way, then stores the site and page in mSite and mPage and posts its form through send. The reply
 * is matched against the current connection and turned into an address from those two members, so
 * they must belong to the request in flight. A reply or a failure ends in finished; a replaced
 * request, or one that send turned down, emits nothing.
 */
#include "ShareLinkRequest.h"

#include "user/User.h"
#include "net/DomainResponseHandler.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace {

QByteArray escaped(const QString &value)
{
    // Only the unreserved characters stay as they are, so a path's "&",
    // "=" or "+" cannot start another field.
    return QUrl::toPercentEncoding(value);
}

} // namespace

ShareLinkRequest::ShareLinkRequest(QObject *parent)
    : QObject(parent)
    , mOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

ShareLinkRequest::~ShareLinkRequest()
{
    // Detached before it is stopped, so that stopping cannot call back into an object being
    // destroyed.
    if (mConnection) {
        mConnection->setDelegate(nullptr);
        mConnection->stopLoading();
    }
}

void ShareLinkRequest::setAccount(const QString &userName, const QString &password)
{
    mUser = userName;
    mPassword = password;
    mAccountSet = true;
}

QByteArray ShareLinkRequest::body(const QList<ShareItem> &items) const
{
    // The flag decides, not the text: an account set with an empty name is still used in place of
    // the signed-in one.
    const QString user = mAccountSet ? mUser : User::sharedUser()->UserName();
    const QString password = mAccountSet ? mPassword : User::sharedUser()->Password();
    QByteArray form = "uid=" + escaped(user) + "&pwd=" + escaped(password);
    // The device is asked for each time a form is built, so it follows a change of device between
    // two shares.
    const QString device = mDeviceField ? mDeviceField() : QString();
    if (!device.isEmpty())
        form += "&device_id=" + escaped(device);
    form += "&op_type=share";
    // The field name is repeated for each item, in the order given: a file "/a&b.txt" adds
    // "&filePaths=%2Fa%26b.txt", and a folder uses "folderPaths" instead.
    for (const ShareItem &item : items)
        form += (item.isFile ? "&filePaths=" : "&folderPaths=") + escaped(item.path);
    return form;
}

QString ShareLinkRequest::deviceField(const QString &nickName, const QString &wrappedId)
{
    // Eight characters or fewer would leave nothing between prefix and suffix. With nickname "pc",
    // "ABCD1234WXYZ" has 12 characters, so 4 are kept from position 4 and the result is "pc_1234".
    if (wrappedId.size() <= 8)
        return QString();
    return nickName + u'_' + wrappedId.mid(4, wrappedId.size() - 8);
}

QByteArray ShareLinkRequest::upgradeBody() const
{
    const QString user = mAccountSet ? mUser : User::sharedUser()->UserName();
    const QString password = mAccountSet ? mPassword : User::sharedUser()->Password();
    return "uid=" + escaped(user) + "&pwd=" + escaped(password) + "&op_type=upgrade";
}

QByteArray ShareLinkRequest::browseSyncFolderBody(const QString &folderPath) const
{
    const QString user = mAccountSet ? mUser : User::sharedUser()->UserName();
    const QString password = mAccountSet ? mPassword : User::sharedUser()->Password();
    return "uid=" + escaped(user) + "&pwd=" + escaped(password) + "&op_type=browseFolder&folderPaths="
           + escaped(folderPath) + "&from=sync";
}

bool ShareLinkRequest::browseSyncFolder(const QString &folderPath)
{
    release();
    mSite = QStringLiteral("PublicWebSiteAddress");
    mPage = QStringLiteral("/solvane/desktop/Auto");
    return send(browseSyncFolderBody(folderPath), QStringLiteral("Proxy Failure:Failed to get token while accessing web"));
}

QUrl ShareLinkRequest::pageForReply(const QByteArray &reply, const QString &site, const QString &pagePath)
{
    const QString text = QString::fromUtf8(reply);
    const qsizetype colon = text.indexOf(u':');
    // The word before the first colon must be exactly "SUCCESS", in capitals and with no space
    // around it.
    if (colon < 0 || text.left(colon) != QLatin1String("SUCCESS"))
        return QUrl();
    // The token ends at the next colon, if there is one: "SUCCESS: ab+c :x" gives "ab+c", which
    // goes into the query as "ab%2Bc".
    const QString token = text.mid(colon + 1).section(u':', 0, 0).trimmed();
    if (token.isEmpty())
        return QUrl();
    QUrl page(site);
    if (!page.isValid() || page.host().isEmpty())
        return QUrl();
    QString path = page.path();
    // The page path starts with a slash, so the site's trailing ones are cut first: "/app//" and
    // "/solvane/desktop/Auto" join as "/app/solvane/desktop/Auto".
    while (path.endsWith(u'/'))
        path.chop(1);
    page.setPath(path + pagePath);
    // The token is a value of its own: encoded in full.
    page.setQuery(QStringLiteral("token=") + QString::fromLatin1(escaped(token)), QUrl::StrictMode);
    return page;
}

bool ShareLinkRequest::share(const QList<ShareItem> &items, bool fromMenu)
{
    return share(items, fromMenu ? QStringLiteral("Proxy Failure:Failed to get token while sharing file")
                                 : QStringLiteral("Proxy Failure:Failed to get token while sharing files"));
}

bool ShareLinkRequest::share(const QList<ShareItem> &items, const QString &proxyFailureTrace)
{
    // Comes before the empty check, so sharing an empty list still drops the request under way.
    release();
    if (items.isEmpty())
        return false;
    mSite = QStringLiteral("PublicWebSiteAddress");
    mPage = QStringLiteral("/solvane/desktop/Auto");
    return send(body(items), proxyFailureTrace);
}

bool ShareLinkRequest::upgrade(bool storageService)
{
    release();
    mSite = storageService ? QStringLiteral("PublicWebSiteAddress") : QStringLiteral("OlderWebSiteAddress");
    mPage = storageService ? QStringLiteral("/solvane/desktop/Auto") : QStringLiteral("/dozadeze/desktop/Auto");
    return send(upgradeBody(), QStringLiteral("Proxy Failure:Failed to get token for upgrade"));
}

bool ShareLinkRequest::send(const QByteArray &form, const QString &failureTrace)
{
    // Nothing has been created at this point, so a false return leaves no connection behind and no
    // finished signal follows; the caller has to act on the return value.
    if (!DomainResponseHandler::isValidResponse()) {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(failureTrace, true);
        return false;
    }
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                QStringLiteral("/solvane/desktop/getToken"));
    if (!url.isValid())
        return false;
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = form;
    request.timeoutMs = 100000;
    // The retry goes to the same address.
    mConnection = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>(request));
    VornCommand::giveProxyCredentials(*mConnection);
    // The delegate and the proxy credentials are in place before loading starts, since an answer
    // can only be delivered to a delegate already set.
    mConnection->setDelegate(this);
    mConnection->startLoading();
    return true;
}

void ShareLinkRequest::release()
{
    if (!mConnection)
        return;
    // Cutting the delegate first keeps stopLoading from reporting the dropped request as a failure
    // of the current one.
    mConnection->setDelegate(nullptr);
    mConnection->stopLoading();
    // The connection may be the caller of this: release it later.
    mConnection.release()->deleteLater();
}

void ShareLinkRequest::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Only the current connection counts; an answer from one already replaced must not open a page
    // built from the newer request's mSite and mPage.
    if (connection != mConnection.get())
        return;
    // Given up before the opener and the signal run, so isBusy is already false in a slot of
    // finished and a new request can start there. The deletion waits for the event loop because
    // the connection is still in the middle of this call.
    mConnection.release()->deleteLater();
    const QUrl page = pageForReply(data, HVLocalizedString(mSite), mPage);
    // An invalid page means the reply was no success or the site could not be used; the browser is
    // left alone and finished carries false.
    if (page.isValid() && mOpener)
        mOpener(page);
    emit finished(page.isValid());
}

void ShareLinkRequest::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Sync Quota call Error : %1").arg(error.description), true);
    // As with a reply, the connection is let go before the signal, so a slot may try again at
    // once.
    mConnection.release()->deleteLater();
    emit finished(false);
}

/*
 * Runs three account tools over web scripts: listing a folder, switching snapshots and asking a
 * folder's size. Each start takes the hosts from ClassicScripts, encodes its values, and hands a
 * new connection this object as its delegate; the reply or the error then comes back through the
 * two private connection callbacks. Those turn the reply into a result and call whichever delegate
 * functions are set, since each may be empty. User and password are read from the shared user at
 * every start.
 */
#include "rsync/RSyncClassicTools.h"

#include "rsync/ClassicScripts.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QUrl>
#include <QUrlQuery>

// ---- Listing -------------------------------------------------------------------

RSyncListingController::~RSyncListingController() = default;

// Works on mRootPath, so setPathRoot comes first. mRunning is not touched here; setRunningState
// alone changes it.
void RSyncListingController::startListing()
{
    User *user = User::sharedUser();
    // Without an isW2Account callback the account counts as not W2 and gets the "long" script.
    const bool w2 = mDelegate.isW2Account && mDelegate.isW2Account();
    const QString script = w2 ? QStringLiteral("/cgi-bin/list_files_mac_new.cgi") : QStringLiteral("/cgi-bin/list_files_mac_new_long.cgi");
    const ClassicScripts::Hosts hosts = ClassicScripts::hostsFor(user->WebServerIP(), ClassicScripts::Tool::Listing);
    // The slash test runs on the encoded path, which works because encoding never alters a slash:
    // "a+b" becomes "/aplus_encode_macb", and an empty root becomes "/".
    QString path = ClassicScripts::encodedPath(mRootPath, true);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    const QByteArray body = ClassicScripts::form({{QStringLiteral("user"), user->LoggedUserName()},
                                                  {QStringLiteral("passwd"), user->LoggedPassword()},
                                                  {QStringLiteral("path"), path}});
    const HttpRequest request = ClassicScripts::post(hosts.request, script, body, 300000);
    // One request serves as first attempt and retry, as hostsFor gives a listing the same host for
    // both. Its limit of 300000 ms is five minutes.
    mConnection = std::make_unique<ScriptURLConnection>(request, request);
    ClassicScripts::applyProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    if (mDelegate.fileListingDidStart)
        mDelegate.fileListingDidStart();
}

void RSyncListingController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *)
{
    // The rows are stored before the callback, which carries no data: the receiver reads them
    // through fileList(). A failed connection leaves the rows of the previous listing in place.
    mFileList = HVUtility::parseOutput(QString::fromUtf8(data));
    if (mDelegate.fileListingDidFinishSuccessfully)
        mDelegate.fileListingDidFinishSuccessfully();
}

void RSyncListingController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *)
{
    if (mDelegate.fileListingDidFailWithError)
        mDelegate.fileListingDidFailWithError(error.description);
}

// ---- Snapshots ---------------------------------------------------------------

RSyncSnapshotsController::RSyncSnapshotsController(QObject *parent)
    : QObject(parent), mStatus(HVUtility::FetchSnapshotStatusForUser(User::sharedUser()->UserName()))
{
}

RSyncSnapshotsController::~RSyncSnapshotsController() = default;

// The test is for a capital "N" anywhere in the reply, so an empty reply counts as success.
std::optional<QString> RSyncSnapshotsController::failureOf(const QString &reply)
{
    if (!reply.contains(u'N'))
        return std::nullopt;
    // Length tells the two failures apart, line breaks included: "N\n" has two characters and
    // means not configured, while a sentence such as "Not done" has eight and gets the general
    // message.
    if (reply.size() <= 5) {
        QString mail = HVLocalizedString(QStringLiteral("SupportMailAddress")).trimmed();
        return QStringLiteral("Snapshots are not configured for this account. Please contact support at %1.").arg(mail);
    }
    return QStringLiteral("Failed to enable/disable 'Snapshots'. Try again later.");
}

void RSyncSnapshotsController::request(bool enable)
{
    User *user = User::sharedUser();
    const QString script = enable ? QStringLiteral("/cgi-bin/enable_snapshots") : QStringLiteral("/cgi-bin/disable_snapshots");
    const ClassicScripts::Hosts hosts = ClassicScripts::hostsFor(user->WebServerIP(), ClassicScripts::Tool::Snapshots);
    // Both values go into one arg call on purpose. Escaping "a+b" gives "a%2Bb", and with chained
    // calls the second would take that "%2" for its own placeholder and put the password inside
    // the user name.
    QUrlQuery query;
    // Encoded values: a password holding "&" or "=" stays one value.
    query.setQuery(QStringLiteral("USER=%1&PASSWORD=%2")
                       .arg(QString::fromLatin1(ClassicScripts::escaped(user->LoggedUserName())),
                            QString::fromLatin1(ClassicScripts::escaped(user->Password()))));
    QUrl first(QStringLiteral("https://%1%2").arg(hosts.request, script));
    first.setQuery(query);
    QUrl retry(QStringLiteral("https://%1%2").arg(user->WebServerIP(), script));
    retry.setQuery(query);
    // Kept for the reply handler, as the reply itself does not say which script was called.
    mAsked = enable;
    mConnection = std::make_unique<ScriptURLConnection>(HttpRequest(first), HttpRequest(retry));
    ClassicScripts::applyProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    mRunning = true;
    if (mDelegate.operationDidStart)
        mDelegate.operationDidStart();
}

void RSyncSnapshotsController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *)
{
    // Cleared before any callback, so a delegate asking isRunning() from inside one gets false.
    mRunning = false;
    if (const std::optional<QString> failure = failureOf(QString::fromUtf8(data))) {
        // A refusal sets the status to off whichever script was called; a failed connection, by
        // contrast, leaves it unchanged.
        mStatus = false;
        if (mDelegate.operationDidFailWithError)
            mDelegate.operationDidFailWithError(*failure);
        return;
    }
    // The state is what the called script asked for, not a flip of the old one.
    mStatus = mAsked;
    // Stored for the user before the delegate hears of it; the constructor reads this stored
    // status back.
    HVUtility::SetSnapShotStatusTo(mStatus, User::sharedUser()->UserName());
    if (mStatus ? bool(mDelegate.enabledSuccessfully) : bool(mDelegate.disabledSuccessfully))
        (mStatus ? mDelegate.enabledSuccessfully : mDelegate.disabledSuccessfully)();
}

void RSyncSnapshotsController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *)
{
    mRunning = false;
    if (mDelegate.operationDidFailWithError)
        mDelegate.operationDidFailWithError(error.description);
}

// ---- Folder size ---------------------------------------------------------------

RsyncFolderSizeController::~RsyncFolderSizeController() = default;

// Takes the text before the first space, without line breaks: "1024 /docs" gives "1024". A reply
// with no space, the empty one included, gives none. The text is not checked to be a number.
std::optional<QString> RsyncFolderSizeController::sizeOf(const QString &reply)
{
    const QStringList parts = reply.split(u' ');
    if (parts.size() < 2)
        return std::nullopt;
    return QString(parts.first()).remove(u'\n');
}

void RsyncFolderSizeController::startFolderSizeCalculation()
{
    User *user = User::sharedUser();
    const ClassicScripts::Hosts hosts = ClassicScripts::hostsFor(user->WebServerIP(), ClassicScripts::Tool::FolderSize);
    const QString script = QStringLiteral("/cgi-bin/compute_size_long.cgi");
    // The closing slash is added after the path's own encoding and then percent-encoded with it,
    // so "/docs" is sent as "%2Fdocs%2F".
    const QByteArray body = ClassicScripts::form({{QStringLiteral("user"), user->LoggedUserName()},
                                                  {QStringLiteral("pass"), user->LoggedPassword()},
                                                  {QStringLiteral("path"), ClassicScripts::encodedPath(mFilePath, true) + u'/'}});
    // The size is asked of the web server alone (for the legacy web server,
    // of its second web server), every attempt.
    mConnection = ClassicScripts::startFormPost({hosts.retry, hosts.retry}, script, body, this);
}

void RsyncFolderSizeController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *)
{
    // A reply that arrived but holds no size is reported as a failure with the fixed text "Error";
    // connection errors carry their own description.
    const std::optional<QString> size = sizeOf(QString::fromUtf8(data));
    if (!size) {
        if (mDelegate.didFailWithError)
            mDelegate.didFailWithError(QStringLiteral("Error"));
        return;
    }
    if (mDelegate.didFinishSuccessfully)
        mDelegate.didFinishSuccessfully({{QStringLiteral("fileSize"), *size}});
}

void RsyncFolderSizeController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *)
{
    if (mDelegate.didFailWithError)
        mDelegate.didFailWithError(error.description);
}

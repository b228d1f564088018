/*
 * Signs the user out, opens the account's web pages and shows the help, all on request from the
 * monitor. The last login's details file is the shared state: signing out removes it, and the web
 * pages read it to decide how far the user gets. A web page opens either as a plain site address
 * or after a token request, whose reply comes back through the connection callbacks and is put
 * into the address. One token connection is kept at a time, and callbacks from any other are
 * ignored. Site addresses come from siteAddress and go through open, which drops invalid ones.
 */
#include "monitor/account/AccountActions.h"

#include "monitor/account/AccountStartupChecks.h"

#include "monitor/MonitorFileRegistry.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "protocol/CoreOperationRequest.h"
#include "net/DomainResponseHandler.h"
#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "vorn/VornCommandSupport.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>

namespace monitor {

namespace {

QString loginDetailsPath()
{
    return MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath);
}

QString appFullName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

// An interactive job of this user on this computer runs (scheduled and
// continuous-protection jobs do not count: signing out does not stop them here).
bool interactiveJobRunning(const QString &user)
{
    // Jobs of other profiles are skipped, since the same user may have jobs listed under several.
    const QString profile = monitorProfileName();
    for (const CurrentJobRecord &job : files::currentJobs().value(user)) {
        const CoreOperationStartType start = job.startType;
        if (job.profileName == profile && start != CoreOperationStartType::ScheduleStartType
            && start != CoreOperationStartType::VornCDPStartType)
            return true;
    }
    return false;
}

} // namespace

// Both actions are held as replaceable callables, and the methods below test them for being set
// before calling.
AccountActions::AccountActions(AlertAsker *asker, QObject *parent) : QObject(parent), mAsker(asker)
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    applicationRunning = [] { return applicationRunsForThisUser(); };
}

// The connection has this object as its delegate, so loading is stopped before the delegate goes
// away.
AccountActions::~AccountActions()
{
    if (mTokenConnection)
        mTokenConnection->stopLoading();
}

// Asks first only when the request came from the menu and there is an asker; otherwise it signs
// out at once.
void AccountActions::onLogout(bool fromMenu)
{
    if (!fromMenu || !mAsker) {
        signOut();
        return;
    }
    const QVariantMap details = files::readDictionary(loginDetailsPath());
    const QString user = details.value(QStringLiteral("Username")).toString();
    // The running-job question wins over the one about schedules. The arg call belongs to the
    // second text only, as the first has no placeholder.
    const QString question =
        interactiveJobRunning(user)
            ? QStringLiteral("This action will stop the backup / restore operation which is currently in progress. "
                             "Would you like to proceed?")
            : QStringLiteral("If you switch to another %1 account on this computer, you will lose all your scheduled "
                             "backup jobs. \n\nAre you sure you want to switch your account?")
                  .arg(HVLocalizedString(QStringLiteral("ApplicationName")));
    // Only answer 1 signs out; any other answer leaves the login as it is.
    mAsker->ask(question, appFullName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [this](int answer) {
        if (answer == 1)
            signOut();
    });
}

void AccountActions::signOut()
{
    // The details must be read before the file is removed below, because the name for the
    // disconnect marker comes from them.
    const QVariantMap details = files::readDictionary(loginDetailsPath());
    QString user = details.value(QStringLiteral("Username")).toString();
    if (user.isEmpty())
        user = details.value(QStringLiteral("SolvaneUsername")).toString();
    QFile::remove(loginDetailsPath());
    // The marker's path is built from the user name, so without a name no marker is written.
    if (!user.isEmpty())
        files::writeText(files::path(QStringLiteral("DisconnectFilePath"), {user}), QStringLiteral("1"));
    HVLogger::logMonitorTrace(QStringLiteral("Signed out from the monitor"));
    // Emitted after the file changes, so a directly connected slot that reads the login file finds
    // the user signed out.
    emit signedOut();
    if (!HVUtility::isThinClient())
        emit applicationLaunchRequested();
}

// Remembered details are enough by themselves. Without them the user must have a disconnect-info
// path with no file at it, and the application must be running.
bool AccountActions::shouldShowWebFiles() const
{
    const QVariantMap details = files::readDictionary(loginDetailsPath());
    if (details.isEmpty())
        return false;
    if (details.value(QStringLiteral("RememberDetails")).toInt() != 0)
        return true;
    const QString user = details.value(QStringLiteral("SolvaneUsername")).toString();
    const QString disconnected = files::path(QStringLiteral("UserDisconnectedInfoPath"), {user});
    return !(disconnected.isEmpty() || QFileInfo::exists(disconnected)) && applicationRunning && applicationRunning();
}

// Joins a path to the site's own path with exactly one slash between: a site path of "/app" and
// "index.html" give "/app/index.html", and an empty site path gives "/index.html". A site that is
// not https or has no host gives an invalid QUrl, which open ignores.
QUrl AccountActions::siteAddress(const QString &path, const QString &query)
{
    QUrl site(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (!site.isValid() || site.scheme() != QLatin1String("https") || site.host().isEmpty())
        return QUrl();
    QString base = site.path();
    if (!base.endsWith(u'/'))
        base += u'/';
    site.setPath(base + path);
    // StrictMode does not repair the query, so callers must percent-encode their values first.
    if (!query.isEmpty())
        site.setQuery(query, QUrl::StrictMode);
    return site;
}

// "SUCCESS:ab\r\ncd" gives "abcd" and "SUCCESS:ab:cd" gives "ab". An empty result means no token,
// whether the first part was different or the second was empty.
QString AccountActions::tokenOfReply(const QByteArray &reply)
{
    // The reply's parts are separated by ":": the token is the second,
    // without its line breaks.
    const QStringList parts = QString::fromUtf8(reply).split(u':');
    if (parts.size() < 2 || parts.first() != QLatin1String("SUCCESS"))
        return QString();
    QString token = parts.at(1);
    return token.remove(u'\r').remove(u'\n');
}

void AccountActions::open(const QUrl &url)
{
    if (url.isValid() && openUrl)
        openUrl(url);
}

void AccountActions::openWebPage(WebPage page, const QString &forUser)
{
    // These two pages fall back to index.html when the user may not go further; the others fall
    // back to the site's root.
    const bool refer = page == WebPage::Refer || page == WebPage::Upgrade;
    if (!shouldShowWebFiles()) {
        open(siteAddress(refer ? QStringLiteral("index.html") : QString()));
        return;
    }
    if (!DomainResponseHandler::isValidResponse()) {
        // Each page says which hand-off the proxy stopped.
        QString line;
        switch (page) {
        case WebPage::Refer: line = QStringLiteral("Proxy Failure: Parse Error get acces token failed 1"); break;
        case WebPage::Upgrade: line = QStringLiteral("Proxy Failure: Get access token failed in upgarde account"); break;
        case WebPage::ChangePassword: line = QStringLiteral("Proxy Failure: Get access token failed in change password"); break;
        case WebPage::WebAccess: line = QStringLiteral("Proxy Failure: Get access token failed in launch web"); break;
        }
        HVLogger::logMonitorTrace(line);
        return;
    }
    QVariantMap details;
    // Without forUser the last login's details are used. A given name must pass isSafeName before
    // it becomes part of a file path; if it fails or has no file, the details stay empty.
    if (forUser.isEmpty()) {
        details = files::readDictionary(loginDetailsPath());
    } else if (Paths::isSafeName(forUser)) {
        const QString own = files::path(QStringLiteral("LoginDetailsFilePath"), {forUser});
        if (!own.isEmpty() && QFileInfo::exists(own))
            details = files::readDictionary(own);
    }
    // This flag picks the password key, the upgrade route and the operation name for a password
    // change, so it must be read before all three.
    const bool vorn = details.value(QStringLiteral("isVorn")).toBool();
    const QString user = details.value(QStringLiteral("SolvaneUsername")).toString();
    const QString password = HavrelExtension::decryptedString(
        details.value(vorn ? QStringLiteral("Password") : QStringLiteral("SolvanePassword")).toString());
    // This page needs no token: it is opened directly with the user name in the query, and the
    // method ends here.
    if (page == WebPage::Upgrade && !vorn) {
        if (user.isEmpty())
            return;
        // The classic upgrade page takes the user and the used bytes.
        const qint64 quota = qint64(details.value(QStringLiteral("SolvaneQuotaUsed")).toDouble() * 1048576.0);
        open(siteAddress(QStringLiteral("solvanee/jsp/SVEUpgradeApp.jsp"),
                         QStringLiteral("username=%1&quota=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)))
                             .arg(quota)));
        return;
    }
    QString operation;
    switch (page) {
    case WebPage::Refer: operation = QStringLiteral("referral"); break;
    case WebPage::Upgrade: operation = QStringLiteral("upgrade"); break;
    case WebPage::ChangePassword: operation = vorn ? QStringLiteral("pwd_chng") : QStringLiteral("pwd_change"); break;
    case WebPage::WebAccess: operation = QStringLiteral("home"); break;
    }
    HttpRequest request(VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                   QStringLiteral("/solvane/desktop/getToken")),
                        "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.timeoutMs = 20000;
    // Percent-encoding keeps the form fields apart: a password "a&b" is sent as "a%26b" and does
    // not start a new field.
    request.body = "uid=" + QUrl::toPercentEncoding(user) + "&pwd=" + QUrl::toPercentEncoding(password)
                   + "&op_type=" + operation.toLatin1();
    // A newer request replaces the one under way. The old connection no longer matches
    // mTokenConnection, so a late reply from it opens nothing.
    if (mTokenConnection)
        mTokenConnection.release()->deleteLater();
    mTokenConnection = std::make_unique<ScriptURLConnection>(request, request);
    // Credentials and delegate are set before loading starts, so the request has both from its
    // beginning.
    VornCommand::giveProxyCredentials(*mTokenConnection);
    mTokenConnection->setDelegate(this);
    mTokenConnection->startLoading();
}

void AccountActions::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mTokenConnection.get())
        return;
    // The connection is calling this method, so it is released and deleted later from the event
    // loop, not destroyed in the middle of its own call.
    mTokenConnection.release()->deleteLater();
    const QString token = tokenOfReply(data);
    if (!token.isEmpty())
        open(siteAddress(QStringLiteral("solvane/desktop/Auto"),
                         QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token))));
    else if (QString::fromUtf8(data).section(u':', 0, 0).trimmed() == QLatin1String("ERROR"))
        open(siteAddress(QString()));
}

// A failed request opens no page; it only gives up the connection, again with a delayed delete
// because the connection is the caller.
void AccountActions::connectionFailedWithError(const HttpError &, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get())
        mTokenConnection.release()->deleteLater();
}

void AccountActions::onlineHelp()
{
    open(siteAddress(QStringLiteral("help/Mac/default.htm")));
}

// isFile follows links, so the link test has to be separate. The empty-folder test matters because
// the path would otherwise start at the root, as "/SolvaneHelp/index.html".
QUrl AccountActions::shippedHelp()
{
    const QString folder = HVLocalizedString(QStringLiteral("ApplicationInstallFolderPath"));
    const QFileInfo page(folder + QStringLiteral("/SolvaneHelp/index.html"));
    // Only a page of the install itself: a link could point anywhere.
    if (folder.isEmpty() || !page.isFile() || page.isSymLink())
        return QUrl();
    return QUrl::fromLocalFile(page.absoluteFilePath());
}

// True means a shipped page was found and passed to open, not that a viewer showed it; false lets
// help turn to the site.
bool AccountActions::launchHelpForApp()
{
    const QUrl page = shippedHelp();
    if (!page.isValid()) {
        HVLogger::logMonitorTrace(QStringLiteral("Unable to register the help book"));
        return false;
    }
    open(page);
    return true;
}

void AccountActions::help()
{
    if (!launchHelpForApp())
        onlineHelp();
}

} // namespace monitor

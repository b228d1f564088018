#include "AccountMenu.h"

#include "AccountPopup.h"
#include "LoginView.h"

#include "LoginControlLook.h"
#include "protocol/CoreOperationRequest.h"
#include "LoginFiles.h"
#include "LoginViewController.h"
#include "ShareLinkRequest.h"
#include "interface/DataTransferRateController.h"

#include "net/DomainResponseHandler.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"
#include "utility/MonitorRequest.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornCommandSupport.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

const QString AccountMenu::kRunningJobQuestion = QStringLiteral(
    "This action will stop the backup / restore operation which is currently in progress. Would you like to proceed?");

const QString AccountMenu::kSignedOutTitle = QStringLiteral("Sign in to your account ");

namespace {

QString escaped(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

QUrl sitePage(const QString &key, const QString &path)
{
    QUrl url(HVLocalizedString(key));
    url.setPath(path);
    return url;
}

QVariantMap lastLogin()
{
    return PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
}

QString either(const QVariantMap &map, const char *first, const char *second)
{
    const QString a = map.value(QLatin1String(first)).toString();
    return a.isEmpty() ? map.value(QLatin1String(second)).toString() : a;
}

void launchMonitor()
{
    const QString path = HVLocalizedString(QStringLiteral("MonitorExecPath"));
    if (!QProcess::startDetached(path, {}))
        QProcess::startDetached(HVLocalizedString(QStringLiteral("MonitorName")), {});
}

} // namespace

AccountMenu::AccountMenu(LoginViewController *controller, QWidget *dialogParent, QObject *parent)
    : QObject(parent), mController(controller), mDialogParent(dialogParent), mMenu(new AccountPopup(dialogParent))
{
    mMenu->setObjectName(QStringLiteral("accountMenu"));
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto add = [this](const QString &text, const QString &name, std::function<void()> action) {
        QAction *a = mMenu->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, std::move(action));
    };
    add(QStringLiteral("Account Settings"), QStringLiteral("AccountSettings"), [this] { showAccountSettings(); });
    add(QStringLiteral("Online Help"), QStringLiteral("onlineHelp"),
        [this] { openUrl(sitePage(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("/help/Mac/default.htm"))); });
    add(QStringLiteral("Video Tutorial"), QStringLiteral("mVideoTutorial"),
        [this] { openUrl(sitePage(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("/videos"))); });
    add(QStringLiteral("Proxy Settings"), QStringLiteral("mPreferencesButton"), [this] { openPreferences(); });
    add(QStringLiteral("Send Error Report"), QStringLiteral("sendErrorReport"), [this] { sendErrorReport(); });
    // The bandwidth tests of the account's storage server: upload and
    // download.
    QMenu *bandwidth = mMenu->addMenu(QStringLiteral("Bandwidth Test"));
    bandwidth->setObjectName(QStringLiteral("mBandwidthTestButton"));
    QAction *upload = bandwidth->addAction(QStringLiteral("Upload"));
    upload->setObjectName(QStringLiteral("mUploadSpeedButton"));
    connect(upload, &QAction::triggered, this, [] { DataTransferRateController::sharedController()->getUploadTransferRate(); });
    QAction *download = bandwidth->addAction(QStringLiteral("Download"));
    download->setObjectName(QStringLiteral("mDownloadSpeedButton"));
    connect(download, &QAction::triggered, this,
            [] { DataTransferRateController::sharedController()->getDownloadTransferRate(); });
    mMenu->addSeparator();
    // Another account takes this computer over: after the question, this
    // one signs out and the sign-in view waits with empty fields.
    add(QStringLiteral("Sign in as a different user"), QStringLiteral("loginAsDifferentUser"),
        [this] { loginAsDifferentUser(); });
    add(QStringLiteral("Disconnect"), QStringLiteral("DisconnectAccount"), [this] { DisconnectAccount(true); });
    // The bandwidth tests measure a storage-service account's server: a
    // legacy account has none to test.
    LoginControlLook::apply(mMenu);
    mMenu->setToolTipsVisible(true);
    QAction *bandwidthEntry = bandwidth->menuAction();
    connect(mMenu, &QMenu::aboutToShow, this,
            [bandwidthEntry] { bandwidthEntry->setVisible(User::sharedUser()->isVornUser()); });
}

AccountMenu::~AccountMenu()
{
    if (mTokenConnection)
        mTokenConnection->setDelegate(nullptr);
}

bool AccountMenu::runningJobNeedsQuestion(const QVariantMap &jobs, const QString &user, const QString &consoleUser)
{
    for (const QVariant &entry : jobs.value(user).toList()) {
        const QVariantMap job = entry.toMap();
        if (job.value(QStringLiteral("profileName")).toString() != consoleUser)
            continue;
        const auto start = CoreOperationStartType(job.value(QStringLiteral("operationStartType")).toInt());
        if (start != CoreOperationStartType::ScheduleStartType && start != CoreOperationStartType::VornCDPStartType)
            return true;
    }
    return false;
}

void AccountMenu::clearData(const QString &userName)
{
    LoginFiles::trace(QStringLiteral("====== ClearData : Removing all newline files from plist in Online backup ===== "));
    if (!Paths::isSafeName(userName))
        return;
    const QString path = Paths::standardize(
        HVLocalizedString(QStringLiteral("FilePathForNewineFilesList")).replace(QLatin1String("%@"), userName));
    LoginFiles::updatePrivatePlist(
        path,
        [](QVariantMap &map) {
            map.insert(QStringLiteral("OnlineNewlineFilesList"), QVariantList());
            return true;
        },
        true);
}

void AccountMenu::DisconnectAccount(bool ask)
{
    LoginFiles::trace(QStringLiteral(" --  DisconnectAccount method called --"));
    const QVariantMap last = lastLogin();
    const QString user = either(last, "SolvaneUsername", "Username");
    if (ask && !last.isEmpty() && !user.isEmpty() && !mController->isMachineDeletedFromWeb()) {
        const QString adopted = Paths::isSafeName(user)
                                    ? Paths::standardize(HVLocalizedString(QStringLiteral("MachineAdoptStatus"))
                                                             .replace(QLatin1String("%@"), user))
                                    : QString();
        const QVariantMap jobs =
            PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))));
        if ((adopted.isEmpty() || !QFileInfo::exists(adopted))
            && runningJobNeedsQuestion(jobs, user, HVUtility::ownUserName())) {
            auto *box = new QMessageBox(QMessageBox::Question, HVLocalizedString(QStringLiteral("ApplicationFullName")),
                                        kRunningJobQuestion, QMessageBox::NoButton, mDialogParent);
            box->setObjectName(QStringLiteral("disconnectQuestion"));
            QPushButton *yes = box->addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
            box->addButton(QStringLiteral("No"), QMessageBox::NoRole);
            box->setDefaultButton(yes);
            box->setAttribute(Qt::WA_DeleteOnClose);
            connect(box, &QMessageBox::finished, this, [this, box, yes] {
                if (box->clickedButton() == yes)
                    performDisconnect();
                else
                    LoginFiles::trace(QStringLiteral(" --  DisconnectAccount: the running job stays --"));
            });
            mQuestion = box;
            box->open();
            return;
        }
    }
    performDisconnect();
}

void AccountMenu::performDisconnect()
{
    auto step = [](int n, const char *what) {
        LoginFiles::trace(QStringLiteral(" --  DisconnectAccount step %1: %2 --").arg(n).arg(QLatin1String(what)));
    };
    const QVariantMap last = lastLogin();
    const QString user = either(last, "SolvaneUsername", "Username");
    // The monitor's preferences go off while nobody is signed in.
    step(4, "preferences of the monitor switched off");
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                          HVLocalizedString(QStringLiteral("DisablePreferencesNotification")));
    titleSignedOut();
    mMenu->hide();
    step(11, "work of the other views stopped");
    stopViews();
    step(12, "signing out");
    if (onDisconnect)
        onDisconnect();
    else
        LoginFiles::trace(QStringLiteral(" --  DisconnectAccount: no sign-out installed --"));
    // The name fields, the user details and the sign-in controls.
    step(2, "sign-in fields refilled, the name kept for its account");
    mController->refillAfterDisconnect();
    if (!mController->isSSOUser() && views.showNoScheduledJob) {
        step(15, "scheduler line: no scheduled job");
        views.showNoScheduledJob();
    }
    step(13, "view of the signed-out state");
    if (views.showSignedOutView)
        views.showSignedOutView();
    if (!last.isEmpty() && !user.isEmpty()) {
        step(18, "new online files forgotten");
        clearData(user);
    }
    step(19, "settings folded");
    if (views.collapseSettings)
        views.collapseSettings();
    LoginFiles::trace(QStringLiteral(" --  DisconnectAccount method called  Exit: 19191919  --"));
}

void AccountMenu::stopViews()
{
    for (const std::function<void()> *hook :
         {&views.showBackupView, &views.stopRestoreWork, &views.stopTrashWork, &views.stopTreeWork,
          &views.clearSearchField, &views.stopBackupTimers, &views.collapseLocalProgress})
        if (*hook)
            (*hook)();
}

void AccountMenu::loginAsDifferentUser()
{
    mMenu->hide();
    LoginView::askDifferentUser(mDialogParent, [this](bool yes) {
        if (!yes) {
            LoginFiles::trace(QStringLiteral(" --  Sign in as a different user: the account stays --"));
            return;
        }
        performDisconnect();
        mController->loginAsDifferentUser(true);
    });
}

void AccountMenu::titleSignedOut()
{
    if (views.titleAccountButton)
        views.titleAccountButton(kSignedOutTitle);
}

void AccountMenu::showAccountSettings()
{
    if (!DomainResponseHandler::isValidResponse()) {
        LoginFiles::trace(QStringLiteral("Proxy Failure:Failed to get token for acc settings"));
        return;
    }
    const QVariantMap last = lastLogin();
    const QString user = last.value(QStringLiteral("SolvaneUsername")).toString();
    const bool vorn = last.value(QStringLiteral("isVorn")).toBool();
    const QString password =
        HavrelExtension::decryptedString(last.value(vorn ? QStringLiteral("Password") : QStringLiteral("SolvanePassword")).toString());
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                QStringLiteral("/solvane/desktop/getToken"));
    if (user.isEmpty() || !url.isValid())
        return;
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = QStringLiteral("uid=%1&pwd=%2&op_type=account").arg(escaped(user), escaped(password)).toUtf8();
    if (mTokenConnection) {
        mTokenConnection->setDelegate(nullptr);
        mTokenConnection.release()->deleteLater();
    }
    mTokenConnection = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>(request));
    VornCommand::giveProxyCredentials(*mTokenConnection);
    mTokenConnection->setDelegate(this);
    mTokenConnection->startLoading();
}

void AccountMenu::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mTokenConnection.get())
        return;
    mTokenConnection.release()->deleteLater();
    const QUrl page = ShareLinkRequest::pageForReply(data, HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (page.isValid() && openUrl)
        openUrl(page);
}

void AccountMenu::connectionFailedWithError(const HttpError &, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get())
        mTokenConnection.release()->deleteLater();
}

void AccountMenu::openPreferences(bool fromLoginView)
{
    // A monitor started from the login view's own button shows its proxy
    // settings with its preferences switched off (nobody is signed in);
    // from this menu it starts as it always does.
    MonitorRequest::ask(QStringLiteral("OpenPreferencesNotification"), QStringLiteral("LaunchPath"),
                        fromLoginView ? QByteArrayLiteral("DisablePreferencesNotification") : QByteArray(),
                        HVUtility::ownUserName(), launchMonitor);
}

void AccountMenu::sendErrorReport()
{
    // The error-report form of the login view is the monitor's.
    MonitorRequest::ask(QStringLiteral("OpenPreferencesNotification"), QStringLiteral("LaunchPath"),
                        QByteArrayLiteral("sendErrorReport"), HVUtility::ownUserName(), launchMonitor,
                        QStringLiteral("sendErrorReport"));
}

#include "SVMainController.h"

#include "CoreOperationRouter.h"
#include "DaemonMessageDispatcher.h"
#include "SVMainWindow.h"
#include "protocol/SizeCalculationMessages.h"
#include "LogViewerMarker.h"
#include "vorn/QuotaControllers.h"
#include "WindowCloseRules.h"
#include "WifiNetworkWatcher.h"
#include "PostLoginStart.h"
#include "SVTabViewController.h"
#include "SessionJobs.h"
#include "EnumerationSettings.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "registries/SVSupportFileManager.h"
#include "registries/FileCodes.h"
#include "signin/LoginFiles.h"
#include "channel/DaemonChannelClient.h"
#include "protocol/BackupRestoreMessage.h"
#include "protocol/ChannelRefusal.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/RegistrationMessages.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "utility/LanguageOrder.h"

#include <QLocale>

#include <unistd.h>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}
} // namespace

SVMainController::SVMainController(LoginPageFactory loginPageFactory, QObject *parent)
    : QObject(parent)
    , mLoginPageFactory(std::move(loginPageFactory))
    , mPostLoginStart(std::make_unique<PostLoginStart>(nullptr))
{
    setViews(ShellViews());
    connect(mPostLoginStart.get(), &PostLoginStart::hookReached, this, &SVMainController::postLoginStep);
}

SVMainController::~SVMainController()
{
    for (const auto &c : mChannelConnections)
        disconnect(c);
    if (mChannelClient)
        mChannelClient->stop();
}

void SVMainController::prepareTraceFolder()
{
    LogFile::prepareFolderForKey("AppInterfaceTraceFilePath");
}

bool SVMainController::refuseRoot()
{
    if (::geteuid() != 0)
        return false;
    trace(QStringLiteral("Application is running in root mode hence exiting immediately"));
    return true;
}

void SVMainController::setViews(const ShellViews &views)
{
    mViews.backup = views.backup ? views.backup : &mBackupPlaceholder;
    mViews.restore = views.restore ? views.restore : &mRestorePlaceholder;
    mViews.localBackup = views.localBackup ? views.localBackup : &mLocalBackupPlaceholder;
    mViews.settings = views.settings ? views.settings : &mSettingsPlaceholder;
    mViews.scheduler = views.scheduler ? views.scheduler : &mSchedulerPlaceholder;
    mViews.login = views.login ? views.login : &mLoginPlaceholder;
    mViews.hooks = views.hooks ? views.hooks : &mHooksPlaceholder;
    if (mRouter)
        buildChannelObjects();
}

DaemonChannel *SVMainController::channel() const
{
    return mChannel;
}

void SVMainController::setChannel(DaemonChannel *channel)
{
    for (const auto &c : mChannelConnections)
        disconnect(c);
    mChannelConnections.clear();
    mChannel = channel;
    mPostLoginStart->setChannel(channel);
    if (!channel)
        return;
    mChannelConnections << connect(channel, &DaemonChannel::frameReceived, this, &SVMainController::frameReceived);
    mChannelConnections << connect(channel, &DaemonChannel::connected, this, [this] {
        mResetUICalledOnce = false;
        sendPendingLogout();
        showDaemonStatus();
    });
    mChannelConnections << connect(channel, &DaemonChannel::disconnected, this, &SVMainController::channelLost);
    // Every attempt that finds no daemon answering: the window says so
    // until the link is made. The loss of a link that was up says nothing
    // by itself: the daemon may answer the reconnection at once (it closed
    // this connection, or restarted), and only an attempt it does not
    // answer means it is not running.
    if (auto *client = qobject_cast<DaemonChannelClient *>(channel))
        mChannelConnections << connect(client, &DaemonChannelClient::unreachable, this, &SVMainController::showDaemonStatus);
    buildChannelObjects();
}

void SVMainController::buildChannelObjects()
{
    QStringList running;
    if (mRouter)
        running = mRouter->currentProcess();
    mRouter = std::make_unique<CoreOperationRouter>(mChannel, mViews, mLoggedInProfileName);
    mRouter->currentProcess() = running;
    mDispatcher = std::make_unique<DaemonMessageDispatcher>(mChannel, mRouter.get(), mViews, mLoggedInProfileName);
}

void SVMainController::writeRUZCommandFile()
{
    // The restore view asks this file whether its listing runs through the
    // utility; a file already there keeps its answer.
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("RunRUZCommand")));
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    if (!QDir().mkpath(QFileInfo(path).path())
        || !LoginFiles::writePrivatePlist(path, QVariantMap{{QStringLiteral("shouldRunRUZCommand"), 0}}))
        trace(QStringLiteral("The command file could not be written: %1").arg(path));
}

void SVMainController::awakeFromNib()
{
    trace(QStringLiteral("----------------Start of awake from nib : Solvane Start----------------------------"));
    trace(QStringLiteral("----------------Start of awake from nib : %1 Start----------------------------")
              .arg(HVLocalizedString(QStringLiteral("ApplicationName"))));
    // The account kind counts as not deduplicating until a sign-in says otherwise.
    HVUtility::setUserTypeWithDedupState(false);
    mLoggedInProfileName = Paths::currentUserName();
    User::SaveCertificateIdentityData();
    writeRUZCommandFile();

    mChannelClient = std::make_unique<DaemonChannelClient>();
    setChannel(mChannelClient.get());

    mTabViewController = std::make_unique<SVTabViewController>(mViews);
    mWifiWatcher = std::make_unique<WifiNetworkWatcher>();
    mWifiWatcher->setHooks({[this](const QString &previous) { mViews.localBackup->removeWifiDeviceFromList(previous); },
                            [this](const QString &current) { mViews.localBackup->addWifiDeviceToList(current); }});
    mWifiWatcher->start();
    mTabViewController->setControllers(User::sharedUser()->isVornUser() && !HVUtility::isPrivateCloud());
    mMainWindow = std::make_unique<SVMainWindow>(mTabViewController.get());
    wireAccountLine();
    mMainWindow->setCloseGuard([this](std::function<void(bool)> decided) { windowShouldClose(std::move(decided)); });
    mLoginPage = mLoginPageFactory ? mLoginPageFactory(*this) : nullptr;
    if (LoginFlowView *login = mLoginPage ? mLoginPage->flowView() : nullptr; login && mViews.login == &mLoginPlaceholder) {
        mViews.login = login;
        buildChannelObjects();
    }

    trace(QStringLiteral("----------------End of awake from nib : %1 End----------------------------")
              .arg(HVLocalizedString(QStringLiteral("ApplicationName"))));
    const QString languages = Paths::standardize(HVLocalizedString(QStringLiteral("LanguagePreferencesFile")));
    if (!PropertyList::readDictionary(languages).contains(QStringLiteral("AppleLanguages")))
        changeSystemLanguage(QLocale::system().name().left(2));
    mIsLoginCompleted = false;
    setLoginWindow();
    mMainWindow->show();
    raiseMainWindow();
    // The remembered account signs in even while the log viewer is all the
    // window shows.
    if (mLoginPage)
        mLoginPage->start();
    // The link to the daemon from the start, so that the window says at
    // once when the daemon is not running; the sign-in's registration
    // replaces this connection by one that opens with it.
    // Until the sign-in, the link says it waits for this user's sign-in:
    // a link that has not registered is otherwise closed by the daemon.
    if (!mLogViewerMode && !mChannelClient->isConnected()) {
        if (mChannelClient->greeting().isEmpty())
            mChannelClient->setGreeting(PostLoginStart::awaitingSignInMessage(mLoggedInProfileName));
        mChannelClient->start();
    }
}

void SVMainController::showDaemonStatus()
{
    if (!mMainWindow)
        return;
    const bool up = mChannel && mChannel->isConnected();
    // A link the program closed itself says nothing about the daemon: the
    // sign-in replaces the first link by one that opens with its
    // registration, and the window would flash "not running" meanwhile.
    const auto *client = qobject_cast<const DaemonChannelClient *>(mChannel);
    if (!up && client && !client->isRunning())
        return;
    if (!up && mMainWindow->daemonStatus().isEmpty())
        trace(QStringLiteral("The window says the daemon is not reachable"));
    mMainWindow->setDaemonStatus(up ? QString() : daemonNotRunningText());
}

void SVMainController::postLoginStep(const QString &name)
{
    if (name == QLatin1String("setTabViewControllerItems")) {
        // The tab items for the account kind replace the login container.
        mIsLoginCompleted = true;
        if (mTabViewController)
            mTabViewController->setControllers(User::sharedUser()->isVornUser() && !HVUtility::isPrivateCloud());
        if (mMainWindow)
            mMainWindow->showTabs();
        setEnableViews(true);
        applySignInQuota(mPostLoginStart->signInDetails().userDetails);
        trace(QStringLiteral("Login:Onsucessfull login will hide"));
        // The account's enumeration settings: mended after an installation
        // over an older one; a deduplicating account's (whose daemon walks
        // its set on their schedule) written when it has none.
        const QString account = User::sharedUser()->UserName();
        const QString enumeration =
            SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::EnumerationVerifySelectionSettings);
        EnumerationSettings::checkOverInstallationForVerifySelection(enumeration, account);
        if (HVUtility::isDedupServer())
            EnumerationSettings::writeFirstSettings(enumeration, account, Timing::now());
        reloadPreferences();
        trace(QStringLiteral("-------   HIDING mLoginContainerView post login --------"));
        // The installation asked for the log viewer: it opens beside the
        // signed-in account (once per marker).
        if (mMainWindow && LogViewerMarker::shouldShow(logViewerMarkerPath(), logViewerShownForPath()))
            loadViewLog();
    } else if (name == QLatin1String("resetView")) {
        // A view still following a run of the account before is idle
        // again; idle views are left alone (their reset would also end the
        // quota line's wait for a classic account's recalculation).
        trace(QStringLiteral("Views reset for the signed-in account (%1)").arg(resetRunningViews()));
    } else if (name == QLatin1String("initialiseAllObjects") || name == QLatin1String("changeUserObject")) {
        // The router and the dispatcher serve the account that signed in:
        // no operation is known to run until the daemon reports one.
        if (mRouter)
            mRouter->clearCurrentProcess();
        // The sign-in's figures stand until the server's live ones come.
        calQuota();
        // The monitor's preferences open again for the signed-in account.
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                              HVLocalizedString(QStringLiteral("EnablePreferencesNotification")));
    }
}

void SVMainController::blockProfileFromWeb()
{
    trace(QStringLiteral("The profile is blocked from the web console: signing out, jobs left running"));
    const QString account = User::sharedUser()->UserName();
    if (mIsLoginCompleted && Paths::isSafeName(account)) {
        const QString marker =
            Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), account));
        if (!LoginFiles::writePrivateText(marker, QStringLiteral("1")))
            trace(QStringLiteral("The disconnect marker could not be written: %1").arg(marker));
    }
    mBlockingProfile = true;
    signOut();
    mBlockingProfile = false;
}

void SVMainController::signOut(const QString &notSignedIn)
{
    trace(QStringLiteral("Signing out of the account"));
    const QString account = User::sharedUser()->UserName();
    // A block wrote its own marker: nothing stops and no logout is sent.
    if (!mBlockingProfile) {
        if (mIsLoginCompleted && !account.isEmpty())
            leaveAccount(account);
        else if (!notSignedIn.isEmpty())
            leaveAccount(notSignedIn);
    }
    if (mLoginPage)
        mLoginPage->signOut();
    else
        mPostLoginStart->signOut();
    mIsLoginCompleted = false;
    stopQuotaWork();
    if (mRouter)
        mRouter->clearCurrentProcess();
    if (mMainWindow)
        setLoginWindow();
    // Signed out, the sidebar lists the rows it starts with, not those of
    // the account that was in (a storage-service account's sync row).
    if (mTabViewController)
        mTabViewController->setControllers(false);
    setEnableViews(false);
    emit signedOut();
}

void SVMainController::setEnableViews(bool enabled)
{
    if (mTabViewController)
        mTabViewController->setControlsStatus(enabled);
}

void SVMainController::applicationWillTerminate()
{
    const QString account = User::sharedUser()->UserName();
    if (!mPostLoginStart || !mPostLoginStart->hasStarted() || account.isEmpty())
        return;
    const StopSizeCalculationMessage stop{mLoggedInProfileName, account, HVUtility::isDedupServer() ? 1 : 0, {}};
    const bool sent = sendToDaemon(stop);
    if (sent && mChannelClient)
        mChannelClient->flush(2000);
    trace(QStringLiteral("StopSizeCalculation at quit sent: %1").arg(sent ? QStringLiteral("yes") : QStringLiteral("no")));
}

bool SVMainController::sendToDaemon(const ChannelRecord &record)
{
    DaemonChannel *link = channel();
    return link && link->send(clientRecordFrame(record));
}

namespace {

QJsonObject logoutFrame(const QString &profile, const QString &account)
{
    LogoutMessage logout;
    logout.profileName = profile;
    logout.solvaneUserName = account;
    return logout.toFrame();
}

} // namespace

void SVMainController::stopJobs(const QList<SessionJobs::Job> &jobs, const QString &account, const QStringList &olderJobs)
{
    if (mRouter)
        mRouter->stopJobs(jobs, olderJobs, account, User::sharedUser()->mMPCName());
}

void SVMainController::stopIntractiveProcess(const QString &account)
{
    if (account.isEmpty())
        return;
    const QString jobsFile = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    const QList<SessionJobs::Job> stop = SessionJobs::jobsToStop(SessionJobs::read(jobsFile, account), mLoggedInProfileName);
    const QStringList older = SessionJobs::olderJobsToStop(jobsFile, account, mLoggedInProfileName);
    trace(QStringLiteral("Another account signs in: stop asked of %1 interactive job(s) of %2")
              .arg(stop.size() + older.size())
              .arg(account));
    stopJobs(stop, account, older);
}

void SVMainController::leaveAccount(const QString &account)
{
    // The marker first: a window closed from here on asks about no job.
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), account));
    if (!LoginFiles::writePrivateText(marker, QStringLiteral("1")))
        trace(QStringLiteral("The disconnect marker could not be written: %1").arg(marker));
    // What this profile started by hand stops; scheduled and continuous
    // protection jobs go on in the daemon.
    const QString jobsFile = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    const QList<SessionJobs::Job> stop = SessionJobs::jobsToStop(SessionJobs::read(jobsFile, account), mLoggedInProfileName);
    const QStringList older = SessionJobs::olderJobsToStop(jobsFile, account, mLoggedInProfileName);
    stopJobs(stop, account, older);
    DaemonChannel *link = channel();
    const bool told = link && link->send(logoutFrame(mLoggedInProfileName, account));
    trace(QStringLiteral("Logout of %1 sent to the daemon: %2, stop asked of %3 job(s)")
              .arg(account, told ? QStringLiteral("yes") : QStringLiteral("no (not connected)"))
              .arg(stop.size() + older.size()));
    // At start-up the link may not be up yet: the daemon hears it then.
    mPendingLogout = told ? QString() : account;
    mViews.backup->updateTimerDetails(QVariant());
}

void SVMainController::sendPendingLogout()
{
    // A sign-in since then is that account's own: nothing is left to tell.
    if (mPendingLogout.isEmpty() || mIsLoginCompleted || mPostLoginStart->hasStarted()) {
        mPendingLogout.clear();
        return;
    }
    DaemonChannel *link = channel();
    const bool told = link && link->send(logoutFrame(mLoggedInProfileName, mPendingLogout));
    trace(QStringLiteral("Logout of %1 sent to the daemon once connected: %2")
              .arg(mPendingLogout, told ? QStringLiteral("yes") : QStringLiteral("no")));
    if (told)
        mPendingLogout.clear();
}

void SVMainController::setLoginWindow()
{
    trace(QStringLiteral("-------   SetLoginWindow method called : Entry --------"));
    if (LogViewerMarker::shouldShow(logViewerMarkerPath(), logViewerShownForPath())) {
        mLogViewerMode = true;
        mMainWindow->showLoginContainer(logViewerPage());
        trace(QStringLiteral("-------   setLoginWindow ( IF BLOCK ) --------"));
        loadViewLog();
        return;
    }
    mLogViewerMode = false;
    // The container comes back when the tabs (or the log viewer) had it.
    const bool wasHidden = !mMainWindow->isShowingLoginContainer();
    mMainWindow->showLoginContainer(mLoginPage ? mLoginPage->widget() : nullptr);
    if (wasHidden) {
        const int shown = mMainWindow->isShowingLoginContainer() ? 0 : 1;
        trace(QStringLiteral("-------   LOGIN WINDOW with container view  --------"));
        trace(QStringLiteral("mLoginContainerView %1 and mLoginContainerBox %1").arg(shown));
        trace(QStringLiteral("Login:set Login window"));
    }
    trace(QStringLiteral("Login:setLogin window login view"));
    trace(QStringLiteral("-------  setLoginWindow ( ELSE BLOCK ) --------"));
}

QStringList SVMainController::languageListFor(const QString &code)
{
    return languageOrderFor(code);
}

bool SVMainController::changeSystemLanguage(const QString &code)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("LanguagePreferencesFile")));
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, QVariantMap{{QStringLiteral("AppleLanguages"), languageListFor(code)}});
}

void SVMainController::raiseMainWindow()
{
    if (!mMainWindow)
        return;
    mMainWindow->showNormal();
    mMainWindow->raise();
    mMainWindow->activateWindow();
    trace(QStringLiteral("Main window brought to the front"));
}

QJsonObject SVMainController::pingMessage() const
{
    return PostLoginStart::pingMessage(mLoggedInProfileName, User::sharedUser()->UserName());
}

void SVMainController::connectToDaemon()
{
    if (!mChannelClient)
        return;
    mChannelClient->setGreeting(pingMessage());
    mChannelClient->start();
}

void SVMainController::frameReceived(const QJsonObject &frame)
{
    if (frame.value(QStringLiteral("type")).toString() == OperationProgressMessage::messageType()) {
        // The one place a progress frame is read: the views take the record.
        QString refusal;
        if (const auto message = OperationProgressMessage::decode(frame, &refusal)) {
            mRouter->didReceiveIPCMessageOperationForProgress(*message);
            updateMiniBoxes();
        } else
            trace(refusal);
    } else if (const auto refused = ChannelRefusal::decode(frame)) {
        if (refused->unmatched && refused->refusedType == CoreOperationRequest::messageType()) {
            // A control of a run that is over: no alarm, the run's view ends.
            if (mRouter)
                mRouter->nothingRunsFor(*refused->unmatched);
            updateMiniBoxes();
            return;
        }
        if (mViews.hooks)
            mViews.hooks->showDaemonRefusal(refused->refusedType, refused->reason);
        // No progress will follow a refused start.
        if (refused->refusedType == CoreOperationRequest::messageType() && mViews.restore)
            mViews.restore->coreOperationRefused();
    } else
        mDispatcher->didReceiveFrame(frame);
}

void SVMainController::channelLost()
{
    mDaemonRestarted = true;
    // A channel of the tests' own (no reconnection of its own to wait
    // for) is down as soon as it says so.
    if (!qobject_cast<const DaemonChannelClient *>(mChannel))
        showDaemonStatus();
    if (mResetUICalledOnce)
        return;
    // Once per run of drops: what ran is forgotten and the views that
    // followed a run return to idle at once, whether or not the daemon comes
    // back. After the next "PingMessage" the daemon names what still runs
    // (the views take those runs over) and replays their progress.
    mResetUICalledOnce = true;
    resetViewsAfterDrop();
}

QString SVMainController::resetRunningViews()
{
    const bool backup = mViews.backup->backupRunning();
    const bool restore = mViews.restore->restoreRunning();
    const bool local = mViews.localBackup->backupRunning();
    if (backup)
        mViews.backup->resetView();
    if (restore)
        mViews.restore->resetView();
    if (local)
        mViews.localBackup->resetView();
    return QStringLiteral("backup running %1, restore running %2, local backup running %3")
        .arg(int(backup))
        .arg(int(restore))
        .arg(int(local));
}

void SVMainController::holdComputerName(ComputerNameHolder holder, bool held)
{
    const int bit = int(holder);
    const int before = mComputerNameHolders;
    mComputerNameHolders = held ? (mComputerNameHolders | bit) : (mComputerNameHolders & ~bit);
    if ((before == 0) != (mComputerNameHolders == 0))
        mViews.settings->setComputerNameEnabled(mComputerNameHolders == 0);
}

void SVMainController::resetViewsAfterDrop()
{
    if (mRouter)
        mRouter->clearCurrentProcess();
    mComputerNameHolders = 0;
    mViews.settings->setComputerNameEnabled(true);
    trace(QStringLiteral("Connection with the daemon lost: views reset (%1)").arg(resetRunningViews()));
    if (HVUtility::isDedupServer() && HVUtility::checkDedupStatusFromPlist()) {
        UpdateFileCountMessage zero;
        zero.backupType = QStringLiteral("Online");
        zero.fileCount = 0;
        zero.fileSize = QStringLiteral("0.00 bytes");
        mViews.backup->updateFileCount(zero, QStringLiteral("Total: %1 Files / %2             "));
    }
    mViews.backup->updateTimerDetails(QVariant());
    mViews.backup->showEnumerationProgress(QVariant(), 0);
}

#include "monitor/SolvaneMonitorController.h"
#include "monitor/account/SharedAccount.h"

#include "channel/DaemonChannel.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/AccountStartupChecks.h"
#include "monitor/account/QuotaWatch.h"
#include "monitor/tray/WebManagementSwitch.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/ChannelRecords.h"
#include "protocol/ChannelRefusal.h"
#include "protocol/MonitorRequestMessages.h"
#include "user/User.h"
#include "platform/FileLock.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/LanguageOrder.h"
#include "utility/MonitorAutostart.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "logging/LogFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QDir>
#include "protocol/ChannelMessageType.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QProcess>

namespace monitor {

namespace {
const QString kType = QStringLiteral("type");
const QString kData = QStringLiteral("data");

QString appFullName() { return HVLocalizedString(QStringLiteral("ApplicationFullName")); }
} // namespace

int messageEnum(const QString &typeName)
{
    return ChannelMessageTable::number(typeName);
}

SolvaneMonitorController::SolvaneMonitorController(DaemonChannel *channel, AlertAsker *asker, DesktopNotifier *notifier,
                                                   QObject *parent)
    : QObject(parent), mChannel(channel), mAsker(asker), mNotifier(notifier), mScheduler(this, asker),
      mCatalogue(MessageCatalogue::builtIn())
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    applicationRunning = [] { return false; };
    relaunch = [] { return QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList()); };
    setOwnMenuActions();
    if (mChannel) {
        connect(mChannel, &DaemonChannel::connected, this, &SolvaneMonitorController::onConnected);
        connect(mChannel, &DaemonChannel::disconnected, this, &SolvaneMonitorController::onDisconnected);
        connect(mChannel, &DaemonChannel::frameReceived, this, &SolvaneMonitorController::didReceiveDaemonFrame);
    }
    if (mNotifier) {
        connect(mNotifier, &DesktopNotifier::notified, this, [this](quint64 cookie, uint id) {
            if (mPendingNotifications.contains(cookie))
                mShownNotifications.insert(id, mPendingNotifications.take(cookie));
        });
        connect(mNotifier, &DesktopNotifier::actionInvoked, this, &SolvaneMonitorController::notificationActionInvoked);
    }
}

SolvaneMonitorController::~SolvaneMonitorController() = default;

QString SolvaneMonitorController::accountName() const
{
    return mUserDetails.value(User::sharedUser()->isVornUser() ? QStringLiteral("Username") : QStringLiteral("SolvaneUsername"))
        .toString();
}

QString SolvaneMonitorController::runningScheduledBackupUser()
{
    return mScheduler.isScheduleBackupInProgress() ? mScheduler.currentscheduleuser() : QString();
}

void SolvaneMonitorController::followProgress(QObject *context, std::function<void()> changed)
{
    connect(this, &SolvaneMonitorController::progressChanged, context, std::move(changed));
}

// ---- Start-up and the login switch -------------------------------------------------

void SolvaneMonitorController::awakeFromNib()
{
    // The trace writers make files, never folders: without this a user who
    // never ran the application gets no monitor trace at all.
    LogFile::prepareFolderForKey("MonitorTraceFilePath");
    mLoggedInProfile = monitorProfileName();
    mMonitorLaunched = true;
    mIsSchedulePaused = mProgressStarted = mScheduleBackupRunning = false;
    reSetSchedulerProgressWindow();
    if (!mBusListener)
        listenOnNotificationBus();
    runHook(hooks.startLogView);
    mIsThinClient = HVUtility::isThinClient();
    HVLogger::logMonitorTrace(QStringLiteral("isThinClient == %1").arg(int(mIsThinClient)));

    const QString loginDetails =
        MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath);
    if (QFileInfo::exists(loginDetails)) {
        enablePreferences();
        mSessionLogScheduledBackup.clear();
    } else {
        for (MenuTag tag : {MenuTag::ScheduledJobs, MenuTag::ContinuousProtection, MenuTag::WebAccess})
            mMenu.setEnabled(tag, false);
    }
    HVLogger::logMonitorTrace(QStringLiteral("Start of awakeFromNib"));
    setStatusMenuIconForState(0);
    runHook(hooks.checkWebmanagementState);
    updateMonitorMenu();

    const QString schedulerStatus = files::readText(files::path(QStringLiteral("SchedulerStatusInfoPath")));
    if (schedulerStatus == QLatin1String("2"))
        mMenu.setTitle(MenuTag::PauseResume, QStringLiteral("Resume the scheduled job"));
    else if (schedulerStatus == QLatin1String("0"))
        mMenu.setTitle(MenuTag::EnableDisableAll, QStringLiteral("Enable all scheduled jobs"));
    // The start shows the paused scheduler or the program's name; the
    // schedule line comes with the first 10-second tick.
    if (schedulerStatus == QLatin1String("2"))
        mMenu.setToolTip(QStringLiteral("Scheduled backup is paused"));
    else if (schedulerStatus != QLatin1String("0"))
        mMenu.setToolTip(appFullName());
    mIsOperationInProgress = false;
    manageLaunchOnStartup();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of awakeFromNib"));

    auto *quota = new Timing::Timer(this);
    connect(quota, &Timing::Timer::timeout, this, [this] {
        runHook(hooks.checkForTotalQuota);
        refreshStatusToolTip();
    });
    quota->start(10000);
    watchScheduleArchive();
    if (mUserDetails.isEmpty())
        disablePreferences();
    Timing::singleShot(20000, this, [this] { runHook(hooks.showTrayHelp); });
    Timing::singleShot(1000, this, [this] { shouldShowLogView(); });
    runHook(hooks.automaticUpdate);
    auto *update = new Timing::Timer(this);
    connect(update, &Timing::Timer::timeout, this, [this] { runHook(hooks.automaticUpdate); });
    update->start(86400 * 1000LL);
    Timing::singleShot(15000, this, [this] { runHook(hooks.checkForBackupFailedDays); });
    mMenu.enableDisableManageSubMenus(false, true);
    mStarted = true;
    adjustMenu();
}

void SolvaneMonitorController::watchScheduleArchive()
{
    // A schedule the window saves is in the tool tip at once, not at the
    // next tick: the archive is written by rename, so its folder is
    // watched as well as the file.
    const QString archive = mScheduler.archivePath();
    if (archive.isEmpty())
        return;
    if (!mArchiveWatch) {
        mArchiveWatch = new QFileSystemWatcher(this);
        auto changedArchive = [this] {
            watchScheduleArchive();
            refreshStatusToolTip();
            adjustMenu();
        };
        connect(mArchiveWatch, &QFileSystemWatcher::fileChanged, this, changedArchive);
        connect(mArchiveWatch, &QFileSystemWatcher::directoryChanged, this, changedArchive);
    }
    const QString folder = QFileInfo(archive).absolutePath();
    if (QFileInfo::exists(folder) && !mArchiveWatch->directories().contains(folder))
        mArchiveWatch->addPath(folder);
    if (QFileInfo::exists(archive) && !mArchiveWatch->files().contains(archive))
        mArchiveWatch->addPath(archive);
}

void SolvaneMonitorController::listenOnNotificationBus()
{
    auto *listener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
    if (!listener->isListening()) {
        // The daemon makes the bus folder at its start, which may come
        // after the monitor's.
        delete listener;
        if (!mBusRetry) {
            HVLogger::logMonitorTrace(QStringLiteral("Not listening for the other programs' notifications"));
            mBusRetry = new Timing::Timer(this);
            connect(mBusRetry, &Timing::Timer::timeout, this, &SolvaneMonitorController::listenOnNotificationBus);
            mBusRetry->start(kBusRetryMs);
        }
        return;
    }
    connect(listener, &NotificationBus::Listener::notificationReceived, this,
            [this](const QString &name, uint) { notificationReceived(name); });
    connect(listener, &NotificationBus::Listener::noticeReceived, this, [this](const NotificationBus::Notice &notice) {
        if (notice.name == HVLocalizedString(QStringLiteral("OpenPreferencesNotification")) && hooks.openPreferences)
            hooks.openPreferences(notice.info.value(QStringLiteral("object")).toString());
        else if (notice.name == QLatin1String("changeLanguage"))
            changeLanguage(notice.info);
    });
    mBusListener = listener;
    if (mBusRetry) {
        HVLogger::logMonitorTrace(QStringLiteral("Listening for the other programs' notifications"));
        mBusRetry->stop();
        mBusRetry->deleteLater();   // its own timeout called us
        mBusRetry = nullptr;
    }
}

void SolvaneMonitorController::enablePreferences()
{
    const QVariantMap details = files::readDictionary(
        MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
    if (details.isEmpty())
        return;
    // Another account than the one the shared record held: the desktop
    // note's upgrade button may still wear the earlier account's offer.
    const QString recordUser = User::sharedUser()->UserName();
    const QString signedIn = details.value(QStringLiteral("SolvaneUsername")).toString();
    const bool accountChanged = !recordUser.isEmpty() && recordUser != signedIn;
    mUserDetails = details;
    loadSharedAccount(details);
    const QString account = accountName();
    mMenu.setEnabled(MenuTag::ShowProgress, isAnyOperationRunningForUser(account) && !applicationRunning());
    if (accountChanged)
        runHook(hooks.resetUpgradeButton);

    if (mProgress.visible) {
        mProgress.visible = false;
        emit progressWindowRequested(false);
    }
    if (mScheduler.isScheduleBackupInProgress()
        && !(mScheduler.currentscheduleuser() == account && applicationRunning())) {
        mProgress.visible = true;
        emit progressWindowRequested(true);
    }

    // One connection per monitor: the earlier one is closed before the new
    // one starts, so the daemon never holds two sockets of this monitor.
    if (mChannel) {
        mChannel->stop();
        mChannel->start();
    }
    // The items an owner has and a sub-account does not.
    const PlanFlags plan = planForUser(signedIn);
    const bool maybeSubAccount = plan.business || plan.personal || plan.unlimited || !User::sharedUser()->isVornUser();
    mMenu.showAccountKindItems(maybeSubAccount, subAccountText());
    mMenu.setEnabled(MenuTag::ScheduledJobs, true);
    mMenu.setEnabled(MenuTag::BackupNow, true);
    // A thin client leaves its sign-in menu for the main one.
    if (mIsThinClient)
        mMenu.attachMenu(StatusMenu::Main);
    reloadPreferences();
    Timing::singleShot(30000, this, [this] { runHook(hooks.notificationMessageDisplay); });
    mQuotaExceeded = false;
    runHook(hooks.quotaReset);
    if (mStarted)
        manageLaunchOnStartup();
}

void SolvaneMonitorController::reloadPreferences()
{
    runHook(hooks.loadNetworkPane);
    // Sync is off until the sync helper is set up for the account.
    runHook(hooks.enableSolvaneSync);
}

void SolvaneMonitorController::disablePreferences()
{
    // A thin client signed out has its sign-in menu again: its main menu
    // offers no way to the application.
    updateMonitorMenu();
    mMenu.setToolTip(appFullName());
    setStatusMenuIconForState(0);
    mQuotaExceeded = false;
    runHook(hooks.quotaReset);
}

bool SolvaneMonitorController::rereadUserDetails()
{
    const QVariantMap details = files::readDictionary(
        MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
    if (details.isEmpty())
        return false;
    mUserDetails = details;
    loadSharedAccount(details);
    return true;
}

QString SolvaneMonitorController::solvaneUserName() const
{
    const QString known = mUserDetails.value(QStringLiteral("SolvaneUsername")).toString();
    if (!known.isEmpty() || mUserDetails.isEmpty())
        return known;
    // Signed in, but the details were read before the sign-in finished
    // writing them: the account is taken from the file once it is there.
    return files::readDictionary(
               MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
        .value(QStringLiteral("SolvaneUsername"))
        .toString();
}

void SolvaneMonitorController::manageLaunchOnStartup()
{
    const QString entry = files::path(QStringLiteral("MonitorAutostartEntryPath"));
    if (entry.isEmpty())
        return;
    const QVariantMap defaults = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")));
    const QVariant launch = defaults.value(solvaneUserName())
                                .toMap()
                                .value(QStringLiteral("launchOnStartup"));
    // The package installs a system-wide autostart entry of the same name, so
    // removing the user's entry would start the monitor at every login anyway:
    // a user's entry with "Hidden=true" is what turns the system one off.
    const bool off = launch.isValid() && launch.toInt() == 0;
    const QString program = Paths::unrooted(HVLocalizedString(QStringLiteral("MonitorProgramPath")));
    const QString text =
        MonitorAutostart::entryText(appFullName(), program, HVLocalizedString(QStringLiteral("ApplicationIcon")), off);
    if (files::readText(entry) != text.trimmed() && !files::writeText(entry, text))
        HVLogger::logMonitorTrace(QStringLiteral("Could not write the login item %1").arg(entry));
}

void SolvaneMonitorController::restartMonitor()
{
    // The program's own executable, from an argument list: no shell, and no
    // other process is touched.
    if (relaunch)
        relaunch();
    emit quitRequested();
}

void SolvaneMonitorController::changeLanguage(const QVariantMap &info)
{
    // Only the notice of this monitor's own account counts; the account is
    // read again when the notice comes right after a sign-in.
    if (User::sharedUser()->UserName().isEmpty())
        rereadUserDetails();
    const QString account = User::sharedUser()->UserName();
    if (account.isEmpty() || info.value(QStringLiteral("userName")).toString() != account)
        return;
    // The program's language is the first of the language preferences'
    // order; the file's other settings stay as they are.
    const QString path = files::path(QStringLiteral("LanguagePreferencesFile"));
    const QStringList order = languageOrderFor(info.value(QStringLiteral("language")).toString());
    const bool written = !path.isEmpty() && QDir().mkpath(QFileInfo(path).absolutePath())
                         && updatePropertyList(path, [&order](QVariant &value) {
                                QVariantMap prefs = value.toMap();
                                prefs.insert(QStringLiteral("AppleLanguages"), order);
                                value = prefs;
                                return true;
                            });
    if (!written)
        HVLogger::logMonitorTrace(QStringLiteral("The language order could not be written to %1").arg(path));
    // The monitor shows the new language by starting again, but only
    // while the application runs; otherwise it keeps running.
    if (applicationRunning())
        restartMonitor();
}

void SolvaneMonitorController::notificationReceived(const QString &name)
{
    auto is = [&](const char *key) { return name == HVLocalizedString(QLatin1String(key)); };
    if (is("EnablePreferencesNotification")) {
        enablePreferences();
    } else if (is("DisablePreferencesNotification")) {
        disablePreferences();
    } else if (is("ReloadPreferences")) {
        // Saved settings: the sign-in may have started this monitor before
        // it wrote the account into the login details, so they are read
        // again before the account's choices are.
        if (!isLoggedIn())
            enablePreferences();
        else
            rereadUserDetails();
        setStatusMenuIconForState(5);
        manageLaunchOnStartup();
    } else if (is("ShowSchedulerProgress")) {
        showSchedulerProgress();
    } else if (is("ViewLogs")) {
        viewSessionLog();
    } else {
        return;
    }
    adjustMenu();
}

// ---- Channel ----------------------------------------------------------------------

bool SolvaneMonitorController::sendData(const QJsonObject &frame) { return mChannel && mChannel->send(frame); }

QJsonObject SolvaneMonitorController::pingFrame() const
{
    PingFromMonitorMessage ping;
    ping.profileName = mLoggedInProfile;
    ping.solvaneUserName = mUserDetails.value(QStringLiteral("SolvaneUsername")).toString();
    QStringList inProgress = mInProgressAtDrop;
    // The log viewer's running operations at the drop, too.
    if (hooks.logViewInProgress)
        for (const QString &name : hooks.logViewInProgress())
            if (!inProgress.contains(name))
                inProgress << name;
    if (!inProgress.isEmpty())
        ping.inProgress = inProgress;
    return ping.toFrame();
}

void SolvaneMonitorController::onConnected()
{
    sendData(pingFrame());
    mInProgressAtDrop.clear();
}

void SolvaneMonitorController::onDisconnected()
{
    // The run the daemon announced was announced on this link: a daemon that
    // restarts never tells its end, and one still going is shown again by
    // its progress once the link is back. Kept, it would keep Backup Now off.
    mIsOperationInProgress = false;
    // What was shown as running when the link dropped; the next ping tells
    // the daemon, which then reports how those runs ended.
    if (mScheduleBackupRunning) {
        const QString name = mRestore ? QStringLiteral("Schedule Restore") : QStringLiteral("Schedule Backup");
        if (!mInProgressAtDrop.contains(name))
            mInProgressAtDrop << name;
    }
}

void SolvaneMonitorController::didReceiveDaemonFrame(const QJsonObject &frame)
{
    const QString type = frame.value(kType).toString();
    if (type == OperationProgressMessage::messageType()) {
        // The one place a progress frame is read: the rest takes the record.
        QString refusal;
        if (const auto message = OperationProgressMessage::decode(frame, &refusal))
            didReceiveIPCMessageOperationForProgress(*message);
        else
            HVLogger::logMonitorTrace(refusal);
        return;
    }
    if (const auto refused = ChannelRefusal::decode(frame)) {
        if (refused->unmatched && refused->refusedType == CoreOperationRequest::messageType()) {
            runEndedBeforeControl(*refused->unmatched);
            return;
        }
        // What this monitor asked was not done: a fault, not a notice.
        HVLogger::logMonitorTrace(
            QStringLiteral("Error: the daemon refused %1: %2").arg(refused->refusedType, refused->reason));
        if (refused->refusedType == QLatin1String("clientCoreOperation"))
            trayBackupRefused(refused->reason);
        return;
    }
    if (type == SchedulerProgressFlagMessage::messageType()) {
        QString why;
        const auto answer = SchedulerProgressFlagMessage::fromFrame(frame, &why);
        if (!answer || answer->written != true)
            HVLogger::logMonitorTrace(QStringLiteral("Error: the daemon did not raise the scheduler-progress flag for %1")
                                          .arg(answer ? answer->solvaneUserName : why));
        return;
    }
    if (!frame.contains(kData))
        return;
    const QString name = mCatalogue.GetMessageforID(type);
    if (name == QLatin1String("Progress"))
        return;
    // A daemon frame is a daemon message whatever its "data" holds: the
    // sync helper's messages come over their own channel.
    dispatch(messageEnum(name), name, frame.value(kData));
    adjustMenu();
}

void SolvaneMonitorController::showSchedulerProgress()
{
    mProgress.visible = true;
    emit progressWindowRequested(true);
    changed();
}

void SolvaneMonitorController::didReceiveSyncHelperMessage(const QString &text, int type)
{
    if (type < 500)
        return;   // the daemon's numbers never come from the helper
    HVLogger::logMonitorTrace(QStringLiteral("Sync helper message %1: %2").arg(type).arg(mCatalogue.GetMessageforID(text)));
}

void SolvaneMonitorController::postNotification(const QString &key) const
{
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), HVLocalizedString(key));
}

void SolvaneMonitorController::webAccessStateChanged(const QVariantMap &data)
{
    if (!QFileInfo::exists(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath)))
        return;
    const bool disabled = data.value(QStringLiteral("disable")).toBool();
    mMenu.setTitle(MenuTag::WebAccess, disabled ? QStringLiteral("Enable Web Access") : QStringLiteral("Disable Web Access"));
    const QString keepAlive = files::path(QStringLiteral("KeepAlive"));
    if (keepAlive.isEmpty())
        return;
    // Removing or replacing the name itself: a link placed there is never
    // followed to another file.
    if (disabled)
        QFile::remove(keepAlive);
    else if (!QFileInfo(keepAlive).isFile() || QFileInfo(keepAlive).isSymLink())
        files::writeText(keepAlive, QString());
}

void SolvaneMonitorController::dispatch(int number, const QString &typeName, const QJsonValue &data)
{
    // The frame becomes its type's record here, once; one whose data cannot
    // be read as that record changes nothing.
    QString unreadable;
    const std::optional<ChannelRecord> record = decodeChannelRecord(ChannelMessageType(number), data.toVariant(), &unreadable);
    if (!record) {
        HVLogger::logMonitorTrace(QStringLiteral("Channel message %1 not read: %2").arg(typeName, unreadable));
        return;
    }
    switch (ChannelMessageType(number)) {
    case ChannelMessageType::ShowDesktopNotification: {
        const auto &notice = std::get<ShowDesktopNotificationMessage>(*record);
        mSessionLogScheduledBackup = notice.SessionLogPath.value_or(QString());
        if (notice.ErrorMessage.value_or(QString()).contains(QLatin1String("Device deleted from account"))) {
            mScheduleBackupRunning = false;
            mMenu.setToolTip(QStringLiteral(""));
        }
        displayDesktopNotification(notice);
        break;
    }
    case ChannelMessageType::SetToolTip:
        // Kept while the job the daemon announced runs: the 10-second
        // tick would otherwise put the next run over it.
        mDaemonToolTip = std::get<SetToolTipMessage>(*record).message.value_or(QString());
        mMenu.setToolTip(mDaemonToolTip);
        break;
    case ChannelMessageType::ScheduledBackupStatus: {
        const QString message = std::get<ScheduledBackupStatusMessage>(*record).message.value_or(QString());
        if (message == QLatin1String("Start"))
            mIsOperationInProgress = true;
        else if (message == QLatin1String("Terminate")) {
            mIsOperationInProgress = false;
            mDaemonToolTip.clear();
        }
        break;
    }
    case ChannelMessageType::OpenWindowforUpgrade:
        openFromDaemonText(std::get<OpenWindowforUpgradeMessage>(*record).text, true);
        break;
    case ChannelMessageType::OpenWindowToViewFile:
        openFromDaemonText(std::get<OpenWindowToViewFileMessage>(*record).text, false);
        break;
    case ChannelMessageType::SetPauseState:
        if (!mIsSchedulePaused)
            SCpauseresume(1);
        break;
    case ChannelMessageType::SetResumeState:
        if (mIsSchedulePaused)
            SCpauseresume(0);
        break;
    case ChannelMessageType::SetPermisson: postNotification(QStringLiteral("gotPermissionInfo")); break;
    case ChannelMessageType::InProgressLog:
        runHook(hooks.initLogView);
        trayBackupLogNotice(std::get<InProgressLogMessage>(*record));
        // The log viewer takes the daemon's notices and the bus's alike.
        if (hooks.receiveLogNotification)
            hooks.receiveLogNotification(std::get<InProgressLogMessage>(*record));
        break;
    case ChannelMessageType::ResetProfileUser:
        mProfileUser = std::get<ResetProfileUserMessage>(*record).toData().toMap();
        break;
    case ChannelMessageType::RemoteManage: {
        const auto &notice = std::get<RemoteManageMessage>(*record);
        // The account status reads the keys of its own kind.
        if (notice.channelType() == QLatin1String("StartStop"))
            webAccessStateChanged(notice.toData().toMap());
        if (hooks.remoteManage)
            hooks.remoteManage(notice);
        break;
    }
    case ChannelMessageType::UpdateLoginItem: manageLaunchOnStartup(); break;
    // This computer left the account: its sync stops, without a question.
    case ChannelMessageType::logoutOnMachineDelete: runHook(hooks.disableSync); break;
    case ChannelMessageType::ShowSchedulerProgress: showSchedulerProgress(); break;
    // The daemon runs as root and reads every file: there is no disk
    // access for the user to grant here.
    case ChannelMessageType::FDAMessage: HVLogger::logMonitorTrace(QStringLiteral("Disk access message ignored")); break;
    default: break;   // the others, and unknown names (0)
    }
}

void SolvaneMonitorController::openFromDaemonText(const QString &text, bool webAddress)
{
    // The daemon names what it could not open itself, as an open command
    // with the target in quotes; only the target is used, never run.
    QString target = text.trimmed();
    const qsizetype open = target.indexOf(QLatin1Char('"'));
    const qsizetype close = open < 0 ? -1 : target.indexOf(QLatin1Char('"'), open + 1);
    if (open >= 0 && close > open)
        target = target.mid(open + 1, close - open - 1);
    if (webAddress) {
        const QUrl url(target, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty()) {
            openUrl(url);
            return;
        }
    } else {
        const QFileInfo info(target);
        if (info.isAbsolute() && info.isFile()) {
            openUrl(QUrl::fromLocalFile(info.canonicalFilePath()));
            return;
        }
    }
    HVLogger::logMonitorTrace(QStringLiteral("Not opened: %1").arg(target));
}

// ---- Notifications ----------------------------------------------------------------------

void SolvaneMonitorController::displayDesktopNotification(const QVariantMap &given, bool statusRequest)
{
    // Whatever the notice is about, it says how sync stands too; a notice
    // about sync itself carries its own line.
    QVariantMap details = given;
    if (!details.contains(QStringLiteral("SyncStatus")) && hooks.syncStatusLine)
        if (const QString sync = hooks.syncStatusLine(); !sync.isEmpty())
            details.insert(QStringLiteral("SyncStatus"), sync);
    const QString user = details.value(QStringLiteral("Username")).toString();
    NotificationFacts facts = notificationFactsFor(user, statusRequest, User::sharedUser()->isBusinessUser());
    const NotificationContent content = notificationContent(details, facts);
    if (content.cancelled && !user.isEmpty())
        files::writeText(files::path(QStringLiteral("CancelledAccountInfoPath"), {user}), QString());
    if (!content.show)
        return;
    HVLogger::logMonitorTrace(QStringLiteral("Notification Message == %1").arg(content.message));
    if (!mNotifier)
        return;
    QStringList actions;
    if (!content.sessionLogPath.isEmpty())
        actions << QStringLiteral("view-log") << QStringLiteral("View Log");
    if (content.offerDontShowAgain)
        actions << QStringLiteral("dont-show-again") << QStringLiteral("Don't Show Again");
    const quint64 cookie = mNextNotification++;
    mPendingNotifications.insert(cookie, content);
    mNotifier->notify(content.summary, content.body(), actions, cookie);
}

void SolvaneMonitorController::notificationActionInvoked(uint id, const QString &actionKey)
{
    if (!mShownNotifications.contains(id))
        return;   // another program's notification
    const NotificationContent content = mShownNotifications.value(id);
    if (actionKey == QLatin1String("view-log"))
        openSessionLog(content.sessionLogPath);
    else if (actionKey == QLatin1String("dont-show-again"))
        saveDisableNotificationSettings(content.username);
}

QString SolvaneMonitorController::takeUnshownSessionLog(quint64 cookie)
{
    return mPendingNotifications.take(cookie).sessionLogPath;
}

void SolvaneMonitorController::openSessionLog(const QString &path)
{
    if (!path.isEmpty())
        openUrl(QUrl::fromLocalFile(path));
}

void SolvaneMonitorController::saveDisableNotificationSettings(const QString &userName)
{
    const QString user =
        userName.isEmpty() ? solvaneUserName() : userName;
    const QString path = files::path(QStringLiteral("NotificationDetailsFilePath"), {user});
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written even when the file does not exist yet: the daemon reads a
    // missing setting as "show", so dropping the choice would keep the
    // notifications coming.
    const bool written = updatePropertyList(path, [](QVariant &value) {
        QVariantMap map = value.toMap();
        map.insert(QStringLiteral("desktopNotfnState"), 0);
        value = map;
        return true;
    });
    if (!written)
        HVLogger::logMonitorTrace(QStringLiteral("Could not write %1").arg(path));
    mScheduler.updateScheduler(SolvaneSchedulerController::LocalFrame::WithoutChannelType);
}

void SolvaneMonitorController::manageSchedules()
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of manageSchedules: In MonitorController"));
    emit schedulerWindowRequested();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of manageSchedules: In MonitorController"));
}

void SolvaneMonitorController::viewSessionLog()
{
    HVLogger::logMonitorTrace(QStringLiteral("Showing the session logs"));
    emit sessionLogsRequested();
}

void SolvaneMonitorController::shouldShowLogView()
{
    // The marker's existence is the request: it is removed (a link
    // itself, never what it names) and nothing of it is read.
    const auto take = [](const char *key) {
        const QString marker = files::path(QLatin1String(key));
        return !marker.isEmpty() && QFile::remove(marker);
    };
    if (take("ViewLogsMarkerPath"))
        viewSessionLog();
    if (take("ManageScheduleJobsMarkerPath"))
        manageSchedules();
}

} // namespace monitor

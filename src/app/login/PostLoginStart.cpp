#include "PostLoginStart.h"

#include "LoginRecords.h"

#include "AccountState.h"
#include "DedupState.h"
#include "HandOverFiles.h"
#include "ServerDbType.h"
#include "ListingDetails.h"
#include "LoginFiles.h"

#include "channel/DaemonChannel.h"
#include "protocol/AccountRequestMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "rsync/StunnelLauncher.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "utility/ShellTask.h"
#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"
#include "utility/StringEncoder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

constexpr qint64 kSecondAutoLoginMs = 10000;
constexpr qint64 kGuideMs = 10000;

} // namespace

PostLoginStart::PostLoginStart(DaemonChannel *channel, QObject *parent)
    : QObject(parent), mChannel(channel), mSecondAutoLogin(new Timing::Timer(this)), mGuide(new Timing::Timer(this))
{
    mSecondAutoLogin->setSingleShot(true);
    mGuide->setSingleShot(true);
    connect(mSecondAutoLogin, &Timing::Timer::timeout, this, &PostLoginStart::sendSecondAutoLogin);
    connect(mGuide, &Timing::Timer::timeout, this, [this] { hook(QStringLiteral("displayGuide")); });
}

PostLoginStart::~PostLoginStart() = default;

void PostLoginStart::setChannel(DaemonChannel *channel)
{
    if (mChannel != channel)
        QObject::disconnect(mConnectedHook);
    mChannel = channel;
}

void PostLoginStart::hook(const QString &name)
{
    LoginFiles::trace(QStringLiteral("PostLogin hook: %1").arg(name));
    emit hookReached(name);
}

QJsonObject PostLoginStart::message(const QString &type, const QJsonObject &data)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QJsonObject PostLoginStart::pingMessage(const QString &profileName, const QString &userName)
{
    PingMessage ping;
    ping.profileName = profileName;
    ping.solvaneUserName = userName;
    return ping.toFrame();
}

QJsonObject PostLoginStart::awaitingSignInMessage(const QString &profileName)
{
    AwaitingSignInMessage waiting;
    waiting.profileName = profileName;
    return waiting.toFrame();
}

void PostLoginStart::onSuccessfulLogin(const SignIn &signIn)
{
    LoginFiles::trace(QStringLiteral("onSuccessfulLogin Called"));
    if (mDone)
        return;
    LoginFiles::trace(QStringLiteral("On Successful login called"));
    mDone = true;
    if (signIn.userDetails.isEmpty())
        return;
    mSignIn = signIn;
    mUser = signIn.userDetails.value(QStringLiteral("SolvaneUsername")).toString();
    mDedup = signIn.userDetails.value(QStringLiteral("dedup")).toString() == QLatin1String("on");
    mAnnounced = false;

    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    if (Paths::isSafeName(mUser))
        files->setSolvaneUserName(mUser);
    LoginFiles::makePrivateFolder(files->pathForApplicationFile(AppFileCode::UserFolder));
    LoginFiles::makePrivateFolder(files->pathForApplicationFile(AppFileCode::RootUserFolder));
    const bool wasVornUser = User::sharedUser()->isVornUser();
    AccountState::setUserData(signIn.userDetails, signIn.accountDetails);
    // Once per program run: the account's device record (written when the
    // computer was linked to a device) reaches the daemon's copy, so that
    // another profile signing in here finds the same device.
    mRootDeviceInfo.clear();
    if (mFirstLogin && signIn.accountDetails.value(QStringLiteral("IsVorn")).toBool())
        mRootDeviceInfo = PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::DeviceInfoPath));
    mFirstLogin = false;
    writeHandOverFiles(signIn, wasVornUser);

    // The login details: the last-login file, then the user's own.
    LoginRecords::writeLoginDetails(signIn.userDetails);
    // The catalogue managers' set-up: the listing details the daemon's
    // mirror of this account signs in with.
    ListingDetails::writeForSignedInUser();
    hook(QStringLiteral("setTabViewControllerItems"));
    // A deduplicating account's network-drive paths, left in the online
    // set by an older installation, move to their own set.
    if (mDedup)
        hook(QStringLiteral("seprateNetworkDriveData"));
    hook(signIn.isDisconnected ? QStringLiteral("changeUserObject") : QStringLiteral("initialiseAllObjects"));
    hook(QStringLiteral("performSyncLogin"));

    // The channel: a fresh connection for this sign-in (one left from an
    // earlier sign-in is replaced), opened by the account's registration as
    // its greeting, which the channel sends again on every reconnection;
    // the login messages go out once it is connected.
    if (mChannel) {
        QObject::disconnect(mConnectedHook);
        mChannel->setGreeting(pingMessage(signIn.profileName, mUser));
        mConnectedHook = connect(mChannel, &DaemonChannel::connected, this, &PostLoginStart::announce);
        if (mChannel->isConnected())
            mChannel->stop();
        mChannel->start();
    }
    if (signIn.isFirstTimeLogin)
        hook(QStringLiteral("didLoginForFirstTime"));

    if (Paths::isSafeName(mUser)) {
        const QString marker = Paths::standardize(
            HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QLatin1String("%@"), mUser));
        QFile::remove(marker);
    }
    HandOverFiles::clearScheduledPasswords(files->pathForApplicationFile(AppFileCode::SchedulerSettingsFile), mUser,
                                           signIn.profileName);
    // The account server hears of this computer (storage-service accounts).
    if (signIn.accountDetails.value(QStringLiteral("IsVorn")).toBool()) {
        if (!mMachineReport)
            mMachineReport = new MachineReport(this);
        mMachineReport->runAfterSignIn(signIn.isFirstTimeLogin, User::sharedUser()->mMPCName());
    } else {
        // The tabs took this account's older settings at their load and
        // saved them as its own: from now on they are not handed out again.
        LoginFiles::trace(QStringLiteral("setting RsyncSettingsRetrieved key to NO"));
        HVUtility::markRsyncSettingsRetrieved(mUser);
        // Classic accounts are not localized: a language other than
        // English is switched back.
        hook(QStringLiteral("CheckLocalizedLanguageForRSyncAccount"));
    }
    if (!HandOverFiles::isMagicFileExists())
        HandOverFiles::initialiseWebManagement(mUser);
    // Every sign-in announces its remote management to whoever listens on
    // the bus (the daemon hears it on the channel once connected).
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), QStringLiteral("setRemoteManage"));
    // The backup, local backup and restore views start idle for this
    // account (one still following a run of the account before stops
    // following it); the daemon names what still runs once the channel is
    // up.
    hook(QStringLiteral("resetView"));
    // A classic account's transfers go through the TLS tunnel: one left
    // from an earlier sign-in stops (the transfer starts its own with this
    // account's server).
    if (!signIn.accountDetails.value(QStringLiteral("IsVorn")).toBool() && HandOverFiles::shouldEnableSSL()) {
        QString error;
        if (!StunnelLauncher::stop(&error))
            LoginFiles::trace(QStringLiteral("The earlier tunnel did not stop: %1").arg(error));
    }
    HandOverFiles::removeMachineAdoptStatus();
    mGuide->start(kGuideMs);
}

void PostLoginStart::writeEncryptionDetails(const QVariantMap &userDetails)
{
    const QString user = mUser;
    // The encryption details, then their digests once the utility's
    // encoding of the key is in the "ENCL" file.
    const QString plain = HandOverFiles::storePrivateKey(userDetails);
    const QString fromLogin = userDetails.value(QStringLiteral("encpvtkey")).toString();
    if (!userDetails.value(QStringLiteral("pvtkey")).toString().isEmpty() && !fromLogin.isEmpty()) {
        HandOverFiles::writeEncodedKey(HavrelExtension::decryptedString(fromLogin));
        HandOverFiles::createCheckSums(user);
    } else {
        if (!mEncoder)
            mEncoder = new StringEncoder(this);
        mEncoder->cancel();
        mEncoder->encode(plain, true, [user](const std::optional<QString> &encoded) {
            if (encoded)
                HandOverFiles::writeEncodedKey(*encoded);
            else
                LoginFiles::trace(QStringLiteral("The key's encoding failed: no ENCL file written"));
            HandOverFiles::createCheckSums(user);
        });
    }
}

void PostLoginStart::writeHandOverFiles(const SignIn &signIn, bool wasVornUser)
{
    const bool storage = signIn.accountDetails.value(QStringLiteral("IsVorn")).toBool();
    HandOverFiles::writeBackupFailRecord(mUser);
    HandOverFiles::removeCancelledAccountMarkers(mUser, false);
    HandOverFiles::writeRsyncSwitchMarker(signIn.isDisconnected, storage, wasVornUser);
    if (storage) {
        writeEncryptionDetails(signIn.userDetails);
        if (!mDedup) {
            if (!mDbType)
                mDbType = new ServerDbType(this);
            // The answer goes to the shared user, which the restore view
            // and the operation router read; the trash item follows it.
            mDbType->fetch([this](bool) { hook(QStringLiteral("resetTrashviewBasedOnAccountType")); });
        }
        HandOverFiles::writeVornStatusToFile();
        HandOverFiles::writeDedupStatusInPlist();
        HandOverFiles::writeArchiveCleanupRecreateDetails();
    }
    HandOverFiles::removeReIndexingStatus();
    // What the interactive sign-in's announcement says of deduplication:
    // the account's choice as it stood before the dedup state below may
    // rewrite it.
    mLoginDedupValue = DedupState::enabledForLogin(mUser);
    // The dedup state goes to the daemon after the login's announcement.
    mDedupState = DedupState::atSignIn(signIn.userDetails, signIn.profileName, false);
}

void PostLoginStart::sendNow(const QJsonObject &frame)
{
    if (mChannel)
        mChannel->send(frame);
}

void PostLoginStart::announce()
{
    if (mAnnounced || !mDone || mUser.isEmpty())
        return;
    mAnnounced = true;
    const QString profile = mSignIn.profileName;
    const bool storage = mSignIn.accountDetails.value(QStringLiteral("IsVorn")).toBool();
    const int userType = storage ? (mDedup ? 1 : 0) : 2;
    if (!mRootDeviceInfo.isEmpty()) {
        SaveRootDeviceInfoMessage devices;
        devices.DeviceInfo = QVariantMap{{mUser.toLower(), std::exchange(mRootDeviceInfo, {})}};
        sendNow(devices.toFrame());
    }
    if (mSignIn.isAutoLogin) {
        AutoLoginMessage login;
        login.profileName = profile;
        login.solvaneUserName = mUser;
        login.userType = userType;
        sendNow(login.toFrame());
        if (mDedup)
            mSecondAutoLogin->start(kSecondAutoLoginMs);
    } else {
        const bool dedupEnabled = mSignIn.userDetails.value(QStringLiteral("dedup_enabled")).toBool();
        NormalLoginMessage login;
        login.profileName = profile;
        login.solvaneUserName = mUser;
        login.userType = dedupEnabled ? 1 : userType;
        if (dedupEnabled)
            login.dedup_enabled = mLoginDedupValue;
        sendNow(login.toFrame());
        if (!mDedup)
            sendNow(BackupSetChangedMessage{profile, mUser, QStringLiteral("Online"), {}}.toFrame());
        sendNow(BackupSetChangedMessage{profile, mUser, QStringLiteral("Local"), {}}.toFrame());
    }
    if (mDedupState)
        sendNow(std::exchange(mDedupState, std::nullopt)->toFrame());
    if (!mSignIn.isFirstTimeLogin)
        sendNow(CalculateSizeMessage{profile, mUser, mDedup ? 1 : 0, {}}.toFrame());
    RemoteManageMessage enable;
    enable.Profile = profile;
    enable.UserName = mUser;
    enable.ChannelType = QStringLiteral("EnableDisable");
    enable.block = false;
    enable.OnLogin = true;
    sendNow(enable.toFrame());
}

void PostLoginStart::sendSecondAutoLogin()
{
    AutoLoginMessage again;
    again.profileName = mSignIn.profileName;
    again.solvaneUserName = mUser;
    again.Time = QStringLiteral("Second");
    sendNow(again.toFrame());
}

void PostLoginStart::signOut()
{
    mSecondAutoLogin->stop();
    mGuide->stop();
    QObject::disconnect(mConnectedHook);
    // Signed out, a reconnection waits for the next sign-in as the first
    // link did.
    if (mChannel)
        mChannel->setGreeting(mSignIn.profileName.isEmpty() ? QJsonObject()
                                                            : awaitingSignInMessage(mSignIn.profileName));
    if (mEncoder)
        mEncoder->cancel();
    mDedupState.reset();
    mRootDeviceInfo.clear();
    mDone = false;
    mAnnounced = false;
    mUser.clear();
}

bool PostLoginStart::launchMonitor(const QString &userName)
{
    const QString name = HVLocalizedString(QStringLiteral("MonitorName"));
    if (!name.isEmpty() && processIDsForUserNameInThisRoot(name, userName) > 0)
        return false;
    const QString path = HVLocalizedString(QStringLiteral("MonitorExecPath"));
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;
    return QProcess::startDetached(path, {});
}

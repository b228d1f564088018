#include "PostLoginStart.h"

#include "AccountState.h"
#include "ListingDetails.h"
#include "LoginFiles.h"

#include "channel/DaemonChannel.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/FileCodes.h"
#include "utility/HVLocalizedString.h"
#include "utility/SVSupportFileManager.h"
#include "utility/User.h"
#include "utility/ShellTask.h"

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
    return message(QStringLiteral("PingMessage"),
                   {{QStringLiteral("profileName"), profileName}, {QStringLiteral("solvaneUserName"), userName}});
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
    AccountState::setUserData(signIn.userDetails, signIn.accountDetails);

    // The login details: the last-login file, then the user's own.
    LoginFiles::writePrivatePlist(files->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath),
                                  signIn.userDetails);
    LoginFiles::writePrivatePlist(files->pathForApplicationFile(AppFileCode::LoginDetailsFilePath),
                                  signIn.userDetails);
    // The catalogue managers' set-up: the listing details the daemon's
    // mirror of this account signs in with.
    ListingDetails::writeForSignedInUser();
    hook(QStringLiteral("setTabViewControllerItems"));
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
    hook(QStringLiteral("validatePasswordOfScheduledJobs"));
    // The account server hears of this computer (storage-service accounts).
    if (signIn.accountDetails.value(QStringLiteral("IsVorn")).toBool()) {
        if (!mMachineReport)
            mMachineReport = new MachineReport(this);
        mMachineReport->runAfterSignIn(signIn.isFirstTimeLogin, User::sharedUser()->mMPCName());
    } else {
        // Classic accounts are not localized: a language other than
        // English is switched back.
        hook(QStringLiteral("CheckLocalizedLanguageForRSyncAccount"));
    }
    mGuide->start(kGuideMs);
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
    if (mSignIn.isAutoLogin) {
        sendNow(message(QStringLiteral("AutoLogin"), {{QStringLiteral("profileName"), profile},
                                                      {QStringLiteral("solvaneUserName"), mUser},
                                                      {QStringLiteral("userType"), userType}}));
        if (mDedup)
            mSecondAutoLogin->start(kSecondAutoLoginMs);
    } else {
        const bool dedupEnabled = mSignIn.userDetails.value(QStringLiteral("dedup_enabled")).toBool();
        QJsonObject data{{QStringLiteral("profileName"), profile},
                         {QStringLiteral("solvaneUserName"), mUser},
                         {QStringLiteral("userType"), dedupEnabled ? 1 : userType}};
        if (dedupEnabled)
            data.insert(QStringLiteral("dedup_enabled"), true);
        sendNow(message(QStringLiteral("NormalLogin"), data));
        if (!mDedup)
            sendNow(message(QStringLiteral("BackupSetChanged"), {{QStringLiteral("Profile"), profile},
                                                                 {QStringLiteral("UserName"), mUser},
                                                                 {QStringLiteral("ChangeType"), QStringLiteral("Online")}}));
        sendNow(message(QStringLiteral("BackupSetChanged"), {{QStringLiteral("Profile"), profile},
                                                             {QStringLiteral("UserName"), mUser},
                                                             {QStringLiteral("ChangeType"), QStringLiteral("Local")}}));
    }
    if (!mSignIn.isFirstTimeLogin)
        sendNow(message(QStringLiteral("CalculateSize"), {{QStringLiteral("profileName"), profile},
                                                          {QStringLiteral("solvaneUserName"), mUser},
                                                          {QStringLiteral("userType"), mDedup ? 1 : 0}}));
    sendNow(message(QStringLiteral("RemoteManage"), {{QStringLiteral("Profile"), profile},
                                                     {QStringLiteral("UserName"), mUser},
                                                     {QStringLiteral("ChannelType"), QStringLiteral("EnableDisable")},
                                                     {QStringLiteral("block"), false},
                                                     {QStringLiteral("OnLogin"), true}}));
}

void PostLoginStart::sendSecondAutoLogin()
{
    sendNow(message(QStringLiteral("AutoLogin"), {{QStringLiteral("profileName"), mSignIn.profileName},
                                                  {QStringLiteral("solvaneUserName"), mUser},
                                                  {QStringLiteral("Time"), QStringLiteral("Second")}}));
}

void PostLoginStart::signOut()
{
    mSecondAutoLogin->stop();
    mGuide->stop();
    QObject::disconnect(mConnectedHook);
    if (mChannel)
        mChannel->setGreeting(QJsonObject());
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

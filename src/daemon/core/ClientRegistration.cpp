#include "core/ClientRegistration.h"
#include <thread>
#include <QCoreApplication>
#include "core/ClientRegistrationPrivate.h"

#include "core/ChannelDispatcher.h"
#include "notices/ChannelMessages.h"
#include "channel/ClientChannelMessage.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "operations/ClassicTunnel.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "protocol/CoreOperationRequest.h"
#include "records/AccountHolders.h"
#include "records/AccountSignInProof.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/FileRegistry.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ClientRegistrationPrivate;

namespace {

const QString kProfileName = QStringLiteral("profileName");
const QString kSolvaneUserName = QStringLiteral("solvaneUserName");
const QString kOnline = QStringLiteral("Online");

// A name that goes into a path (profile) or into a template (account).
bool acceptableNames(HVBackupProgressLogger *logger, const QString &action, const QString &profile, const QString &user,
                     bool userRequired)
{
    const bool profileOk = Paths::isSafeName(profile);
    const bool userOk = user.isEmpty() ? !userRequired : Paths::isSafeName(user);
    if (profileOk && userOk)
        return true;
    logger->logDaemonTrace(QStringLiteral("%1 ignored: unusable profile or user name (profile \"%2\", user \"%3\")")
                                 .arg(action, ChannelDispatcher::quotedValue(profile),
                                      ChannelDispatcher::quotedValue(user)),
                             true);
    return false;
}

void writeDirect(QTcpSocket *socket, const QVariantMap &message)
{
    if (const std::optional<QByteArray> frame = ClientChannelMessage::encode(message))
        ClientChannelMessage::writeFrame(QPointer<QTcpSocket>(socket), *frame);
}

// What runs for the account at the profile, by the names the clients show
// ("Backup", "Schedule Backup", "Restore", "Schedule Restore", "Local
// Backup", "Local Restore"), from the current-jobs file: the core
// operations' entries, started from a window or by a schedule, and the
// older job path's. Continuous protection runs unseen and is left out; no
// other profile's job is named. An entry counts only while its operation
// holds its slot: the slot is freed before the clients hear of the end, the
// entry only after, and a client told of a run that has ended would wait
// for it for ever.
// The current-jobs file as it is now, read again only when its stamp
// changed: it is the daemon's own, in root's folder, and every registration
// asks for it.
QVariantMap currentJobs()
{
    const QString path = SolvaneCoreOperationsCoordinator::currentJobsFilePath();
    if (path.isEmpty())
        return QVariantMap();
    static std::mutex lock;
    static QString keptPath;
    static QByteArray keptStamp;
    static QVariantMap kept;
    const QByteArray stamp = ProfileFileReads::stampOf(path);
    std::lock_guard<std::mutex> guard(lock);
    if (!stamp.isEmpty() && stamp == keptStamp && path == keptPath)
        return kept;
    // Taken before the read: a change after it makes the next call read again.
    kept = ProfileFileReads::readDictionaryAt(path);
    keptPath = path;
    keptStamp = stamp;
    return kept;
}

QStringList inProgressNames(const UserDS *ds, const QString &user, const QString &profile)
{
    const QVariant jobs = currentJobs().value(user);
    QStringList names;
    const auto add = [&names](const QString &name) {
        if (!names.contains(name))
            names << name;
    };
    if (jobs.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : jobs.toList()) {
            const QVariantMap job = entry.toMap();
            const int start = job.value(QStringLiteral("operationStartType")).toInt();
            const int type = job.value(QStringLiteral("operationType")).toInt();
            if (job.value(kProfileName).toString() != profile || start == 2
                || !ds->doesOperation(CoreOperationRequest::slotName(type), user, profile))
                continue;
            const QString schedule = start == 1 ? QStringLiteral("Schedule ") : QString();
            switch (type) {
            case 0: add(schedule + QStringLiteral("Backup")); break;
            case 1: add(QStringLiteral("Local Backup")); break;
            case 2: add(schedule + QStringLiteral("Restore")); break;
            case 3: add(QStringLiteral("Local Restore")); break;
            default: break;
            }
        }
    } else {
        // The older job path: {"IntBackup": profile, "IntLocalRestore": ...}.
        static const QHash<QString, QString> older{{QStringLiteral("IntBackup"), QStringLiteral("Backup")},
                                                   {QStringLiteral("IntRestore"), QStringLiteral("Restore")},
                                                   {QStringLiteral("IntLocalBackup"), QStringLiteral("Local Backup")},
                                                   {QStringLiteral("IntLocalRestore"), QStringLiteral("Local Restore")}};
        const QVariantMap map = jobs.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value().toString() == profile && older.contains(it.key()) && ds->doesOperation(it.key(), user, profile))
                add(older.value(it.key()));
    }
    return names;
}

bool isScheduledRestore(const LegacyRunState &run) { return run.ScheduleOpType == QLatin1String("SchRestore"); }

// The tool tip of the scheduled run a registering client finds running.
QVariantMap scheduledToolTipOf(const LegacyRunState &run)
{
    return isScheduledRestore(run) ? ChannelMessages::scheduledRestoreToolTip() : ChannelMessages::scheduledBackupToolTip();
}

// The answer to a registration, on the registering connection only: the
// registration's own type with what runs for its account and profile
// ({"inProgress": [names]}), so that a client that lost its link learns
// which runs it takes over again. Monitors hear "PingMessage" as the notice
// that an application registered; theirs is "PingFromMonitor".
template <class Registration>
void answerRegistration(const UserDS *users, QTcpSocket *socket, const QString &user, const QString &profile)
{
    Registration answer;
    answer.inProgress = user.isEmpty() ? QStringList() : inProgressNames(users, user, profile);
    writeDirect(socket, answer.toFrame().toVariantMap());
}

// Each monitor hears of its own profile's account only: the daemon serves
// several local users, and one user's monitor has no business knowing which
// account another user signed in with.
void sendProfileUsers(UserDS *ds, QHash<QString, QByteArray> &kept)
{
    ds->sendToEachMonitor(
        [](const QString &profile, const QString &user) {
            return ChannelMessages::resetProfileUser(user.isEmpty() ? QMap<QString, QString>()
                                                                    : QMap<QString, QString>{{profile, user}});
        },
        kept);
}

// The registering program's folder on the notification bus: its user's
// own, made anew when another user made it first.
void prepareNotifyFolder(HVBackupProgressLogger *logger, const QString &profile)
{
    const std::optional<uid_t> uid = Processes::uidForUserName(profile);
    if (!uid || *uid == 0 || ::geteuid() != 0)
        return;
    QString error;
    if (!NotificationBus::prepareUserFolder(Paths::standardize(HVLocalizedString(QStringLiteral("NotificationBusFolder"))),
                                            *uid, &error))
        logger->logDaemonTrace(QStringLiteral("Could not make the notification folder of %1: %2").arg(profile, error),
                               false);
}

} // namespace

ClientRegistration::ClientRegistration(const DaemonCoreContext &context, QObject *parent)
    : QObject(parent)
    , mContext(context)
{
}

ClientRegistration::~ClientRegistration() = default;

void ClientRegistration::setMonitorEnableDisable(const QString &profile, const RemoteManageMessage &status)
{
    QMutexLocker lock(&mMonitorLock);
    mMonitorEnableDisable.insert(profile, status);
}

std::optional<RemoteManageMessage> ClientRegistration::monitorEnableDisable(const QString &profile) const
{
    QMutexLocker lock(&mMonitorLock);
    const auto found = mMonitorEnableDisable.constFind(profile);
    return found == mMonitorEnableDisable.constEnd() ? std::nullopt : std::optional<RemoteManageMessage>(*found);
}

void ClientRegistration::sendLockDetails(const QString &user, const QString &profile)
{
    if (user.isEmpty() || profile.isEmpty())
        return;
    // Only to the application that registered or signed in: other local
    // users signed in with the same account are not told, and a frame never
    // names another local user's login (the console user's, when someone
    // else signed in).
    QString console = HVUtility::currentConsoleUserName();
    if (console != profile)
        console = profile;
    mContext.users->sendData(ChannelMessages::lockDetailsRequest(console, user), 0, profile, user);
}

void ClientRegistration::lastActivity(const QString &user, const QString &profile)
{
    if (mServices.sendLastActivityStatusNotification) {
        mServices.sendLastActivityStatusNotification(QString(), user, profile);
        return;
    }
    emit mContext.users->logOperationStatus(OperationStatusNotice::lastActivity(user, profile));
}

void ClientRegistration::replayDedupScanState(const QString &user, const QString &profile)
{
    UserDS *ds = mContext.users;
    const UserDS::EnumerationEntry entry = ds->fileEnumerationControllers().value(UserDS::compositeKey(profile, kOnline));
    const bool belongs = entry.EnumerationObj && entry.userName == user;
    const bool cdp = mServices.isCDPEnumeration && mServices.isCDPEnumeration(user, profile);
    if (belongs && !cdp && ds->isEnumerationInProgressForUser(user, profile, kOnline))
        ChannelDispatcher::sendScanningStatus(mContext, kOnline, profile, user, false, false);
    // A controller of this account would send its current counts, which
    // it keeps to itself; without one the file-state database tells.
    if (!belongs && mServices.updateFileDetailsClient)
        mServices.updateFileDetailsClient(profile, user, kOnline, false);
}

// ---- PingMessage -------------------------------------------------------------------

void ClientRegistration::pingMessage(const PingMessage &data, QTcpSocket *socket)
{
    const QString profile = data.profileName.value_or(QString());
    const QString user = data.solvaneUserName.value_or(QString());
    if (!socket || !acceptableNames(logger(), QStringLiteral("PingMessage"), profile, user, false))
        return;
    if (user.isEmpty()) {
        registerApplication(user, profile, socket, false);
        return;
    }
    // Whether the account is a dedup one is read from the profile's own
    // files, which the user controls and which may never answer (a FUSE
    // mount of theirs): that read runs on a thread of its own, and this
    // connection's later frames wait behind the registration meanwhile. A
    // read that does not answer counts as no dedup account, so the
    // registration is still answered.
    auto *dispatcher = qobject_cast<ChannelDispatcher *>(parent());
    std::function<void()> release = dispatcher ? dispatcher->holdFrames(socket) : std::function<void()>([] {});
    const QPointer<QTcpSocket> alive(socket);
    ProfileFileReads::later(
        Processes::uidForUserName(profile).value_or(uid_t(-2)), this,
        [users = mContext.users, user, profile] { return users->isDedupServerForUserName(user, profile); },
        std::function<void(std::optional<bool>)>([this, user, profile, alive, release](const std::optional<bool> &dedup) {
            if (QTcpSocket *const to = alive.data())
                registerApplication(user, profile, to, dedup.value_or(false));
            release();
        }));
}

void ClientRegistration::registerApplication(const QString &user, const QString &profile, QTcpSocket *socket,
                                             bool dedupAccount)
{
    UserDS *ds = mContext.users;

    ds->sendData(ChannelMessages::pingNotice(), 0, QString());
    // Written within a few milliseconds: the registrations that come
    // together (every client after a restart, a busy channel) are one write
    // of the trace.
    logger()->logDaemonTraceSoon(
        QStringLiteral("PingMessage Received Registering Client For User : %1 Profile : %2").arg(user, profile));
    ds->addEntryForUser(user, profile, socket, true);
    prepareNotifyFolder(logger(), profile);
    if (mServices.applicationStarted)
        mServices.applicationStarted(profile);

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    grantFolderToProfile(logger(), files.pathForApplicationFile(DaemonFileCode::ApplicationUserFolderPath), profile, socket);

    if (mServices.UserpauseState)
        mServices.UserpauseState(user, profile);
    if (mServices.UserRetryState)
        mServices.UserRetryState(user, profile);
    if (mServices.sendProgressForOngoingCoreOperationToUser)
        mServices.sendProgressForOngoingCoreOperationToUser(user, profile);

    const LegacyRunState run = mServices.legacyRunState ? mServices.legacyRunState() : LegacyRunState();
    if (run.mIsRunning && !run.mISCDPBackupRunning) {
        ds->sendData(ChannelMessages::scheduledBackupStatusStart(), 0, QString());
        ds->sendData(scheduledToolTipOf(run), 0, QString());
    }

    sendProfileUsers(ds, mProfileUserFrames);

    if (dedupAccount)
        replayDedupScanState(user, profile);

    sendLockDetails(user, profile);
    answerRegistration<PingMessage>(mContext.users, socket, user, profile);
}

// ---- PingFromMonitor ---------------------------------------------------------------

void ClientRegistration::pingFromMonitor(const PingFromMonitorMessage &data, QTcpSocket *socket)
{
    const QString profile = data.profileName.value_or(QString());
    const QString user = data.solvaneUserName.value_or(QString());
    if (!socket || !acceptableNames(logger(), QStringLiteral("PingFromMonitor"), profile, user, false))
        return;
    UserDS *ds = mContext.users;

    ds->addEntryForUser(user, profile, socket, false);
    prepareNotifyFolder(logger(), profile);
    if (data.inProgress)
        mIncompleteInprogress.insert(user + QStringLiteral(": ") + profile,
                                     QVariantList(data.inProgress->cbegin(), data.inProgress->cend()));

    // What an older scheduled run has already told the other monitors.
    const LegacyRunState run = mServices.legacyRunState ? mServices.legacyRunState() : LegacyRunState();
    if (run.mIsRunning && !run.progressStarted && !run.mISCDPBackupRunning)
        writeDirect(socket, ChannelMessages::legacyProgress(run.ScheduleOpType, QStringLiteral("Start"),
                                                            run.CurrentSchedulerUser));
    // A scheduled restore shows in the monitor only through its scheduled
    // state and tool tip, told at its start to the monitors there were.
    if (run.mIsRunning && !run.mISCDPBackupRunning && isScheduledRestore(run)) {
        writeDirect(socket, ChannelMessages::scheduledBackupStatusStart());
        writeDirect(socket, scheduledToolTipOf(run));
    }
    if (run.isPause) {
        QVariantMap stored = run.scPausestatedata.value(QStringLiteral("data")).toMap();
        QVariantMap pause = !stored.isEmpty()
                                ? run.scPausestatedata
                                : ChannelMessages::legacyProgress(run.ScheduleOpType, QStringLiteral("InProgress"),
                                                                  run.CurrentSchedulerUser);
        stored.insert(QStringLiteral("Pause"), QStringLiteral("pause"));
        pause.insert(QStringLiteral("data"), stored);
        writeDirect(socket, pause);
    }

    sendProfileUsers(ds, mProfileUserFrames);

    std::optional<RemoteManageMessage> pending;
    {
        QMutexLocker lock(&mMonitorLock);
        if (mMonitorEnableDisable.contains(profile))
            pending = mMonitorEnableDisable.take(profile);
    }
    if (pending)
        ds->sendData(ChannelMessages::frameOf(*pending), 0, profile);

    if (mServices.sendProgressForOngoingCoreOperationToUser)
        mServices.sendProgressForOngoingCoreOperationToUser(user, profile);
    answerRegistration<PingFromMonitorMessage>(mContext.users, socket, user, profile);
}

// ---- Logout ------------------------------------------------------------------------

void ClientRegistration::logout(const LogoutMessage &data, const QTcpSocket *socket)
{
    const QString profile = data.profileName.value_or(QString());
    const QString user = data.solvaneUserName.value_or(QString());
    // Written at once: the line is what a support case looks for when an
    // account left a machine.
    logger()->logDaemonTrace(QStringLiteral("Logout Received User : %1 Profile : %2").arg(user, profile), true);
    // Signed out: the profile no longer holds the account on this computer.
    if (Paths::isSafeName(profile) && Paths::isSafeName(user))
        AccountHolders::release(user, profile);
    UserDS *ds = mContext.users;
    ds->removeDBManagerForUser(user);
    ds->removeUserOnLogout(user, profile, socket);
    if (mServices.StopSizeCalculationOfUIDisplay)
        mServices.StopSizeCalculationOfUIDisplay();
    if (HVUtility::isThinClient() && mServices.stopAllOperationsForUser)
        mServices.stopAllOperationsForUser(user, profile);
}

// ---- AutoLogin ---------------------------------------------------------------------

void ClientRegistration::resetAdminChannelOnServerChange(const QString &profile, std::function<void()> otherwise)
{
    // The last login details lie below the profile's home: read off the
    // channel's thread, decided back on it.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const QString path = files.pathForApplicationFile(DaemonFileCode::LastUserLoginDetailsFilePath);
    QPointer<ClientRegistration> self(this);
    std::thread([self, profile, path, otherwise = std::move(otherwise)] {
        const QVariantMap details = ProfileFileReads::readDictionary(profile, path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, profile, details, otherwise] {
                if (self && !self->resetAdminChannelOnServerChange(profile, details) && otherwise)
                    otherwise();
            },
            Qt::QueuedConnection);
    }).detach();
}

bool ClientRegistration::resetAdminChannelOnServerChange(const QString &profile, const QVariantMap &details)
{
    if (details.isEmpty() || !mServices.validateUser || !mServices.validateUser(details))
        return false;
    const QString subAccount = details.value(QStringLiteral("SolvaneUsername")).toString();
    QString parent = details.value(QStringLiteral("ParentAccount")).toString();
    if (parent.isEmpty())
        parent = subAccount;
    const QString server = details.contains(QStringLiteral("parent_remote_manage_server_https"))
                               ? details.value(QStringLiteral("parent_remote_manage_server_https")).toString()
                               : details.value(QStringLiteral("remote_manage_server_https")).toString();
    if (!mServices.adminChannelOnOtherServer || !mServices.adminChannelOnOtherServer(parent, server))
        return false;
    if (mServices.resetAdminChannelForAdmin) {
        auto reset = mServices.resetAdminChannelForAdmin;
        Timing::singleShot(0, this, [reset, parent, subAccount, profile] { reset(parent, subAccount, profile); });
    }
    return true;
}

// A classic account's sign-in tries the TLS tunnel again: an earlier run
// may have switched the account to a direct connection after the tunnel
// kept failing.
static void enableTunnelForClassicSignIn(HVBackupProgressLogger *log, const std::optional<qint64> &userType)
{
    if (!userType || SignInAccountKind(*userType) != SignInAccountKind::Classic)
        return;
    QString error;
    if (!ClassicTunnel::recordSSLPreference(true, &error) && log)
        log->logDaemonTrace(QStringLiteral("The TLS preference was not written at sign-in: %1").arg(error), true);
}

void ClientRegistration::autoLogin(const AutoLoginMessage &data)
{
    const QString profile = data.profileName.value_or(QString());
    const QString user = data.solvaneUserName.value_or(QString());
    if (!acceptableNames(logger(), QStringLiteral("AutoLogin"), profile, user, true))
        return;
    UserDS *ds = mContext.users;

    if (data.userType)
        ds->setUserType(SignInAccountKind(*data.userType) == SignInAccountKind::Dedup ? UserAccountType::Dedup
                                                                                      : UserAccountType::Storage,
                        user, profile);
    logger()->logDaemonTrace(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(user, profile), true);
    AccountSignInProof::noteSignIn(user, profile);
    enableTunnelForClassicSignIn(logger(), data.userType);

    const QString key = QStringLiteral("%1_%2").arg(user, profile);
    const QDateTime now = Timing::now();
    const auto last = mAutoLoginDetails.constFind(key);
    if (last != mAutoLoginDetails.constEnd() && last->msecsTo(now) <= 10'000) {
        logger()->logRemoteTrace(
            QStringLiteral("AutoLogin less than 10 seconds found for user %1 profile %2\n").arg(user, profile), false);
    } else {
        mAutoLoginDetails.insert(key, now);
        if (mServices.resetRemoteOnLoginForUser)
            mServices.resetRemoteOnLoginForUser(user, profile);
        resetAdminChannelOnServerChange(profile, [this, user, profile] {
            if (mServices.pullLockDetailsForUser)
                mServices.pullLockDetailsForUser(user, profile);
        });
    }

    if (mServices.sendProgressForOngoingCoreOperationToUser)
        mServices.sendProgressForOngoingCoreOperationToUser(user, profile);

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    grantFolderToProfile(logger(), files.pathForApplicationFile(DaemonFileCode::RootUserFolder), profile);

    const bool repeated = data.Time == QLatin1String("Second");

    // Whether the account is a dedup one is read from the profile's own
    // files, which may never answer (a hung mount of the user's): read on a
    // thread of its own. Only the dedup account's own steps wait on it (its
    // scan state, and on a first sign-in the stop of a continuous
    // protection serving another account); a read that does not answer
    // counts as no dedup account, as at registration.
    QPointer<ClientRegistration> self(this);
    ProfileFileReads::later(
        Processes::uidForUserName(profile).value_or(uid_t(-2)), this,
        [users = ds, user, profile] { return users->isDedupServerForUserName(user, profile); },
        std::function<void(std::optional<bool>)>([self, user, profile, repeated](const std::optional<bool> &dedup) {
            if (!self || !dedup.value_or(false))
                return;
            self->replayDedupScanState(user, profile);
            if (!repeated && self->mServices.stopCDPControllerIfServingOther)
                self->mServices.stopCDPControllerIfServingOther(user);
        }));

    lastActivity(user, profile);
    if (mServices.dbControllerForUser)
        mServices.dbControllerForUser(user, profile);

    if (!repeated) {
        logger()->logRemoteTrace(QStringLiteral("Cdp can intialize as autologin not found within 10 secs for user %1 "
                                                "profile %2 Ignore starting CDP\n")
                                     .arg(user, profile),
                                 false);
        Timing::singleShot(20'000, this, [this, user, profile] {
            if (mServices.timerCallForInitilazeCDP)
                mServices.timerCallForInitilazeCDP(
                    QVariantMap{{QStringLiteral("UserName"), user}, {QStringLiteral("Profile"), profile}});
        });
    }
}

// ---- NormalLogin -------------------------------------------------------------------

void ClientRegistration::normalLoginAccountSwitch(const QString &user, const QString &profile, const QString &previous)
{
    const bool switched = !previous.isEmpty() && previous != user;
    auto finish = [this, user, profile, previous] {
        if (mServices.stopAndStartAdminChannelforUser)
            mServices.stopAndStartAdminChannelforUser(user, profile, previous);
        lastActivity(user, profile);
        sendLockDetails(user, profile);
    };
    if (!switched) {
        Timing::singleShot(0, this, finish);
        return;
    }
    Timing::singleShot(5'000, this, [logger = logger(), user, profile, previous, finish] {
        logger->logRemoteTrace(QStringLiteral("Removing last operation status file as account switch observed  "
                                                "previous user : %1 User : %2 Profile : %3")
                                     .arg(previous, user, profile),
                                 false);
        const QString home = Paths::homeFolder(profile);
        QString path = HVLocalizedString(QStringLiteral("lastOperationStatus"));
        path = path.contains(QLatin1String("%@")) ? QString(path).replace(QLatin1String("%@"), home)
                                                  : Paths::expandTilde(path, profile);
        QString why;
        if (!removeFileBelowHome(path, profile, &why))
            logger->logRemoteTrace(QStringLiteral("Could not remove the last operation status file %1: %2\n")
                                         .arg(path, why),
                                     false);
        finish();
    });
}

void ClientRegistration::normalLoginEnumeration(const QString &user, const QString &profile, const NormalLoginMessage &data)
{
    UserDS *ds = mContext.users;
    const UserDS::EnumerationEntry entry = ds->fileEnumerationControllers().value(UserDS::compositeKey(profile, kOnline));
    const bool exists = bool(entry.EnumerationObj);
    const bool belongs = exists && entry.userName == user;

    if (!ds->isDedupServerForUserName(user, profile)) {
        // Another account's enumeration has no business in this profile.
        if (exists && !belongs) {
            ds->RemoveTimerDataForProfile(profile);
            if (mServices.stopEnumeration)
                mServices.stopEnumeration(profile, kOnline);
            ds->removeEnumerationControllerForProfile(profile, kOnline);
        }
        return;
    }

    if (exists) {
        logger()->logDedupTrace(QStringLiteral("Normal Login loggineduser: %1 in profile:  %2 olduser: %3")
                                    .arg(user, profile, entry.userName),
                                false);
        if (entry.EnumerationObj->checksumCreationStatus() == 2 && mServices.copyMainDBToCacheDB)
            mServices.copyMainDBToCacheDB(user, profile);
        if (!belongs) {
            ds->RemoveTimerDataForProfile(profile);
            if (mServices.getLastIndexAndUpdate)
                mServices.getLastIndexAndUpdate(user, profile);
        }
    }

    // The enumeration request is the sign-in's own keys, with the kind of
    // set, the account and the profile under the keys the enumeration reads.
    EnumerationRequest request;
    request.read(data.toData(), nullptr);
    if (belongs) {
        if (ds->isEnumerationInProgressForUser(user, profile, kOnline))
            ChannelDispatcher::sendScanningStatus(mContext, kOnline, profile, user, false, false);
    } else {
        request.BackupsetType = kOnline;
        request.UserName = user;
        request.Profile = profile;
        if (mServices.startEnumeration)
            mServices.startEnumeration(request);
        ChannelDispatcher::updateUI(mContext, request);
    }
    Timing::singleShot(2'000, this, [this, request] {
        if (mServices.callForPerformSyncCheck)
            mServices.callForPerformSyncCheck(request);
    });
}

void ClientRegistration::normalLogin(const NormalLoginMessage &data, QTcpSocket *socket)
{
    const QString profile = data.profileName.value_or(QString());
    const QString user = data.solvaneUserName.value_or(QString());
    if (!acceptableNames(logger(), QStringLiteral("NormalLogin"), profile, user, true))
        return;
    // The sign-in reads the account's type and settings from the profile's
    // own files, which the user controls and which may never answer (a FUSE
    // mount of theirs): they are read ahead on a worker counted against
    // that user, and the sign-in runs on what was read. The connection's
    // later frames wait behind it, so they still find the sign-in done,
    // while every other connection is served.
    auto *dispatcher = qobject_cast<ChannelDispatcher *>(parent());
    std::function<void()> release = dispatcher ? dispatcher->holdFrames(socket) : std::function<void()>([] {});
    ProfileFileReads::runOnFilesReadAhead(this, profile, user, [this, data, user, profile, release] {
        signInOnFiles(data, user, profile);
        release();
    });
}

void ClientRegistration::signInOnFiles(const NormalLoginMessage &data, const QString &user, const QString &profile)
{
    UserDS *ds = mContext.users;

    if (data.userType) {
        UserAccountType type = UserAccountType::Storage;
        if (data.dedup_enabled.value_or(false))
            type = UserAccountType::DedupBySettings;
        else if (SignInAccountKind(*data.userType) == SignInAccountKind::Dedup)
            type = UserAccountType::Dedup;
        ds->setUserType(type, user, profile);
    }
    logger()->logDaemonTrace(QStringLiteral("NormalLogin Received User : %1 Profile : %2").arg(user, profile), true);
    AccountSignInProof::noteSignIn(user, profile);
    enableTunnelForClassicSignIn(logger(), data.userType);

    const QString previous =
        mServices.connChannelUserForProfile ? mServices.connChannelUserForProfile(profile) : QString();
    if (!previous.isEmpty() && previous != user && mServices.stopPropagationChannelforUser)
        mServices.stopPropagationChannelforUser(previous, profile);

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    grantFolderToProfile(logger(), files.pathForApplicationFile(DaemonFileCode::RootUserFolder), profile);

    if (mServices.resetRemoteOnLoginForUser)
        mServices.resetRemoteOnLoginForUser(user, profile);

    if (!previous.isEmpty() && previous == user)
        resetAdminChannelOnServerChange(profile, nullptr);
    else
        normalLoginAccountSwitch(user, profile, previous);

    if (mServices.stopCDPControllerIfServingOther)
        mServices.stopCDPControllerIfServingOther(user);

    normalLoginEnumeration(user, profile, data);

    if (mServices.dbControllerForUser)
        mServices.dbControllerForUser(user, profile);
    Timing::singleShot(20'000, this, [this, user, profile] {
        if (mServices.timerCallForInitilazeCDP)
            mServices.timerCallForInitilazeCDP(
                QVariantMap{{QStringLiteral("UserName"), user}, {QStringLiteral("Profile"), profile}});
    });
}

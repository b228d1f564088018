#include "remote/MachineDeletion.h"
#include "registries/FileRegistry.h"

#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "protocol/SessionStopMessages.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/LockDetails.h"
#include "remote/LongPollProtocol.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/PropagationChannel.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteOperations.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"
#include "utility/HVUtility.h"
#include "foundation/SchedulerFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <thread>

namespace MachineDeletion {

namespace {

QMutex gHooksLock;
Hooks gHooks;

// The deleted-machine lists are read and rewritten whole.
QMutex gListLock;

const char *const kIdentity[] = {"cname", "pname", "mid", "hname"};

QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

// A settings-key template filled in order ("%@" by "%@").
QString formatted(const QString &key, const QStringList &values)
{
    return Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(key), values));
}

QString listPath(const QString &profile)
{
    return formatted(QStringLiteral("RemoteManageInfoPath"), {Paths::homeFolder(profile)});
}

QString accountFile(const QString &profile, const QString &user, const QString &name)
{
    return ProfileSettingsFiles::pathForKey(QStringLiteral("ApplicationUserFolderPath"), profile) + QStringLiteral("/Accounts/")
           + user + u'/' + name;
}

void remove(const QString &profile, const QString &path)
{
    if (path.isEmpty())
        return;
    QString error;
    if (!SafeFs::removeFile(Paths::homeFolder(profile), path, &error))
        RemoteTrace::line(QStringLiteral("Account file not removed on machine delete: %1").arg(error));
}

// The account's files in the profile's home. The lock details go too:
// the next sign-in takes the console's locks afresh.
void removeAccountFiles(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    remove(profile, ProfileSettingsFiles::pathForKey(QStringLiteral("LastUserLoginDetailsFilePath"), profile));
    remove(profile, formatted(QStringLiteral("LoginDetailsFilePath"), {home, user}));
    remove(profile, accountFile(profile, user, QStringLiteral("backupReferenceFile.plist")));
    remove(profile, accountFile(profile, user, QStringLiteral("localBackupReferenceFile.plist")));
    remove(profile, ProfileSettingsFiles::pathForKey(QStringLiteral("DedupBackupsetOrder"), profile, user));
    remove(profile, formatted(QStringLiteral("NetworkBackupsetPath"), {home, user}));
    ProfileSettingsFiles::edit(profile, ProfileSettingsFiles::pathForKey(QStringLiteral("ExpendCollapse"), profile, user),
                               ProfileSettingsFiles::Missing::Create, [](QVariantMap &state) {
                                   state.insert(QStringLiteral("IsMappedDriveSelectedForBackup"), QStringLiteral("NO"));
                                   state.insert(QStringLiteral("IsExpanded"), QStringLiteral("YES"));
                                   return true;
                               });
    remove(profile, LockDetails::path(profile, user));
    // The next policy message is a first one again.
    ProfileSettingsFiles::edit(profile, ProfileSettingsFiles::pathForKey(QStringLiteral("WebsockPropagationDetails"), profile),
                               ProfileSettingsFiles::Missing::Skip, [&](QVariantMap &ledger) {
                                   return ledger.remove(user) > 0;
                               });
}

void endSession(const RemoteContext &context, const Hooks &hooks, const QString &user, const QString &profile)
{
    if (hooks.endSession) {
        hooks.endSession(user, profile);
        return;
    }
    UserDS *ds = context.users;
    if (std::shared_ptr<RemoteChannelSession> session = ds->connChannelForProfile(profile)) {
        session->setStopOperation(true);
        ds->removeConnChannelsforProfile(profile);
    }
}

// After the profile's session ended: the profile leaves the account's
// administrator registrations, and the account's propagation and
// administrator channels stop unless a session of the account (or of
// another sub-account of the administrator) still runs in another profile.
void stopChannelsOfProfile(const RemoteContext &context, const QString &user, const QString &profile)
{
    UserDS *ds = context.users;
    const auto admins = ds->adminUsers();
    for (auto it = admins.cbegin(); it != admins.cend(); ++it)
        if (it.value().contains(user))
            ds->removeSubaccountName(user, profile, it.key());
    PropagationChannels::stop(context, user, nullptr);
    AdminConsoleChannels::stop(context, user, nullptr);
}

// fromCloud: the deletion of every profile of the account (the
// dashboard, an operation or the application found it), not the
// console's request for one profile.
void sendLogout(const RemoteContext &context, const Hooks &hooks, const QString &user, const QString &profile,
                bool fromCloud = false)
{
    LogoutOnMachineDeleteMessage notice;
    notice.userName = user;
    notice.profile = profile;
    if (hooks.sendToClients) {
        hooks.sendToClients(profile, user, notice);
    } else {
        const QVariantMap message = notice.toFrame().toVariantMap();
        context.users->sendData(message, 0, profile, user);
        context.users->sendData(message, 0, profile);
    }
    RemoteTrace::line((fromCloud ? QStringLiteral("logoutOnMachineDelete message sent to App  on machine Delete from cloud or "
                                                  "user : %1  profile: %2")
                                 : QStringLiteral("logoutOnMachineDelete message sent to App  on machine Delete for user : %1  "
                                                  "profile: %2"))
                          .arg(user, profile));
}

bool usableNames(const QString &user, const QString &profile)
{
    return Paths::isSafeName(user) && Paths::isSafeName(profile) && !Paths::homeFolder(profile).isEmpty();
}

} // namespace

void setHooks(const Hooks &hooks)
{
    QMutexLocker lock(&gHooksLock);
    gHooks = hooks;
}

Hooks hooks()
{
    QMutexLocker lock(&gHooksLock);
    return gHooks;
}

int loginType(const QString &user, const QString &profile)
{
    const QVariantMap login = ProfileSettingsFiles::read(
        profile, formatted(QStringLiteral("LoginDetailsFilePath"), {Paths::homeFolder(profile), user}));
    if (login.value(QStringLiteral("LoginTypeSSO")).toBool())
        return 1;
    if (login.value(QStringLiteral("LoginTypeGoogle")).toBool())
        return 2;
    return 0;
}

QVariantList deletedMachines(const QString &profile)
{
    return PropertyList::fromData(ConsoleUserFiles::read(profile, listPath(profile))).toList();
}

bool recordDeletion(const QVariantMap &record)
{
    const QString profile = textOf(record, "pname");
    if (record.isEmpty() || !Paths::isSafeName(profile) || Paths::homeFolder(profile).isEmpty())
        return false;
    QMutexLocker lock(&gListLock);
    QVariantList list = deletedMachines(profile);
    if (list.contains(record))
        return true;
    list << record;
    QString error;
    if (!ConsoleUserFiles::write(profile, listPath(profile), PropertyList::toData(list), &error)) {
        RemoteTrace::line(QStringLiteral("Deleted machine not recorded: %1").arg(error));
        return false;
    }
    return true;
}

bool isMachineDeletedForUser(const QString &user, const QString &profile)
{
    const QString mid = HVUtility::machineIDForRemoteMange();
    const QString name = HVUtility::machineName();
    for (const QVariant &item : deletedMachines(profile)) {
        const QVariantMap entry = item.toMap();
        if (textOf(entry, "cname") == user && textOf(entry, "mid") == mid && textOf(entry, "hname") == name)
            return true;
    }
    return false;
}

bool deleteForProfile(const RemoteContext &context, const QString &user, const QString &profile, const QVariantMap &data)
{
    if (data.isEmpty())
        return false;
    // The console's record names the account: the trace holds it encoded.
    const QString content = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact));
    RemoteTrace::line(QStringLiteral("Delete Computer Request handled for User:%1  Profile: %2 Content:%3")
                          .arg(user, profile, urlEncode::encodePerRequirement(content)));
    // The caller (the console's check of its four names, the bootstrap's
    // account status) decided that this computer is gone for the account
    // at the profile; the record only says which of its work may be named.
    if (!usableNames(user, profile))
        return false;

    // A sign-in right after the deletion fetches its server time at once,
    // whether the console or the dashboard deleted the machine.
    context.remote->clearFetchTokenTimeDetails();
    QVariantMap record = data;
    record.insert(QStringLiteral("loginType"), loginType(user, profile));
    // Only into the profile's own list: a record naming another profile
    // never writes in that profile's home.
    if (textOf(record, "pname") == profile)
        recordDeletion(record);

    bool complete = true;
    for (const char *key : kIdentity)
        complete = complete && data.contains(QLatin1String(key));
    RemoteOperations *operations = RemoteOperations::installed();
    if (complete) {
        RemoteTrace::line(QStringLiteral("Stopping and removing connected channel for User:%1 Profile : %2").arg(user, profile));
        if (operations)
            operations->stopAllOperationsForUser(user, profile);
    } else {
        // The computer is gone all the same: its sign-in files go, its
        // session ends and its programs log out; only the running work
        // is left to end on its own.
        RemoteTrace::line(QStringLiteral("Delet computer request is not handled for User:%1 Profile : %2").arg(user, profile));
    }
    removeAccountFiles(user, profile);

    const Hooks h = hooks();
    for (int i = 0; operations && i < h.operationWaits && operations->doesOperationExistForUser(user, profile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(h.waitSliceMs));
    endSession(context, h, user, profile);
    stopChannelsOfProfile(context, user, profile);
    SchedulerFiles::resetDeviceTrust(user, profile);
    sendLogout(context, h, user, profile);
    return complete;
}

void deleteForProfiles(const RemoteContext &context, const QString &user, const QStringList &profiles,
                       const QStringList &allowed, bool logout)
{
    const Hooks h = hooks();
    // The sessions of the account end first (among the profiles the sender
    // may speak for); the profiles they served are the ones cleaned. With
    // none, the profiles where the account is signed in are.
    QStringList cleaned;
    const auto sessions = context.users->allConnectedChannels();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        const auto session = std::dynamic_pointer_cast<ConnectedChannels>(it.value());
        if (!session || session->userName() != user || !allowed.contains(it.key()) || cleaned.contains(it.key())
            || !usableNames(user, it.key()))
            continue;
        RemoteTrace::line(QStringLiteral("Machine deleted from classic view :stopping and removing connected channel for User:%1 in Profile:%2 ")
                              .arg(user, it.key()));
        endSession(context, h, user, it.key());
        cleaned << it.key();
    }
    if (cleaned.isEmpty())
        for (const QString &profile : profiles)
            if (usableNames(user, profile) && !cleaned.contains(profile))
                cleaned << profile;
    RemoteOperations *operations = RemoteOperations::installed();
    for (const QString &profile : cleaned) {
        // What still runs for the account here would work for a machine
        // the account no longer has.
        if (operations)
            operations->stopBackgroundWorkForUser(user, profile);
        stopChannelsOfProfile(context, user, profile);
        recordDeletion(QVariantMap{{QStringLiteral("loginType"), loginType(user, profile)},
                                   {QStringLiteral("cname"), user},
                                   {QStringLiteral("pname"), profile},
                                   {QStringLiteral("mid"), HVUtility::machineIDForRemoteMange()},
                                   {QStringLiteral("hname"), HVUtility::machineName()}});
        removeAccountFiles(user, profile);
        SchedulerFiles::resetDeviceTrust(user, profile);
        if (logout)
            sendLogout(context, h, user, profile, true);
    }
    // As after the console's deletion: the next sign-in logs in at once.
    if (!cleaned.isEmpty())
        context.remote->clearFetchTokenTimeDetails();
}

} // namespace MachineDeletion

#pragma once
// UserDS: the daemon's one registry of who is connected and what runs for
// whom. The daemon serves several local users at once (each a *profile*,
// named by its login name), and at each profile one storage account (the
// *user*, the account user name) may be signed in. The registry maps
// profiles to users and to the channel sockets of the two applications,
// keeps the running operations and their controllers, hands out (creating
// them on first request) the per-user and per-profile workers that must
// exist only once, keeps the delayed-start records, the remote-management
// sessions and the admin-console accounts, decides and caches each
// account's type, and is the only way a frame reaches an application or a
// monitor (sendData). A running operation and an account's type belong to
// the pair (profile, account): the same account name signed in at another
// profile owns neither.
//
// It is used at once from the main event loop, from worker threads and
// from operation queues, so every map has a lock. Nothing is saved: every
// map starts empty when the daemon starts.
//
// Workers of other subsystems are kept by key without the registry knowing
// their classes: each kind has a map of std::shared_ptr<T> under the keys
// the daemon has always used, and the caller that asks for a worker passes
// the function that makes one. Where the registry itself must ask something
// of a worker (enumeration states, stopping an archive cleanup or a
// remote-management session), the worker implements one of the small
// interfaces below.
#include "foundation/TimerData.h"
#include "foundation/UserDSStatusNotice.h"
#include "model/ClientUser.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

// The account type of a user as the daemon decides it.
enum class UserAccountType : int {
    Storage = 0,          // storage-service account without deduplication
    DedupBySettings = 1,  // deduplicating, known from the deduplication settings
    Dedup = 2,            // deduplicating, known from the account lists' "dedup"
    Rsync = 3,            // legacy rsync-protocol account
};

// What the registry reads of a backup-set enumeration controller.
class EnumerationStatus {
public:
    virtual ~EnumerationStatus() = default;
    virtual bool isEnumerationProgress() const = 0;
    virtual bool isSyncCheckDone() const = 0;
    virtual bool isCdpChecksumIsInProgress() const = 0;
    virtual int checksumCreationStatus() const = 0;
    virtual bool didSkipSyncCheck() const = 0;
    // Whether its sync-check helper has already compared the batch that
    // starts at this row offset (false without a helper).
    virtual bool didSyncCompletedForBatch(qint64 rowOffset) const = 0;
    // After a backup or an enumeration: merges the changes continuous
    // protection queued meanwhile and starts its pending work. Without a
    // change queue there is nothing to merge.
    virtual void performCDPOperationOnBackupOrEnumerationCompletion() {}
};

// What the registry asks of an archive-cleanup controller.
class ArchiveCleanupWorker {
public:
    virtual ~ArchiveCleanupWorker() = default;
    virtual QString userName() const = 0;
    virtual void setShouldStopCleanupOperation(bool stop) = 0;
};

// What the registry asks of a remote-management session.
class RemoteChannelSession {
public:
    virtual ~RemoteChannelSession() = default;
    virtual void setStopOperation(bool stop) = 0;
};

// A guarded map of workers of one kind by key. An object is released
// outside the lock, so that a destructor may use the registry again.
class UserDSObjectMap {
public:
    template <class T>
    std::shared_ptr<T> get(const QString &key) const
    {
        QMutexLocker lock(&mLock);
        return cast<T>(mObjects.value(key));
    }

    template <class T>
    void set(const QString &key, std::shared_ptr<T> object)
    {
        std::any old;
        QMutexLocker lock(&mLock);
        auto it = mObjects.find(key);
        if (it != mObjects.end())
            old = std::exchange(*it, std::any(std::move(object)));
        else
            mObjects.insert(key, std::any(std::move(object)));
        lock.unlock();
    }

    // The object under key; made by create() when there is none, or when
    // replace(existing) says so (the old one is released). create() runs
    // under the map's lock, so that a worker is made only once: it must not
    // use the same map.
    template <class T, class Create, class Replace>
    std::shared_ptr<T> obtain(const QString &key, Create &&create, Replace &&replace)
    {
        std::any old;
        QMutexLocker lock(&mLock);
        auto it = mObjects.find(key);
        if (it != mObjects.end()) {
            if (auto existing = cast<T>(*it); existing && !replace(existing))
                return existing;
        }
        std::shared_ptr<T> fresh = create();
        if (it != mObjects.end())
            old = std::exchange(*it, std::any(fresh));
        else
            mObjects.insert(key, std::any(fresh));
        lock.unlock();
        return fresh;
    }

    template <class T, class Create>
    std::shared_ptr<T> obtain(const QString &key, Create &&create)
    {
        return obtain<T>(key, std::forward<Create>(create), [](const std::shared_ptr<T> &) { return false; });
    }

    // True when an entry was there.
    bool remove(const QString &key);
    bool contains(const QString &key) const;
    QStringList keys() const;
    void clear();
    // The whole map at once.
    QHash<QString, std::any> snapshot() const;
    void replaceAll(QHash<QString, std::any> objects);

    template <class T>
    static std::shared_ptr<T> cast(const std::any &value)
    {
        const auto *p = std::any_cast<std::shared_ptr<T>>(&value);
        return p ? *p : std::shared_ptr<T>();
    }

private:
    mutable QMutex mLock;
    QHash<QString, std::any> mObjects;
};

class UserDS : public QObject {
    Q_OBJECT
public:
    // The process-wide registry, made on first use from any thread; it is
    // never freed.
    static UserDS *userDsObject();

    // ---- Composite keys -----------------------------------------------------
    static QString compositeKey(const QString &first, const QString &second);   // "%@_%@"
    static QString dbControllerKey(const QString &profile, const QString &user);
    static QString accountDBKey(const QString &user);                            // "%@_accountDB"
    static QString repoDBKey(const QString &user);                               // "%@_repoDB"
    static QString databaseUpdaterKey(const QString &user, const QString &profile); // "%@_%@_dBUpdater"
    // The owner of a run or an account setting: the pair (profile, account
    // user). Unlike compositeKey no two pairs share one: neither a login
    // name nor a usable account name holds a '/'.
    static QString ownerKey(const QString &profile, const QString &user);

    // ---- Sessions and sockets -------------------------------------------------
    // A registration of the application (isClient) or of the monitor. A
    // profile may have several windows open: each registered application
    // socket is kept with the account it registered with, and hears that
    // account's frames for the profile until it closes or signs out (a
    // socket that registers again only changes its account). A monitor's
    // registration replaces the profile's earlier monitor. The sockets stay
    // owned by the channel, and one that is destroyed leaves the registry by
    // itself. An application's registration with an account sets the
    // account signed in at the profile (one without an account does so only
    // while no other window of the profile holds one); a monitor's sets it
    // only while no application of the profile is registered, and never to
    // none when one is known.
    void addEntryForUser(const QString &user, const QString &profile, QTcpSocket *socket, bool isClient);
    // Forgets the application socket that signed out (with none named, every
    // application socket of the account at the profile); the profile still
    // maps to its user.
    void removeUserOnLogout(const QString &user, const QString &profile, const QTcpSocket *socket = nullptr);
    // The user signed in at the profile; null when none.
    QString userLoggedInProfile(const QString &profile) const;
    std::optional<QSet<QString>> profilesForUser(const QString &user) const;
    // profile -> user (the "ResetProfileUser" message).
    QVariantMap getProfileUserDetails() const;
    // The profile's most recently registered application socket.
    QTcpSocket *socketOnProfile(const QString &profile) const;
    QTcpSocket *MonitorSocketOnProfile(const QString &profile) const;
    QList<QTcpSocket *> socketsForAllClients() const;
    QList<QTcpSocket *> socketsForAllMonitors() const;
    QList<QTcpSocket *> socketsForAllClientsWithUser(const QString &user) const;
    QList<QTcpSocket *> connectedSockets() const;
    // Whether connectedSockets() holds socket, without copying the list.
    bool isConnectedSocket(const QTcpSocket *socket) const;

    // ---- Frames to the applications ------------------------------------------
    // To the application: with a profile, to each of that profile's
    // application sockets registered with the user; with a null profile, to
    // every application socket registered with the user at any profile. The tag is bookkeeping of
    // the caller and never reaches the wire.
    void sendData(const QVariantMap &message, long tag, const QString &profile, const QString &user);
    // To the one connection named (an answer to what it asked); nothing
    // when it has closed.
    void sendDataTo(QTcpSocket *socket, const QVariantMap &message);
    // To the monitors: with a profile, to that profile's monitor; with a
    // null profile, to every registered monitor.
    void sendData(const QVariantMap &message, long tag, const QString &profile);
    // To every registered monitor a frame of its own: frameFor is given the
    // monitor's profile and the account signed in there (empty when none),
    // so that no monitor learns of another profile's account. frameFor runs
    // under the registry's lock and must not call the registry.
    void sendToEachMonitor(const std::function<QVariantMap(const QString &profile, const QString &user)> &frameFor);
    // The same for a frame that depends on nothing but the monitor's profile
    // and that account (the profile's account at every registration): each
    // pair's frame is encoded once and kept in kept, the caller's own for
    // that kind of frame (used under the registry's lock, and emptied past
    // a few hundred pairs).
    void sendToEachMonitor(const std::function<QVariantMap(const QString &profile, const QString &user)> &frameFor,
                           QHash<QString, QByteArray> &kept);
    // Whether a monitor is registered at the profile: someone is logged in
    // there to see what is sent to it.
    bool hasMonitorAt(const QString &profile) const;

    // ---- Running operations ---------------------------------------------------
    // An operation belongs to the pair (profile, account user): the same
    // account signed in at another profile owns none of it, so every lookup
    // names both.
    template <class T>
    void addOperation(const QString &name, std::shared_ptr<T> controller, const QString &user, const QString &profile)
    {
        addOperationEntry(name, std::any(std::move(controller)), user, profile);
    }
    void removeOperation(const QString &name, const QString &user, const QString &profile);
    std::optional<QStringList> operationsRunningForProfile(const QString &profile) const;
    // The names of the pair's running operations; no value when it has none
    // recorded.
    std::optional<QStringList> operationsRunningForUser(const QString &user, const QString &profile) const;
    template <class T>
    std::shared_ptr<T> controllerForOperation(const QString &name, const QString &user, const QString &profile) const
    {
        QMutexLocker lock(&mOperationLock);
        return UserDSObjectMap::cast<T>(mUserOpCtrls.value(ownerKey(profile, user)).value(name));
    }
    bool doesOperation(const QString &name, const QString &user, const QString &profile) const;
    // ownerKey(profile, user) -> {name -> controller}.
    QHash<QString, QHash<QString, std::any>> getAllBackupOperationController() const;

    // ---- Workers made on first request ---------------------------------------
    // create(isDedup) makes the file-state database controller and opens its
    // databases (isDedup for account types 1 and 2).
    // stale(existing) says when the kept one no longer serves (its database
    // folder is not the one the profile's home gives now): it is made anew.
    template <class T, class Create, class Stale>
    std::shared_ptr<T> dbControllerForUser(const QString &user, const QString &profile, Create &&create, Stale &&stale)
    {
        const QString key = dbControllerKey(profile, user);
        if (auto existing = mDataBaseController.get<T>(key); existing && !stale(existing))
            return existing;
        const bool dedup = isDedupServerForUserName(user, profile);
        return mDataBaseController.obtain<T>(key, [&] { return create(dedup); }, std::forward<Stale>(stale));
    }
    // Made when absent, or anew while shouldRecreateAccountDB is set (which
    // the request clears).
    template <class T, class Create>
    std::shared_ptr<T> serverAccountDatabaseControllerForUser(const QString &user, const QString &profile, Create &&create)
    {
        Q_UNUSED(profile);
        const bool recreate = mShouldRecreateAccountDB.exchange(false);
        return mDataBaseController.obtain<T>(accountDBKey(user), std::forward<Create>(create),
                                             [recreate](const std::shared_ptr<T> &) { return recreate; });
    }
    template <class T, class Create>
    std::shared_ptr<T> serverRepoDatabaseControllerForUser(const QString &user, const QString &profile, Create &&create)
    {
        Q_UNUSED(profile);
        const bool recreate = mShouldRecreateRepoDB.exchange(false);
        return mDataBaseController.obtain<T>(repoDBKey(user), std::forward<Create>(create),
                                             [recreate](const std::shared_ptr<T> &) { return recreate; });
    }
    template <class T, class Create>
    std::shared_ptr<T> serverAccountDatabaseUpdaterForUser(const QString &user, const QString &profile, Create &&create)
    {
        return mDatabaseUpdaters.obtain<T>(databaseUpdaterKey(user, profile), std::forward<Create>(create));
    }
    void removeDataBaseUpdaterForUser(const QString &user, const QString &profile);
    template <class T>
    void addDataBaseController(std::shared_ptr<T> controller, const QString &key)
    {
        mDataBaseController.set(key, std::move(controller));
    }
    void removeDataBaseControllerForUser(const QString &key);

    // The local-destination index database queue of a path; made anew when
    // its database file has vanished. create(path, isDedup).
    template <class T, class Create>
    std::shared_ptr<T> getLocalDBQueueWrapperObject(const QString &path, bool isDedup, Create &&create)
    {
        return mLocalDBQueueWrapperDictionary.obtain<T>(
            path, [&] { return create(path, isDedup); },
            [&](const std::shared_ptr<T> &) { return !localDatabaseFileExists(path); });
    }
    template <class T, class Create>
    std::shared_ptr<T> createLocalDBQueueWrapperObject(const QString &path, bool isDedup, Create &&create)
    {
        std::shared_ptr<T> fresh = create(path, isDedup);
        mLocalDBQueueWrapperDictionary.set(path, fresh);
        return fresh;
    }
    template <class T, class Create>
    std::shared_ptr<T> deleteOldAndRecreateLocalDBQueueWrapperObject(const QString &path, bool isDedup, Create &&create)
    {
        removeEntryForLocalDBPath(path);
        return createLocalDBQueueWrapperObject<T>(path, isDedup, std::forward<Create>(create));
    }
    void removeEntryForLocalDBPath(const QString &path);

    // The user's catalogue manager of local (isLocal) or online backups;
    // create(isDedup) is told the account kind only when it is made.
    template <class T, class Create>
    std::shared_ptr<T> dbManagerForUser(const QString &user, bool isLocal, Create &&create)
    {
        UserDSObjectMap &managers = isLocal ? mLocalDBManagers : mIntDBManagers;
        if (auto existing = managers.get<T>(user))
            return existing;
        // Kept for the account at every profile: its kind as the profile
        // holding the account's files has it.
        const bool dedup = isDedupServerForUserName(user, QString());
        return managers.obtain<T>(user, [&] { return create(dedup); });
    }
    // Forgets both managers, but only while the user is signed in at one
    // profile: the other profiles' applications still use them.
    void removeDBManagerForUser(const QString &user);

    template <class T, class Create>
    std::shared_ptr<T> thumbnailCtrlForUser(const ClientUser &user, Create &&create)
    {
        return mThumbnailCtrlDict.obtain<T>(user.UserName(), [&] { return create(user); });
    }
    void thumbnailJobFinishedForUser(const QString &user);

    // The profile's archive-cleanup controller for this user; one of another
    // user is told to stop and replaced.
    std::shared_ptr<ArchiveCleanupWorker> getArchiveControllerForProfile(
        const QString &profile, const QString &user, const std::function<std::shared_ptr<ArchiveCleanupWorker>()> &create);
    template <class T>
    void AddArchiveCleanupDBRecreateController(std::shared_ptr<T> controller, const QString &profile, const QString &user)
    {
        mArchiveCleanupDBRecreateControllers.set(compositeKey(profile, user), std::move(controller));
    }
    void RemoveArchiveCleanupDBRecreateControllerForProfile(const QString &profile, const QString &user);

    // ---- Delayed-start records ----------------------------------------------
    // A new record for details["profileName"] with the user name of
    // details["userName"], replacing an older one.
    std::shared_ptr<TimerData> createTimerDataWithDetailsAndAdd(const QVariantMap &details);
    std::shared_ptr<TimerData> GetTimerDataForProfileName(const QString &profile) const;
    void RemoveTimerDataForProfile(const QString &profile);

    // ---- Enumeration controllers ---------------------------------------------
    struct EnumerationEntry {
        std::shared_ptr<EnumerationStatus> EnumerationObj;
        QString userName;
    };
    void addEnumerationController(std::shared_ptr<EnumerationStatus> controller, const QString &profile,
                                  const QString &user, const QString &backupType);
    void removeEnumerationControllerForProfile(const QString &profile, const QString &backupType);
    // The user is not part of the lookup.
    std::shared_ptr<EnumerationStatus> getEnumerationControllerForProfile(const QString &profile, const QString &user,
                                                                        const QString &backupType) const;
    bool isEnumerationInProgressForUser(const QString &user, const QString &profile, const QString &backupType) const;
    bool isEnumerationDone(const QString &profile, const QString &user, const QString &backupType) const;
    bool isSyncCheckDoneForUser(const QString &user, const QString &profile, const QString &backupType) const;
    bool isSyncCheckDoneForUser(const QString &user, const QString &profile, qint64 offset,
                                const QString &backupType) const;
    bool isCdpChecksumInProgress(const QString &user, const QString &profile, const QString &backupType) const;
    int isChecksumInsertionInProgressForUser(const QString &user, const QString &profile,
                                             const QString &backupType) const;
    bool didSkipSyncForUser(const QString &user, const QString &profile, const QString &backupType) const;

    // ---- Remote management ----------------------------------------------------
    // An older session of the profile is told to stop and replaced.
    void addConnChannel(std::shared_ptr<RemoteChannelSession> channel, const QString &profile);
    std::shared_ptr<RemoteChannelSession> connChannelForProfile(const QString &profile) const;
    QHash<QString, std::shared_ptr<RemoteChannelSession>> allConnectedChannels() const;
    // The sessions are forgotten without being told to stop.
    void removeConnChannelsforProfile(const QString &profile);
    void removeALLConnectedChannels();

    void addUserForPropagation(const QString &user);
    void removeUserForPropagation(const QString &user);
    void removeAllUsersForPropagation();

    // A null parent account is ignored.
    void addSubaccountName(const QString &subAccount, const QString &profile, const QString &parent);
    // The account leaves the parent's set only with its last profile.
    void removeSubaccountName(const QString &subAccount, const QString &profile, const QString &parent);
    void removeSubaccountName(const QString &subAccount, const QString &parent);
    // A copy (empty when none is recorded); no value for a null argument.
    std::optional<QSet<QString>> addedSubAccountsForParentAccount(const QString &parent) const;
    std::optional<QSet<QString>> profilesForSubAccount(const QString &subAccount) const;
    void removeAdminUser(const QString &parent);
    void removeALLUsersForAdminChannel();

    // Blocks or unblocks a profile and announces it with logOperationStatus.
    void blockForProfile(const QString &profile, bool blocked, const QString &user);
    bool isProfileBlocked(const QString &profile) const;

    // A null date means now.
    void setRemoteLoginScriptDictForUser(const QString &user, const QString &profile, const QDateTime &date);
    // True without a recorded call, else only more than an hour after it.
    bool shouldCallRemoteLoginForUser(const QString &user, const QDateTime &time, const QString &profile) const;

    // ---- Account type and account facts --------------------------------------
    // The account kind belongs to (profile, user) and is decided from that
    // profile's own files: another profile that signs in with the same
    // account name, or says something of its kind, changes nothing here.
    // A null profile (a caller that knows none) means the profile whose
    // home holds the account's files (accountFilesProfile).
    UserAccountType typeOfUser(const QString &user, const QString &profile);
    // Stores the type when the pair has none yet or while
    // shouldUpdateDedupType is set.
    void setUserType(UserAccountType type, const QString &user, const QString &profile);
    bool isDedupServerForUserName(const QString &user, const QString &profile);
    // The storage-server port of the account last signed in at the profile;
    // "443" when none is recorded.
    QString getVornSrvPort(const QString &profile) const;
    // The computer's folder name on the server for the user; the machine
    // name when none is recorded, empty when backups go to the top.
    QString currentMPCNameForUser(const QString &user) const;

    // ---- Whole maps and flags -------------------------------------------------
    QHash<QString, std::shared_ptr<RemoteChannelSession>> profileConnChannels() const;
    void setProfileConnChannels(const QHash<QString, std::shared_ptr<RemoteChannelSession>> &map);
    QStringList userPropagation() const;
    void setUserPropagation(const QStringList &users);
    QHash<QString, QSet<QString>> adminUsers() const;
    void setAdminUsers(const QHash<QString, QSet<QString>> &map);
    QHash<QString, QSet<QString>> adminConsoleUserProfiles() const;
    void setAdminConsoleUserProfiles(const QHash<QString, QSet<QString>> &map);
    QHash<QString, bool> profileBlockStatus() const;
    void setProfileBlockStatus(const QHash<QString, bool> &map);
    QHash<QString, QHash<QString, QDateTime>> remoteLoginScriptCallProfileUserTime() const;
    void setRemoteLoginScriptCallProfileUserTime(const QHash<QString, QHash<QString, QDateTime>> &map);
    QHash<QString, std::shared_ptr<TimerData>> backupTimers() const;
    void setBackupTimers(const QHash<QString, std::shared_ptr<TimerData>> &map);
    QHash<QString, EnumerationEntry> fileEnumerationControllers() const;
    void setFileEnumerationControllers(const QHash<QString, EnumerationEntry> &map);
    // By ownerKey(profile, user).
    QHash<QString, UserAccountType> userNameType() const;
    void setUserNameType(const QHash<QString, UserAccountType> &map);

    UserDSObjectMap &dataBaseController() { return mDataBaseController; }
    UserDSObjectMap &localDBQueueWrapperDictionary() { return mLocalDBQueueWrapperDictionary; }
    UserDSObjectMap &databaseUpdaters() { return mDatabaseUpdaters; }
    UserDSObjectMap &intDBManagers() { return mIntDBManagers; }
    UserDSObjectMap &LocalDBManagers() { return mLocalDBManagers; }
    UserDSObjectMap &thumbnailCtrlDict() { return mThumbnailCtrlDict; }
    UserDSObjectMap &archiveCleanupDBRecreateControllers() { return mArchiveCleanupDBRecreateControllers; }

    bool shouldRecreateRepoDB() const { return mShouldRecreateRepoDB; }
    void setShouldRecreateRepoDB(bool v) { mShouldRecreateRepoDB = v; }
    bool shouldRecreateAccountDB() const { return mShouldRecreateAccountDB; }
    void setShouldRecreateAccountDB(bool v) { mShouldRecreateAccountDB = v; }
    bool shouldUpdateDedupType() const { return mShouldUpdateDedupType; }
    void setShouldUpdateDedupType(bool v) { mShouldUpdateDedupType = v; }
    bool ShouldSkipCacheDBCheck() const { return mShouldSkipCacheDBCheck; }
    void setShouldSkipCacheDBCheck(bool v) { mShouldSkipCacheDBCheck = v; }

signals:
    // The in-process "logOperationStatus" notification (a "BlockProfile"
    // notice for a profile blocked or unblocked here).
    void logOperationStatus(const OperationStatusNotice &notice);
    // The in-process "profileBlocked" notification: an older-path backup's
    // progress on the profile's console session was stopped ({"Status"
    // "0" or "1", "Type" "BackupStatus", "Profile"}).
    void profileBlocked(const QVariantMap &info);

private:
    UserDS();
    ~UserDS() override;

    void addOperationEntry(const QString &name, std::any controller, const QString &user, const QString &profile);
    void forgetDestroyedSockets();
    static bool localDatabaseFileExists(const QString &path);
    // The profile whose home holds the user's account files: the console
    // user's when the user is signed in there (or nowhere known), else a
    // profile at which the user is signed in.
    QString accountFilesProfile(const QString &user) const;
    // Stores a type of (profile, user) whatever is cached when replace (the
    // deduplication settings decide).
    void storeUserType(UserAccountType type, const QString &user, const QString &profile, bool replace);
    // Writes one frame to each socket; the session lock is held.
    void writeFrameLocked(const QList<QPointer<QTcpSocket>> &sockets, const QByteArray &frame);
    // Traces a dropped frame once per target until a socket registers.
    void traceDropLocked(const QString &target, const QString &line);

    // Both sendToEachMonitor: with kept, each pair's frame is made once.
    void fanOutToMonitors(const std::function<QVariantMap(const QString &, const QString &)> &frameFor,
                                 QHash<QString, QByteArray> *kept);
    // Sessions (mSessionLock).
    mutable QMutex mSessionLock;
    QList<QPointer<QTcpSocket>> mConnectedSockets;
    QHash<QString, QString> mProfileUser;
    // An application socket and the account it registered with.
    struct ClientSocket {
        QPointer<QTcpSocket> socket;
        QString user;
    };
    // profile -> its windows, in the order they registered.
    QHash<QString, QList<ClientSocket>> mProfileClientSocks;
    QHash<QString, QPointer<QTcpSocket>> mProfileMonitorSock;
    QHash<QString, QSet<QString>> mUserLoggedInProfiles;
    QSet<QString> mReportedDrops;

    // Operations (mOperationLock).
    mutable QMutex mOperationLock;
    QHash<QString, QStringList> mProfileOpName;
    // Both by ownerKey(profile, user).
    QHash<QString, QStringList> mUserOpname;
    QHash<QString, QHash<QString, std::any>> mUserOpCtrls;

    UserDSObjectMap mThumbnailCtrlDict;
    UserDSObjectMap mIntDBManagers;
    UserDSObjectMap mLocalDBManagers;
    UserDSObjectMap mDataBaseController;
    UserDSObjectMap mLocalDBQueueWrapperDictionary;
    UserDSObjectMap mArchiveCleanupDBRecreateControllers;
    UserDSObjectMap mDatabaseUpdaters;

    mutable QMutex mChannelLock;
    QHash<QString, std::shared_ptr<RemoteChannelSession>> mProfileConnChannels;

    // Propagation, admin accounts, blocks, remote-login times (mAdminLock).
    mutable QMutex mAdminLock;
    QStringList mUserPropagation;
    QHash<QString, QSet<QString>> mAdminUsers;
    QHash<QString, QSet<QString>> mAdminConsoleUserProfiles;
    QHash<QString, bool> mProfileBlockStatus;
    QHash<QString, QHash<QString, QDateTime>> mRemoteLoginScriptCallProfileUserTime;

    mutable QMutex mEnumerationLock;
    QHash<QString, EnumerationEntry> mFileEnumerationControllers;

    // Both by ownerKey(profile, user).
    mutable QMutex mTypeLock;
    QHash<QString, UserAccountType> mUserNameType;
    // A type decided without being cached (the account's files are not all
    // there yet), with what its files looked like then: while none of them
    // changed, asking again gives the same answer without reading them.
    struct TentativeType {
        UserAccountType type;
        QList<QByteArray> stamps;
    };
    QHash<QString, TentativeType> mTentativeUserType;

    mutable QMutex mTimerLock;
    QHash<QString, std::shared_ptr<TimerData>> mBackupTimers;

    mutable QMutex mArchiveLock;
    QHash<QString, std::shared_ptr<ArchiveCleanupWorker>> mArchiveCleanupControllerForProfile;

    std::atomic<bool> mShouldRecreateRepoDB{false};
    std::atomic<bool> mShouldRecreateAccountDB{false};
    std::atomic<bool> mShouldUpdateDedupType{false};
    std::atomic<bool> mShouldSkipCacheDBCheck{false};
};

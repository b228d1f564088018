/*
 * Keeps the daemon's in-memory records of sockets, running operations, workers, timers,
 * enumerations and remote management, with a separate mutex for each group. A registration through
 * addEntryForUser fills the session maps that the socket lookups read; a logout or a socket's
 * destroyed signal takes entries out again. Lookups return copies, shared pointers or raw socket
 * pointers, which the caller uses after the lock is gone. QMutex is not recursive, so a method
 * that holds one of these locks must not reach another method that takes the same one. Objects
 * whose destructors may come back to the registry are therefore released after unlocking, usually
 * by moving them into a local declared before the locker.
 */
#include "foundation/UserDS.h"

#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>

// ---- UserDSObjectMap ----------------------------------------------------------

bool UserDSObjectMap::remove(const QString &key)
{
    // Declared before the locker on purpose: locals are destroyed in reverse order, so the mutex
    // is released first and the worker's destructor runs afterwards, free to use this map.
    std::any old;
    QMutexLocker lock(&mLock);
    auto it = mObjects.find(key);
    if (it == mObjects.end())
        return false;
    old = std::move(*it);
    mObjects.erase(it);
    return true;
}

bool UserDSObjectMap::contains(const QString &key) const
{
    QMutexLocker lock(&mLock);
    return mObjects.contains(key);
}

QStringList UserDSObjectMap::keys() const
{
    QMutexLocker lock(&mLock);
    return mObjects.keys();
}

// The swap empties the map under the lock, and the workers die with old once the locker is gone,
// for the same reason as in remove().
void UserDSObjectMap::clear()
{
    QHash<QString, std::any> old;
    QMutexLocker lock(&mLock);
    old.swap(mObjects);
}

// The copy holds its own shared pointers, so every worker in it stays alive while the caller keeps
// the copy, even if the map drops it meanwhile.
QHash<QString, std::any> UserDSObjectMap::snapshot() const
{
    QMutexLocker lock(&mLock);
    return mObjects;
}

// After the swap the by-value parameter carries the previous workers, and the unlock comes before
// they are released.
void UserDSObjectMap::replaceAll(QHash<QString, std::any> objects)
{
    QMutexLocker lock(&mLock);
    objects.swap(mObjects);
    lock.unlock();
}

// ---- The registry -------------------------------------------------------------

UserDS::UserDS()
{
    // Receivers of its notification may live anywhere; the registry itself
    // belongs to the main thread even when a worker made it.
    if (auto *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

UserDS::~UserDS() = default;

UserDS *UserDS::userDsObject()
{
    // Initialisation of a function-local static is thread-safe, so two threads asking first at the
    // same time get one object. Holding it by pointer means no destructor runs at process exit,
    // when other threads could still be using it.
    static UserDS *const instance = new UserDS;
    return instance;
}

QString UserDS::compositeKey(const QString &first, const QString &second)
{
    return first + QLatin1Char('_') + second;
}

// The profile comes first here, while databaseUpdaterKey puts the user first: for profile "bob"
// and user "ann" the keys are "bob_ann" and "ann_bob_dBUpdater". Swapped arguments compile
// silently and miss the entry.
QString UserDS::dbControllerKey(const QString &profile, const QString &user)
{
    return compositeKey(profile, user);
}

// The pairs ("a_b", "c") and ("a", "b_c") give "a_b/c" and "a/b_c" here, where compositeKey gives
// "a_b_c" for both.
QString UserDS::ownerKey(const QString &profile, const QString &user)
{
    return profile + QLatin1Char('/') + user;
}

// Holds no profile, so the controller is shared by all profiles using the account. The suffixes
// keep account, repository and file-state controllers apart, since all three kinds live in
// mDataBaseController.
QString UserDS::accountDBKey(const QString &user)
{
    return user + QStringLiteral("_accountDB");
}

QString UserDS::repoDBKey(const QString &user)
{
    return user + QStringLiteral("_repoDB");
}

QString UserDS::databaseUpdaterKey(const QString &user, const QString &profile)
{
    return compositeKey(user, profile) + QStringLiteral("_dBUpdater");
}

// ---- Sessions and sockets -------------------------------------------------------

void UserDS::addEntryForUser(const QString &user, const QString &profile, QTcpSocket *socket, bool isClient)
{
    if (!socket)
        return;
    QMutexLocker lock(&mSessionLock);
    // The destroyed signal must be connected once per tracked socket, not at each registration, so
    // the list is searched first.
    bool known = false;
    for (const auto &s : std::as_const(mConnectedSockets))
        known = known || s == socket;
    if (!known) {
        mConnectedSockets.append(socket);
        // Sends hold the session lock while they queue a frame on a socket;
        // taking the same lock here keeps a socket from being destroyed in
        // the middle of that.
        connect(socket, &QObject::destroyed, this, [this] { forgetDestroyedSockets(); }, Qt::DirectConnection);
    }
    if (isClient) {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Adding client socket for profile %1 with port %2").arg(profile).arg(socket->localPort()),
            false);
        QList<ClientSocket> &windows = mProfileClientSocks[profile];
        // A socket that registers again keeps its place in the list and only changes its account,
        // so the order socketOnProfile relies on does not move. A window whose socket is already
        // destroyed does not count as signed in.
        bool otherWindowSignedIn = false;
        bool again = false;
        for (ClientSocket &window : windows) {
            if (window.socket == socket) {
                window.user = user;
                again = true;
            } else if (window.socket && !window.user.isEmpty()) {
                otherWindowSignedIn = true;
            }
        }
        if (!again)
            windows.append({socket, user});
        // A window that opens without an account yet does not sign out the
        // profile's other windows.
        if (!user.isEmpty() || !otherWindowSignedIn)
            mProfileUser.insert(profile, user);
        // Only application registrations add here. Neither a logout nor a closing socket takes the
        // profile out again, so profilesForUser tells where the account has registered, not which
        // windows are open now.
        mUserLoggedInProfiles[user].insert(profile);
    } else {
        // The application's frames are routed by the account signed in at
        // the profile. The monitor only echoes the login details it last
        // read, which may be none yet or an account the application has
        // since left: while the profile's application is registered its
        // account stands, and no registration without an account replaces
        // a known one.
        bool applicationRegistered = false;
        // value() is used rather than operator[], so a monitor's registration does not leave an
        // empty window list behind for the profile.
        for (const ClientSocket &window : mProfileClientSocks.value(profile))
            applicationRegistered = applicationRegistered || !window.socket.isNull();
        // With "ann" recorded and no application registered, a monitor reporting "" leaves "ann"
        // and one reporting "eve" sets "eve". For a profile not yet recorded, even "" is stored.
        if (!applicationRegistered && (!user.isEmpty() || !mProfileUser.contains(profile)))
            mProfileUser.insert(profile, user);
        mProfileMonitorSock.insert(profile, socket);
    }
    // A new socket can make a target reachable that was not before, so drops are traced afresh
    // from here.
    mReportedDrops.clear();
}

// Runs in the thread that destroys the socket. Qt clears QPointers before it emits destroyed, so
// the dying socket already reads as null and every null entry can go. Since this takes the session
// lock, a registered socket must never be deleted by code that holds that lock. The profile's
// account in mProfileUser is kept.
void UserDS::forgetDestroyedSockets()
{
    QMutexLocker lock(&mSessionLock);
    mConnectedSockets.removeIf([](const QPointer<QTcpSocket> &s) { return s.isNull(); });
    for (QList<ClientSocket> &windows : mProfileClientSocks)
        windows.removeIf([](const ClientSocket &w) { return w.socket.isNull(); });
    // Comes after the windows were pruned above, since only then can a list have become empty.
    mProfileClientSocks.removeIf([](const auto &it) { return it.value().isEmpty(); });
    mProfileMonitorSock.removeIf([](const auto &it) { return it.value().isNull(); });
}

// Example: a profile has windows s1 and s3 for "ann" and s2 for "bob". A logout naming s1 removes
// s1 alone; one for "ann" naming an unregistered socket, or none, removes s1 and s3. The monitor's
// entry is not touched in either case.
void UserDS::removeUserOnLogout(const QString &user, const QString &profile, const QTcpSocket *socket)
{
    QMutexLocker lock(&mSessionLock);
    auto windows = mProfileClientSocks.find(profile);
    if (windows != mProfileClientSocks.end()) {
        // The window that signed out, when it is registered here; a logout
        // sent on a fresh connection (the window's earlier one is gone)
        // stands for the account's windows at the profile. Another window
        // of the profile still signed in keeps hearing its runs.
        bool named = false;
        // The test for a non-null socket matters: a null argument would otherwise equal a window
        // whose socket has been destroyed, and the match by account would be skipped.
        for (const ClientSocket &w : std::as_const(*windows))
            named = named || (socket && w.socket.data() == socket);
        // Collects the sockets that leave, because the iterator windows is invalid once the
        // profile's entry is erased. They also leave mConnectedSockets, so isConnectedSocket
        // answers false for them although the connection may still be open.
        QList<QPointer<QTcpSocket>> gone;
        windows->removeIf([&](const ClientSocket &w) {
            const bool leaves = named ? w.socket.data() == socket : w.user == user;
            if (leaves)
                gone << w.socket;
            return leaves;
        });
        if (windows->isEmpty())
            mProfileClientSocks.erase(windows);
        for (const QPointer<QTcpSocket> &g : std::as_const(gone))
            if (g)
                mConnectedSockets.removeIf([&](const QPointer<QTcpSocket> &s) { return s == g; });
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("Removing client socket for profile %1 on logout").arg(profile), false);
}

// Null means nothing was recorded for the profile; an empty string that is not null can be the
// account of a window registered before signing in. isEmpty() covers both.
QString UserDS::userLoggedInProfile(const QString &profile) const
{
    QMutexLocker lock(&mSessionLock);
    return mProfileUser.value(profile);
}

std::optional<QSet<QString>> UserDS::profilesForUser(const QString &user) const
{
    QMutexLocker lock(&mSessionLock);
    auto it = mUserLoggedInProfiles.constFind(user);
    if (it == mUserLoggedInProfiles.constEnd())
        return std::nullopt;
    return *it;
}

QVariantMap UserDS::getProfileUserDetails() const
{
    QMutexLocker lock(&mSessionLock);
    QVariantMap map;
    for (auto it = mProfileUser.constBegin(); it != mProfileUser.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Walks from the newest registration to the oldest and skips destroyed sockets. The pointer is not
// guarded after the return: the channel owns the socket and may destroy it, so callers should keep
// it in a QPointer if they hold on to it.
QTcpSocket *UserDS::socketOnProfile(const QString &profile) const
{
    QMutexLocker lock(&mSessionLock);
    const QList<ClientSocket> windows = mProfileClientSocks.value(profile);
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (it->socket)
            return it->socket.data();
    return nullptr;
}

QTcpSocket *UserDS::MonitorSocketOnProfile(const QString &profile) const
{
    QMutexLocker lock(&mSessionLock);
    return mProfileMonitorSock.value(profile).data();
}

namespace {

// Takes no lock itself: the caller must hold mSessionLock while the map is read.
QList<QTcpSocket *> liveSockets(const QHash<QString, QPointer<QTcpSocket>> &map)
{
    QList<QTcpSocket *> out;
    for (const auto &s : map)
        if (s)
            out << s.data();
    return out;
}

} // namespace

// One socket may be registered at several profiles, and the contains() test lists it once, so a
// broadcast does not reach it twice.
QList<QTcpSocket *> UserDS::socketsForAllClients() const
{
    QMutexLocker lock(&mSessionLock);
    QList<QTcpSocket *> out;
    for (const QList<ClientSocket> &windows : mProfileClientSocks)
        for (const ClientSocket &w : windows)
            if (w.socket && !out.contains(w.socket.data()))
                out << w.socket.data();
    return out;
}

QList<QTcpSocket *> UserDS::socketsForAllMonitors() const
{
    QMutexLocker lock(&mSessionLock);
    return liveSockets(mProfileMonitorSock);
}

// Compares the account each socket registered with, not the one in mProfileUser, so two windows of
// one profile with different accounts are told apart.
QList<QTcpSocket *> UserDS::socketsForAllClientsWithUser(const QString &user) const
{
    QMutexLocker lock(&mSessionLock);
    QList<QTcpSocket *> out;
    for (const QList<ClientSocket> &windows : mProfileClientSocks)
        for (const ClientSocket &w : windows)
            if (w.socket && w.user == user && !out.contains(w.socket.data()))
                out << w.socket.data();
    return out;
}

// Applications and monitors together, including a monitor that a later one has replaced at its
// profile, for as long as its socket exists.
QList<QTcpSocket *> UserDS::connectedSockets() const
{
    QMutexLocker lock(&mSessionLock);
    QList<QTcpSocket *> out;
    for (const auto &s : mConnectedSockets)
        if (s)
            out << s.data();
    return out;
}

// Only compares addresses and never dereferences the argument, so a pointer to a socket that is
// already gone may be passed. Null is refused first because a destroyed entry also reads as null
// and would match.
bool UserDS::isConnectedSocket(const QTcpSocket *socket) const
{
    if (!socket)
        return false;
    QMutexLocker lock(&mSessionLock);
    for (const auto &s : mConnectedSockets)
        if (s.data() == socket)
            return true;
    return false;
}

// ---- Running operations ---------------------------------------------------------

void UserDS::addOperationEntry(const QString &name, std::any controller, const QString &user, const QString &profile)
{
    std::any old;
    QMutexLocker lock(&mOperationLock);
    const QString owner = ownerKey(profile, user);
    mProfileOpName[profile].append(name);
    mUserOpname[owner].append(name);
    std::any &slot = mUserOpCtrls[owner][name];
    old = std::exchange(slot, std::move(controller));
    lock.unlock();
}

// Lists emptied here stay in their maps. The lookups below therefore return an empty list after
// the last operation ends and no value only when none was ever added, and callers must treat both
// as nothing running.
void UserDS::removeOperation(const QString &name, const QString &user, const QString &profile)
{
    std::any old;
    const QString owner = ownerKey(profile, user);
    QMutexLocker lock(&mOperationLock);
    if (auto it = mProfileOpName.find(profile); it != mProfileOpName.end())
        it->removeAll(name);
    if (auto it = mUserOpname.find(owner); it != mUserOpname.end())
        it->removeAll(name);
    if (auto it = mUserOpCtrls.find(owner); it != mUserOpCtrls.end())
        old = it->take(name);
    lock.unlock();
}

std::optional<QStringList> UserDS::operationsRunningForProfile(const QString &profile) const
{
    QMutexLocker lock(&mOperationLock);
    auto it = mProfileOpName.constFind(profile);
    return it == mProfileOpName.constEnd() ? std::nullopt : std::optional<QStringList>(*it);
}

std::optional<QStringList> UserDS::operationsRunningForUser(const QString &user, const QString &profile) const
{
    QMutexLocker lock(&mOperationLock);
    auto it = mUserOpname.constFind(ownerKey(profile, user));
    return it == mUserOpname.constEnd() ? std::nullopt : std::optional<QStringList>(*it);
}

// Asks the controller map, not the name lists. The key alone counts, so an operation added with a
// null controller is reported as well.
bool UserDS::doesOperation(const QString &name, const QString &user, const QString &profile) const
{
    QMutexLocker lock(&mOperationLock);
    return mUserOpCtrls.value(ownerKey(profile, user)).contains(name);
}

// The copy shares the controllers and keeps them alive, so a caller can go through them without
// the lock while operations end.
QHash<QString, QHash<QString, std::any>> UserDS::getAllBackupOperationController() const
{
    QMutexLocker lock(&mOperationLock);
    return mUserOpCtrls;
}

// ---- Workers ----------------------------------------------------------------------

void UserDS::removeDataBaseUpdaterForUser(const QString &user, const QString &profile)
{
    mDatabaseUpdaters.remove(databaseUpdaterKey(user, profile));
}

// Despite the method's name this takes a complete key, as built by dbControllerKey, accountDBKey
// or repoDBKey; a bare user name does not match those.
void UserDS::removeDataBaseControllerForUser(const QString &key)
{
    mDataBaseController.remove(key);
}

// getLocalDBQueueWrapperObject calls this while the queue map is locked, so it must not touch that
// map.
bool UserDS::localDatabaseFileExists(const QString &path)
{
    return HVUtility::isFileExists(path);
}

void UserDS::removeEntryForLocalDBPath(const QString &path)
{
    mLocalDBQueueWrapperDictionary.remove(path);
}

void UserDS::removeDBManagerForUser(const QString &user)
{
    // The profiles are fetched first and the session lock is released again before either manager
    // map is locked, so the locks never nest. With {"bob"} both managers go; with {"bob", "eve"},
    // or for an unknown user, nothing happens.
    const auto profiles = profilesForUser(user);
    if (!profiles || profiles->size() != 1)
        return;
    mLocalDBManagers.remove(user);
    mIntDBManagers.remove(user);
}

void UserDS::thumbnailJobFinishedForUser(const QString &user)
{
    mThumbnailCtrlDict.remove(user);
}

// One controller is kept per profile, not per account. create() runs under mArchiveLock so that
// two requests cannot both make one; it must not call this method. If create is empty or returns
// null, nothing is stored and the result is null, but a controller of another account has been
// stopped and removed all the same.
std::shared_ptr<ArchiveCleanupWorker> UserDS::getArchiveControllerForProfile(
    const QString &profile, const QString &user, const std::function<std::shared_ptr<ArchiveCleanupWorker>()> &create)
{
    std::shared_ptr<ArchiveCleanupWorker> old;
    QMutexLocker lock(&mArchiveLock);
    if (auto existing = mArchiveCleanupControllerForProfile.value(profile)) {
        if (existing->userName() == user)
            return existing;
        // Another account now cleans up at this profile.
        existing->setShouldStopCleanupOperation(true);
        // Moving the pointer out keeps the controller alive past the removal below and past the
        // end of this block, both of which happen under the lock. It is released when old goes,
        // after the unlock.
        old = std::move(existing);
        mArchiveCleanupControllerForProfile.remove(profile);
    }
    std::shared_ptr<ArchiveCleanupWorker> fresh = create ? create() : nullptr;
    if (fresh)
        mArchiveCleanupControllerForProfile.insert(profile, fresh);
    lock.unlock();
    return fresh;
}

void UserDS::RemoveArchiveCleanupDBRecreateControllerForProfile(const QString &profile, const QString &user)
{
    mArchiveCleanupDBRecreateControllers.remove(compositeKey(profile, user));
}

// ---- Delayed-start records ----------------------------------------------------

std::shared_ptr<TimerData> UserDS::createTimerDataWithDetailsAndAdd(const QVariantMap &details)
{
    // The record gets its user name before it enters the map, so no other thread can find it half
    // filled. A replaced record is only released here, not invalidated as in
    // RemoveTimerDataForProfile. Without "profileName" in details the record is stored under an
    // empty key.
    auto record = std::make_shared<TimerData>();
    record->setUsername(details.value(QStringLiteral("userName")).toString());
    std::shared_ptr<TimerData> old;
    QMutexLocker lock(&mTimerLock);
    old = std::exchange(mBackupTimers[details.value(QStringLiteral("profileName")).toString()], record);
    lock.unlock();
    return record;
}

std::shared_ptr<TimerData> UserDS::GetTimerDataForProfileName(const QString &profile) const
{
    QMutexLocker lock(&mTimerLock);
    return mBackupTimers.value(profile);
}

void UserDS::RemoveTimerDataForProfile(const QString &profile)
{
    QMutexLocker lock(&mTimerLock);
    std::shared_ptr<TimerData> record = mBackupTimers.take(profile);
    // Needed before the call below, so that the record is not invalidated under the registry's
    // lock. It also matters for the release: record is declared after the locker and would
    // otherwise be destroyed while the mutex is held.
    lock.unlock();
    if (record)
        record->InvalidateTimerData();
}

// ---- Enumeration controllers ----------------------------------------------------

void UserDS::addEnumerationController(std::shared_ptr<EnumerationStatus> controller, const QString &profile,
                                      const QString &user, const QString &backupType)
{
    EnumerationEntry old;
    QMutexLocker lock(&mEnumerationLock);
    old = std::exchange(mFileEnumerationControllers[compositeKey(profile, backupType)],
                        EnumerationEntry{std::move(controller), user});
    lock.unlock();
}

void UserDS::removeEnumerationControllerForProfile(const QString &profile, const QString &backupType)
{
    QMutexLocker lock(&mEnumerationLock);
    EnumerationEntry old = mFileEnumerationControllers.take(compositeKey(profile, backupType));
    // old is declared after the locker here, so without this explicit unlock the controller could
    // be destroyed with the lock held.
    lock.unlock();
}

// An unknown key gives a default entry and thus a null pointer, which each query below answers
// with a default of its own.
std::shared_ptr<EnumerationStatus> UserDS::getEnumerationControllerForProfile(const QString &profile,
                                                                            const QString &user,
                                                                            const QString &backupType) const
{
    Q_UNUSED(user);
    QMutexLocker lock(&mEnumerationLock);
    return mFileEnumerationControllers.value(compositeKey(profile, backupType)).EnumerationObj;
}

// The local shared pointer keeps the controller alive during the call even if another thread
// removes it, and the enumeration lock is no longer held by then. The queries below work the same
// way.
bool UserDS::isEnumerationInProgressForUser(const QString &user, const QString &profile,
                                            const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? c->isEnumerationProgress() : false;
}

// Not the opposite of isEnumerationInProgressForUser: without a controller both are false, as
// nothing runs and nothing has finished.
bool UserDS::isEnumerationDone(const QString &profile, const QString &user, const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? !c->isEnumerationProgress() : false;
}

// Without a controller the check counts as done, so a caller waiting for it is not held up by an
// enumeration that does not exist.
bool UserDS::isSyncCheckDoneForUser(const QString &user, const QString &profile, const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? c->isSyncCheckDone() : true;
}

// A finished check covers every batch. While it still runs, offset 500 gives true only once the
// batch starting at row 500 has been compared.
bool UserDS::isSyncCheckDoneForUser(const QString &user, const QString &profile, qint64 offset,
                                    const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    if (!c || c->isSyncCheckDone())
        return true;
    return c->didSyncCompletedForBatch(offset);
}

// Without a controller the answer is true, unlike isEnumerationInProgressForUser, so true alone
// does not prove that a checksum run exists.
bool UserDS::isCdpChecksumInProgress(const QString &user, const QString &profile, const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? c->isCdpChecksumIsInProgress() : true;
}

// A result of 0 can come from the controller or from its absence; callers that need the difference
// must look the controller up.
int UserDS::isChecksumInsertionInProgressForUser(const QString &user, const QString &profile,
                                                 const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? c->checksumCreationStatus() : 0;
}

bool UserDS::didSkipSyncForUser(const QString &user, const QString &profile, const QString &backupType) const
{
    const auto c = getEnumerationControllerForProfile(profile, user, backupType);
    return c ? c->didSkipSyncCheck() : true;
}

// ---- Remote management -----------------------------------------------------------

void UserDS::addConnChannel(std::shared_ptr<RemoteChannelSession> channel, const QString &profile)
{
    // The old session is told to stop while mChannelLock is held, so its setStopOperation must not
    // call back into the channel methods here. Its release waits until after the unlock. A null
    // channel stops and removes the old session and stores none.
    std::shared_ptr<RemoteChannelSession> old;
    QMutexLocker lock(&mChannelLock);
    old = mProfileConnChannels.take(profile);
    if (old)
        old->setStopOperation(true);
    if (channel)
        mProfileConnChannels.insert(profile, std::move(channel));
    lock.unlock();
}

std::shared_ptr<RemoteChannelSession> UserDS::connChannelForProfile(const QString &profile) const
{
    QMutexLocker lock(&mChannelLock);
    return mProfileConnChannels.value(profile);
}

QHash<QString, std::shared_ptr<RemoteChannelSession>> UserDS::allConnectedChannels() const
{
    return profileConnChannels();
}

void UserDS::removeConnChannelsforProfile(const QString &profile)
{
    QMutexLocker lock(&mChannelLock);
    auto old = mProfileConnChannels.take(profile);
    // old was declared after the locker, so this unlock is what lets the session be released
    // outside the lock.
    lock.unlock();
}

void UserDS::removeALLConnectedChannels()
{
    QHash<QString, std::shared_ptr<RemoteChannelSession>> old;
    QMutexLocker lock(&mChannelLock);
    old.swap(mProfileConnChannels);
    lock.unlock();
}

// Duplicates are kept: a user added twice is listed twice, and one removeUserForPropagation takes
// out both.
void UserDS::addUserForPropagation(const QString &user)
{
    QMutexLocker lock(&mAdminLock);
    mUserPropagation.append(user);
}

void UserDS::removeUserForPropagation(const QString &user)
{
    QMutexLocker lock(&mAdminLock);
    mUserPropagation.removeAll(user);
}

void UserDS::removeAllUsersForPropagation()
{
    QMutexLocker lock(&mAdminLock);
    mUserPropagation.clear();
}

// Two maps are kept in step: parent to sub-accounts, and sub-account to the profiles that hold it.
// The second does not record the parent. Only a null parent is refused; an empty string that is
// not null is stored as a key.
void UserDS::addSubaccountName(const QString &subAccount, const QString &profile, const QString &parent)
{
    if (parent.isNull())
        return;
    QMutexLocker lock(&mAdminLock);
    mAdminUsers[parent].insert(subAccount);
    mAdminConsoleUserProfiles[subAccount].insert(profile);
}

// Example: a sub-account is held at "bob" and "eve". Removing "bob" leaves {"eve"} and ends there;
// removing "eve" erases the profile entry, takes the account from the parent's set, and erases the
// parent when that set is empty. An account without any recorded profile goes straight to the
// parent's set.
void UserDS::removeSubaccountName(const QString &subAccount, const QString &profile, const QString &parent)
{
    if (parent.isNull())
        return;
    QMutexLocker lock(&mAdminLock);
    if (auto it = mAdminConsoleUserProfiles.find(subAccount); it != mAdminConsoleUserProfiles.end()) {
        it->remove(profile);
        if (!it->isEmpty())
            return; // another profile still holds the account: it stays the parent's
        mAdminConsoleUserProfiles.erase(it);
    }
    if (auto it = mAdminUsers.find(parent); it != mAdminUsers.end()) {
        it->remove(subAccount);
        if (it->isEmpty())
            mAdminUsers.erase(it);
    }
}

// Takes the account away from the parent at once, whichever profiles still hold it, and forgets
// all those profiles.
void UserDS::removeSubaccountName(const QString &subAccount, const QString &parent)
{
    if (parent.isNull())
        return;
    QMutexLocker lock(&mAdminLock);
    if (auto it = mAdminUsers.find(parent); it != mAdminUsers.end()) {
        it->remove(subAccount);
        if (it->isEmpty())
            mAdminUsers.erase(it);
    }
    mAdminConsoleUserProfiles.remove(subAccount);
}

std::optional<QSet<QString>> UserDS::addedSubAccountsForParentAccount(const QString &parent) const
{
    if (parent.isNull())
        return std::nullopt;
    QMutexLocker lock(&mAdminLock);
    return mAdminUsers.value(parent);
}

std::optional<QSet<QString>> UserDS::profilesForSubAccount(const QString &subAccount) const
{
    if (subAccount.isNull())
        return std::nullopt;
    QMutexLocker lock(&mAdminLock);
    return mAdminConsoleUserProfiles.value(subAccount);
}

// Drops the parent's set only; the profiles recorded for its sub-accounts stay in
// mAdminConsoleUserProfiles.
void UserDS::removeAdminUser(const QString &parent)
{
    QMutexLocker lock(&mAdminLock);
    mAdminUsers.remove(parent);
}

void UserDS::removeALLUsersForAdminChannel()
{
    QMutexLocker lock(&mAdminLock);
    mAdminUsers.clear();
    mAdminConsoleUserProfiles.clear();
}

void UserDS::blockForProfile(const QString &profile, bool blocked, const QString &user)
{
    {
        // The inner scope ends the lock before the signal is emitted: a directly connected
        // receiver runs inside emit and may ask isProfileBlocked, which takes the same lock.
        // Unblocking erases the entry, since a missing one already reads as not blocked.
        QMutexLocker lock(&mAdminLock);
        if (blocked)
            mProfileBlockStatus.insert(profile, true);
        else
            mProfileBlockStatus.remove(profile);
    }
    // Sent for blocking and unblocking alike, even when the state did not change, and blocked is
    // not passed on; a receiver can learn the state from isProfileBlocked.
    emit logOperationStatus(OperationStatusNotice::blockProfile(user, profile));
}

bool UserDS::isProfileBlocked(const QString &profile) const
{
    QMutexLocker lock(&mAdminLock);
    return mProfileBlockStatus.value(profile, false);
}

void UserDS::setRemoteLoginScriptDictForUser(const QString &user, const QString &profile, const QDateTime &date)
{
    const QDateTime when = date.isValid() ? date : Timing::now();
    QMutexLocker lock(&mAdminLock);
    // Replaces the profile's whole inner map, so only the last account is remembered there. After
    // a call for "ann" and then one for "eve" at the same profile, shouldCallRemoteLoginForUser is
    // true for "ann" again.
    mRemoteLoginScriptCallProfileUserTime.insert(profile, QHash<QString, QDateTime>{{user, when}});
}

bool UserDS::shouldCallRemoteLoginForUser(const QString &user, const QDateTime &time, const QString &profile) const
{
    QDateTime last;
    {
        QMutexLocker lock(&mAdminLock);
        last = mRemoteLoginScriptCallProfileUserTime.value(profile).value(user);
    }
    if (!last.isValid())
        return true;
    // Exactly 3,600,000 ms gives 1.0 and is not enough; 3,600,001 ms is. A time before the
    // recorded call gives a negative value and thus false.
    const double hours = double(last.msecsTo(time)) / 1000.0 / 3600.0;
    return hours > 1.0;
}

// ---- Whole maps -------------------------------------------------------------------

QHash<QString, std::shared_ptr<RemoteChannelSession>> UserDS::profileConnChannels() const
{
    QMutexLocker lock(&mChannelLock);
    return mProfileConnChannels;
}

void UserDS::setProfileConnChannels(const QHash<QString, std::shared_ptr<RemoteChannelSession>> &map)
{
    // The copy is swapped in and leaves with the previous sessions, which are released after the
    // unlock. They are not told to stop, unlike in addConnChannel.
    auto copy = map;
    QMutexLocker lock(&mChannelLock);
    copy.swap(mProfileConnChannels);
    lock.unlock();
}

QStringList UserDS::userPropagation() const
{
    QMutexLocker lock(&mAdminLock);
    return mUserPropagation;
}

void UserDS::setUserPropagation(const QStringList &users)
{
    QMutexLocker lock(&mAdminLock);
    mUserPropagation = users;
}

QHash<QString, QSet<QString>> UserDS::adminUsers() const
{
    QMutexLocker lock(&mAdminLock);
    return mAdminUsers;
}

// Sets only one of the two linked maps. setAdminConsoleUserProfiles takes the lock separately, so
// a reader between the two calls can see a new map beside an old one.
void UserDS::setAdminUsers(const QHash<QString, QSet<QString>> &map)
{
    QMutexLocker lock(&mAdminLock);
    mAdminUsers = map;
}

QHash<QString, QSet<QString>> UserDS::adminConsoleUserProfiles() const
{
    QMutexLocker lock(&mAdminLock);
    return mAdminConsoleUserProfiles;
}

void UserDS::setAdminConsoleUserProfiles(const QHash<QString, QSet<QString>> &map)
{
    QMutexLocker lock(&mAdminLock);
    mAdminConsoleUserProfiles = map;
}

QHash<QString, bool> UserDS::profileBlockStatus() const
{
    QMutexLocker lock(&mAdminLock);
    return mProfileBlockStatus;
}

void UserDS::setProfileBlockStatus(const QHash<QString, bool> &map)
{
    QMutexLocker lock(&mAdminLock);
    mProfileBlockStatus = map;
}

QHash<QString, QHash<QString, QDateTime>> UserDS::remoteLoginScriptCallProfileUserTime() const
{
    QMutexLocker lock(&mAdminLock);
    return mRemoteLoginScriptCallProfileUserTime;
}

void UserDS::setRemoteLoginScriptCallProfileUserTime(const QHash<QString, QHash<QString, QDateTime>> &map)
{
    QMutexLocker lock(&mAdminLock);
    mRemoteLoginScriptCallProfileUserTime = map;
}

QHash<QString, std::shared_ptr<TimerData>> UserDS::backupTimers() const
{
    QMutexLocker lock(&mTimerLock);
    return mBackupTimers;
}

// Records that drop out are released without InvalidateTimerData being called on them; the swap
// keeps that release outside the lock.
void UserDS::setBackupTimers(const QHash<QString, std::shared_ptr<TimerData>> &map)
{
    auto copy = map;
    QMutexLocker lock(&mTimerLock);
    copy.swap(mBackupTimers);
    lock.unlock();
}

QHash<QString, UserDS::EnumerationEntry> UserDS::fileEnumerationControllers() const
{
    QMutexLocker lock(&mEnumerationLock);
    return mFileEnumerationControllers;
}

void UserDS::setFileEnumerationControllers(const QHash<QString, EnumerationEntry> &map)
{
    auto copy = map;
    QMutexLocker lock(&mEnumerationLock);
    copy.swap(mFileEnumerationControllers);
    lock.unlock();
}

QHash<QString, UserAccountType> UserDS::userNameType() const
{
    QMutexLocker lock(&mTypeLock);
    return mUserNameType;
}

void UserDS::setUserNameType(const QHash<QString, UserAccountType> &map)
{
    QMutexLocker lock(&mTypeLock);
    mUserNameType = map;
    // Tentative decisions go together with the types they stood in for, so none of them outlives
    // the replaced map.
    mTentativeUserType.clear();
}

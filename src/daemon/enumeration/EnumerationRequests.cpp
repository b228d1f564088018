/*
 * Turns enumeration requests, given as typed messages or maps, into walks of a user's backup set
 * that refill or trim the file index. enumerationMessage picks the handler by request type; a full
 * start stops and deregisters the old enumerator, empties the index, then registers a new one and
 * walks on a detached thread. Added or removed paths reuse the registered enumerator while it is
 * idle and fall back to a full start otherwise. Enumerators are shared through the UserDS
 * registry, while the restart handler, the pressed flags and the waiting keys each have a mutex.
 * The scheduled check feeds the same full start.
 */
#include "enumeration/EnumerationRequests.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"

#include "filestate/DataBaseController.h"
#include "filestate/OneWideQueue.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/DaemonNoticeMessages.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>

#include <thread>

namespace EnumerationRequests {

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }


// Drops empty strings and keeps order and duplicates, so the callers don't hand an empty path to
// the walk or to the record deletion.
QStringList pathList(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        if (!p.isEmpty())
            out << p;
    return out;
}

// True for the entry itself and for what lies below it. The appended slash keeps siblings out:
// entry "/Users/a" takes "/Users/a/b" but not "/Users/ab". The root needs its own case, because
// "/" plus a slash would ask for paths that start with "//".
bool insideEntry(const QString &path, const QString &entry)
{
    if (entry == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == entry || path.startsWith(entry + u'/');
}

// The set's top-level entries as the application wrote them.
QStringList currentSet(const Target &t)
{
    // This enumerator is never registered or started; it only supplies the side-list paths for the
    // user, profile and type.
    DedupFileEnumeration reader(t.user, t.profile, t.backupType);
    const QString key = t.backupType == QLatin1String("Online") ? QStringLiteral("BackupsetPath")
                                                                : QStringLiteral("LocalBackupsetPath");
    QStringList set;
    for (const QString &p : BackupSetEntries::readFile(reader.sideListPath(key)).paths)
        if (!set.contains(p))
            set << p;
    // The order list can name entries that the path list lacks. Its values are appended after the
    // others, and a value is taken only if refusalOf has no objection, it is not empty and it is
    // not in the set yet.
    const QVariantMap order = ProfileFileReads::readDictionaryAt(reader.sideListPath(QStringLiteral("DedupBackupsetOrder")));
    for (const QVariant &v : order)
        if (BackupSetEntries::refusalOf(v).isEmpty() && !v.toString().isEmpty() && !set.contains(v.toString()))
            set << v.toString();
    return set;
}

void sendToApplication(const Target &t, const UpdateFileCountMessage &counts)
{
    UserDS::userDsObject()->sendData(counts.toFrame().toVariantMap(), 0, t.profile, t.user);
}

// Runs a full enumeration on a thread of its own; the thread holds the
// enumerator until the walk has ended, even after it left the registry.
void runOnOwnThread(std::shared_ptr<DedupFileEnumeration> enumerator)
{
    std::thread([enumerator] { enumerator->startEnumeration(); }).detach();
}

// Requests are handled one at a time, in the order they came, away from
// the channel's thread: emptying an index and the pause after stopping an
// enumerator would otherwise hold up every other client.
OneWideQueue &requestQueue()
{
    // Created on first use and never deleted, so no destructor runs on the queue at process exit
    // while an operation might still be in it.
    static OneWideQueue *queue = new OneWideQueue(QStringLiteral("enumerationRequests"));
    return *queue;
}

QMutex gRestartLock;
StopAndRestartHandler gRestartHandler;

// Stops the user's online backup with the reason, enumerates again and
// queues the backup again (the core operations' stop and restart).
void restartWithCancelType(const QString &user, const QString &profile, CoreOperationCancelType cancelType)
{
    // The handler is copied under the lock and called after the lock is released. QMutex is not
    // recursive by default, so a handler that came back to setStopBackupAndRestartHandler or
    // hasStopBackupAndRestartHandler would otherwise deadlock.
    StopAndRestartHandler handler;
    {
        QMutexLocker lock(&gRestartLock);
        handler = gRestartHandler;
    }
    if (!handler) {
        startEnumeration(onlineRequest(user, profile));
        return;
    }
    // The enum travels as a plain int, since the handler takes an untyped map; the receiver has to
    // convert it back to CoreOperationCancelType.
    handler(QVariantMap{{QStringLiteral("userName"), user},
                        {QStringLiteral("profileName"), profile},
                        {QStringLiteral("cancelType"), int(cancelType)}});
}

// The scheduled-enumeration settings of a profile's last login (absent when
// the last login names no account or the account has none).
std::optional<QString> enumerationSettingsPath(const QString &home, const QString &profile);

// Sets the user's "LastEnumeratedTime" in the settings file, under the
// file's lock: the settings view rewrites the same file.
void writeLastEnumeratedTime(const QString &path, const QString &profile, const QString &user, const QDateTime &when)
{
    // The change happens inside the update callback, on the value handed to it, and replaces a
    // single key. Other users' entries and this user's other settings are carried over. For a user
    // without an entry, one is made that holds only this time; checkForEnumeration passes over it
    // because "EnumerationTime" is absent.
    const bool written = updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap settings = value.toMap();
            QVariantMap entry = settings.value(user).toMap();
            entry.insert(QStringLiteral("LastEnumeratedTime"), when);
            settings.insert(user, entry);
            value = settings;
            return true;
        },
        PropertyList::Format::Xml, userFileOptions(profile));
    if (!written)
        logger()->logDaemonTrace(QStringLiteral("The enumeration time of %1 was not written to %2").arg(user, path), true);
}

} // namespace

void sendScanningStatus(const QString &backupType, const QString &profile, const QString &user, bool shouldStop,
                        bool isDBUpdate)
{
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed())
        daemon->sendScanningStatus(backupType, profile, user, shouldStop, isDBUpdate);
}

void inRequestQueue(std::function<void()> work)
{
    // The queue tells the operation through run whether to do the work; when it is false, the work
    // is dropped without a trace.
    requestQueue().addOperation([work = std::move(work)](bool run) {
        if (run)
            work();
    });
}

void inRequestQueueOnce(const QString &key, std::function<void()> work)
{
    // Both statics are shared by every caller and guard only the set of keys. The work itself runs
    // without this lock, so it may call inRequestQueueOnce again, even for its own key.
    static QMutex lock;
    static QSet<QString> waiting;
    {
        QMutexLocker guard(&lock);
        if (waiting.contains(key))
            return;
        // The key is entered before the operation is added, and the lock is let go in between. A
        // second caller arriving in that gap returns at once and relies on the operation that is
        // about to be queued.
        waiting.insert(key);
    }
    requestQueue().addOperation([key, work = std::move(work)](bool run) {
        // Let go before the work reads anything: a request that comes while
        // it runs is answered by a run of its own, after this one.
        {
            QMutexLocker guard(&lock);
            // The key is removed even when run is false; left in the set, it would turn away every
            // later request for that key.
            waiting.remove(key);
        }
        if (run)
            work();
    });
}

Target targetOf(const EnumerationRequest &request)
{
    // The fields are filled by position: profile, user, type. DedupFileEnumeration and
    // onlineRequest take the user first, and since these are all strings, a swapped pair compiles
    // without complaint.
    return Target{request.profile(), request.user(), request.backupType()};
}

EnumerationRequest onlineRequest(const QString &user, const QString &profile)
{
    // Only the three naming fields are set. The optional flags stay absent, so startEnumeration
    // treats this as neither a new bucket nor a first login.
    EnumerationRequest request;
    request.Username = user;
    request.Profile = profile;
    request.BackupsetType = QStringLiteral("Online");
    return request;
}

std::shared_ptr<DedupFileEnumeration> enumeratorFor(const QString &profile, const QString &user, const QString &backupType)
{
    // The result is null both when nothing is registered and when the registered controller is of
    // another class, so callers must test it before use.
    return std::dynamic_pointer_cast<DedupFileEnumeration>(
        UserDS::userDsObject()->getEnumerationControllerForProfile(profile, user, backupType));
}

std::shared_ptr<DedupFileEnumeration> createFileEnumerationObject(const QString &user, const QString &profile,
                                                                  const QString &backupType)
{
    // The object is registered before it has a database or a running walk. startEnumeration
    // supplies both right afterwards, and enumeratorFor can already return it in between.
    auto enumerator = std::make_shared<DedupFileEnumeration>(user, profile, backupType);
    UserDS::userDsObject()->addEnumerationController(enumerator, profile, user, backupType);
    return enumerator;
}

// A map that cannot be read into the typed request is dropped silently; the caller gets no result
// either way.
void startEnumeration(const QVariantMap &request)
{
    EnumerationRequest typed;
    if (typed.read(request, nullptr))
        startEnumeration(typed);
}

// Returns once the walk has been launched, not when it has ended. Replacing a registered
// enumerator also holds the calling thread for three seconds, which is why callers should come
// through the request queue.
void startEnumeration(const EnumerationRequest &request)
{
    const Target t = targetOf(request);
    if (t.user.isEmpty() || t.profile.isEmpty())
        return;
    {
        // A throwaway enumerator asks whether deduplication is on for this set. It is checked
        // before anything is stopped or emptied, so a set that is switched off keeps its
        // enumerator and index as they are.
        DedupFileEnumeration probe(t.user, t.profile, t.backupType);
        if (!probe.checkDedupStatusFromPlist())
            return;
    }
    UserDS *ds = UserDS::userDsObject();
    // Presence is what counts, not the value: a request that carries the field with a false value
    // is still handled as a new bucket. FirstTimeLogin is tested the same way below.
    const bool newBucket = request.NewBucketOrAdoption.has_value();
    bool slept = false;
    if (auto old = enumeratorFor(t.profile, t.user, t.backupType)) {
        // A first login finds its set already covered by a valid enumerator, so nothing is stopped
        // and the index is kept.
        if (request.FirstTimeLogin.has_value() && old->isValidBackupSet())
            return;
        // The changes continuous protection queued go into the index before
        // the scheduled walk replaces the enumerator that holds them.
        if (request.extra.contains(QStringLiteral("IsCallFromTimer")))
            old->performCDPOperationOnBackupOrEnumerationCompletion();
        // The stop comes before the removal from the registry. The local pointer keeps the object
        // alive for these calls, and a walk thread still running holds a reference of its own.
        old->stopEnumeration();
        sendScanningStatus(t.backupType, t.profile, t.user, false, true);
        ds->removeEnumerationControllerForProfile(t.profile, t.backupType);
        slept = true;
    }
    auto db = DataBaseController::controllerForUser(t.user, t.profile);
    sendScanningStatus(t.backupType, t.profile, t.user, false, true);
    if (!db) {
        logger()->logDedupTrace(QStringLiteral("%1Backup Failed DB cleanup for proile name loggineduser: %2 in profile:  %3")
                                    .arg(t.backupType, t.user, t.profile),
                                true);
        // Ends the scanning state announced above with shouldStop set. Each failure exit after
        // that announcement has to do this, or the application would go on showing a scan that
        // never started.
        sendScanningStatus(t.backupType, t.profile, t.user, true, false);
        return;
    }
    // The cache database goes only when a new bucket is reported and an enumerator was actually
    // replaced; a first start with the same flag leaves it alone.
    if (slept && newBucket)
        db->removeCacheDB();
    // The outcome is kept here but judged only after the pause, together with a fresh look at
    // whether the database is still open. The pause applies only when an enumerator was stopped.
    const bool emptied = db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(newBucket, false);
    if (slept)
        Timing::sleepMs(3000);
    if (!emptied || !db->isOpen()) {
        logger()->logDedupTrace(QStringLiteral("%1Backup Failed DB cleanup for proile name loggineduser: %2 in profile:  %3")
                                    .arg(t.backupType, t.user, t.profile),
                                true);
        sendScanningStatus(t.backupType, t.profile, t.user, true, false);
        return;
    }
    auto enumerator = createFileEnumerationObject(t.user, t.profile, t.backupType);
    // The database must be set before the thread starts, because the walk begins at once and
    // nothing synchronises a later assignment with it.
    enumerator->setDatabaseController(db);
    runOnOwnThread(enumerator);
    db->deleteOldTables();
}

// Walks just the added paths when an idle enumerator is registered. With none, or with one in the
// middle of a walk, it falls back to a full start, which stops the current walk and covers the
// whole set.
void insertFilesDB(const EnumerationRequest &request)
{
    const Target t = targetOf(request);
    auto enumerator = enumeratorFor(t.profile, t.user, t.backupType);
    if (!enumerator || enumerator->isEnumerationProgress()) {
        startEnumeration(request);
        return;
    }
    // The added paths, from either form the applications send.
    QStringList paths = pathList(request.Delete.value_or(QStringList()));
    // The field named Delete carries added paths in this request, so both lists are joined; a path
    // present in both is walked from both places in the list.
    paths += pathList(request.fileEnumeration.value_or(QStringList()));
    const QStringList set = currentSet(t);
    QStringList inside;
    for (const QString &p : paths) {
        // The set is read from the side lists at this moment, so a path is accepted only if the
        // application has already written its entry there. A refused path is traced and the rest
        // go on.
        const bool ok = std::any_of(set.begin(), set.end(), [&](const QString &e) { return insideEntry(p, e); });
        if (ok)
            inside << p;
        else
            logger()->logDaemonTrace(QStringLiteral("Enumeration of %1 refused: not in the backup set of %2").arg(p, t.profile),
                                     true);
    }
    // Walked on a thread of its own; a later full request stops it.
    std::thread([enumerator, inside] { enumerator->startEnumerationForSelectedFoldersOrFiles(inside); }).detach();
}

// Trims the index in place only if an enumerator is registered and idle and the set still has
// entries. Otherwise the application is told of the deletion and a full start rebuilds the index
// without the removed paths.
void deleteFilesDB(const EnumerationRequest &request)
{
    const Target t = targetOf(request);
    const QStringList set = currentSet(t);
    const QStringList deleted = pathList(request.Delete.value_or(QStringList()));
    auto enumerator = enumeratorFor(t.profile, t.user, t.backupType);
    if (enumerator && !enumerator->isEnumerationProgress() && !set.isEmpty()) {
        auto db = DataBaseController::controllerForUser(t.user, t.profile);
        // Everything is captured by value, since the detached thread outlives this call and the
        // request it was given.
        std::thread([enumerator, db, t, set, deleted] {
            // Changes queued inside the paths that left the set are dropped.
            enumerator->resetFileFatcher(set, deleted);
            // The queued changes were reset first, so that they cannot bring back records deleted
            // here. The counts are sent only after a successful deletion and a one-second wait;
            // without a database or on failure, no message follows.
            if (db && db->deleteRecordswithFilePaths(deleted, t.profile, t.backupType)) {
                Timing::sleepMs(1000);
                updateFileDetailsClient(t.profile, t.user, t.backupType, false, true);
            }
        }).detach();
        return;
    }
    // This message carries no counts of its own; it only marks the deletion, ahead of the walk
    // that will establish the new totals.
    UpdateFileCountMessage deletion;
    deletion.profile = t.profile;
    deletion.userName = t.user;
    deletion.deleteAction = QStringLiteral("deleteAction");
    deletion.backupType = QStringLiteral("Online");
    sendToApplication(t, deletion);
    startEnumeration(request);
}

namespace {
QMutex gVerifyNowLock;
// Per account: one user's enumerate-now never words another's stop.
QSet<QString> gVerifyNowPressed;
} // namespace

// The accounts form a set, so pressing several times before the stop leaves a single mark, which
// one take clears.
void setVerifyNowPressed(const QString &user)
{
    QMutexLocker lock(&gVerifyNowLock);
    gVerifyNowPressed.insert(user);
}

bool takeVerifyNowPressed(const QString &user)
{
    // remove reports whether the user was present, so testing and clearing happen as one step
    // under the lock: of two concurrent takers, only one gets true.
    QMutexLocker lock(&gVerifyNowLock);
    return gVerifyNowPressed.remove(user);
}

void enumerationNowFromSetting(const QString &user, const QString &profile)
{
    // The index is copied to the cache database before the restart below, whose full enumeration
    // empties the main table.
    if (auto e = enumeratorFor(profile, user, QStringLiteral("Online"));
        e && e->checksumCreationStatus() == 2 && UserDS::userDsObject()->isDedupServerForUserName(user, profile))
        if (auto db = DataBaseController::controllerForUser(user, profile))
            db->copyMainDBToCacheDB();
    // Marked ahead of the restart, so that a stop made by the handler already finds it.
    setVerifyNowPressed(user);
    const std::optional<QString> settings = enumerationSettingsPath(Paths::homeFolder(profile), profile);
    // The file must already exist, so an account that never saved a schedule does not have its
    // backup stopped or a settings file created here.
    if (!settings || !QFileInfo::exists(*settings))
        return;
    const DaemonControllerLink *daemon = DaemonControllerLink::installed();
    restartWithCancelType(user, profile,
                          daemon && daemon->isDedupStateChanged() ? CoreOperationCancelType::RestartAfterDedupStateChange
                                                                  : CoreOperationCancelType::RestartAfterReEnumeration);
    // Records when the restart was asked for, not when the walk ended; the next scheduled run is
    // counted from this moment.
    writeLastEnumeratedTime(*settings, profile, user, Timing::now());
}

void setStopBackupAndRestartHandler(StopAndRestartHandler handler)
{
    // An empty handler uninstalls the current one and brings back the plain enumeration. A restart
    // that has already taken its copy still calls the previous handler.
    QMutexLocker lock(&gRestartLock);
    gRestartHandler = std::move(handler);
}

bool hasStopBackupAndRestartHandler()
{
    QMutexLocker lock(&gRestartLock);
    return bool(gRestartHandler);
}

void updateFileDetailsClient(const QString &profile, const QString &user, const QString &backupType, bool isCDP,
                             bool afterDelete)
{
    // Changes from continuous protection send no totals; the return comes before the status check
    // and the database query.
    if (isCDP)
        return;
    // Switched off, the set has no counts to show.
    if (!DedupFileEnumeration(user, profile, backupType).checkDedupStatusFromPlist())
        return;
    // The index's totals, enumerator or not: they are the set's totals the
    // application shows, and after a restart of the daemon the index still
    // holds them where no enumerator is registered yet.
    qint64 count = 0, size = 0;
    // Without a database both totals stay zero and the message is still sent, so the application
    // shows zeros rather than old figures.
    if (auto db = DataBaseController::controllerForUser(user, profile)) {
        const QVariantMap totals = db->getFileCountAndFileSizeForProfile(profile, backupType);
        count = totals.value(QStringLiteral("fileCount")).toLongLong();
        size = totals.value(QStringLiteral("fileSize")).toLongLong();
    }
    UpdateFileCountMessage counts;
    counts.profile = profile;
    counts.userName = user;
    counts.fileCount = count;
    // The size goes out as formatted text while the count stays a number, so the receiver cannot
    // do sums with the size.
    counts.fileSize = HVUtility::formatedFileSizeAsString(QVariant(size));
    counts.backupType = backupType;
    if (afterDelete)
        counts.deleteAction = QStringLiteral("deleteAction");
    sendToApplication(Target{profile, user, backupType}, counts);
}

// Both times must be valid dates, even for the minute and hour units, which use "EnumerationTime"
// for nothing else. An entry with a missing or unreadable time is never due.
bool isEnumerationDue(const QVariantMap &entry, const QDateTime &now)
{
    const QDateTime time = entry.value(QStringLiteral("EnumerationTime")).toDateTime();
    QDateTime last = entry.value(QStringLiteral("LastEnumeratedTime")).toDateTime();
    if (!time.isValid() || !last.isValid())
        return false;
    // Cuts the fraction of a second, so that a last run at 10:00:00.900 counts from 10:00:00.
    last = QDateTime::fromSecsSinceEpoch(last.toSecsSinceEpoch());
    const qint64 n = entry.value(QStringLiteral("VerifySelection")).toLongLong();
    const QString unit = entry.value(QStringLiteral("EnumerationFrequency")).toString();
    if (unit == QLatin1String("Days")) {
        const QDateTime local = last.toLocalTime();
        // The candidate is the chosen time of day on the date of the last run, in local time. With
        // n = 3 and 09:00, a last run on Monday at 08:00 lies before the candidate, so two days
        // are added and Wednesday 09:00 is next. A last run on Monday at 10:00 lies after it, so
        // three days give Thursday 09:00.
        const QDateTime candidate(local.date(), time.toLocalTime().time());
        const QDateTime next = candidate.addDays(candidate > local ? n - 1 : n);
        return now >= next;
    }
    // Zero stands for a unit that is none of the known ones; such an entry is due as soon as a
    // whole second has passed. For the known units n is raised to at least 1, which keeps the
    // interval above zero.
    qint64 interval = 0;
    if (unit == QLatin1String("Minutes"))
        interval = std::max<qint64>(n, 1) * 60;
    else if (unit == QLatin1String("Hours"))
        interval = std::max<qint64>(n, 1) * 3600;
    const qint64 elapsed = last.secsTo(now);
    if (interval == 0)
        return elapsed > 0;
    // For 15 minutes the interval is 900: 899 seconds divide to 0 and are not due, 900 give 1 and
    // are. A last run in the future gives a zero or negative quotient, so it is not due either.
    return elapsed / interval >= 1;
}

namespace {

QVariantMap lastLoginDetails(const QString &home)
{
    // A leading tilde is replaced with the given profile's home, not the daemon's own: "~/x" with
    // home "/Users/a" becomes "/Users/a/x". Any other path is used unchanged.
    QString path = HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath"));
    if (path.startsWith(u'~'))
        path = home + path.mid(1);
    return ProfileFileReads::readDictionaryAt(path);
}

// The account of the last login decides which file is used. A returned path only names the file;
// callers check that it exists.
std::optional<QString> enumerationSettingsPath(const QString &home, const QString &profile)
{
    const QString loginUser = lastLoginDetails(home).value(QStringLiteral("Username")).toString();
    if (loginUser.isEmpty())
        return std::nullopt;
    const QString path = userFilePath(loginUser, profile, QStringLiteral("EnumerationVerifySelectionSettings"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

// The last login picks the settings file, but the file holds an entry for each account, so
// accounts other than the one last logged in are checked as well.
void checkForEnumeration(const QMap<QString, QString> &homeDirProfile)
{
    UserDS *ds = UserDS::userDsObject();
    for (auto it = homeDirProfile.begin(); it != homeDirProfile.end(); ++it) {
        const QString profile = it.value();
        const std::optional<QString> settingsPath = enumerationSettingsPath(it.key(), profile);
        if (!settingsPath || !QFileInfo::exists(*settingsPath))
            continue;
        const QString path = *settingsPath;
        const QVariantMap settings = ProfileFileReads::readDictionaryAt(path);
        // Iterates over a copy read once. The times written back at the end of each round go to
        // the file, not to this map, so the iterators stay valid.
        for (auto u = settings.begin(); u != settings.end(); ++u) {
            const QString user = u.key();
            const QVariantMap entry = u.value().toMap();
            if (!ds->isDedupServerForUserName(user, profile) || !entry.contains(QStringLiteral("EnumerationTime"))
                || !entry.contains(QStringLiteral("LastEnumeratedTime")))
                continue;
            // One reading serves both the decision and the time written back, so the three-second
            // pause of a full start does not push the schedule later.
            const QDateTime now = Timing::now();
            if (!isEnumerationDue(entry, now))
                continue;
            const DedupFileEnumerationOperationsLookup *operations = DedupFileEnumerationOperationsLookup::installed();
            // The first query covers the user in any profile, the second is narrowed to this one;
            // either keeps the walk from emptying the index under a running backup. Without an
            // installed lookup both count as not running.
            const bool backupRuns = operations && operations->doesOperationExistForUser(user, 0);
            const bool scheduledRuns = operations && operations->doesOperationExistForUser(user, 0, profile);
            // Daily settings and the shorter intervals are told apart in the
            // trace by their wording.
            const bool daily = entry.value(QStringLiteral("EnumerationFrequency")).toString() == QLatin1String("Days");
            logger()->logScheduleTrace((daily ? QStringLiteral("Scheduled enumeration isAnyOnlineBackupRunning:%1 "
                                                               "isAnyOnlineScheduleBackupRunning:%2")
                                              : QStringLiteral("Scheduled Enumeration isAnyBackupRunning:%1 "
                                                               "isAnyOnlineScheduleBackupRunning:%2"))
                                           .arg(int(backupRuns))
                                           .arg(int(scheduledRuns)),
                                       true);
            auto e = enumeratorFor(profile, user, QStringLiteral("Online"));
            // An enumerator must already be registered, so the schedule only repeats an earlier
            // enumeration and does not make the first one.
            if (!backupRuns && !scheduledRuns && e && e->checksumCreationStatus() == 2) {
                if (auto db = DataBaseController::controllerForUser(user, profile))
                    db->copyMainDBToCacheDB();
                EnumerationRequest request = onlineRequest(user, profile);
                // startEnumeration looks only for the key, not its value. It makes the old
                // enumerator put its queued changes into the index before it is stopped.
                request.extra.insert(QStringLiteral("IsCallFromTimer"), QStringLiteral("YES"));
                startEnumeration(request);
            }
            // Written even when the walk was held back, so a due entry is used up: the next
            // attempt comes one interval later, not at the next check.
            writeLastEnumeratedTime(path, profile, user, now);
        }
    }
}

void StartEnumerationForDedupAccounts(const QMap<QString, QString> &homeDirProfile)
{
    for (auto it = homeDirProfile.begin(); it != homeDirProfile.end(); ++it) {
        const QVariantMap details = lastLoginDetails(it.key());
        const QString user = details.value(QStringLiteral("Username")).toString();
        if (!details.value(QStringLiteral("isVorn")).toBool() || user.isEmpty()
            || !UserDS::userDsObject()->isDedupServerForUserName(user, it.value()))
            continue;
        // Comes before the start, because the walk runs on a thread of its own and nothing here
        // waits for it.
        getLastIndexAndUpdate(user, it.value());
        startEnumeration(onlineRequest(user, it.value()));
    }
}

// Does not ask whether the account deduplicates; the status check at the top of startEnumeration
// decides that. The test for an empty user matters, since a home without login details also yields
// an empty name and would match.
void reStartEnumerationForUser(const QString &user, const QMap<QString, QString> &homeDirProfile)
{
    for (auto it = homeDirProfile.begin(); it != homeDirProfile.end(); ++it) {
        if (user.isEmpty() || lastLoginDetails(it.key()).value(QStringLiteral("Username")).toString() != user)
            continue;
        startEnumeration(onlineRequest(user, it.value()));
    }
}

namespace {

// The set or its exclusions changed: the running backup stops for that
// reason and the set is enumerated again.
void backupSetOrExclusionsChanged(const Target &t, bool exclusions)
{
    // The daemon controller learns of the change before the restart is requested, so its state is
    // already updated when the handler runs.
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed())
        daemon->backupSetModified(exclusions);
    restartWithCancelType(t.user, t.profile,
                          exclusions ? CoreOperationCancelType::ExcludeSettingsChanged
                                     : CoreOperationCancelType::BackupSetChanged);
}

} // namespace

// The request type chooses one handler, and an unknown or absent type is only traced.
// EnumerationNow with a changed set or exclusions has to be tested before the plain form, which
// would otherwise take it. If both changes are present, the exclusions give the reason for the
// stop.
void enumerationMessage(const EnumerationRequest &data)
{
    logger()->logDaemonTrace(
        QStringLiteral("Enumeration Received with Details %1")
            .arg(QString::fromUtf8(QJsonDocument::fromVariant(data.toMap()).toJson(QJsonDocument::Compact))),
        true);
    const QString type = data.type.value_or(QString());
    const Target t = targetOf(data);
    if (type == QLatin1String("NormalEnumeration"))
        startEnumeration(data);
    else if (type == QLatin1String("FileEnumeration") || type == QLatin1String("fileEnumeration"))
        insertFilesDB(data);
    else if (type == QLatin1String("EnumerationNow") && (data.changeBackupSet || data.ExcludeSettings))
        backupSetOrExclusionsChanged(t, data.ExcludeSettings.has_value());
    else if (type == QLatin1String("EnumerationNow"))
        enumerationNowFromSetting(t.user, t.profile);
}

} // namespace EnumerationRequests

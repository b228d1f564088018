/*
 * Watches one user's profile for file changes and, on a repeating timer, turns the collected paths
 * into a continuous-protection backup. Changes enter through updateCDP, which filters them into a
 * set; checkCDP empties that set on the timer thread, prunes it and passes a request on to the
 * daemon's main thread. Deduplicating kinds also have events passed to their enumerator, and one
 * of them starts its runs through a tick callback instead of the set. Separate locks guard the
 * account and watcher, the changes and the exclude rules. startCDPController only builds a
 * watcher; it watches nothing until its startCDP is called.
 */
#include "operations/SolvaneVornCDPBackupController.h"

#include "foundation/AccountKind.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/ChangeSpillFile.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/RestoreWrites.h"
#include "foundation/UserDS.h"
#include "model/SolvaneScheduleItem.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QFileInfo>

#include <chrono>

namespace {

constexpr qint64 kTimerStartDelayMs = 5000;
// While a backup runs, a change list of this length or more is moved from memory to the spill
// file: 999 paths stay, 1000 go.
constexpr int kChangeListThreshold = 1000;

// A list's text in the trace: its entries, one after another. The trace
// caps a long line, so a burst of changes cannot flood it.
QString describePaths(const QStringList &paths)
{
    return paths.join(QStringLiteral(", "));
}

QString describeSettings(bool enabled, int frequency)
{
    return QStringLiteral("{Enabled = %1; Frequency = %2;}").arg(int(enabled)).arg(frequency);
}

std::chrono::microseconds scaled(qint64 ms)
{
    // Waits shrink as the time scale grows: 5000 ms at a scale of 10 become 500000 microseconds,
    // half a second. The product is taken as a double, so a fractional scale works too.
    return std::chrono::microseconds(qint64(double(ms) * 1000.0 / Timing::timeScale()));
}

bool isDedupKind(UserAccountType kind) { return AccountKind::isDedup(kind); }

} // namespace

SolvaneVornCDPBackupController::SolvaneVornCDPBackupController(const CoreOperationsContext &context)
    : mContext(context), mPauseContext(std::make_unique<QObject>())
{
    // The context object of the restart pause belongs on the application's thread, whichever
    // thread builds the controller. Without an application it stays where it was made.
    if (const QCoreApplication *app = QCoreApplication::instance())
        mPauseContext->moveToThread(app->thread());
}

SolvaneVornCDPBackupController::~SolvaneVornCDPBackupController()
{
    // The timer thread works on this object's members, so it has to be ended before they go.
    removePreviousCDP();
    invalidateCDPTimer();
}

SolvaneVornCDPBackupController *SolvaneVornCDPBackupController::shared()
{
    // Built on the first call and never deleted, so the destructor does not run for this instance
    // when the process exits.
    static SolvaneVornCDPBackupController *controller = new SolvaneVornCDPBackupController(
        CoreOperationsContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger()});
    return controller;
}

void SolvaneVornCDPBackupController::trace(const QString &line) const
{
    mContext.logger->logDaemonTrace(line, true);
}

UserAccountType SolvaneVornCDPBackupController::kindOf(const QString &user, const QString &profile) const
{
    return mContext.users->typeOfUser(user, profile);
}

QStringList SolvaneVornCDPBackupController::backupSetArray() const
{
    QMutexLocker l(&mFieldLock);
    return mBackupSetArray;
}

QString SolvaneVornCDPBackupController::userName() const
{
    QMutexLocker l(&mFieldLock);
    return mUserName;
}

QString SolvaneVornCDPBackupController::profileName() const
{
    QMutexLocker l(&mFieldLock);
    return mProfileName;
}

QStringList SolvaneVornCDPBackupController::cdpChanges() const
{
    QMutexLocker l(&mChangesLock);
    QStringList out(mCdpChanges.cbegin(), mCdpChanges.cend());
    // The set has no order of its own; sorting gives callers a stable list.
    out.sort();
    return out;
}

void SolvaneVornCDPBackupController::setWatcherOptions(bool forceInotify, std::function<bool(qint64)> selfFilter,
                                                       qint64 startDelayMs)
{
    // The options are read when startCDPController builds a watcher, so a watcher that already
    // exists keeps its old ones. Once set here, the inotify choice overrides the
    // CDPWatchWithInotify entry.
    mForceInotify = forceInotify;
    mForceInotifySet = true;
    mSelfFilter = std::move(selfFilter);
    mStartDelayMs = startDelayMs;
}

int SolvaneVornCDPBackupController::intervalForFrequency(int frequency)
{
    // Minutes to seconds, except that 1 means half a minute: 1 gives 30, 5 gives 300 and 60 gives
    // 3600, the highest value the range checks accept. A frequency of 0 gives 0, which they
    // refuse.
    return frequency == 1 ? 30 : 60 * frequency;
}

SolvaneVornCDPBackupController::Settings SolvaneVornCDPBackupController::readSettings() const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profileName());
    files.setSolvaneUserName(userName());
    const QVariantMap map = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::CDPFilePath));
    Settings s;
    // A missing key reads as 0, so an absent or empty settings file means disabled with frequency
    // 0.
    s.enabled = map.value(QStringLiteral("Enabled")).toInt() != 0;
    s.frequency = map.value(QStringLiteral("Frequency")).toInt();
    return s;
}

QStringList SolvaneVornCDPBackupController::readBackupSetFile(QString *lmd) const
{
    const QString home = Paths::homeFolder(profileName());
    QStringList set;
    if (home.isEmpty())
        return set;
    const QString path = CDPController::fillTemplate(HVLocalizedString(QStringLiteral("BackupsetPath")), {home, userName()});
    // The time is taken before the content is read. An edit between the two leaves an old time
    // beside the new list, which a later comparison sorts out; the other order could pair the new
    // time with the old list and miss the edit.
    if (lmd) {
        const QFileInfo info(path);
        *lmd = info.exists() ? info.lastModified().toString(Qt::ISODateWithMs) : QString("");
    }
    // Entries are normalised, "/home/a/" to "/home/a", so that the same folder compares equal
    // however it was written.
    for (const QString &entry : BackupSetEntries::readFile(path).paths)
        set << QDir::cleanPath(entry);
    return set;
}

void SolvaneVornCDPBackupController::updateBackupSetArray()
{
    QString lmd;
    const QStringList set = readBackupSetFile(&lmd);
    // The file is read before the lock is taken; list and time are then stored together, so no
    // reader pairs one with an older other.
    QMutexLocker l(&mFieldLock);
    mBackupSetArray = set;
    mLmdOfBackupSetFile = lmd;
}

bool SolvaneVornCDPBackupController::isBackupSetChanged() const
{
    QString lmd;
    const QStringList set = readBackupSetFile(&lmd);
    QMutexLocker l(&mFieldLock);
    // Both must differ. A file saved again with the same entries has a new time but an equal list
    // and causes no reset; a changed order of entries does count as a change.
    return lmd != mLmdOfBackupSetFile && set != mBackupSetArray;
}

// ---- Start, stop, reset ----------------------------------------------------

void SolvaneVornCDPBackupController::initializeCDPControllerForUser(const QString &user, const QString &profile)
{
    // Returning here leaves a watcher and timer that already run for another account untouched.
    if (user.isEmpty() || profile.isEmpty() || kindOf(user, profile) == UserAccountType::Rsync) {
        trace(QStringLiteral("return initializeCDPControllerForUser"));
        return;
    }
    // The old watcher and timer are stopped while the old names still stand, so that their last
    // work is not booked under the new account.
    removePreviousCDP();
    invalidateCDPTimer();
    {
        QMutexLocker l(&mFieldLock);
        mUserName = user;
        mProfileName = profile;
    }
    startCDPController();
    {
        // What was collected for the previous account is dropped before initializeCDP can start
        // the new watcher.
        QMutexLocker l(&mChangesLock);
        mCdpChanges.clear();
    }
    initializeCDP();
    {
        std::lock_guard<std::mutex> g(mExcludeLock);
        mExcludeController.userName = user;
        mExcludeController.profileName = profile;
        mExcludeController.initializeExcludeDictionary();
    }
    trace(QStringLiteral("Initialize CDPController for user:%1 and profile: %2").arg(user, profile));
}

void SolvaneVornCDPBackupController::timerCallForInitilazeCDP(const QVariantMap &details)
{
    // A missing key yields an empty name, which the initialisation refuses.
    initializeCDPControllerForUser(details.value(QStringLiteral("UserName")).toString(),
                                   details.value(QStringLiteral("Profile")).toString());
}

void SolvaneVornCDPBackupController::startCDPController()
{
    // The watcher is made and configured completely before it is installed under the lock; other
    // threads never find a half-configured one.
    auto controller = std::make_unique<CDPController>(userName(), profileName(), QStringLiteral("Online"), true);
    controller->setMainController(this);
    const bool inotify = mForceInotifySet ? mForceInotify
                                          : HVLocalizedString(QStringLiteral("CDPWatchWithInotify")) == QLatin1String("1");
    controller->setForceInotify(inotify);
    if (mSelfFilter)
        controller->setSelfFilter(mSelfFilter);
    controller->setStartDelayMs(mStartDelayMs);
    std::unique_ptr<CDPController> old;
    {
        QMutexLocker l(&mFieldLock);
        old = std::move(mCdpController);
        mCdpController = std::move(controller);
    }
    // Stopped outside the lock: its event queue may be handing a change in.
    if (old)
        old->stopCDP();
}

void SolvaneVornCDPBackupController::removePreviousCDP()
{
    // Taken out under the lock but stopped outside it: a change being delivered calls updateCDP,
    // which needs the same lock for the names, and stopping under it could deadlock.
    std::unique_ptr<CDPController> old;
    {
        QMutexLocker l(&mFieldLock);
        old = std::move(mCdpController);
    }
    if (old)
        old->stopCDP();
    mIsCDPRunning = false;
    // A restart still waiting in afterRestartPause compares this number and gives up when it has
    // moved on.
    ++mWatcherGeneration;
}

void SolvaneVornCDPBackupController::afterRestartPause(std::function<void()> rest)
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Off the application's thread, or without an application, the caller sleeps for the second
    // and the rest has run by the time this returns. On the application's thread the rest is only
    // scheduled, so callers must not count on a new watcher being there afterwards.
    if (!app || QThread::currentThread() != app->thread()) {
        Timing::sleepMs(1000);
        rest();
        return;
    }
    // If one reset leaves the generation at 6 and another raises it to 7 within the second, the
    // first one's rest finds 7 instead of 6 and does nothing, so a single watcher is started.
    const unsigned generation = mWatcherGeneration;
    Timing::singleShot(1000, mPauseContext.get(), [this, generation, rest = std::move(rest)] {
        if (mWatcherGeneration == generation)
            rest();
    });
}

// Needs the watcher that startCDPController installed; without one the watch is silently not
// started. The backup set is loaded first because changes are checked against it as soon as the
// watch runs.
void SolvaneVornCDPBackupController::initializeCDP()
{
    updateBackupSetArray();
    const Settings s = readSettings();
    mCurrentSelectionStatus = s.enabled ? 1 : 0;
    const UserAccountType kind = kindOf(userName(), profileName());
    const int interval = intervalForFrequency(s.frequency);
    auto startWatch = [this] {
        QMutexLocker l(&mFieldLock);
        if (mCdpController)
            mCdpController->startCDP();
    };
    if (!isDedupKind(kind)) {
        if (s.enabled) {
            startWatch();
            startCDPTimerWithInterval(interval);
            mIsCDPRunning = true;
        } else {
            stopCDPController();
        }
        return;
    }
    // The enumerator of a deduplicating account needs the changes in any case.
    startWatch();
    // Only the timer depends on the setting here. Enabled with a frequency of 61 gives 3660
    // seconds, which matches neither branch: no timer starts and the running flag stays as it was.
    if (s.enabled && interval >= 1 && interval <= 3600) {
        startCDPTimerWithInterval(interval);
        mIsCDPRunning = true;
    } else if (!s.enabled) {
        mIsCDPRunning = false;
        invalidateCDPTimer();
    }
}

void SolvaneVornCDPBackupController::stopCDPController()
{
    // Raised before the timer is joined, so that a tick just beginning returns at once instead of
    // holding up the join. It stays raised until startCDPTimerWithInterval clears it.
    mIsResettingWatcher = true;
    removePreviousCDP();
    invalidateCDPTimer();
}

// Replaces the watcher but leaves the timer running. Ticks that fall into the pause find
// mIsCDPRunning cleared by removePreviousCDP and return; the flag set at the end lets them work
// again. Collected changes are kept.
void SolvaneVornCDPBackupController::resetFileFatcher()
{
    removePreviousCDP();
    afterRestartPause([this] {
        {
            std::lock_guard<std::mutex> g(mExcludeLock);
            mExcludeController.initializeExcludeDictionary();
        }
        startCDPController();
        updateBackupSetArray();
        {
            QMutexLocker l(&mFieldLock);
            if (mCdpController)
                mCdpController->startCDP();
        }
        mIsCDPRunning = true;
    });
}

void SolvaneVornCDPBackupController::excludeChanged()
{
    trace(QStringLiteral("Reset file fetcher on change of exclude setting"));
    resetFileFatcher();
}

void SolvaneVornCDPBackupController::changeBackupSetArray()
{
    // Only the content is compared, and the stored list is not updated here: the reset does that
    // once its pause is over.
    const QStringList set = readBackupSetFile(nullptr);
    bool differs;
    {
        QMutexLocker l(&mFieldLock);
        differs = set != mBackupSetArray;
    }
    if (!differs)
        return;
    trace(QStringLiteral("Reset file fetcher on change of backup set array"));
    resetFileFatcher();
}

void SolvaneVornCDPBackupController::receivedCDPUpdateMessageWithDetails(const CDPTimerMessage &message)
{
    if (message.userName != userName() || message.profileName != profileName()) {
        trace(QStringLiteral("Received CDP update message for different user or profile"));
        return;
    }
    const Settings s = readSettings();
    mCurrentSelectionStatus = s.enabled ? 1 : 0;
    trace(QStringLiteral("Received CDP update message with details %1").arg(describeSettings(s.enabled, s.frequency)));
    const int interval = intervalForFrequency(s.frequency);
    const bool inRange = interval >= 1 && interval <= 3600;
    if (!isDedupKind(kindOf(userName(), profileName()))) {
        // These kinds get a new watcher on every message; when the setting is off, this stop is
        // all that happens.
        stopCDPController();
        if (s.enabled)
            afterRestartPause([this, interval, inRange] {
                // With an interval out of range the watcher is installed but not started, and no
                // timer runs.
                startCDPController();
                if (!inRange)
                    return;
                updateBackupSetArray();
                {
                    QMutexLocker l(&mFieldLock);
                    if (mCdpController)
                        mCdpController->startCDP();
                }
                startCDPTimerWithInterval(interval);
                mIsCDPRunning = true;
            });
        return;
    }
    // The watcher of a deduplicating account is left alone, since its enumerator needs the changes
    // even with the setting off. Only the timer follows the message.
    if (s.enabled && inRange) {
        startCDPTimerWithInterval(interval);
        mIsCDPRunning = true;
    } else if (!s.enabled) {
        mIsCDPRunning = false;
        invalidateCDPTimer();
    }
}

// ---- Timer -------------------------------------------------------------------

void SolvaneVornCDPBackupController::startCDPTimerWithInterval(int seconds)
{
    // The old thread must be gone first: assigning to a std::thread that is still joinable ends
    // the process.
    invalidateCDPTimer();
    const UserAccountType kind = kindOf(userName(), profileName());
    // For this kind a frequency of 1, which is 30 seconds, leaves the timer off, the previous one
    // having just been stopped.
    if (kind == UserAccountType::DedupBySettings && seconds == 30)
        return;
    mInterval = seconds;
    mIsResettingWatcher = false;
    // The thread keeps this number as its own; any later start or stop changes the member, which
    // tells the thread to end.
    const quint64 generation = ++mTimerGeneration;
    mTimerRunning = true;
    trace(QStringLiteral("Vorn CDP Timer started\n"));
    mTimerThread = std::thread([this, generation, seconds, kind] {
        auto waitFor = [&](qint64 ms) {
            std::unique_lock<std::mutex> g(mTimerLock);
            // True when the full time passed with the generation unchanged, false as soon as the
            // timer is replaced or stopped. The predicate also covers spurious wake-ups.
            return !mTimerWake.wait_for(g, scaled(ms), [&] { return mTimerGeneration != generation; });
        };
        if (!waitFor(kTimerStartDelayMs))
            return;
        // The first tick comes after the start delay plus one interval, at 305 seconds for a
        // frequency of 5. The next wait begins when a tick has ended, so ticks never overlap and a
        // slow one shifts those after it.
        while (waitFor(qint64(seconds) * 1000)) {
            if (kind == UserAccountType::DedupBySettings)
                intitiateCDPTimerBackup();
            else
                checkCDP();
        }
    });
}

void SolvaneVornCDPBackupController::invalidateCDPTimer()
{
    {
        // Changed under the lock the waiter tests it with; otherwise the change could fall between
        // its test and its sleep, and the notification would be missed.
        std::lock_guard<std::mutex> g(mTimerLock);
        ++mTimerGeneration;
    }
    mTimerWake.notify_all();
    if (mTimerThread.joinable()) {
        // A tick may itself lead here, and a thread cannot join itself. The detached thread ends
        // at its next wait, where its generation no longer matches.
        if (mTimerThread.get_id() == std::this_thread::get_id())
            mTimerThread.detach();
        else
            mTimerThread.join();
        trace(QStringLiteral("Vorn CDP Timer invalidated\n"));
    }
    mTimerRunning = false;
}

void SolvaneVornCDPBackupController::setDedupTimerTick(std::function<void(const QString &, const QString &)> tick)
{
    QMutexLocker l(&mFieldLock);
    mDedupTimerTick = std::move(tick);
}

bool SolvaneVornCDPBackupController::hasDedupTimerTick() const
{
    QMutexLocker l(&mFieldLock);
    return bool(mDedupTimerTick);
}

void SolvaneVornCDPBackupController::intitiateCDPTimerBackup()
{
    // The continuous-protection run of this account kind takes the changes
    // the index marks; whether it may start now is the tick's to decide.
    std::function<void(const QString &, const QString &)> tick;
    {
        // The callback is copied and then called without the lock, because the names passed to it
        // take the same lock, and the callback may call back into this object.
        QMutexLocker l(&mFieldLock);
        tick = mDedupTimerTick;
    }
    if (!tick) {
        trace(QStringLiteral("Deduplicating continuous-protection run requested for user %1; changes kept").arg(userName()));
        return;
    }
    tick(userName(), profileName());
}

void SolvaneVornCDPBackupController::checkCDP()
{
    // Covers a tick that starts while the watcher is being stopped or replaced; the changes stay
    // for a later one.
    if (mIsResettingWatcher || !mIsCDPRunning) {
        trace(QStringLiteral("Returning form cdp timer method as it is invalidating"));
        return;
    }
    const UserAccountType kind = kindOf(userName(), profileName());
    if (kind == UserAccountType::Storage && isBackupSetChanged()) {
        trace(QStringLiteral("Backup set is changed inside cdp timer, so reset the folder watch list"));
        // On the timer thread this sleeps through the restart pause and returns with the new
        // watcher and backup set in place, so the tick goes on with the new set.
        resetFileFatcher();
    }
    bool empty;
    {
        QMutexLocker l(&mChangesLock);
        empty = mCdpChanges.isEmpty();
    }
    // Paths spilled during an earlier backup count as work even when nothing is in memory.
    if (empty && !QFile::exists(cdpTempFilePath()))
        return;
    // The callback, when set, replaces the lookup. With neither a callback nor an installed
    // lookup, no backup is taken to be running.
    const bool backupRuns = mBackupRunning ? mBackupRunning() : [this] {
        auto *lookup = DedupFileEnumerationOperationsLookup::installed();
        return lookup && lookup->currentOperationDetailsForUser(userName(), 0, profileName()).has_value();
    }();
    if (backupRuns) {
        int waiting;
        {
            QMutexLocker l(&mChangesLock);
            waiting = mCdpChanges.size();
        }
        // Below the threshold the changes simply wait in memory for a tick that finds no backup
        // running.
        if (waiting >= kChangeListThreshold) {
            trace(QStringLiteral("Backup is running so we need to skip Vorn CDP for now"));
            writeCDPFilesToTempFileList();
        }
        return;
    }
    // Checked before the list is emptied, so the skipped changes are still there for the next
    // tick.
    if (checkAnyScheduleJobNow()) {
        trace(QStringLiteral("Skip CDP backup as schedule job is going to start"));
        return;
    }
    // Spilled paths are merged into the set before it is taken, so a path that was spilled and
    // then changed again is backed up once.
    cdpFilesFromTempFileList();
    QStringList all;
    {
        // Taken and emptied at once: a change that comes meanwhile waits
        // for the next tick.
        QMutexLocker l(&mChangesLock);
        all = QStringList(mCdpChanges.cbegin(), mCdpChanges.cend());
        mCdpChanges.clear();
    }
    if (all.isEmpty()) {
        trace(QStringLiteral("No items found for Vorn CDP backup"));
        return;
    }
    // Changes read while a restore ran, before it noted what it wrote: what
    // is still as the restore left it is its own, not the user's.
    const qsizetype before = all.size();
    all.removeIf([](const QString &path) { return RestoreWrites::isUnchangedSinceRestore(path); });
    if (all.size() != before)
        trace(QStringLiteral("Left out %1 items the daemon's restore wrote").arg(before - all.size()));
    if (all.isEmpty())
        return;
    all.sort();
    const QStringList list = filterBackupSetForCDP(all);
    if (list.isEmpty()) {
        trace(QStringLiteral("No items found after filtering Vorn CDP backup: %1").arg(describePaths(all)));
        return;
    }
    if (kind != UserAccountType::DedupBySettings)
        startCDPBackup(list);
}

void SolvaneVornCDPBackupController::startCDPBackup(const QStringList &paths)
{
    CoreOperationRequest r;
    r.profileName = profileName();
    r.userName = userName();
    r.operationStartType = CoreOperationStartType::VornCDPStartType;
    // Every kind other than Storage is sent as Dedup; Rsync accounts are turned away at
    // initialisation.
    r.setServer(kindOf(r.user(), r.profile()) == UserAccountType::Storage ? AccountServerType::Storage
                                                                          : AccountServerType::Dedup);
    r.operationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    r.operationType = CoreOperationType::OnlineBackup;
    r.vornCDPBackupSet = paths;
    trace(QStringLiteral("Starting Vorn CDP backup: %1").arg(describePaths(paths)));
    // A starter that is set takes the request on the calling thread, and the daemon's entry is not
    // involved.
    if (mStarter) {
        mStarter(r);
        return;
    }
    // The entry belongs to the daemon's main thread.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [r] {
            // Runs later on the main thread with its own copy of the request, as this function has
            // returned by then.
            if (auto *entry = SolvaneCoreOperationEntry::sharedEntry())
                entry->startCDPBackupOperationWithDetails(r);
        }, Qt::QueuedConnection);
}

bool SolvaneVornCDPBackupController::checkAnyScheduleJobNow() const
{
    // Any backup schedule of the profile counts, whoever's it is.
    return DedupFileEnumeration::isBackupScheduleNear(profileName(), QString(), 4);
}

QStringList SolvaneVornCDPBackupController::filterBackupSetForCDP(const QStringList &paths) const
{
    // Keeps a path only when none of its parent folders is in the list, because the folder's
    // backup covers it. From /a/b, /a/b/c.txt and /a/d, the result is /a/b and /a/d.
    const QSet<QString> all(paths.cbegin(), paths.cend());
    QStringList kept;
    for (const QString &path : paths) {
        bool underAnother = false;
        for (QString parent = QFileInfo(path).path(); !parent.isEmpty() && parent != QLatin1String("/");
             parent = QFileInfo(parent).path()) {
            if (all.contains(parent)) {
                underAnother = true;
                break;
            }
        }
        // The walk up stops before the root, so a listed "/" is tested separately; it then
        // displaces every other path.
        if (underAnother || (all.contains(QStringLiteral("/")) && path != QLatin1String("/")))
            continue;
        // What was deleted after its change was noted is left out.
        if (QFileInfo::exists(path))
            kept << path;
    }
    return kept;
}

bool SolvaneVornCDPBackupController::doesExistInBackupSet(const QString &path) const
{
    QStringList set;
    {
        // Copied so that the comparisons and the trace run without the lock. With an empty backup
        // set nothing is accepted.
        QMutexLocker l(&mFieldLock);
        set = mBackupSetArray;
    }
    for (const QString &entry : std::as_const(set))
        if (CDPController::isInside(path, entry))
            return true;
    trace(QStringLiteral("Skipping CDP as File: %1 is not part of backup set: %2").arg(path, describePaths(set)));
    return false;
}

bool SolvaneVornCDPBackupController::shouldConsiderForBackup(const QString &path)
{
    {
        // The exclude rules are consulted under their own lock, which is released before the
        // backup set check takes the field lock; the two are never held together here.
        std::lock_guard<std::mutex> g(mExcludeLock);
        if (mExcludeController.isPathExcluded(path) || mExcludeController.shouldExcludeFile(path))
            return false;
    }
    if (!doesExistInBackupSet(path))
        return false;
    // Matches anywhere in the path, so everything below such a folder is refused too.
    if (path.contains(QLatin1String("Backups.backupdb")))
        return false;
    return !SolvaneOperationFileExcludeController::shouldExcludeSymbolicLink(path);
}

bool SolvaneVornCDPBackupController::shouldExcludeHiddenFiles()
{
    std::lock_guard<std::mutex> g(mExcludeLock);
    return mExcludeController.EnableExcludeHiddenFiles();
}

void SolvaneVornCDPBackupController::updateCDP(const CDPChangeEvent &event)
{
    const UserAccountType kind = kindOf(userName(), profileName());
    // Only Storage accounts stop here; for deduplicating ones the enumerator further down must see
    // the event even when protection is off.
    if (!mIsCDPRunning && kind == UserAccountType::Storage)
        return;
    // The daemon's own restore's writes, read after it noted them.
    if (CDPController::isRestoresOwnChange(event))
        return;
    // A deletion leaves nothing to copy and is not listed, but it still reaches the enumerator.
    if (event.Type != QLatin1String("Delete")) {
        const bool moved = event.Type == QLatin1String("FolderMove") || event.Type == QLatin1String("Rename");
        // After a move or rename the content lies under the new path, so that is the one to back
        // up.
        const QString path = moved ? event.data.newPath : event.data.filePath;
        // Kind 1 runs take their changes from the index, not from this list:
        // its timer never drains the list, so collecting here would only
        // grow it for as long as the daemon runs.
        const bool wanted = !path.isEmpty() && kind != UserAccountType::DedupBySettings && (!isDedupKind(kind) || mCurrentSelectionStatus != 0);
        if (wanted && shouldConsiderForBackup(path)) {
            QMutexLocker l(&mChangesLock);
            mCdpChanges.insert(path);
        }
    }
    if (isDedupKind(kind)) {
        // The result is held in a local for the length of the call. When there is no enumerator,
        // or one of another type, the cast gives null and the event goes no further.
        auto status = mContext.users->getEnumerationControllerForProfile(profileName(), userName(),
                                                                         QStringLiteral("Online"));
        if (auto *enumerator = dynamic_cast<DedupFileEnumeration *>(status.get()))
            enumerator->updateCDP(event);
    }
}

// ---- The change list -----------------------------------------------------------

QString SolvaneVornCDPBackupController::cdpTempFilePath() const
{
    return ChangeSpillFile::pathFor(userName());
}

void SolvaneVornCDPBackupController::writeCDPFilesToTempFileList()
{
    QStringList paths;
    {
        // The set is taken and emptied in one step and written after the lock is released, so the
        // watcher can go on adding changes during the disk access.
        QMutexLocker l(&mChangesLock);
        paths = QStringList(mCdpChanges.cbegin(), mCdpChanges.cend());
        mCdpChanges.clear();
    }
    paths.sort();
    QString error;
    if (!ChangeSpillFile::append(cdpTempFilePath(), paths, &error))
        trace(QStringLiteral("The continuous-protection change list could not be written: %1").arg(error));
}

void SolvaneVornCDPBackupController::cdpFilesFromTempFileList()
{
    const QString path = cdpTempFilePath();
    const ChangeSpillFile::Contents kept = ChangeSpillFile::read(path);
    if (!kept.found)
        return;
    if (!kept.text) {
        trace(QStringLiteral("The continuous-protection change list is not UTF-8 text and was left in place"));
        return;
    }
    // Removed once read, so the same entries are not merged again at the next tick; from here on
    // they live in memory only.
    QFile::remove(path);
    QStringList accepted;
    for (const QString &entry : kept.entries) {
        // Only what lies inside the backup set comes back in.
        if (doesExistInBackupSet(entry))
            accepted << entry;
    }
    // Locked only for the merge, after the backup set checks with their traces are done. Changes
    // that arrived meanwhile stay in the set, and duplicates collapse.
    QMutexLocker l(&mChangesLock);
    for (const QString &p : std::as_const(accepted))
        mCdpChanges.insert(p);
}

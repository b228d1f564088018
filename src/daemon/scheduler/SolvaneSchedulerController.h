#pragma once
// SolvaneSchedulerController: the daemon's scheduler. Every 30 seconds, on
// a thread of its own, it reads the schedules archive of every profile the
// daemon knows (each only when it is plainly that user's file), decides
// which schedule is due, marks it in progress and either starts it as a
// scheduled job (start type 1) or skips it with a logged reason. While the
// job runs, each tick checks the monitor's stop request, the cut-off time
// and the battery instead. At most one scheduled job runs on the machine.
//
// The archives are read whole and rewritten under their lock only when a
// tick changed something. The rest of the daemon is reached through the
// SchedulerOperations installed at construction.
//
// Threads. Everything runs on the watcher's thread: the coordinator's
// completion calls are posted there by the daemon (see
// postToWatcherThread), so that a completion never races a tick over the
// archive. The in-progress query is answered under mLock from any thread.
#include "scheduler/SchedulerOperations.h"
#include "scheduler/SolvaneLogsDataModel.h"

#include "model/SolvaneScheduleItem.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace Timing {
class Timer;
}

class SolvaneSchedulerController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTickIntervalMs = 30000;
    // The continuous-protection stop is asked about this often, this far apart.
    static constexpr int kCDPStopChecks = 41;
    static constexpr qint64 kCDPStopCheckMs = 3000;

    explicit SolvaneSchedulerController(SchedulerOperations *operations, QObject *parent = nullptr);
    ~SolvaneSchedulerController() override;

    // ---- Life cycle ---------------------------------------------------------
    // Start-up normalisation of every known profile's archive, and whether
    // the machine has a battery. With keepRunningRecords a record left
    // running by an ended daemon is left for the job runner, which moves
    // it on as a missed one instead of running it again.
    void inititalizeScheduler(bool keepRunningRecords = false);
    // Moves the scheduler to its own thread and ticks there every 30 s (the
    // first tick 30 s from now); a schedule due between two ticks is also
    // looked at on its time.
    void startScheduleWatching();
    void stopScheduleWatching();
    // Runs fn on the watcher's thread (at once when not watching).
    void postToWatcherThread(std::function<void()> fn);

    // ---- One tick -------------------------------------------------------------
    void readSchedulerSettingPlist();

    // ---- From the coordinator --------------------------------------------------
    void resetSchedulerPlistAfterScheduleOperationWithDetails(const QVariantMap &details);
    void resetSchedulerFlagOnScheduleOperationCompletion();
    // {"shouldShutDown": bool}
    void scheduleOperationCompletedWithDetails(const QVariantMap &details);
    // A start the daemon refused: the schedule is reset as after a run and
    // the scheduler is free again.
    void scheduleOperationRefused(const CoreOperationRequest &request);
    bool isOnlineScheduleBackupRunningForUSer(const QString &user, const QString &profile) const;
    // Every schedule of the account (whatever its state) leaves the
    // profile's archive, when all of the account's work there stops;
    // nothing for an empty profile. How many went.
    int removeAllSchJobFromAllProfileForAUserFromPlist(const QString &user, const QString &profile);
    // Every schedule of the account in every profile's archive. How many went.
    int removeAllSchJobsOfAccountFromEveryProfile(const QString &user);
    bool isAnyScheduleOperationInProgress() const;
    std::optional<SolvaneScheduleItem> currentConsideredScheduleItem() const;
    QString userConsideredForSchedule() const;
    QString profileConsideredForSchedule() const;

    // ---- Start checks and stops (public for tests) ---------------------------
    bool shouldStartScheduleOperationForCurrentScheduleItem();
    bool isSchedulesDisabled() const;
    bool isAccountValidForScheduleOperation();
    bool shouldStartScheduleLocalBackup();
    // What a local backup's start depends on, shared with the job runner's
    // poll: the re-indexing marker, the file that names the destination
    // volume (read as the caller's reader reads the profile's files) and
    // the permission check the application leaves beside it.
    struct LocalDestination {
        bool reIndexing = false;
        bool pathFileExists = false;
        QString volume;
        // The volume is one the system knows (mounted).
        bool volumeKnown = false;
        // The backup may start: a known volume, its file there, the volume
        // writable and readable by the profile's user (who runs the
        // backup's utilities), and the permission check there.
        bool usable = false;
    };
    static LocalDestination localDestinationOf(const QString &profile, const QString &reIndexingMarker,
                                               const QString &pathFile,
                                               const QString &permissionCheck,
                                               const std::function<QString(const QString &)> &readText);
    bool isAccountValidForLocalBackupUserName(const QString &user);
    bool shouldSkipScheduleDueToLowBattery() const;
    bool shouldSkipOperationDueToOtherHighPriorityOperationInProgress();
    bool shouldSkipOperationDueQuotaExceededForRsyncUsers();
    // The first power source: {"Current Capacity": int, "Is Charged": true
    // when full}; none without a battery.
    static std::optional<QVariantMap> getBatteryStatusDetails();
    // The resets after a scheduled job of the account in the profile ended
    // (also one the job runner ran): the profile's scheduler state is "0"
    // and no logout state says a backup is in progress.
    static void resetStatesAfterScheduledJob(const QString &profile, const QString &user);
    // A scheduled backup in the profile (its local user) has begun: the
    // user's logout-state entry, made when missing, says so until the job
    // ends, so that a logout while it runs releases the job's pause.
    static void markBackupInProgressInLogoutState(const QString &profile);
    // A passed schedule's account leaves the logout-state records its
    // login session entry (also the job runner's poll).
    static void removeSessionFromLogoutState(const QString &solvaneUser);
    // Clears the pause of the scheduled job of the account in the profile
    // ("0" in its pause file), as when its user logged out while it ran.
    static void writePauseStateFor(const QString &profile, const QString &user);
    // The same for the scheduled job this scheduler runs, when one runs.
    void releaseRunningJobPause();
    // The battery rule, shared with the job runner: a daily or
    // selected-days backup to a drive is skipped when the user's defaults
    // ask for it ("batteryButtonStatus" 1) and the battery, not charged,
    // is at or below their "batteryPercent" (the scheduler's and a
    // running job's rule), or below it (the runner poll's, before a start).
    enum class BatteryThreshold { AtOrBelow, Below };
    static bool batteryRuleSkips(const SolvaneScheduleItem &item, const QVariantMap &defaults,
                                 const std::optional<QVariantMap> &battery,
                                 BatteryThreshold threshold = BatteryThreshold::AtOrBelow);
    void checkForBatteryPower();
    bool isSystemWithBatteryPower() const { return mIsSystemWithBatteryPower; }
    void checkCancellationFlagsForCurrentScheuleOperation();
    bool shouldStopScheduleOperationDueToCuttOff();
    bool shouldStopScheduleOperationDueLowBattery();
    void stopSceduleOperationWithCancellationType(int cancellationType);
    CoreOperationRequest startRequest() const;
    CoreOperationRequest stopRequest() const;

    // The texts and kind of the last skip.
    QString errorMsg() const { return mErrorMsg; }
    SolvaneLogsDataModel::UpdateType logsUpdateType() const { return mLogsUpdateType; }
    bool shouldAddViewLogsWithDetail() const { return mShouldAddViewLogsWithDetail; }
    // When the running scheduled job started.
    QDateTime jobStartTime() const { return mJobStartTime; }

    // Writes a skip into the logs (default: the operation logs controller's
    // schedule logs). Tests record instead.
    using SkipWriter = std::function<void(const SolvaneScheduleItem &item, const QString &error, bool withDetails,
                                          SolvaneLogsDataModel::UpdateType logsUpdateType)>;
    void setSkipWriter(SkipWriter writer) { mSkipWriter = std::move(writer); }

    // ---- Sleep, wake and shut-down around scheduled jobs ----------------------
    static constexpr qint64 kWakeDuringJobSeconds = 40;
    static constexpr qint64 kBackToSleepWaitMs = 60000;
    // Without power preferences: the delay before the sleep, and before
    // its one retry.
    static constexpr qint64 kSleepDelayMs = 3000;
    static constexpr qint64 kSleepRetryDelayMs = 6000;
    // Will-sleep while a scheduled job runs whose account allows waking:
    // the alarm is armed 40 s ahead and the answer is YES.
    bool shouldPreventSystemSleepForOngoingScheduleOperation();
    // Will-sleep otherwise: the alarm is armed at the earliest schedule of
    // an account that allows waking.
    void wakeSystemForUpcomingScheduleOperation();
    // Did-wake: a wake that came before the armed time means the user woke
    // the machine; it is not put back to sleep.
    void resetScheduledSleep();
    bool shouldWakeForUser(const QString &user, const QString &profile) const;
    // After a job the scheduler woke the machine for: 60 s later, and only
    // when the machine is idle, it is suspended (on timers of the watcher's
    // thread, never a sleep of it).
    void putSystemToSleepPostScheduleOperation();
    void shutDownSystem();
    bool didWakeUpSystemFromSleepDuringBackup() const;
    QDateTime scheduledSystemWakeDate() const;

    // ---- Failure-day notice ------------------------------------------------------
    // For an online backup schedule waiting for its time: when the
    // account's scheduled backups have failed for whole days, the user is
    // told every N days (the account's "BackupFailTextFieldValue", 2 when
    // unset), once a user is at the console. True when a notice went out.
    bool checkBackupFailurNotification(const SolvaneScheduleItem &item);
    // The same for a record of the archive of home (whose profile is
    // given): the record becomes the one considered, then is checked.
    void remindOfFailureDays(const SolvaneScheduleItem &item, const QString &home, const QString &profile);
    QString initializeBackupFailuerWindowDetails(const SolvaneScheduleItem &item, qint64 days,
                                                 const QString &backupFailureMsg) const;

    // ---- The daily account-details call ---------------------------------------
    // At most once a day per account (1,440 minutes from the last call that
    // succeeded), never in the daemon's first five minutes; true when the
    // call was not needed or succeeded.
    bool makeScriptCallPerDay();
    bool callUserScriptAndUpdateUserDetails();
    bool isScriptCalled() const { return mIsScriptCalled; }
    // Why the account server refused the last call (wrong password, a
    // cancelled, expired, blocked or maintained account); empty when it
    // did not refuse (it took the call, or could not be reached).
    QString accountRefusal() const { return mAccountRefusal; }
    // Posts the form to the account-details script; the reply body, or
    // none on failure. By default an HTTPS POST to the account server.
    using AccountScriptPoster = std::function<std::optional<QByteArray>(const QByteArray &body)>;
    void setAccountScriptPoster(AccountScriptPoster poster) { mAccountScriptPoster = std::move(poster); }
    // The attributes of the reply's first element that has any.
    static QVariantMap parseAccountDetailsReply(const QByteArray &reply);
    // What the trace keeps of a reply: its status fields (plain words
    // only) and the names of its fields, never their values.
    static QString traceableAccountDetails(const QVariantMap &details);
    // The server names and addresses the reply gives, each only when it is
    // a plain host name or address (empty otherwise).
    QVariantMap getUpdatedUserDetailsInfo(const QVariantMap &reply) const;
    static bool isPlainHost(const QString &host);

    // The account user of a schedule: its solvaneUserName up to ": ".
    static QString accountUserOf(const SolvaneScheduleItem &item);
    // The account part of a record's name field: up to ": ".
    static QString accountPartOf(const QString &name);

    // Older records name their reference file relative to a home and their
    // username without ": <profile>". The reference file is looked for below
    // the profile's own home (the archive is that profile's file: another
    // user's home is never searched) and taken when it is there, opened
    // folder by folder without following links. Returns the joined path.
    static std::optional<QString> legacyReferencePath(const QString &path, const QString &home);
    // Whether a record's reference file is of the older, relative form.
    static bool hasLegacyReferencePath(const QString &path, const QString &home);
    // The fix-up of one record: the joined reference file when found, and
    // ": <profile>" after a username without ": ". True when it changed.
    static bool setUserNameAndProcessReferenceFile(SolvaneScheduleItem &item, const QString &profile,
                                                   const QString &home);

signals:
    // A scheduled job was handed to the daemon, or a due schedule skipped.
    void scheduleStarted(const CoreOperationRequest &request);
    void scheduleSkipped(const SolvaneScheduleItem &item, const QString &reason);

private:
    struct ProfileArchive {
        QString profile;
        QString home;
        QString path;
        uid_t owner = 0;
    };
    std::optional<ProfileArchive> archiveOf(const QString &profile) const;
    QList<ProfileArchive> knownArchives() const;
    // Changes the profile's archive under its lock; the edit returns
    // whether it changed anything (nothing is written otherwise).
    bool editArchive(const ProfileArchive &archive, const std::function<bool(QList<SolvaneScheduleItem> &)> &edit);
    QList<SolvaneScheduleItem> readArchive(const ProfileArchive &archive) const;

    void resettingOldSchedules(const ProfileArchive &archive);
    void configureScheduledItems(const ProfileArchive &archive, bool keepRunningRecords);
    // Records of the profile's archive that name no profile become its own.
    void configureProfilelessItems(const ProfileArchive &archive);
    // The due decision over one archive's records: records whose time
    // passed unrun move on; the first due one is marked in progress, moved
    // to the end and returned.
    // What made the due schedule due, for the trace.
    struct DueFlags {
        bool restart = false;
        bool inWindow = false;
        bool startMissed = false;
    };
    bool evaluate(QList<SolvaneScheduleItem> &items, const ProfileArchive &archive, const QDateTime &now,
                  bool anyImmediate, std::optional<SolvaneScheduleItem> *due, QStringList *passedUsers,
                  DueFlags *dueFlags = nullptr) const;
    bool shouldStartMissedScheduleJob(const ProfileArchive &archive, const SolvaneScheduleItem &item) const;
    QVariantMap notificationDetailsForUser(const QString &home, const QString &user) const;
    void resetTimeAndSettingAfterScheduleOperation(const QVariantMap &details);
    static void writeInLogoutStatePath();
    void writeSchedulerState(const QString &state);
    void removeNoScheduleFile();
    void stopVornCDPBackup();
    void setBackupUserDetailPlist();
    void startSceduleOperation();
    void writeLogsForScheduleOperationSkip(const SolvaneScheduleItem &item);
    void writePauseStateInFile();
    QString schedulerStateFilePath() const;
    bool isAccountLoggedInSuccessfully(const QVariantMap &reply);
    void updateUserInfo(const QString &key, const QString &value);
    void writeDeduplicationFlowValueIfItIsEnabledInLogin(const QVariantMap &reply);
    void updateQuotaPostScriptCall(const QVariantMap &reply);
    void updateUserDataAndCurrentSchedularPlist(const QVariantMap &details);
    void updateUserLoginDetailsPlist(const QVariantMap &details);
    // The remote-management addresses of the reply into the profile's
    // last-login details, the account's login details and its account
    // information, when they changed; host names only when plain.
    void writeChangedRemoteManageIPToLoginPlistForUser(const QVariantMap &reply);
    bool isUsingSSL() const;
    std::optional<QString> scriptPassword() const;
    QString registryPath(int code) const;
    QVariantMap applicationDefaultsForUser() const;
    void trace(const QString &text) const;

    SchedulerOperations *mOperations;
    QThread *mThread = nullptr;
    Timing::Timer *mTimer = nullptr;
    // Single-shot: a waiting schedule whose time comes before the next tick
    // is looked at on its time, not up to a tick late.
    Timing::Timer *mDueTimer = nullptr;
    void armForDueTime(const QDateTime &due, const QDateTime &now);

    mutable QMutex mLock;
    // Reminders run on the workers of their profiles' uids, and each uses
    // the fields of the schedule considered: one at a time.
    QMutex mReminderLock;
    bool mIsAnyScheduleOperationInProgress = false;
    QString mUserConsideredForSchedule;
    QString mProfileConsideredForSchedule;
    QString mHomeConsideredForSchedule;
    std::optional<SolvaneScheduleItem> mCurrentConsideredScheduleItem;

    bool mShouldAddViewLogsWithDetail = false;
    QString mErrorMsg;
    SolvaneLogsDataModel::UpdateType mLogsUpdateType = SolvaneLogsDataModel::UpdateType::None;
    bool mIsSystemWithBatteryPower = false;
    QDateTime mJobStartTime;
    SkipWriter mSkipWriter;
    bool mIsScriptCalled = false;
    QString mAccountRefusal;
    bool mDidWakeUpSystemFromSleepDuringBackup = false;
    QDateTime mScheduledSystemWakeDate;
    void trySuspend(bool isRetry);
    QHash<QString, QDateTime> mScriptCalledUserDictPerday;
    AccountScriptPoster mAccountScriptPoster;
};

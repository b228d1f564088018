// The scheduler's start checks, start and stop requests, the cut-off and
// battery rules and the monitor's stop request.
#include "scheduler/SolvaneSchedulerController.h"
#include "scheduler/PlanRefusalText.h"

#include "foundation/AccountKind.h"
#include "foundation/ProfileFileReads.h"
#include "scheduler/ScheduleTimes.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneOperationLogsController.h"

#include "foundation/DaemonSupportFileManager.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneUserData.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "foundation/ProfileUserRights.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

// Gives the checks below one short name for reading small text files, and is also the reader
// handed to localDestinationOf. Callers that compare the result trim it first, so a trailing
// newline does not matter.
QString readText(const QString &path)
{
    return ProfileFileReads::readTextAt(path);
}

// A quota value as stored: a number, or a text in the stored scramble.
std::optional<double> quotaValue(const QVariant &v)
{
    // An absent value must stay distinct from a stored 0: a missing total taken as 0 would make an
    // account with any usage look over its quota.
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? HavrelExtension::decryptedString(v.toString()).toDouble(&ok)
                                                      : v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// The operation and detailed types a scheduled job runs as; none for
// backup types the scheduler does not run.
std::optional<std::pair<CoreOperationType, CoreOperationDetailedType>> operationTypesOf(const SolvaneScheduleItem &item)
{
    using T = CoreOperationType;
    using D = CoreOperationDetailedType;
    // The schedule type is decided first, so the backup type of a restore item is not looked at.
    if (item.scheduleType() == ScheduleType::Restore)
        return std::make_pair(T::OnlineRestore, D::OnlineRestoreOp);
    switch (item.backupType()) {
    case ScheduleBackupType::Online: return std::make_pair(T::OnlineBackup, D::OnlineBackupOp);
    case ScheduleBackupType::Local: return std::make_pair(T::LocalBackup, D::LocalBackupOp);
    // A network drive job shares the online operation type and differs from an online one only in
    // its detailed type.
    case ScheduleBackupType::NetworkDrive: return std::make_pair(T::OnlineBackup, D::OnlineBackupNetworkDriveOp);
    default: return std::nullopt;
    }
}

// Lists the backup types the battery rule covers, the same three that operationTypesOf can map.
bool isDriveBackup(const SolvaneScheduleItem &item)
{
    using B = ScheduleBackupType;
    const B type = item.backupType();
    return type == B::Online || type == B::Local || type == B::NetworkDrive;
}

} // namespace

// ---- Start checks ------------------------------------------------------------------

bool SolvaneSchedulerController::shouldStartScheduleOperationForCurrentScheduleItem()
{
    // The checks form one chain in which the first refusal wins, so a skipped job carries one
    // message. Some checks set mErrorMsg themselves; the battery and quota checks only answer, and
    // their text is set here. The caller can then hand the message, the view-logs choice and the
    // update type to writeLogsForScheduleOperationSkip.
    mShouldAddViewLogsWithDetail = true;
    bool ok = true;
    if (isSchedulesDisabled()) {
        // Only a notice: the user chose it.
        mShouldAddViewLogsWithDetail = false;
        mErrorMsg = QStringLiteral("You have disabled all scheduled jobs.");
        ok = false;
    } else if (!isAccountValidForScheduleOperation()) {
        ok = false;
    } else if (!shouldStartScheduleLocalBackup()) {
        ok = false;
    } else if (shouldSkipScheduleDueToLowBattery()) {
        mErrorMsg = QStringLiteral("Backup has been skipped due to low battery.");
        ok = false;
    } else if (shouldSkipOperationDueToOtherHighPriorityOperationInProgress()) {
        ok = false;
    } else if (shouldSkipOperationDueQuotaExceededForRsyncUsers()) {
        mErrorMsg = QStringLiteral("Quota exceeded. For further backups, upgrade your account.");
        ok = false;
    }
    // Fills in the general kind only where no check chose a closer one; the interactive-job check,
    // for instance, has already set its own. The type is not put back to None here, so a value set
    // before the call is kept.
    if (!ok && mLogsUpdateType == SolvaneLogsDataModel::UpdateType::None)
        mLogsUpdateType = SolvaneLogsDataModel::UpdateType::OtherSkip;
    return ok;
}

// Only the text "0", after trimming, turns the schedules off. An empty text or any other content
// leaves them on.
bool SolvaneSchedulerController::isSchedulesDisabled() const
{
    const QString path = SchedulerFiles::pathForKey(QStringLiteral("SchedulerStatusFilePath"), mHomeConsideredForSchedule, {});
    return readText(path).trimmed() == QLatin1String("0");
}

// Applies to local backups and lets other jobs pass. Unlike the chain of start checks, it runs its
// three tests to the end, and each failure overwrites mErrorMsg: with re-indexing running and the
// drive gone, the user reads about the drive, and an account refusal replaces both.
bool SolvaneSchedulerController::shouldStartScheduleLocalBackup()
{
    const auto item = currentConsideredScheduleItem();
    if (!item || item->backupType() != ScheduleBackupType::Local)
        return true;
    bool ok = true;
    const LocalDestination destination =
        localDestinationOf(profileConsideredForSchedule(),
                           registryPath(int(DaemonFileCode::DatabaseReIndexingStatusPath)),
                           registryPath(int(DaemonFileCode::DestinationDrivePath)),
                           registryPath(int(DaemonFileCode::DestinationDrivePermissionCheck)), readText);
    if (destination.reIndexing) {
        mErrorMsg = QStringLiteral("Unable to perform scheduled local backup as database re-indexing is in progress.");
        ok = false;
    }
    if (!destination.usable) {
        mErrorMsg = QStringLiteral("Unable to perform scheduled local backup as destination volume has been ejected or "
                                   "lack proper permissions. Please choose another volume.");
        ok = false;
    }
    if (!isAccountValidForLocalBackupUserName(userConsideredForSchedule()))
        ok = false;
    return ok;
}

// Works from its arguments and the file system without using the controller's members. Besides the
// final verdict it reports the single findings, so a caller can tell a missing path file from a
// volume that is not known.
SolvaneSchedulerController::LocalDestination
SolvaneSchedulerController::localDestinationOf(const QString &profile, const QString &reIndexingMarker,
                                               const QString &pathFile,
                                               const QString &permissionCheck,
                                               const std::function<QString(const QString &)> &readText)
{
    LocalDestination d;
    d.reIndexing = !reIndexingMarker.isEmpty() && QFileInfo::exists(reIndexingMarker);
    d.pathFileExists = !pathFile.isEmpty() && QFileInfo::exists(pathFile);
    d.volume = d.pathFileExists ? readText(pathFile).trimmed() : QString();
    // An empty path is ruled out before the volume test, and a known volume is required before the
    // rights test below, so neither is asked about a path that names nothing.
    d.volumeKnown = !d.volume.isEmpty() && HVUtility::isVolume(d.volume);
    // Usable takes three things together: a real volume, read and write rights for this profile's
    // user, and the permission check file being present.
    d.usable = d.volumeKnown && ProfileUserRights::mayReadAndWrite(profile, d.volume) && !permissionCheck.isEmpty()
               && QFileInfo::exists(permissionCheck);
    return d;
}

// Refuses in one case only: an online backup whose stored plan type is exactly "MobileOnly".
// Local, network drive and restore jobs pass, and so does an account with no user info file, since
// nothing is then known against it.
bool SolvaneSchedulerController::isAccountValidForScheduleOperation()
{
    // A plan that backs up mobile devices only has no online backups of a
    // computer to run.
    const std::optional<SolvaneScheduleItem> item = currentConsideredScheduleItem();
    if (!item || item->scheduleType() != ScheduleType::Backup || item->backupType() != ScheduleBackupType::Online)
        return true;
    const QString path = registryPath(int(DaemonFileCode::UserInfoPath));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    if (ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("plan_type")).toString() != QLatin1String("MobileOnly"))
        return true;
    mErrorMsg = PlanRefusalText::mobileOnly();
    return false;
}

// Three stored states block the job: "C" cancelled, "M" under maintenance and "E" expired. Any
// other text, an empty one or a missing file lets it run. On refusal mErrorMsg is set here, so the
// caller must not replace it.
bool SolvaneSchedulerController::isAccountValidForLocalBackupUserName(const QString &user)
{
    const QString path = registryPath(int(DaemonFileCode::UserInfoPath));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    const QString status = ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("accstat")).toString();
    if (status == QLatin1String("C"))
        mErrorMsg = PlanRefusalText::cancelledLocalAccount(user);
    else if (status == QLatin1String("M"))
        mErrorMsg = QStringLiteral("Unable to perform the local backup operation.\nReason: Account is under maintenance");
    else if (status == QLatin1String("E"))
        mErrorMsg = QStringLiteral("Unable to perform the local backup operation.\nReason: Account has been expired.");
    else
        return true;
    return false;
}

// The file holds one map per user name. A missing path, file or user entry comes back as an empty
// map, which batteryRuleSkips takes as the rule being off.
QVariantMap SolvaneSchedulerController::applicationDefaultsForUser() const
{
    const QString path = registryPath(int(DaemonFileCode::ApplicationUserDefault));
    return path.isEmpty() ? QVariantMap()
                          : ProfileFileReads::readDictionaryAt(path).value(userConsideredForSchedule()).toMap();
}

// Serves both the start check and the check during a run. The battery is read anew on each call,
// while the cached flag spares that work on machines without one.
bool SolvaneSchedulerController::shouldSkipScheduleDueToLowBattery() const
{
    const auto item = currentConsideredScheduleItem();
    if (!mIsSystemWithBatteryPower || !item)
        return false;
    return batteryRuleSkips(*item, applicationDefaultsForUser(), getBatteryStatusDetails());
}

// Decides from its arguments alone, so the rule can be applied to any item, settings and battery
// reading. It skips only when the user switched the rule on, the item is a daily or selected-days
// backup, and a battery reading exists.
bool SolvaneSchedulerController::batteryRuleSkips(const SolvaneScheduleItem &item, const QVariantMap &defaults,
                                                  const std::optional<QVariantMap> &battery, BatteryThreshold threshold)
{
    if (defaults.isEmpty() || defaults.value(QStringLiteral("batteryButtonStatus")).toInt() != 1)
        return false;
    if (item.frequency() != ScheduleFrequency::Daily && item.frequency() != ScheduleFrequency::SelectedDays)
        return false;
    if (item.scheduleType() == ScheduleType::Restore || !isDriveBackup(item) || !battery)
        return false;
    const int capacity = battery->value(QStringLiteral("Current Capacity")).toInt();
    const int percent = defaults.value(QStringLiteral("batteryPercent")).toInt();
    // The threshold argument settles the equal case. With a limit of 20 and a charge of 20, Below
    // does not count as low and the other mode does; at 19 both do.
    const bool low = threshold == BatteryThreshold::Below ? capacity < percent : capacity <= percent;
    // The presence of the key is tested, not its value, so whoever builds the battery map must
    // leave it out while the battery is not full. A full battery does not hold a job back even
    // with a limit of 100.
    return low && !battery->contains(QStringLiteral("Is Charged"));
}

// A restore asks about kind 2 and a backup about kind 0, so each is compared with its own sort of
// running operation. On a match both the message and the update type are set here, and the type
// must differ from None or the start checks would file the skip as an ordinary one.
bool SolvaneSchedulerController::shouldSkipOperationDueToOtherHighPriorityOperationInProgress()
{
    const auto item = currentConsideredScheduleItem();
    if (!item || !mOperations)
        return false;
    const bool restore = item->scheduleType() == ScheduleType::Restore;
    const auto running = mOperations->getDetailsOfOngoingOperationForUser(userConsideredForSchedule(), restore ? 2 : 0);
    if (!running)
        return false;
    if (!restore)
        trace(QStringLiteral("Skipping schedule operation Due To Other High Priority Operation In Progress for "
                             "current schedule operation with details %1")
                  .arg(QString::fromUtf8(PropertyList::toData(*running))));
    mLogsUpdateType = SolvaneLogsDataModel::UpdateType::SkippedForInteractiveJob;
    mErrorMsg = restore ? QStringLiteral("Scheduled restore has been skipped because Interactive restore is in progress. "
                                         "The scheduled restore may reinitiate at the next scheduled frequency.")
                        : QStringLiteral("Scheduled backup has been skipped because Interactive backup is in progress. "
                                         "The scheduled backup may reinitiate at the next scheduled frequency.");
    return true;
}

// Concerns accounts of type 3 only. When the details file or either number is missing or
// unreadable, the job is allowed.
bool SolvaneSchedulerController::shouldSkipOperationDueQuotaExceededForRsyncUsers()
{
    if (!mOperations || mOperations->typeOfUser(userConsideredForSchedule(), profileConsideredForSchedule()) != 3)
        return false;
    const QString path = registryPath(int(DaemonFileCode::UserDetailsPath));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const QVariantMap details = ProfileFileReads::readDictionaryAt(path);
    const auto total = quotaValue(details.value(QStringLiteral("TOTALQUOTASIZE")));
    const auto used = quotaValue(details.value(QStringLiteral("USEDQUOTASIZE")));
    // Use equal to the total still passes: 100 of 100 leaves 0 and the job runs, while 101 of 100
    // leaves -1 and it is skipped.
    return total && used && *total - *used < 0;
}

// ---- Battery -------------------------------------------------------------------------

std::optional<QVariantMap> SolvaneSchedulerController::getBatteryStatusDetails()
{
    // Batteries and UPS units are power sources; mains adapters are not.
    const QString folder = Paths::standardize(HVLocalizedString(QStringLiteral("PowerSupplyFolder")));
    // Sorted by name, so with BAT0 and BAT1 present the first is taken on every call and the
    // reading does not jump between them.
    QStringList supplies = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : supplies) {
        const QString base = folder + u'/' + name + u'/';
        const QString type = readText(base + QStringLiteral("type")).trimmed();
        if (type != QLatin1String("Battery") && type != QLatin1String("UPS"))
            continue;
        QVariantMap d;
        // A capacity text that is not a whole number becomes 0, which the battery rule reads as an
        // empty battery.
        d.insert(QStringLiteral("Current Capacity"), readText(base + QStringLiteral("capacity")).trimmed().toInt());
        // The key is added only for "Full"; a battery that is still charging gets no entry and can
        // still count as low.
        if (readText(base + QStringLiteral("status")).trimmed() == QLatin1String("Full"))
            d.insert(QStringLiteral("Is Charged"), true);
        return d;
    }
    return std::nullopt;
}

// Stores whether a battery or UPS was found. While the flag is false
// shouldSkipScheduleDueToLowBattery answers no without reading the battery, so a unit plugged in
// later counts only once the flag is refreshed.
void SolvaneSchedulerController::checkForBatteryPower()
{
    mIsSystemWithBatteryPower = getBatteryStatusDetails().has_value();
    trace(QStringLiteral("Is battery power device = %1").arg(mIsSystemWithBatteryPower ? 1 : 0));
}

// ---- Start and stop requests ------------------------------------------------------------

CoreOperationRequest SolvaneSchedulerController::startRequest() const
{
    const auto item = currentConsideredScheduleItem();
    const QString user = userConsideredForSchedule();
    // Without mOperations the account is taken as a storage account, so a complete request can
    // still be built and announced.
    const UserAccountType accountType = mOperations ? UserAccountType(mOperations->typeOfUser(user, profileConsideredForSchedule()))
                                                    : UserAccountType::Storage;
    CoreOperationRequest request;
    request.userName = user;
    request.profileName = profileConsideredForSchedule();
    request.operationStartType = CoreOperationStartType::ScheduleStartType;
    request.setServer(AccountKind::serverTypeOf(accountType));
    request.actionType = CoreOperationActionType::EStartAction;
    QVariantMap data;
    if (item) {
        // For a backup type the scheduler does not run, the request keeps the operation types it
        // was constructed with.
        if (const auto types = operationTypesOf(*item)) {
            request.operationType = types->first;
            request.operationDetailedType = types->second;
        }
        if (item->scheduleType() == ScheduleType::Restore) {
            // The extra data depends on the job: a restore carries its target folder and a local
            // backup its destination drive. Online and network drive jobs send an empty map.
            const QString folder = registryPath(int(DaemonFileCode::UserFolder));
            if (!folder.isEmpty())
                data.insert(QStringLiteral("restoreLocation"), readText(folder + QStringLiteral("/RestorePath")));
        } else if (item->backupType() == ScheduleBackupType::Local) {
            data.insert(QStringLiteral("localBackupDestination"),
                        readText(registryPath(int(DaemonFileCode::DestinationDrivePath))));
        }
    }
    request.operationData = data;
    return request;
}

// One request is built and used for the marker, the signal and the start, so all three describe
// the same job even if the considered item changes meanwhile.
void SolvaneSchedulerController::startSceduleOperation()
{
    const CoreOperationRequest request = startRequest();
    mIsScriptCalled = false;
    // The marker is written before the job is started, so it is already in place when the
    // operation begins. Restores get none.
    if (!request.isRestore())
        markBackupInProgressInLogoutState(request.profile());
    emit scheduleStarted(request);
    if (mOperations)
        mOperations->startScheduleOperationWithDetails(request);
}

// Must name the same user, profile and operation types as startRequest, since these identify the
// run to stop. The start data is left out.
CoreOperationRequest SolvaneSchedulerController::stopRequest() const
{
    const auto item = currentConsideredScheduleItem();
    const UserAccountType accountType =
        mOperations ? UserAccountType(mOperations->typeOfUser(userConsideredForSchedule(), profileConsideredForSchedule()))
                    : UserAccountType::Storage;
    CoreOperationRequest request;
    request.userName = userConsideredForSchedule();
    request.profileName = profileConsideredForSchedule();
    request.operationStartType = CoreOperationStartType::ScheduleStartType;
    // A stop names a classic account's runs as the storage kind's.
    request.setServer(AccountKind::isDedup(accountType) ? AccountServerType::Dedup : AccountServerType::Storage);
    if (item)
        if (const auto types = operationTypesOf(*item)) {
            request.operationType = types->first;
            request.operationDetailedType = types->second;
        }
    return request;
}

void SolvaneSchedulerController::stopSceduleOperationWithCancellationType(int cancellationType)
{
    trace(QStringLiteral("Stop Schedule Operation Cancellation Type : %1").arg(cancellationType));
    if (mOperations)
        mOperations->stopOperationForOpDetails(stopRequest(), cancellationType);
}

// Asks for the stop and then waits for a limited time, at most kCDPStopChecks pauses of
// kCDPStopCheckMs each. It returns without a result, so a caller cannot take the return as proof
// that the backup has ended. If it has already stopped at the first look, no pause is made.
void SolvaneSchedulerController::stopVornCDPBackup()
{
    if (!mOperations)
        return;
    CoreOperationRequest details;
    details.profileName = profileConsideredForSchedule();
    details.userName = userConsideredForSchedule();
    mOperations->stopVornCDPBackupOperationWithDetails(details);
    // The watcher's own thread waits; nothing else is held up.
    for (int i = 0; i < kCDPStopChecks && mOperations->isVornCDPBackupRunning(details); ++i)
        Timing::sleepMs(kCDPStopCheckMs);
}

// Updates an existing details file and does not create one. The autosync setting is read before
// the update, so that no other file is read inside the callback.
void SolvaneSchedulerController::setBackupUserDetailPlist()
{
    const QString path = registryPath(int(DaemonFileCode::LDBDetailsFilePath));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const bool autosync = applicationDefaultsForUser().value(QStringLiteral("AutomaticSync")).toBool();
    SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(profileConsideredForSchedule()),
                                           [&](QVariantMap &details) {
                                               // The time is converted to UTC to match the fixed
                                               // "+0000" ending: 09:08:09 at two hours ahead of UTC
                                               // is written as 07:08:09 +0000. The C locale keeps
                                               // digits and layout the same whatever the user's
                                               // language.
                                               details.insert(QStringLiteral("BKPTimestamp"), QLocale::c().toString(Timing::now().toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"));
                                               details.insert(QStringLiteral("IsScheduleBackupRun"), true);
                                               details.insert(QStringLiteral("ISAutosyncEnabled"), autosync);
                                               return true;
                                           });
}

// The signal goes out in either case; after it, a writer that has been set takes the place of the
// logs controller. mErrorMsg, mShouldAddViewLogsWithDetail and mLogsUpdateType must be set before
// the call, as they are passed on as they stand.
void SolvaneSchedulerController::writeLogsForScheduleOperationSkip(const SolvaneScheduleItem &item)
{
    emit scheduleSkipped(item, mErrorMsg);
    if (mSkipWriter) {
        mSkipWriter(item, mErrorMsg, mShouldAddViewLogsWithDetail, mLogsUpdateType);
        return;
    }
    SolvaneOperationLogsController logs;
    logs.logsDataModel().LogsUpdateType = mLogsUpdateType;
    logs.displayScheduleLogs(item, mErrorMsg, mShouldAddViewLogsWithDetail);
}

// ---- While the job runs ------------------------------------------------------------------

void SolvaneSchedulerController::checkCancellationFlagsForCurrentScheuleOperation()
{
    // The monitor's request first: "5" its cut-off, "3" a stop.
    const QString statePath = schedulerStateFilePath();
    const QString state = QFileInfo::exists(statePath) ? readText(statePath).trimmed() : QString();
    if (state == QLatin1String("5") || state == QLatin1String("3")) {
        // The request is reset before the stop is sent, so the next look does not find it again
        // and stop the job twice. State "5" becomes cancellation type 1, the same as the cut-off
        // below, and "3" becomes type 0.
        writeSchedulerState(QStringLiteral("0"));
        stopSceduleOperationWithCancellationType(state == QLatin1String("5") ? 1 : 0);
        return;
    }
    // The cut-off check sends its own stop, so there is nothing left to do here. The battery check
    // only answers, and its stop, type 2, is sent by this method.
    if (shouldStopScheduleOperationDueToCuttOff())
        return;
    if (shouldStopScheduleOperationDueLowBattery())
        stopSceduleOperationWithCancellationType(2);
}

// Answers true only after it has recorded the failure and sent the stop, so it is an action as
// much as a question. Restores have no cut-off.
bool SolvaneSchedulerController::shouldStopScheduleOperationDueToCuttOff()
{
    const auto item = currentConsideredScheduleItem();
    if (!item || item->scheduleType() == ScheduleType::Restore)
        return false;
    QString enableKey, timeKey;
    // Each backup type has its own switch and time, so a cut-off set for online backups does not
    // end a local one.
    switch (item->backupType()) {
    case ScheduleBackupType::Online:
        enableKey = QStringLiteral("EnableCutoffTimeKey");
        timeKey = QStringLiteral("CutoffTimeKey");
        break;
    case ScheduleBackupType::Local:
        enableKey = QStringLiteral("LocalEnableCutoffTimeKey");
        timeKey = QStringLiteral("LocalCutoffTimeKey");
        break;
    case ScheduleBackupType::NetworkDrive:
        enableKey = QStringLiteral("NetworkDriveEnableCutoffTimeKey");
        timeKey = QStringLiteral("NetworkDriveCutoffTimeKey");
        break;
    default:
        return false;
    }
    // The cut-off is the user's own setting, in the same per-account file
    // as the notification choices, where the scheduler windows write it.
    const QVariantMap details =
        notificationDetailsForUser(Paths::homeFolder(profileConsideredForSchedule()), userConsideredForSchedule());
    if (!details.value(enableKey).toBool())
        return false;
    // Both times are needed: without a valid job start there is no telling which day's cut-off
    // applies, and the job goes on.
    const QDateTime cutoff = details.value(timeKey).toDateTime();
    if (!cutoff.isValid() || !mJobStartTime.isValid())
        return false;
    // The first cut-off after the job began, whenever the tick comes: a
    // tick that slipped past the cut-off minute still stops the job.
    const QTime at = cutoff.toLocalTime().time();
    // Only the time of day is taken from the stored value, down to whole seconds; its date plays
    // no part. A job begun at 22:00 with a cut-off of 06:00 runs until 06:00 the next morning, and
    // a look at 06:03 still stops it.
    if (Timing::now() < ScheduleTimes::firstCutoffAfter(mJobStartTime, QTime(at.hour(), at.minute(), at.second())))
        return false;
    trace(QStringLiteral("Stopping Schedule due to cut-off"));
    SolvaneOperationLogsController logs;
    SolvaneUserData account;
    account.setUserName(userConsideredForSchedule());
    // The logs object must be given the account and operation first, because the status update
    // below names neither of them.
    logs.initializeLogsInfoWithUserData(account, profileConsideredForSchedule(),
                                        logs.setOperationForSch(item->scheduleType(), item->backupType(),
                                                                profileConsideredForSchedule(),
                                                                userConsideredForSchedule()));
    logs.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
        2, QStringLiteral("Backup failed due to cutoff"), item->scheduleTime());
    stopSceduleOperationWithCancellationType(1);
    return true;
}

// Uses the start rule unchanged, so a charge that would have kept the job from starting also ends
// it once it is running.
bool SolvaneSchedulerController::shouldStopScheduleOperationDueLowBattery()
{
    return shouldSkipScheduleDueToLowBattery();
}

#include "runner/RunnerPollRefusal.h"

#include "scheduler/PlanRefusalText.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "model/SolvaneUserData.h"
#include "platform/PropertyList.h"
#include "remote/ConsoleUserFiles.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "registries/FileCodes.h"
#include "runner/RunnerSchedulePoll.h"
#include "platform/Processes.h"
#include "platform/Paths.h"
#include "settingskeys/RootOwnedFile.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVBackupProgressLogger.h"


namespace RunnerPollRefusal {

namespace {

constexpr int kMonitorMessage = 1;
constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;

bool isOnlineBackup(const SolvaneScheduleItem &item)
{
    return item.scheduleType() == ScheduleType::Backup && item.backupType() == ScheduleBackupType::Online;
}

bool isLocalBackup(const SolvaneScheduleItem &item)
{
    return item.scheduleType() == ScheduleType::Backup && item.backupType() == ScheduleBackupType::Local;
}

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

const QString kDestinationText = QStringLiteral(
    "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions. Please "
    "choose another volume.");

} // namespace

Reason reasonFor(const SolvaneScheduleItem &item, const Inputs &in)
{
    if (in.schedulerStatus.trimmed() == QLatin1String("0"))
        return Reason::AllJobsDisabled;
    if (isOnlineBackup(item)) {
        const QString plan = in.userInfo.value(QStringLiteral("plan_type")).toString();
        if (plan == QLatin1String("MobileOnly"))
            return Reason::MobileOnlyPlan;
        if (plan == QLatin1String("Unlimited") && in.userInfo.value(QStringLiteral("access_type")).toString() == QLatin1String("ReadOnly"))
            return Reason::ReadOnlyPlan;
    }
    if (isLocalBackup(item) && in.local) {
        if (in.local->reIndexing)
            return Reason::ReIndexing;
        if (!in.local->usable)
            return Reason::DestinationUnavailable;
    }
    if (in.supportMode)
        return Reason::SupportMode;
    if (isLocalBackup(item) && in.userInfo.value(QStringLiteral("accstat")).toString() == QLatin1String("C")) {
        const ScheduleFrequency f = item.frequency();
        return f == ScheduleFrequency::Immediate || f == ScheduleFrequency::Daily || f == ScheduleFrequency::SelectedDays
                   ? Reason::CancelledLocalAccount
                   : Reason::CancelledLocalAccountUntold;
    }
    if (SolvaneSchedulerController::batteryRuleSkips(item, in.userDefaults, in.battery,
                                                     SolvaneSchedulerController::BatteryThreshold::Below))
        return Reason::LowBattery;
    return Reason::None;
}

QString textOf(Reason reason, const QString &account)
{
    switch (reason) {
    case Reason::None: return QString();
    case Reason::AllJobsDisabled: return QStringLiteral("The Next schedule will not start AS User Disabled all the scheudle jobs.");
    case Reason::MobileOnlyPlan:
        return PlanRefusalText::mobileOnly();
    case Reason::ReadOnlyPlan: return QStringLiteral("The account's plan allows no backup from this computer (read-only).");
    case Reason::SupportMode:
        return QStringLiteral("VERIFICATION TO AVOID ACCIDENTAL DATA BACKUP TO USER ACCOUNT: the scheduled backup for the "
                              "user - '%1' was not started while the computer is in support mode.")
            .arg(account);
    case Reason::ReIndexing: return QStringLiteral("Unable to perform scheduled local backup as database re-indexing is in progress.");
    case Reason::DestinationUnavailable: return kDestinationText;
    case Reason::CancelledLocalAccount: return PlanRefusalText::cancelledLocalAccount(account);
    case Reason::CancelledLocalAccountUntold: return QStringLiteral("The account '%1' has been canceled.").arg(account);
    case Reason::LowBattery: return QStringLiteral("Backup has been skipped due to low battery");
    }
    return QString();
}

QString summaryOf(Reason reason, const QString &account)
{
    switch (reason) {
    case Reason::MobileOnlyPlan: return u'\n' + PlanRefusalText::mobileOnly() + u'\n';
    case Reason::ReIndexing: return textOf(reason, QString());
    case Reason::DestinationUnavailable: return u'\n' + kDestinationText + u'\n';
    case Reason::CancelledLocalAccount: return textOf(reason, account);
    default: return QString();
    }
}

bool hasSessionLog(Reason reason)
{
    return reason == Reason::MobileOnlyPlan || reason == Reason::ReadOnlyPlan || reason == Reason::ReIndexing
           || reason == Reason::DestinationUnavailable || reason == Reason::CancelledLocalAccount;
}

bool isReported(Reason reason) { return hasSessionLog(reason) && reason != Reason::ReadOnlyPlan; }

Inputs inputsFor(const QString &home, const QString &profile, const QString &account)
{
    Inputs in;
    in.schedulerStatus =
        ConsoleUserFiles::readText(profile, SchedulerFiles::pathForKey(QStringLiteral("SchedulerStatusFilePath"), home, {}));
    const auto dictionary = [&](const QString &path) {
        return path.isEmpty() ? QVariantMap() : PropertyList::fromData(ConsoleUserFiles::read(profile, path)).toMap();
    };
    in.userInfo = dictionary(SchedulerFiles::pathForKey(QStringLiteral("UserInfoPath"), home, {account}));
    in.userDefaults = batterySettingsFor(profile, account);
    in.battery = SolvaneSchedulerController::getBatteryStatusDetails();
    in.supportMode = HVDaemonUtility::isMagicFileExists();
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    in.destinationPathFile = files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath);
    in.local = SolvaneSchedulerController::localDestinationOf(
        profile, files.pathForApplicationFile(DaemonFileCode::DatabaseReIndexingStatusPath), in.destinationPathFile,
        files.pathForApplicationFile(DaemonFileCode::DestinationDrivePermissionCheck),
        [&](const QString &path) { return ConsoleUserFiles::readText(profile, path); });
    return in;
}

QVariantMap batterySettingsFor(const QString &profile, const QString &account)
{
    // Root's own battery settings of the account, where an installation
    // keeps them; else the account's application defaults, which the
    // application's settings write.
    // Believed only when root wrote it.
    const QString root = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationRootFolderPath")));
    if (!root.isEmpty())
        if (const std::optional<QByteArray> data = RootOwnedFile::read(root + QStringLiteral("/BatteryStatus.plist"))) {
            const QVariantMap settings = PropertyList::fromData(*data).toMap();
            if (settings.contains(account))
                return settings.value(account).toMap();
        }
    return userDefaultsFor(profile, account);
}

QVariantMap userDefaultsFor(const QString &profile, const QString &account)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    const QString path = files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault);
    return path.isEmpty() ? QVariantMap()
                          : PropertyList::fromData(ConsoleUserFiles::read(profile, path)).toMap().value(account).toMap();
}

bool noticesBlocked(const QString &home, const QString &account)
{
    const QString root = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), home, {account});
    return !root.isEmpty() && ProfileFileReads::readDictionaryAt(root).value(QStringLiteral("adminNotificationEnableState")).toBool();
}

bool tellMonitor(const SolvaneScheduleItem &item, const QString &home, const QString &profile, const QString &text)
{
    const QString account = SolvaneSchedulerController::accountUserOf(item);
    if (noticesBlocked(home, account))
        return false;
    SolvaneScheduleLogsController notices;
    SolvaneUserData user;
    user.setUserName(account);
    notices.setUserObject(user);
    ShowDesktopNotificationMessage details = notices.constructDetailsforDesktopNotificationWindowForUser(account);
    details.ErrorMessage = text;
    // Only the monitor of the record's own profile: another user never
    // hears of this account.
    SolvaneScheduleLogsController::sendTCPMessageWithData(SolvaneScheduleLogsController::desktopNotificationFrame(details),
                                                          kMonitorMessage, kScheduledStart, profile, account);
    return true;
}

Refusal refuse(const SolvaneScheduleItem &item, const QString &home, const QString &profile)
{
    const QString account = SolvaneSchedulerController::accountUserOf(item);
    const Inputs in = inputsFor(home, profile, account);
    const Reason reason = reasonFor(item, in);
    // A local backup's destination is traced as it is checked: once the
    // earlier rules let the record through.
    if (isLocalBackup(item) && in.local && reason != Reason::AllJobsDisabled && reason != Reason::ReIndexing) {
        if (!in.local->pathFileExists)
            logger()->logScheduleTrace(
                QStringLiteral("Local backup destination volume doesn't exitst %1").arg(in.destinationPathFile), true);
        logger()->logScheduleTrace(QStringLiteral("Local backup destination pmn %1").arg(in.local->volumeKnown ? 1 : 0), true);
    }
    if (reason == Reason::None)
        return {};
    const QString text = textOf(reason, account);
    if (reason != Reason::ReadOnlyPlan && reason != Reason::CancelledLocalAccountUntold)
        tellMonitor(item, home, profile,
                    reason == Reason::AllJobsDisabled
                        ? QStringLiteral("Unable to continue the operation. Reason: You have disabled all scheduled jobs.")
                        : text);
    return {reason, text, in.destinationPathFile};
}

bool isRecordOf(const SolvaneScheduleItem &item, const QString &account)
{
    // The daemon's repair turns a user-name field "account" into
    // "account: user", so a record is judged by its account part; a
    // record without that field names its account in the account field.
    const QString name = item.username().isEmpty() ? item.solvaneUserName() : item.username();
    return !account.isEmpty() && SolvaneSchedulerController::accountPartOf(name) == account;
}

std::optional<int> removeRecordsOf(const QString &home, const QString &profile, const QString &account)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner)
        return std::nullopt;
    int removed = 0;
    QString error;
    const bool written =
        updateScheduleArchive(RunnerSchedule::archiveFor(home), *owner, profile, [&](QList<SolvaneScheduleItem> &items) {
            removed = int(items.removeIf([&](const SolvaneScheduleItem &item) { return isRecordOf(item, account); }));
        }, &error);
    logger()->logScheduleTrace(written ? QStringLiteral("Support mode: %1 schedule record(s) of %2 removed").arg(removed).arg(account)
                                       : QStringLiteral("Support mode: the schedule records of %1 not removed: %2").arg(account, error),
                               true);
    return written ? std::optional<int>(removed) : std::nullopt;
}

} // namespace RunnerPollRefusal

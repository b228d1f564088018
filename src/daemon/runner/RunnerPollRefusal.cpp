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


namespace RunnerPollRefusal {

namespace {

constexpr int kMonitorMessage = 1;
constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;

bool isOnlineBackup(const SolvaneScheduleItem &item)
{
    return item.scheduleType() == ScheduleType::Backup && item.backupType() == ScheduleBackupType::Online;
}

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
    if (in.supportMode)
        return Reason::SupportMode;
    if (SolvaneSchedulerController::batteryRuleSkips(item, in.userDefaults, in.battery))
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
    case Reason::LowBattery: return QStringLiteral("Backup has been skipped due to low battery");
    }
    return QString();
}

Inputs inputsFor(const QString &home, const QString &profile, const QString &account)
{
    Inputs in;
    in.schedulerStatus =
        ConsoleUserFiles::readText(profile, SchedulerFiles::pathForKey(QStringLiteral("SchedulerStatusFilePath"), home, {}));
    const auto dictionary = [&](const QString &path) {
        return path.isEmpty() ? QVariantMap() : PropertyList::fromData(ConsoleUserFiles::read(profile, path)).toMap();
    };
    in.userInfo = dictionary(SchedulerFiles::pathForKey(QStringLiteral("UserInfoPath"), home, {account}));
    in.userDefaults = userDefaultsFor(profile, account);
    in.battery = SolvaneSchedulerController::getBatteryStatusDetails();
    in.supportMode = HVDaemonUtility::isMagicFileExists();
    return in;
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

QString refuse(const SolvaneScheduleItem &item, const QString &home, const QString &profile)
{
    const QString account = SolvaneSchedulerController::accountUserOf(item);
    const Reason reason = reasonFor(item, inputsFor(home, profile, account));
    if (reason == Reason::None)
        return QString();
    const QString text = textOf(reason, account);
    // The administrator may keep desktop notices from the account's user.
    const QString root = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), home, {account});
    const bool blocked = !root.isEmpty()
                         && ProfileFileReads::readDictionaryAt(root).value(QStringLiteral("adminNotificationEnableState")).toBool();
    if (reason != Reason::ReadOnlyPlan && !blocked) {
        SolvaneScheduleLogsController notices;
        SolvaneUserData user;
        user.setUserName(account);
        notices.setUserObject(user);
        ShowDesktopNotificationMessage details = notices.constructDetailsforDesktopNotificationWindowForUser(account);
        details.ErrorMessage =
            reason == Reason::AllJobsDisabled
                ? QStringLiteral("Unable to continue the operation. Reason: You have disabled all scheduled jobs.")
                : text;
        // Only the monitor of the record's own profile: another user never
        // hears of this account.
        SolvaneScheduleLogsController::sendTCPMessageWithData(
            SolvaneScheduleLogsController::desktopNotificationFrame(details),
            kMonitorMessage, kScheduledStart, profile, account);
    }
    return text;
}

} // namespace RunnerPollRefusal

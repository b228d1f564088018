#pragma once
// The rules that keep a due schedule of the job runner from running, in
// the order they are asked: all scheduled jobs turned off by the user, the
// account's plan (an online backup of a plan for mobiles only, or of a
// read-only unlimited plan), for a backup to a local drive the database
// re-indexing and the destination volume (the daemon scheduler's own
// check), support mode (the computer is being looked at by support: no
// one is at the daemon to confirm that a user's files may go up, so the
// run does not start), a local backup of a cancelled account, and the
// battery rule shared with the daemon's scheduler. A refused record has moved on to its next time
// already; the user hears the reason on the profile's monitor (a read-only
// plan is refused without a notice). The refusals of the plan, the
// re-indexing, the destination and the cancelled account also leave a
// session log of their own (see OlderRefusalLog).
#include "model/SolvaneScheduleItem.h"
#include "scheduler/SolvaneSchedulerController.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace RunnerPollRefusal {

enum class Reason {
    None,
    AllJobsDisabled,
    MobileOnlyPlan,
    ReadOnlyPlan,
    ReIndexing,
    DestinationUnavailable,
    SupportMode,
    // A local backup of a cancelled account ("accstat" "C"): refused
    // with its text when it runs once, daily or on selected days, and
    // without a word otherwise.
    CancelledLocalAccount,
    CancelledLocalAccountUntold,
    LowBattery
};

// What the rules read.
struct Inputs {
    // The text of the profile's scheduler status file ("0": all off).
    QString schedulerStatus;
    // The account's user information ("plan_type", "access_type").
    QVariantMap userInfo;
    // The account's battery settings ("batteryButtonStatus",
    // "batteryPercent"), as batterySettingsFor reads them.
    QVariantMap userDefaults;
    // The power source ("Current Capacity", "Is Charged"); none without a
    // battery.
    std::optional<QVariantMap> battery;
    // Whether the support-mode marker exists.
    bool supportMode = false;
    // For a backup to a local drive: its destination as the daemon's
    // scheduler judges it, and the file that names the volume.
    std::optional<SolvaneSchedulerController::LocalDestination> local;
    QString destinationPathFile;
};

Reason reasonFor(const SolvaneScheduleItem &item, const Inputs &in);
// The reason as the user and the schedule trace read it.
QString textOf(Reason reason, const QString &account);
// What the refusal's session log adds to its summary (empty: nothing),
// and whether its reports go out (the read-only plan's log only has its
// header).
QString summaryOf(Reason reason, const QString &account);
bool isReported(Reason reason);
// Whether the refusal leaves a session log.
bool hasSessionLog(Reason reason);

// The inputs of the account's record in the profile whose home is given,
// read without following a link in the home.
Inputs inputsFor(const QString &home, const QString &profile, const QString &account);
// The account's application defaults alone, read as inputsFor reads them.
QVariantMap userDefaultsFor(const QString &profile, const QString &account);
// The account's battery settings ("batteryButtonStatus",
// "batteryPercent"): its entry in "BatteryStatus.plist" of the daemon's
// root folder when that file has one, else its application defaults.
QVariantMap batterySettingsFor(const QString &profile, const QString &account);

// Whether the administrator keeps desktop notices from the account (its
// root notification settings' "adminNotificationEnableState").
bool noticesBlocked(const QString &home, const QString &account);
// The desktop notice of a job that did not start, with text, to the
// monitor of the record's profile, unless the administrator blocks the
// account's notices; answers whether it went out.
bool tellMonitor(const SolvaneScheduleItem &item, const QString &home, const QString &profile, const QString &text);

// The poll's hook: decides, traces a local backup's destination, tells
// the profile's monitor, and answers the reason and its text (empty: the
// record may run).
struct Refusal {
    Reason reason = Reason::None;
    QString text;
    // The file that names a local backup's destination volume.
    QString destinationPathFile;
};
Refusal refuse(const SolvaneScheduleItem &item, const QString &home, const QString &profile);

// Whether the record is one of the account's: its user-name field names
// the account, alone or as "account: user".
bool isRecordOf(const SolvaneScheduleItem &item, const QString &account);
// Support mode's skip: every record of the account in the profile's
// archive goes, under the archive's lock (the archive is written also when
// none matched). Answers how many went, none when the archive could not be
// written.
std::optional<int> removeRecordsOf(const QString &home, const QString &profile, const QString &account);

} // namespace RunnerPollRefusal

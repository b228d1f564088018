#pragma once
// The rules that keep a due schedule of the job runner from running, in
// the order they are asked: all scheduled jobs turned off by the user, the
// account's plan (an online backup of a plan for mobiles only, or of a
// read-only unlimited plan), support mode (the computer is being looked at
// by support: no one is at the daemon to confirm that a user's files may
// go up, so the run does not start), and the battery rule shared with the
// daemon's scheduler. A refused record has moved on to its next time
// already; the user hears the reason on the profile's monitor (a read-only
// plan is refused without a notice).
#include "model/SolvaneScheduleItem.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace RunnerPollRefusal {

enum class Reason { None, AllJobsDisabled, MobileOnlyPlan, ReadOnlyPlan, SupportMode, LowBattery };

// What the rules read.
struct Inputs {
    // The text of the profile's scheduler status file ("0": all off).
    QString schedulerStatus;
    // The account's user information ("plan_type", "access_type").
    QVariantMap userInfo;
    // The account's application defaults ("batteryButtonStatus",
    // "batteryPercent").
    QVariantMap userDefaults;
    // The power source ("Current Capacity", "Is Charged"); none without a
    // battery.
    std::optional<QVariantMap> battery;
    // Whether the support-mode marker exists.
    bool supportMode = false;
};

Reason reasonFor(const SolvaneScheduleItem &item, const Inputs &in);
// The reason as the user and the schedule trace read it.
QString textOf(Reason reason, const QString &account);

// The inputs of the account's record in the profile whose home is given,
// read without following a link in the home.
Inputs inputsFor(const QString &home, const QString &profile, const QString &account);
// The account's application defaults alone, read as inputsFor reads them.
QVariantMap userDefaultsFor(const QString &profile, const QString &account);

// The poll's hook: decides, tells the profile's monitor, and answers the
// reason's text (empty: the record may run).
QString refuse(const SolvaneScheduleItem &item, const QString &home, const QString &profile);

} // namespace RunnerPollRefusal

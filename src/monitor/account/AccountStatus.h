#pragma once
// The account's status on request ("Account Status…" in the tray menu):
// the account, its quota and plan, and either the next scheduled job, the
// running one, or that the account has expired, shown as one desktop
// notification in the status layout.
#include "monitor/account/QuotaWatch.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

class AlertAsker;

namespace monitor {

class MonitorAccountHost;

struct AccountStatusFacts {
    QString user;
    StoredQuota quota;
    PlanFlags plan;
    bool expired = false;          // the account info's "accstat" is "E"
    QString nextRun;               // the next job's time text; "" for none
    bool scheduledJobRuns = false; // the account's scheduled backup runs now
};

// The account's status details that a note stands on: "Username",
// "UsedQuota", "TotalQuota", "PercentageQuota" and "AccountType", from the
// account's stored quota and plan.
QVariantMap statusDetailsForUser(const QString &user);
// The details the notification is made from.
QVariantMap accountStatusDetails(const AccountStatusFacts &facts);
// The facts of the signed-in account from its files and the schedules.
AccountStatusFacts accountStatusFacts(MonitorAccountHost &host, const QString &user, const QDateTime &now);

// Shows the status of the last signed-in account; without one the user is
// asked to sign in first.
void showStatusWindow(MonitorAccountHost &host, AlertAsker *asker);

} // namespace monitor

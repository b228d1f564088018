#pragma once
// What a user reads when the account's plan refuses a scheduled online
// backup from a computer: the scheduler and the job runner word it alike.
#include <QString>

namespace PlanRefusalText {

inline QString mobileOnly()
{
    return QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account to backup "
                          "unlimited computers and devices.");
}

// A local backup of an account that has been cancelled.
inline QString cancelledLocalAccount(const QString &account)
{
    return QStringLiteral("Unable to perform the local backup operation.\nReason: Account '%1' has been canceled.").arg(account);
}

} // namespace PlanRefusalText

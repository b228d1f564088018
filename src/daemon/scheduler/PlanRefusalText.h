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

} // namespace PlanRefusalText

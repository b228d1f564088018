// What the scheduler window's action files share: the words of a change
// that could not be stored, and two plain tests of a record.
#pragma once

#include "model/SolvaneScheduleItem.h"

#include <QString>

namespace monitor::SchedulerControllerPrivate {

inline const QString kNotStored = QStringLiteral("The change to your scheduled jobs could not be stored.");

inline bool isRunning(const SolvaneScheduleItem &item) { return item.status() == ScheduleStatus::InProgress; }

inline QString accountPartOf(const QString &username)
{
    const qsizetype i = username.indexOf(QLatin1String(": "));
    return i < 0 ? username : username.left(i);
}

} // namespace monitor::SchedulerControllerPrivate

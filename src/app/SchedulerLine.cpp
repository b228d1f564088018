#include "SchedulerLine.h"

#include "signin/LoginFiles.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <unistd.h>

namespace SchedulerLine {

QString headingTooltip(const QString &heading, const std::optional<QString> &scheduleUser)
{
    if (!scheduleUser)
        return QString();
    QString format;
    if (heading == QLatin1String("Scheduled backup..."))
        format = QStringLiteral("Scheduled backup is paused for the account '%1'.");
    else if (heading.startsWith(QLatin1String("Scheduled backup")))
        format = QStringLiteral("Scheduled backup is in progress for the account '%1'.");
    else if (heading == QLatin1String("Scheduled restore..."))
        format = QStringLiteral("Scheduled restore is paused for the account '%1'.");
    else if (heading.startsWith(QLatin1String("Scheduled restore")))
        format = QStringLiteral("Scheduled restore is in progress for the account '%1'.");
    else
        return QString();
    return HVLocalizedString(format).arg(*scheduleUser);
}

Click onClick(const ClickState &s)
{
    if (s.planType == QLatin1String("MobileOnly") && s.backupTypeTag == ScheduleBackupType::Online)
        return Click::UpgradeAlert;
    if (s.text == HVLocalizedString(QStringLiteral("Backup status : Disabled")))
        return Click::ToggleEnablePopup;
    const bool running = s.heading == HVLocalizedString(QStringLiteral("Scheduled backup is in progress..."))
                         || s.heading == HVLocalizedString(QStringLiteral("Scheduled restore is in progress..."))
                         || s.heading == HVLocalizedString(QStringLiteral("Backup status : Paused"));
    if (running && s.noInteractiveRun)
        return Click::ShowSchedulerProgress;
    return Click::OpenTab;
}

std::optional<SolvaneScheduleItem> scheduleForTime(const QString &archivePath, const QString &timeText,
                                                   const QString &userName, const QString &consoleUser)
{
    if (archivePath.isEmpty() || userName.isEmpty())
        return std::nullopt;
    const ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archivePath, ::getuid());
    const QString key = userName.contains(QLatin1String(": ")) ? userName : userName + QStringLiteral(": ") + consoleUser;
    // Elements that are not schedule records (lists among them) are skipped.
    for (const ScheduleArchiveEntry &entry : read.entries) {
        if (!entry.record)
            continue;
        const QString owner = entry.record->username();
        if ((owner == key || owner == userName) && entry.record->scheduleTimeString() == timeText)
            return entry.record;
    }
    return std::nullopt;
}

bool enableAllScheduledJobs()
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("SchedulerStatusFilePath")));
    return !path.isEmpty() && LoginFiles::writePrivateText(path, QStringLiteral("1"));
}

} // namespace SchedulerLine

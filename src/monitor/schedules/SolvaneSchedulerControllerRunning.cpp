// The scheduler window's running jobs: the one running found, stopped from
// the window or the menu, and a backup started at once.
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "monitor/schedules/SolvaneSchedulerControllerPrivate.h"

#include "monitor/MonitorFileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QFileInfo>

namespace monitor {

using namespace SchedulerSettings;
using namespace SchedulerControllerPrivate;

namespace {

const QString kStopQuestion = QStringLiteral("Are you sure you wish to stop the scheduled job operation?");
const QString kNothingRunning = QStringLiteral("Please select the respective scheduled job that is currently in "
                                               "progress to stop the backup operation of the same.");

} // namespace

// Walks the rows as the table shows them, so with several jobs running the topmost one is found,
// and a different sort order can give a different job.
std::optional<SolvaneScheduleItem> SolvaneSchedulerController::firstRunningInDisplayOrder() const
{
    for (int row = 0; row < rowCount(); ++row)
        if (const auto item = scheduleAtDisplayRow(row); item && isRunning(*item))
            return item;
    return std::nullopt;
}

// A running job anywhere in the table comes before the selected row; the selection is consulted
// only when none runs, and then mostly leads to the message that nothing is running. With no
// running job and no selection, nothing is shown at all. The answer to the question goes to
// sheetDidEnd().
void SolvaneSchedulerController::stopRunningSchedule()
{
    HVLogger::logInteractiveTrace(QStringLiteral("Start of stopRunningSchedule In SchedulerController"));
    std::optional<SolvaneScheduleItem> target = firstRunningInDisplayOrder();
    if (!target)
        target = selectedSchedule();
    if (target && !isRunning(*target))
        say(kNothingRunning);
    else if (target)
        ask(kStopQuestion, QStringLiteral("Proceed"), QStringLiteral("Cancel"),
            [this](int answer) { sheetDidEnd(answer, HVLocalizedString(QStringLiteral("Stop transfer"))); });
    HVLogger::logInteractiveTrace(QStringLiteral("Exit of stopRunningSchedule In SchedulerController"));
}

// Looks at the selected row alone, unlike stopRunningSchedule(): another job running elsewhere in
// the table is not considered, and without a selection nothing happens.
void SolvaneSchedulerController::stopScheduleFromMenu()
{
    HVLogger::logInteractiveTrace(QStringLiteral("Start of stopScheduleFromMenu In SchedulerController"));
    const std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    if (sel && !isRunning(*sel))
        say(kNothingRunning);
    else if (sel)
        confirmFor(*sel, kStopQuestion, QStringLiteral("Yes"), QStringLiteral("No"), 1,
                   [this, target = *sel] {
                       if (isRunning(target))
                           requestStop(target);
                   },
                   false);
    HVLogger::logInteractiveTrace(QStringLiteral("Exit of stopScheduleFromMenu In SchedulerController"));
}

// Ends two different questions, told apart by the context text, and their confirming codes differ:
// 1 confirms a stop, 0 a deletion. The stop context is compared in its localized form, so the
// asker has to pass the localized text too.
void SolvaneSchedulerController::sheetDidEnd(int returnCode, const QString &context)
{
    if (context == HVLocalizedString(QStringLiteral("Stop transfer")) && returnCode == 1) {
        // The running job is looked up again, because it may have ended while the question was
        // open; with none left, no stop is requested.
        if (const auto running = firstRunningInDisplayOrder())
            requestStop(*running);
    } else if (context == QLatin1String("Delete") && returnCode == 0) {
        // The selection may be gone by the time the answer arrives, so it is tested first. The
        // state is written and the list reloaded only after the deletion succeeded.
        if (selectedSchedule() && solvaneDeleteSchedulerDeatilsAtIndices({selectedRow()})) {
            writeSchedulerState(QStringLiteral("0"));
            ReloadSchedules();
        }
    }
}

void SolvaneSchedulerController::scheduleImmeadiateBackup()
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    const QVariantMap login = loginDetails();
    if (login.isEmpty()) {
        say(QStringLiteral("Login to %1 using the Solvane application atleast once").arg(app));
        emit applicationLaunchRequested();
        return;
    }
    const QString set =
        files::path(QStringLiteral("BackupsetPath"), {login.value(QStringLiteral("SolvaneUsername")).toString()});
    HVLogger::logMonitorTrace(QStringLiteral("BSP:%1").arg(set));
    // The order matters: backupNow() is reached only when the backup set's path is known and
    // exists. Its failure shares the message for a missing set.
    if (set.isEmpty() || !QFileInfo::exists(set) || !backupNow()) {
        say(QStringLiteral("Login to %1 to configure a backup set").arg(app));
        emit applicationLaunchRequested();
    }
}

// Sets the destination of every stored job that is not running from the state file, matched by
// user name. A running job keeps the destination it started with.
void SolvaneSchedulerController::updateMultipleMacStateOfScheduledItem()
{
    const QVariantMap state = files::readDictionary(files::path(QStringLiteral("MultiplePCStateFilePath")));
    if (!change([&](QList<SolvaneScheduleItem> &list) {
            for (SolvaneScheduleItem &r : list) {
                const QVariantMap entry = state.value(r.solvaneUserName()).toMap();
                if (isRunning(r))
                    continue;
                const QString folder = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
                // With the key at "1" and the folder "Laptop" the destination is "Laptop"; with
                // "1" and no folder it is "MySolvane". A user without an entry has an empty map
                // and gets "MySolvane" as well.
                if (entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1"))
                    r.setDestination(folder.isEmpty() ? QStringLiteral("MySolvane") : folder);
                else
                    r.setDestination(QStringLiteral("MySolvane"));
            }
        }))
        say(kNotStored);
    ReloadSchedules();
}

} // namespace monitor

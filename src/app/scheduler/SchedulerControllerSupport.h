#pragma once
// What the Scheduler tab's controller shares over its files (the lists,
// the pane, the edits, the saving): whose a schedule is, whether it runs,
// its files, the interface trace and the prompts the tab asks. Used only
// inside this folder.
#include "scheduler/SchedulerController.h"
#include "registries/FileCodes.h"

#include <QList>
#include <QString>

namespace schedulercontroller {

extern const QString kSeparator;

// True when the record is the account's and, where it names a console user,
// that user's.
bool belongsTo(const SolvaneScheduleItem &record, const QString &ownerOrAccount, const QString &console);
bool isRunning(const SolvaneScheduleItem &record);
QString appFile(AppFileCode code);
void trace(const QString &text);
QString title();
// The week days (0 Sunday) checked in the controls.
QList<int> selectedDays(const SchedulerControls &c);

// The questions asked while a scheduled job runs, and before leaving with
// unsaved changes.
extern const QString kP1;
extern const QString kP2;
extern const QString kP3;
extern const QString kP4;
extern const QString kP5;

} // namespace schedulercontroller

#pragma once
// Start-up reactions of the monitor's account side: the one-shot command
// file another program may leave for the monitor's next start, the alert
// about backups that have failed for days, and the first-run tray help.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace monitor {

// The word in the command file ("MonitorLaunchPath"), the file deleted.
// A file another user could have written (not ours, a link, writable by
// group or others, or in such a folder) is deleted unread: its word would
// open windows on that user's behalf.
std::optional<QString> takeLaunchCommand();
// The daemon's marker of a console install request made while no monitor
// was connected ("remoteInstall" in the user's application folder): true
// when it was there and trusted as takeLaunchCommand trusts its file; the
// marker is deleted in every case.
bool takeRemoteInstallMarker();

// What the failed-backup check knows.
struct FailedDaysFacts {
    QString user;
    bool adminNotifications = false;   // "adminNotificationEnableState"
    bool haveFailCount = false;        // the fail-count list exists
    QDateTime lastSuccess;             // its "BackupSuccessTime"; invalid when missing
    QDateTime now;
    qint64 threshold = 0;              // "BackupFailTextFieldValue"
    bool cancelled = false;            // the cancelled-account marker exists
    bool scheduledOnline = false;      // an online backup of the user is scheduled
    bool scheduledRunning = false;     // and one runs now
};
// The alert's text, or "" for none.
QString failedDaysMessage(const FailedDaysFacts &f);
// The facts from the user's files; `schedules` are the archive's items.
FailedDaysFacts failedDaysFacts(const QString &user, const QList<SolvaneScheduleItem> &schedules,
                                const QString &profile, bool scheduleRunning);

class MonitorAccountHost;
// The alert itself, 15 s after start: the last signed-in account's facts,
// and a desktop notification when failedDaysMessage has a text.
void checkForBackupFailedDays(MonitorAccountHost &host);

// The last signed-in account ("SolvaneUsername" of the login details).
QString lastSignedInUser();
// On each quota tick: a "ViewScheduleDetails" YES in the account's
// fail-count list asks once for the scheduler window (stored back as NO).
bool takeViewScheduleDetails(const QString &user);
// The adoption of another computer is under way for the account (its
// marker "MachineAdoptStatus" exists): the scheduled-jobs item is off.
bool adoptPending(const QString &user);

// The first-run tray help: its text when the install marker
// ("InstallForTrayInfoPath") exists, the marker then deleted; "" otherwise.
QString takeTrayHelp();
inline constexpr int kTrayHelpSeconds = 20;

// The application runs for this user (of this install): another user's
// application, or one of another install root, does not count.
bool applicationRunsForThisUser();

} // namespace monitor

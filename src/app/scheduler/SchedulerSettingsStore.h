#pragma once
// The two property lists the Scheduler tab keeps beside the schedules
// archive for each account: the notification settings (e-mail, notify
// choice, desktop notification, start of missed jobs) and the cut-off
// settings (when a scheduled job of each backup kind is stopped). The
// daemon, the monitor and the remote-management side read and rewrite
// them too, so every write here is a read-modify-write under the file's
// lock, and the keys and value forms stay fixed.
//
// Also the rules of the e-mail address field.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace SchedulerSettings {

// Which keys a write uses: the backup kind being edited, or the restore
// schedule.
enum class Kind { Online, Local, NetworkDrive, Restore };

// The values of the tab's option controls.
struct Options {
    bool emailOn = false;
    QString emailIds;
    int notifyTag = 0;
    bool desktopNotification = false;
    bool startMissed = false;
    bool cutoffOn = false;
    QDateTime cutoffTime;
};

QString notificationSettingsPath(const QString &account);
QString cutoffSettingsPath(const QString &account);

// The dictionary, or no value when the file is missing or unreadable.
std::optional<QVariantMap> read(const QString &path);

// Reads the file (edit's exists says whether it was there), lets edit change
// the dictionary and writes it back atomically (0600), all under the
// file's lock. False when it could not be written.
bool update(const QString &path, const std::function<void(QVariantMap &, bool exists)> &edit);

// The eight entries of a new notification settings file.
QVariantMap initialNotificationSettings();

// The e-mail keys ("emailEnableState", "emailIDs", "notifyMe") of a kind.
struct EmailKeys {
    QString enable, ids, notify;
};
EmailKeys emailKeys(Kind kind);

// Writes the notification settings from the controls: a missing file gets
// the eight first entries only; the restore schedule keeps the backup
// kinds' entries; a backup kind replaces its three e-mail entries and the
// shared desktop and missed-job entries.
bool writeNotificationDetails(const QString &account, Kind kind, const Options &options);

// A legacy account's online notification entries ("emailEnableState",
// "emailIDs", "notifyMe", "desktopNotfnState", "startMissedJobState") from
// the controls; every other entry stays.
bool writeNotificationDetailsForRsyncUser(const QString &account, const Options &options);

// Writes the cut-off settings of the kind (the restore schedule has none);
// a new file also gets the online and local entries.
bool saveCutoffDetails(const QString &account, Kind kind, const Options &options);

// After an over-installation gave network drives a backup set of their
// own: the online e-mail entries become the network drive's (the missed
// job entry is switched on) when the notification settings exist, and,
// unless the restore schedule is being edited, the online cut-off entries
// become the network drive's. False when a file could not be written.
bool copyOnlineSettingsToNetworkDrive(const QString &account, bool restoreTab);

// ---- The e-mail address field ---------------------------------------------

// ";" becomes ","; each part is trimmed at both ends and the parts are
// joined again with "," (an empty part keeps its separator).
QString normaliseAddressList(const QString &text);
QString removeStartSpaceFrom(const QString &text);
// One address against the address pattern, case-insensitively.
bool isValidEmail(const QString &address);
// Whether the field may be saved: always with the e-mail checkbox off,
// else when every part (";" read as ",", leading blanks dropped) is an
// address.
bool addressListMayBeSaved(const QString &text, bool emailOn);

} // namespace SchedulerSettings

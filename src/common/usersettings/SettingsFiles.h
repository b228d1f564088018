#pragma once
// The per-user settings files the application, the monitor and the daemon
// share: the account-keyed application defaults (one entry per account) and
// the flat sister files (deduplication, continuous protection). Every
// writer reads the whole file, changes only its own account's entry (or its
// own keys) and writes the whole file back atomically while it holds the
// file's exclusive lock, so that two programs saving at once lose nothing.
//
// Readers accept both number forms: a boolean reads as 0 or 1, a non-zero
// integer reads as true, and a missing or unreadable file reads as empty.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <sys/types.h>

namespace SettingsFiles {

// The keys of an account entry of the application defaults. Two of them end
// in a blank, as the file format has them.
namespace Key {
inline constexpr char ShowHiddenFiles[] = "ShowHiddenFilesKey ";
inline constexpr char UploadMultipleFileChunks[] = "UploadMultipleFileChunksKey";
inline constexpr char PowerAfterScheduledJob[] = "PowerAfterScheduledJob ";
inline constexpr char SleepWakeupMode[] = "SleepWakeupModeKey";
inline constexpr char ScheduleBackupFailAlert[] = "ScheduleBackupFailAlert";
inline constexpr char BackupFailTextFieldValue[] = "BackupFailTextFieldValue";
inline constexpr char MonochromeMenuIcon[] = "MonochromeMenuIcon";
inline constexpr char LaunchOnStartup[] = "launchOnStartup";
inline constexpr char AutoUpdate[] = "AutoUpdate";
inline constexpr char NotifyFailureValue[] = "NotifyFaiulreValue";
inline constexpr char NotifySpecialFailureValue[] = "NotifySpecialFailureValue";
inline constexpr char NotifySpecialFailureState[] = "NotifySpecialFailureState";
inline constexpr char BatteryButtonStatus[] = "batteryButtonStatus";
inline constexpr char BatteryPercent[] = "batteryPercent";
inline constexpr char AutomaticSync[] = "AutomaticSync";
inline constexpr char NumberOfDays[] = "mNumberOfDays";
inline constexpr char PercentageOfFiles[] = "mPercentageOfFiles";
inline constexpr char TotalPercentageOfFiles[] = "mTotalPercentageOfFiles";
inline constexpr char StartBackupTimer[] = "StartBackupTimer";
} // namespace Key

// A stored value as a boolean (fallback when absent or not a number).
bool boolValue(const QVariant &value, bool fallback);
// A stored value as an integer (fallback when absent or not a number).
qint64 intValue(const QVariant &value, qint64 fallback);

// The whole file as a dictionary (empty when missing or unreadable).
QVariantMap readFile(const QString &path);
// The account's entry of an account-keyed file (empty when missing).
QVariantMap accountEntry(const QString &path, const QString &account);

// Under the file's lock: change receives the account's entry (empty when
// absent) and the rest of the file (the other accounts' entries and any
// top-level keys of an older layout); when it returns true the entry is put
// back under the account and the file written with mode. Nothing is written
// for an empty or unsafe account name. Returns whether it wrote.
using EntryChange = std::function<bool(QVariantMap &entry, QVariantMap &rest)>;
bool updateAccountEntry(const QString &path, const QString &account, const EntryChange &change, mode_t mode = 0600);

// Under the file's lock: change receives the flat dictionary (empty when the
// file is missing); when it returns true the file is written with mode.
bool updateFlatFile(const QString &path, const std::function<bool(QVariantMap &)> &change, mode_t mode = 0600);

// The general preferences of an account entry, with the defaults a missing
// key (or an out-of-range value) takes.
struct AppDefaults {
    bool showHiddenFiles = false;
    bool uploadMultipleFileChunks = true;
    bool powerAfterScheduledJob = false;
    bool sleepWakeupMode = true;
    bool scheduleBackupFailAlert = true;
    int backupFailDays = 2;
    bool monochromeMenuIcon = false;
    bool launchOnStartup = true;
    bool autoUpdate = true;
    int notifyFailureValue = 5;
    int notifySpecialFailureValue = 5;
    bool batteryButtonStatus = false;
    int batteryPercent = 20;
    bool automaticSync = false;
    int numberOfDays = 30;
    int percentageOfFiles = 5;
    bool startBackupTimer = false;

    static AppDefaults fromEntry(const QVariantMap &entry);
    // Every key the settings tab writes, in the forms the file keeps
    // (booleans as booleans, the integer switches as 0/1).
    // cleanupKeys: the periodic-cleanup keys ("AutomaticSync",
    // "mNumberOfDays", "mPercentageOfFiles"), written for storage-service
    // accounts only.
    void writeInto(QVariantMap &entry, bool cleanupKeys = true) const;
};

// An older layout kept the thresholds at the top level of the file. For a
// key the entry lacks, a top-level value moves into the entry and leaves the
// top level. Returns whether anything moved.
bool moveTopLevelThresholds(QVariantMap &entry, QVariantMap &rest);

} // namespace SettingsFiles

#pragma once
// SolvaneScheduleItem: one scheduled job (a backup or restore of one account
// for one local user) with its next run time, repetition, state and
// notification choices; and the schedules archive that holds a user's
// records.
//
// The record is a plain value: every program works on its own copies. The
// archive is a keyed archive whose root key "Schedules" holds an array of
// objects of class "SolvaneScheduleItem", one per record, each field under
// its archive key (integers and booleans inline, texts, the time and the
// days array as objects). The monitor's form of the record has no
// "scheduleBackupWillRestart": it neither writes nor reads that key.
//
// Each user has an archive of their own, owned by them with mode 0600.
// The scheduler in the root daemon reads it only when the file is plainly
// that user's (see readScheduleArchive), because the records carry the
// account password in its stored form and decide what root runs for whom.
#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>

enum class ScheduleType : int { Backup = 0, Restore = 1 };
enum class ScheduleBackupType : int { Online = 0, Local = 1, NetworkDrive = 2, None = 3 };
// Any other value reads as none.
enum class ScheduleFrequency : int {
    Immediate = 0,   // run once, now
    Hourly = 1,
    Daily = 2,
    Weekdays = 3,
    Monthly = 4,
    SelectedDays = 5 // on the week days of selectedDaysForSchedule()
};
enum class ScheduleStatus : int { Waiting = 0, InProgress = 1, Cancelled = 2, Completed = 3 };

class SolvaneScheduleItem {
public:
    // The defaults: a daily online backup at the current time, waiting,
    // destination "My Solvane", user names and profile "None", every flag
    // off, the other texts empty.
    SolvaneScheduleItem();

    // The archived class name, "SolvaneScheduleItem".
    static QString archivedClassName();

    // A copy for editing: every field copied, except that the copy's
    // isBackupNow is false and its notifyMe 0. (The C++ copy constructor
    // copies everything.)
    SolvaneScheduleItem copy() const;

    // True when the schedule types, statuses, destinations, usernames,
    // e-mail addresses, profile names and the five notification flags are
    // equal and this record's time lies 0 to 60 seconds (both included)
    // after the other's. Not symmetric in time.
    bool isEqualToScheduleItem(const SolvaneScheduleItem &other) const;
    // True when the statuses are equal.
    bool compareScheduleItems(const SolvaneScheduleItem &other) const;

    // The archived fields under their archive keys (absent texts and time
    // as invalid values).
    QVariantMap toMap() const;
    // A record from archived fields; a missing or mistyped key reads as 0,
    // false or no value. The time comes back in the local time zone with
    // whole seconds.
    static SolvaneScheduleItem fromMap(const QVariantMap &map);
    KeyedArchive::Object toArchivedObject() const;
    // No value when the object is of another class.
    static std::optional<SolvaneScheduleItem> fromArchivedObject(const KeyedArchive::Object &object);

    // ---- Accessors ---------------------------------------------------------
    ScheduleType scheduleType() const { return mScheduleType; }
    void setScheduleType(ScheduleType v) { mScheduleType = v; }
    ScheduleBackupType backupType() const { return mBackupType; }
    void setBackupType(ScheduleBackupType v) { mBackupType = v; }
    QDateTime scheduleTime() const { return mScheduleTime; }
    void setScheduleTime(const QDateTime &v) { mScheduleTime = v; }
    ScheduleFrequency frequency() const { return mFrequency; }
    void setFrequency(ScheduleFrequency v) { mFrequency = v; }
    ScheduleStatus status() const { return mStatus; }
    void setStatus(ScheduleStatus v) { mStatus = v; }
    // The modification marker ("modify"; 0 = not modified).
    int modified() const { return mModify; }
    void setModified(int v) { mModify = v; }
    QString destination() const { return mDestination; }
    void setDestination(const QString &v) { mDestination = v; }
    // The account user name, ": " and the local user name.
    QString username() const { return mUsername; }
    void setUsername(const QString &v) { mUsername = v; }
    QString solvaneUserName() const { return mSolvaneUsername; }
    void setSolvaneUserName(const QString &v) { mSolvaneUsername = v; }
    // The local user (profile) that owns the schedule.
    QString profileName() const { return mProfileName; }
    void setProfileName(const QString &v) { mProfileName = v; }
    QString emailids() const { return mEmailids; }
    void setEmailids(const QString &v) { mEmailids = v; }
    bool displayDesktopNotification() const { return mDisplayDesktopNotification; }
    void setDisplayDesktopNotification(bool v) { mDisplayDesktopNotification = v; }
    bool shouldStartMissedScheduleBackup() const { return mShouldStartMissedScheduleBackup; }
    void setShouldStartMissedScheduleBackup(bool v) { mShouldStartMissedScheduleBackup = v; }
    bool sendEmailNotification() const { return mSendEmailNotification; }
    void setSendEmailNotification(bool v) { mSendEmailNotification = v; }
    QString userAtServer() const { return mUserAtServer; }
    void setUserAtServer(const QString &v) { mUserAtServer = v; }
    QString serverName() const { return mServerName; }
    void setServerName(const QString &v) { mServerName = v; }
    QString quotaServername() const { return mQuotaServerName; }
    void setQuotaServerName(const QString &v) { mQuotaServerName = v; }
    // The account password in its stored (scrambled) form, kept as given.
    QString password() const { return mPassword; }
    void setPassword(const QString &v) { mPassword = v; }
    QString processReferenceFile() const { return mProcessReferenceFile; }
    void setProcessReferenceFile(const QString &v) { mProcessReferenceFile = v; }
    bool isUseSSL() const { return mIsUseSSL; }
    // On exactly when the text is "YES".
    void setSSL(const QString &text) { mIsUseSSL = text == QLatin1String("YES"); }
    // A request to back up now; never archived.
    bool isBackupNow() const { return mIsBackupNow; }
    void setBackupNow(bool v) { mIsBackupNow = v; }
    int scheduleTimeSettings() const { return mScheduleTimeSettings; }
    void setScheduleTimeSettings(int v) { mScheduleTimeSettings = v; }
    // Week days of frequency 5: 0 Sunday ... 6 Saturday, in the given order.
    QList<int> selectedDaysForSchedule() const { return mSelectedDaysArray; }
    void setSelectedDaysForSchedule(const QList<int> &v) { mSelectedDaysArray = v; }
    bool sendLogExtract() const { return mSendLogExtract; }
    void setSendLogExtract(bool v) { mSendLogExtract = v; }
    bool notifyOnFailure() const { return mNotifyOnFailure; }
    void setNotifyOnFailure(bool v) { mNotifyOnFailure = v; }
    bool isAutoSyncEnabled() const { return mIsAutoSyncEnabled; }
    void setIsAutoSyncEnabled(bool v) { mIsAutoSyncEnabled = v; }
    qint64 notifyMe() const { return mNotifyMe; }
    void setNotifyMe(qint64 v) { mNotifyMe = v; }
    bool scheduleBackupWillRestart() const { return mScheduleBackupWillRestart; }
    void setScheduleBackupWillRestart(bool v) { mScheduleBackupWillRestart = v; }

    // ---- Derived texts -----------------------------------------------------
    // "Backup", "Restore", or no value.
    QString scheduleTypeString() const;
    // "Online Backup", "Local Backup", "NetworkDrive Backup", "-", or no
    // value. The monitor says "NetworkAndExternal Drive Backup" for 2 and
    // "-" for every non-zero type of a restore.
    QString backupTypeString() const;
    // "Immediate", "Hourly " (trailing blank), "Daily", "Weekdays",
    // "Monthly", scheduledDays() for 5, "None" otherwise.
    QString frequencyString() const;
    // Frequency 5: the names of the selected days ("Sunday" ... "Saturday",
    // numbers outside 0-6 skipped) joined by ",", or "None" with no days;
    // other frequencies: frequencyString().
    QString scheduledDays() const;
    // "" waiting, "In progress", "Canceled", "Completed", or "InvalidStatus".
    QString statusString() const;
    // The local time as "MM/dd/yyyy hh:mm AM"; the monitor gives
    // scheduleTimeStringForNextSchedule() instead.
    QString scheduleTimeString() const;
    // "MM/dd/yyyy HH:mm" on a 24-hour clock (getTimeFormat()), otherwise
    // "MM/dd/yyyy hh:mm AM".
    QString scheduleTimeStringForNextSchedule() const;
    // True when the current locale's short time shows no AM/PM marker.
    static bool getTimeFormat();

private:
    ScheduleType mScheduleType = ScheduleType::Backup;
    ScheduleBackupType mBackupType = ScheduleBackupType::Online;
    QDateTime mScheduleTime;
    ScheduleFrequency mFrequency = ScheduleFrequency::Daily;
    ScheduleStatus mStatus = ScheduleStatus::Waiting;
    int mModify = 0;
    QString mDestination;
    QString mUsername;
    QString mSolvaneUsername;
    QString mProfileName;
    QString mEmailids;
    bool mDisplayDesktopNotification = false;
    bool mShouldStartMissedScheduleBackup = false;
    bool mSendEmailNotification = false;
    QString mUserAtServer;
    QString mServerName;
    QString mQuotaServerName;
    QString mPassword;
    QString mProcessReferenceFile;
    bool mIsUseSSL = false;
    bool mIsBackupNow = false;
    int mScheduleTimeSettings = 0;
    QList<int> mSelectedDaysArray;
    bool mSendLogExtract = false;
    bool mNotifyOnFailure = false;
    bool mIsAutoSyncEnabled = false;
    qint64 mNotifyMe = 0;
    bool mScheduleBackupWillRestart = false;
};

// ---- The schedules archive ------------------------------------------------

struct ScheduleArchiveReadResult {
    enum class Status {
        Ok,         // read and trusted
        Missing,    // no file: no schedules
        Refused,    // not plainly the expected user's file: nothing read
        Unreadable  // could not be read or is not a schedules archive
    };
    Status status = Status::Missing;
    // The records of the expected profile, in the archive's order.
    QList<SolvaneScheduleItem> items;
    // Elements left out: records of another profile, or not records at all.
    int droppedRecords = 0;
    // Why the file was refused or unreadable (no content of the file).
    QString reason;

    bool isUsable() const { return status == Status::Ok || status == Status::Missing; }
};

// Reads the archive at path. The file is trusted only when it is a regular
// file (a symbolic link is not followed), owned by expectedOwnerUid, and
// writable by nobody else; only the records whose profileName equals
// profileName are kept. Never throws; every failure is in the result.
ScheduleArchiveReadResult readScheduleArchive(const QString &path, uid_t expectedOwnerUid,
                                              const QString &profileName);

// Replaces the archive at path with the given records, under the archive's
// lock: atomically (temporary file, fsync, rename), mode 0600, owned by
// ownerUid (handed over before the rename when running as root; a writer
// that is not root may write only its own uid's file). The folder must
// exist, belong to ownerUid and be writable by nobody else. Returns false
// (and *error says why) when nothing was written.
bool writeScheduleArchive(const QString &path, const QList<SolvaneScheduleItem> &items, uid_t ownerUid,
                          QString *error = nullptr);

// Read-modify-write under the archive's lock: reads the records of
// profileName as readScheduleArchive does (a missing file gives an empty
// list), lets edit change the list, and writes the list back as
// writeScheduleArchive does. The archive's other elements (records of
// another profile, elements that are not records) are written back as they
// were, in their places. A refused or unreadable file is left as it is and
// the update fails.
bool updateScheduleArchive(const QString &path, uid_t ownerUid, const QString &profileName,
                           const std::function<void(QList<SolvaneScheduleItem> &)> &edit,
                           QString *error = nullptr);

// ---- The whole archive ------------------------------------------------------

// One element of the archive: a schedule record, or anything else (an array,
// an object of another class), which is kept as it was read.
struct ScheduleArchiveEntry {
    std::optional<SolvaneScheduleItem> record;
    QVariant raw;

    bool isRecord() const { return record.has_value(); }
};

struct ScheduleArchiveEntriesResult {
    ScheduleArchiveReadResult::Status status = ScheduleArchiveReadResult::Status::Missing;
    QList<ScheduleArchiveEntry> entries;
    QString reason;

    bool isUsable() const
    {
        return status == ScheduleArchiveReadResult::Status::Ok || status == ScheduleArchiveReadResult::Status::Missing;
    }
};

// Every element of the archive, in order, with the checks of
// readScheduleArchive.
ScheduleArchiveEntriesResult readScheduleArchiveEntries(const QString &path, uid_t expectedOwnerUid);

// Read-modify-write of every element under the archive's lock, with the
// checks and the write of updateScheduleArchive.
bool updateScheduleArchiveEntries(const QString &path, uid_t ownerUid,
                                  const std::function<void(QList<ScheduleArchiveEntry> &)> &edit,
                                  QString *error = nullptr);

/*
 * Keeps one scheduled job as a plain value, turns it into display texts, and moves it between
 * memory and a keyed archive on disk. On the way out, toMap makes the fields, toArchivedObject
 * adds the class name, and the bytes replace the file atomically. On the way in, the file is
 * checked and read through one descriptor, and each element becomes either a record or a raw value
 * kept as read. Writers take the file lock first, and updates hold it across read, edit and write.
 * Program::isMonitor() changes both the archived keys and some of the texts.
 */
#include "model/SolvaneScheduleItem.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"

#include <QFile>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Archive keys (the field name where it is not the key).
const QString kScheduleType = QStringLiteral("scheduleType");
const QString kBackupType = QStringLiteral("backupType");
const QString kScheduleTime = QStringLiteral("scheduleTime");
const QString kFrequency = QStringLiteral("frequency");
const QString kStatus = QStringLiteral("status");
const QString kModify = QStringLiteral("modify");
const QString kDestination = QStringLiteral("destination");
const QString kUsername = QStringLiteral("username");
const QString kSolvaneUserName = QStringLiteral("solvaneUserName");
const QString kProfileName = QStringLiteral("profileName");
const QString kEmailids = QStringLiteral("emailids");
const QString kDisplayDesktopNotification = QStringLiteral("displayDesktopNotification");
const QString kShouldStartMissedScheduleBackup = QStringLiteral("shouldStartMissedScheduleBackup");
const QString kSendEmailNotification = QStringLiteral("sendEmailNotification");
const QString kUserAtServer = QStringLiteral("userAtServer");
const QString kServerName = QStringLiteral("serverName");
const QString kQuotaServerName = QStringLiteral("quotaServerName");
const QString kPassword = QStringLiteral("password");
const QString kProcessReferenceFile = QStringLiteral("processReferenceFile");
const QString kIsUseSSL = QStringLiteral("isUseSSL");
const QString kScheduleTimeSettings = QStringLiteral("scheduleTimeSettings");
const QString kSelectedDays = QStringLiteral("selectedDaysForSchedule");
const QString kSendLogExtract = QStringLiteral("sendLogExtract");
const QString kNotifyOnFailure = QStringLiteral("notifyOnFailure");
const QString kIsAutoSyncEnabled = QStringLiteral("isAutoSyncEnabled");
const QString kNotifyMe = QStringLiteral("notifyMe");
const QString kScheduleBackupWillRestart = QStringLiteral("scheduleBackupWillRestart");

// Writing and reading both use this key, so changing it makes existing archives fail as "not a
// schedules archive".
const QString kRootKey = QStringLiteral("Schedules");

// The daemon reads other users' archives; nothing a user writes should make
// it hold more than this in memory.
const qint64 kMaxArchiveBytes = 16 * 1024 * 1024;

// Guards the field readers against QVariant's own conversions. Without it the text "1" would
// convert to the number 1; with it, a text in a number field reads as 0.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A missing key gives an invalid variant, which is not a number type, so it takes the same path to
// 0 as a mistyped one.
qint64 int64Field(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return isNumberType(v) ? v.toLongLong() : 0;
}

// Integers beyond int saturate, so that they stay "another value".
int saturated(qint64 v)
{
    // A plain cast would wrap: 4294967297 would become 1 and pass for a restore. Clamped, it
    // becomes 2147483647, which matches no enumerator.
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

int intField(const QVariantMap &map, const QString &key)
{
    return saturated(int64Field(map, key));
}

// Any non-zero number counts as true, so flags stored as integers work as well as real booleans.
bool boolField(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return isNumberType(v) && v.toLongLong() != 0;
}

// Gives a null string, not an empty one, when the key is missing or holds another type. This is
// the counterpart of textValue.
QString textField(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Keeps "no value" apart from "empty text": a null string becomes an invalid variant, while an
// empty but non-null one stays a string.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// The time as the calendar shows it: local time zone, fractions of a
// second dropped (the same instant otherwise, also in a repeated DST hour).
QDateTime wholeSecondsLocal(const QDateTime &when)
{
    if (!when.isValid())
        return QDateTime();
    // The milliseconds are taken off the instant rather than by rebuilding the clock time, so
    // 10:15:30.250 becomes 10:15:30.000 with no second lookup of the zone offset.
    const QDateTime local = when.toLocalTime();
    return local.addMSecs(-local.time().msec());
}

QString untranslated(const char *text)
{
    // No localisation table: the texts are used as they stand.
    return QString::fromLatin1(text);
}

} // namespace

// ---- The record --------------------------------------------------------------

SolvaneScheduleItem::SolvaneScheduleItem()
    : mScheduleTime(Timing::now()),
      mDestination(QStringLiteral("My Solvane")),
      mUsername(QStringLiteral("None")),
      mSolvaneUsername(QStringLiteral("None")),
      mProfileName(QStringLiteral("None")),
      mEmailids(QLatin1String("")),
      mUserAtServer(QLatin1String("")),
      mServerName(QLatin1String("")),
      mQuotaServerName(QLatin1String("")),
      mPassword(QLatin1String("")),
      mProcessReferenceFile(QLatin1String(""))
{
}

// This name is written into each archived object and compared on reading. If it changed, records
// already on disk would be treated as raw elements and no longer as schedules.
QString SolvaneScheduleItem::archivedClassName()
{
    return QStringLiteral("SolvaneScheduleItem");
}

// Clears the two fields on the copy only; the source record is const and keeps its own request and
// marker.
SolvaneScheduleItem SolvaneScheduleItem::copy() const
{
    SolvaneScheduleItem c = *this;
    c.mIsBackupNow = false;
    c.mNotifyMe = 0;
    return c;
}

bool SolvaneScheduleItem::isEqualToScheduleItem(const SolvaneScheduleItem &other) const
{
    // A record without a valid time equals nothing, not even itself, because no distance in time
    // can be computed.
    if (!mScheduleTime.isValid() || !other.mScheduleTime.isValid())
        return false;
    // Positive when this record is the later one. With the other at 10:00:00, this one matches at
    // 10:00:45 (45000 ms) and at 10:01:00 (60000 ms), but not at 09:59:59 (-1000 ms). Swapping the
    // two records can therefore change the answer. Frequency, backup type and selected days take
    // no part in the comparison.
    const qint64 after = other.mScheduleTime.msecsTo(mScheduleTime);
    return mScheduleType == other.mScheduleType && after >= 0 && after <= 60 * 1000
        && mStatus == other.mStatus && mDestination == other.mDestination && mUsername == other.mUsername
        && mEmailids == other.mEmailids && mDisplayDesktopNotification == other.mDisplayDesktopNotification
        && mShouldStartMissedScheduleBackup == other.mShouldStartMissedScheduleBackup
        && mSendEmailNotification == other.mSendEmailNotification && mSendLogExtract == other.mSendLogExtract
        && mNotifyOnFailure == other.mNotifyOnFailure && mProfileName == other.mProfileName;
}

bool SolvaneScheduleItem::compareScheduleItems(const SolvaneScheduleItem &other) const
{
    return mStatus == other.mStatus;
}

// Integers and enums are widened to qint64, so they go into the map as one integer type. A field
// added here also needs its line in fromMap, or it is lost on the next read and rewrite. The
// back-up-now request is left out on purpose of the format: it lives only in memory.
QVariantMap SolvaneScheduleItem::toMap() const
{
    QVariantList days;
    for (int d : mSelectedDaysArray)
        days.append(qint64(d));
    QVariantMap m;
    m.insert(kScheduleType, qint64(mScheduleType));
    m.insert(kBackupType, qint64(mBackupType));
    m.insert(kScheduleTime, mScheduleTime.isValid() ? QVariant(mScheduleTime) : QVariant());
    m.insert(kFrequency, qint64(mFrequency));
    m.insert(kStatus, qint64(mStatus));
    m.insert(kModify, qint64(mModify));
    m.insert(kDestination, textValue(mDestination));
    m.insert(kUsername, textValue(mUsername));
    m.insert(kSolvaneUserName, textValue(mSolvaneUsername));
    m.insert(kProfileName, textValue(mProfileName));
    m.insert(kEmailids, textValue(mEmailids));
    m.insert(kDisplayDesktopNotification, mDisplayDesktopNotification);
    m.insert(kShouldStartMissedScheduleBackup, mShouldStartMissedScheduleBackup);
    m.insert(kSendEmailNotification, mSendEmailNotification);
    m.insert(kUserAtServer, textValue(mUserAtServer));
    m.insert(kServerName, textValue(mServerName));
    m.insert(kQuotaServerName, textValue(mQuotaServerName));
    m.insert(kPassword, textValue(mPassword));
    m.insert(kProcessReferenceFile, textValue(mProcessReferenceFile));
    m.insert(kIsUseSSL, mIsUseSSL);
    m.insert(kScheduleTimeSettings, qint64(mScheduleTimeSettings));
    m.insert(kSelectedDays, days);
    m.insert(kSendLogExtract, mSendLogExtract);
    m.insert(kNotifyOnFailure, mNotifyOnFailure);
    m.insert(kIsAutoSyncEnabled, mIsAutoSyncEnabled);
    m.insert(kNotifyMe, mNotifyMe);
    // The key is omitted altogether in the monitor, not written as false.
    if (!Program::isMonitor())
        m.insert(kScheduleBackupWillRestart, mScheduleBackupWillRestart);
    return m;
}

// Starts from a default record but overwrites each archived field, so constructor defaults do not
// fill gaps: a missing destination comes back as a null string, not "My Solvane".
SolvaneScheduleItem SolvaneScheduleItem::fromMap(const QVariantMap &m)
{
    SolvaneScheduleItem r;
    // The enums have int as their fixed underlying type, so a number without an enumerator, such
    // as 9, is kept as it is. The text methods handle such values after their switches.
    r.mScheduleType = ScheduleType(intField(m, kScheduleType));
    r.mBackupType = ScheduleBackupType(intField(m, kBackupType));
    const QVariant time = m.value(kScheduleTime);
    // Only a real date-time is accepted. Anything else leaves the time invalid instead of keeping
    // the current time set by the constructor.
    r.mScheduleTime = time.typeId() == QMetaType::QDateTime ? wholeSecondsLocal(time.toDateTime()) : QDateTime();
    r.mFrequency = ScheduleFrequency(intField(m, kFrequency));
    r.mStatus = ScheduleStatus(intField(m, kStatus));
    r.mModify = intField(m, kModify);
    r.mDestination = textField(m, kDestination);
    r.mUsername = textField(m, kUsername);
    r.mSolvaneUsername = textField(m, kSolvaneUserName);
    r.mProfileName = textField(m, kProfileName);
    r.mEmailids = textField(m, kEmailids);
    r.mDisplayDesktopNotification = boolField(m, kDisplayDesktopNotification);
    r.mShouldStartMissedScheduleBackup = boolField(m, kShouldStartMissedScheduleBackup);
    r.mSendEmailNotification = boolField(m, kSendEmailNotification);
    r.mUserAtServer = textField(m, kUserAtServer);
    r.mServerName = textField(m, kServerName);
    r.mQuotaServerName = textField(m, kQuotaServerName);
    r.mPassword = textField(m, kPassword);
    r.mProcessReferenceFile = textField(m, kProcessReferenceFile);
    // setSSL takes text and switches on only for "YES", so the archived flag is translated into
    // that form first.
    r.setSSL(boolField(m, kIsUseSSL) ? QStringLiteral("YES") : QStringLiteral("NO"));
    r.mIsBackupNow = false;
    r.mScheduleTimeSettings = intField(m, kScheduleTimeSettings);
    r.mSelectedDaysArray.clear();
    const QVariant days = m.value(kSelectedDays);
    if (days.typeId() == QMetaType::QVariantList) {
        for (const QVariant &d : days.toList()) {
            // Days come as numbers or, from older writers, as their decimal text.
            bool isText = false;
            // The text "3" parses to 3 and sets isText; "Mon" leaves it false and the element is
            // dropped. Checking the flag is what tells a real "0", meaning Sunday, from text that
            // is no number.
            const qlonglong textDay = d.typeId() == QMetaType::QString ? d.toString().toLongLong(&isText) : 0;
            if (isNumberType(d))
                r.mSelectedDaysArray.append(saturated(d.toLongLong()));
            else if (isText)
                r.mSelectedDaysArray.append(saturated(textDay));
        }
    }
    r.mSendLogExtract = boolField(m, kSendLogExtract);
    r.mNotifyOnFailure = boolField(m, kNotifyOnFailure);
    r.mIsAutoSyncEnabled = boolField(m, kIsAutoSyncEnabled);
    // Read without saturation, since this field is 64 bits wide and larger values are valid here.
    r.mNotifyMe = int64Field(m, kNotifyMe);
    r.mScheduleBackupWillRestart = !Program::isMonitor() && boolField(m, kScheduleBackupWillRestart);
    return r;
}

KeyedArchive::Object SolvaneScheduleItem::toArchivedObject() const
{
    KeyedArchive::Object o;
    o.className = archivedClassName();
    o.fields = toMap();
    return o;
}

// The class name is the only test for a record. Once it matches, the result has a value even if
// fields are missing, because fromMap replaces them with zero, false or null.
std::optional<SolvaneScheduleItem> SolvaneScheduleItem::fromArchivedObject(const KeyedArchive::Object &object)
{
    if (object.className != archivedClassName())
        return std::nullopt;
    return fromMap(object.fields);
}

// ---- Derived texts -------------------------------------------------------------

QString SolvaneScheduleItem::scheduleTypeString() const
{
    switch (mScheduleType) {
    case ScheduleType::Backup: return QStringLiteral("Backup");
    case ScheduleType::Restore: return QStringLiteral("Restore");
    }
    // Reached for a type number outside the enumerators, which an archive can contain.
    return QString();
}

QString SolvaneScheduleItem::backupTypeString() const
{
    const bool monitor = Program::isMonitor();
    // The monitor shows a restore schedule's kind only for Online and Local.
    if (monitor && mScheduleType == ScheduleType::Restore && mBackupType != ScheduleBackupType::Online
        && mBackupType != ScheduleBackupType::Local)
        return QStringLiteral("-");
    // By now a monitor's restore can only be Online or Local, so the monitor wording for network
    // drives applies to backups alone.
    switch (mBackupType) {
    case ScheduleBackupType::Online: return untranslated("Online Backup");
    case ScheduleBackupType::Local: return untranslated("Local Backup");
    case ScheduleBackupType::NetworkDrive:
        return monitor ? untranslated("NetworkAndExternal Drive Backup") : untranslated("NetworkDrive Backup");
    case ScheduleBackupType::None: return QStringLiteral("-");
    }
    return QString();
}

QString SolvaneScheduleItem::frequencyString() const
{
    switch (mFrequency) {
    case ScheduleFrequency::Immediate: return untranslated("Immediate");
    case ScheduleFrequency::Hourly: return untranslated("Hourly ");
    case ScheduleFrequency::Daily: return untranslated("Daily");
    case ScheduleFrequency::Weekdays: return untranslated("Weekdays");
    case ScheduleFrequency::Monthly: return untranslated("Monthly");
    // scheduledDays calls back here for the other frequencies. The two do not loop, because each
    // hands over only in the case that the other answers itself.
    case ScheduleFrequency::SelectedDays: return scheduledDays();
    }
    return untranslated("None");
}

QString SolvaneScheduleItem::scheduledDays() const
{
    if (mFrequency != ScheduleFrequency::SelectedDays)
        return frequencyString();
    if (mSelectedDaysArray.isEmpty())
        return QStringLiteral("None");
    // The position in the table is the stored day number, so the order must stay Sunday first. The
    // days 1, 3, 9 give "Monday,Wednesday": the order of the list is kept and 9 is skipped before
    // it can index past the end.
    static const char *const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    QStringList chosen;
    for (int d : mSelectedDaysArray) {
        if (d >= 0 && d <= 6)
            chosen.append(QString::fromLatin1(names[d]));
    }
    return chosen.join(QLatin1Char(','));
}

QString SolvaneScheduleItem::statusString() const
{
    switch (mStatus) {
    case ScheduleStatus::Waiting: return QLatin1String("");
    case ScheduleStatus::InProgress: return untranslated("In progress");
    case ScheduleStatus::Cancelled: return QStringLiteral("Canceled");
    case ScheduleStatus::Completed: return QStringLiteral("Completed");
    }
    // An unknown number gets a visible word, which keeps it apart from Waiting, whose text is
    // empty.
    return QStringLiteral("InvalidStatus");
}

QString SolvaneScheduleItem::scheduleTimeString() const
{
    if (Program::isMonitor())
        return scheduleTimeStringForNextSchedule();
    // The C locale fixes the digits and the AM/PM words, so this text does not vary with the
    // user's language settings.
    return QLocale::c().toString(mScheduleTime.toLocalTime(), QStringLiteral("MM/dd/yyyy hh:mm AP"));
}

QString SolvaneScheduleItem::scheduleTimeStringForNextSchedule() const
{
    const QDateTime local = mScheduleTime.toLocalTime();
    if (getTimeFormat())
        return QLocale::c().toString(local, QStringLiteral("MM/dd/yyyy HH:mm"));
    // A 12-hour clock shows the user's own day-period symbols: this text is
    // only displayed, never parsed or stored.
    // Qt's own AM/PM field would upper-case them, so the clock is built here.
    const QLocale current;
    const int hour = local.time().hour();
    // Maps the 24-hour clock to 1 to 12: hour 0 gives 11 % 12 + 1 = 12, hour 12 gives 23 % 12 + 1
    // = 12, and hour 13 gives 24 % 12 + 1 = 1. The format has no AM/PM field, so "hh" prints this
    // hour as it is, and the original hour picks the day-period text.
    const QTime clock((hour + 11) % 12 + 1, local.time().minute());
    return current.toString(local.date(), QStringLiteral("MM/dd/yyyy")) + QLatin1Char(' ')
        + current.toString(clock, QStringLiteral("hh:mm")) + QLatin1Char(' ') + (hour < 12 ? current.amText()
                                                                                            : current.pmText());
}

bool SolvaneScheduleItem::getTimeFormat()
{
    const QLocale locale;
    const QString shortTime = locale.toString(QTime::currentTime(), QLocale::ShortFormat);
    const QString am = locale.amText();
    const QString pm = locale.pmText();
    // Both markers are tested because the sample is the current time: at 09:00 only the morning
    // one can appear, at 15:00 only the afternoon one. Empty markers are skipped, since every
    // string contains the empty string and such a locale would otherwise look like a 12-hour one.
    return !(!am.isEmpty() && shortTime.contains(am)) && !(!pm.isEmpty() && shortTime.contains(pm));
}

// ---- The archive -----------------------------------------------------------------

namespace {

QString setError(QString *error, const QString &text)
{
    // The error pointer is optional throughout, so this is the one place that tests it. It is
    // written on failure only; after a success the caller's string is unchanged.
    if (error)
        *error = text;
    return text;
}

QByteArray nativePath(const QString &path)
{
    // A NUL inside the path would end the C string early, and the system would open a different,
    // shorter path. The empty result tells callers to give up.
    if (path.isEmpty() || path.contains(QChar(0)))
        return QByteArray();
    return QFile::encodeName(path);
}

// Reads the archive through one open of the file, so that what was checked
// is what is read: no symbolic link is followed and a FIFO cannot block.
ScheduleArchiveEntriesResult readTrustedEntries(const QString &path, uid_t expectedOwnerUid)
{
    using Status = ScheduleArchiveReadResult::Status;
    // Builds a result without entries, so a failed read never hands back part of an archive.
    const auto refuse = [](Status status, const QString &reason) {
        ScheduleArchiveEntriesResult r;
        r.status = status;
        r.reason = reason;
        return r;
    };
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return refuse(Status::Unreadable, QStringLiteral("no archive path"));
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because later library calls may overwrite errno before the reason is
        // chosen.
        const int err = errno;
        // Missing counts as usable, which lets an update start from an empty list and create the
        // file. Its reason stays empty because it is not an error.
        if (err == ENOENT)
            return refuse(Status::Missing, QString());
        if (err == ELOOP)
            return refuse(Status::Refused, QStringLiteral("the archive is a symbolic link"));
        return refuse(Status::Unreadable, QString::fromLocal8Bit(strerror(err)));
    }
    // Closes the descriptor on every return below, the early refusals included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(Status::Unreadable, QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return refuse(Status::Refused, QStringLiteral("the archive is not a regular file"));
    if (st.st_uid != expectedOwnerUid)
        return refuse(Status::Refused, QStringLiteral("the archive is owned by uid %1, not %2")
                                           .arg(st.st_uid).arg(expectedOwnerUid));
    // Only write permission for others matters here: mode 0664 is refused, mode 0644 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refuse(Status::Refused, QStringLiteral("the archive is writable by group or others"));
    if (st.st_size > kMaxArchiveBytes)
        return refuse(Status::Refused, QStringLiteral("the archive is larger than %1 bytes").arg(kMaxArchiveBytes));

    QByteArray data;
    // Reserved only after the size check, so the reported file size cannot ask for more than the
    // limit.
    data.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(Status::Unreadable, QString::fromLocal8Bit(strerror(errno)));
        if (n == 0)
            break;
        // The file can grow after fstat, so the limit is checked again before each append. A total
        // of exactly 16777216 bytes is accepted, one more is refused.
        if (data.size() + n > kMaxArchiveBytes)
            return refuse(Status::Refused, QStringLiteral("the archive is larger than %1 bytes").arg(kMaxArchiveBytes));
        data.append(buffer, qsizetype(n));
    }

    bool ok = false;
    const QVariant root = KeyedArchive::unarchive(data, kRootKey, &ok);
    // The root must be a list. An empty list is valid and gives an Ok result with no entries.
    if (!ok || root.typeId() != QMetaType::QVariantList)
        return refuse(Status::Unreadable, QStringLiteral("not a schedules archive"));

    ScheduleArchiveEntriesResult result;
    result.status = Status::Ok;
    for (const QVariant &element : root.toList()) {
        ScheduleArchiveEntry entry;
        if (element.typeId() == qMetaTypeId<KeyedArchive::Object>())
            entry.record = SolvaneScheduleItem::fromArchivedObject(element.value<KeyedArchive::Object>());
        // Covers values that are not archive objects and objects of another class alike. An entry
        // read here carries either a record or the raw element, never both.
        if (!entry.record)
            entry.raw = element;
        result.entries.append(entry);
    }
    return result;
}

bool isProfileRecord(const ScheduleArchiveEntry &entry, const QString &profileName)
{
    // An empty profile name matches nothing. Otherwise it would select the records that have no
    // profile.
    return entry.record && !profileName.isEmpty() && entry.record->profileName() == profileName;
}

ScheduleArchiveReadResult readTrusted(const QString &path, uid_t expectedOwnerUid, const QString &profileName)
{
    const ScheduleArchiveEntriesResult all = readTrustedEntries(path, expectedOwnerUid);
    ScheduleArchiveReadResult result;
    result.status = all.status;
    result.reason = all.reason;
    // After a failed read there are no entries, so the loop does nothing and droppedRecords stays
    // 0; the status alone tells that apart from an empty archive.
    for (const ScheduleArchiveEntry &entry : all.entries) {
        if (isProfileRecord(entry, profileName))
            result.items.append(*entry.record);
        else
            ++result.droppedRecords;
    }
    return result;
}

// Writes bytes over path atomically with mode 0600, the file belonging to
// ownerUid. The temporary file is created inside the opened folder, which
// must be ownerUid's alone, and handed to its owner before it takes the
// archive's name, so the archive never exists with the wrong owner and
// nothing planted in the folder is followed.
bool writeOwnedAtomically(const QString &path, const QByteArray &bytes, uid_t ownerUid, QString *error)
{
    if (nativePath(path).isEmpty()) {
        setError(error, QStringLiteral("no archive path"));
        return false;
    }
    // Handing a file to another user needs root, so other processes are turned away before
    // anything is written.
    if (::geteuid() != 0 && ownerUid != ::geteuid()) {
        setError(error, QStringLiteral("only root can write another user's archive"));
        return false;
    }
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = ownerUid;
    options.folderOwner = ownerUid;
    QString why;
    if (!AtomicFile::write(path, bytes, options, &why)) {
        setError(error, QStringLiteral("cannot write the archive: %1").arg(why));
        return false;
    }
    return true;
}

// Takes no lock itself; callers must already hold the one for this path. Records are archived
// afresh from their fields, while raw elements go back as read, all in list order.
bool writeEntriesUnlocked(const QString &path, const QList<ScheduleArchiveEntry> &entries, uid_t ownerUid,
                          QString *error)
{
    QVariantList objects;
    objects.reserve(entries.size());
    for (const ScheduleArchiveEntry &entry : entries)
        objects.append(entry.record ? QVariant::fromValue(entry.record->toArchivedObject()) : entry.raw);
    const QByteArray bytes = KeyedArchive::archive(kRootKey, objects);
    // Empty bytes are treated as a failed encoding. Stopping here keeps the existing archive from
    // being replaced by an empty file.
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("the records could not be archived"));
        return false;
    }
    return writeOwnedAtomically(path, bytes, ownerUid, error);
}

QList<ScheduleArchiveEntry> recordEntries(const QList<SolvaneScheduleItem> &items)
{
    QList<ScheduleArchiveEntry> entries;
    entries.reserve(items.size());
    for (const SolvaneScheduleItem &item : items)
        entries.append(ScheduleArchiveEntry{item, QVariant()});
    return entries;
}

} // namespace

// Takes no lock: writers swap in a complete file by rename, so a reader gets either the old
// archive or the new one, not a mixture.
ScheduleArchiveReadResult readScheduleArchive(const QString &path, uid_t expectedOwnerUid, const QString &profileName)
{
    return readTrusted(path, expectedOwnerUid, profileName);
}

bool writeScheduleArchive(const QString &path, const QList<SolvaneScheduleItem> &items, uid_t ownerUid, QString *error)
{
    // Held until the function returns, so the replacement happens under it. Nothing is read first:
    // other profiles' records and raw elements not in items are gone afterwards, which is what
    // sets this apart from updateScheduleArchive.
    FileLock lock(path);
    if (!lock.isLocked()) {
        setError(error, QStringLiteral("cannot lock the archive"));
        return false;
    }
    return writeEntriesUnlocked(path, recordEntries(items), ownerUid, error);
}

bool updateScheduleArchive(const QString &path, uid_t ownerUid, const QString &profileName,
                           const std::function<void(QList<SolvaneScheduleItem> &)> &edit, QString *error)
{
    // Locking, checks and writing are left to the whole-archive update; the lambda only narrows
    // the entries to one profile and merges the edited list back.
    return updateScheduleArchiveEntries(
        path, ownerUid,
        [&](QList<ScheduleArchiveEntry> &entries) {
            QList<SolvaneScheduleItem> items;
            for (const ScheduleArchiveEntry &entry : entries)
                if (isProfileRecord(entry, profileName))
                    items.append(*entry.record);
            if (edit)
                edit(items);
            // The profile's slots take the edited records in order; what is
            // left over goes at the end, and slots left without a record go.
            QList<ScheduleArchiveEntry> out;
            // With the slots A1, B1, A2 for profile A, an edited list of x gives x, B1, and an
            // edited list of x, y, z gives x, B1, y, z. Slots are matched by position, not
            // identity, so reordering the list moves records between slots.
            qsizetype next = 0;
            for (const ScheduleArchiveEntry &entry : entries) {
                if (!isProfileRecord(entry, profileName))
                    out.append(entry);
                else if (next < items.size())
                    out.append(ScheduleArchiveEntry{items.at(next++), QVariant()});
            }
            for (; next < items.size(); ++next)
                out.append(ScheduleArchiveEntry{items.at(next), QVariant()});
            // Assigned only after the loops, which still read the old entries.
            entries = out;
        },
        error);
}

ScheduleArchiveEntriesResult readScheduleArchiveEntries(const QString &path, uid_t expectedOwnerUid)
{
    return readTrustedEntries(path, expectedOwnerUid);
}

bool updateScheduleArchiveEntries(const QString &path, uid_t ownerUid,
                                  const std::function<void(QList<ScheduleArchiveEntry> &)> &edit, QString *error)
{
    // Taken before the read and kept through the write, so that another writer using the same lock
    // cannot change the archive in between and have its change overwritten. The edit callback runs
    // with the lock held.
    FileLock lock(path);
    if (!lock.isLocked()) {
        setError(error, QStringLiteral("cannot lock the archive"));
        return false;
    }
    ScheduleArchiveEntriesResult current = readTrustedEntries(path, ownerUid);
    // A refused or unreadable file ends the update here, before edit is called, so the callback
    // sees only entries that passed the checks.
    if (!current.isUsable()) {
        setError(error, current.reason);
        return false;
    }
    // With an empty callback the archive is still written again, and a missing file is created
    // with an empty list.
    if (edit)
        edit(current.entries);
    return writeEntriesUnlocked(path, current.entries, ownerUid, error);
}

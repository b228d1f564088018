/*
 * Turns loosely typed property-list values into settings and back, and changes shared files
 * through callbacks handed to updatePropertyList. Reads go through numberOf, so a value that holds
 * no number gives way to the caller's fallback instead of an error. Writes take the dictionary,
 * let the caller's change function edit it, and store it back only when that function returns
 * true. AppDefaults sits on top of both halves: fromEntry fills the struct from an account's entry
 * and writeInto puts it back into one.
 */
#include "usersettings/SettingsFiles.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <climits>
#include <optional>

namespace SettingsFiles {

namespace {

// A number, a boolean or a numeric text as an integer; none otherwise.
std::optional<qint64> numberOf(const QVariant &value)
{
    // Decides by stored type, because QVariant's own conversion would turn a list or a text such
    // as "abc" into 0, which could not be told from a stored zero.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toLongLong();
    case QMetaType::QString: {
        // Some writers keep switches as "1"/"0" texts.
        bool ok = false;
        // " 1 " gives 1, while "yes", "1.5" and an empty text fail to parse and so lead to the
        // caller's fallback.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

bool boolValue(const QVariant &value, bool fallback)
{
    const std::optional<qint64> n = numberOf(value);
    return n ? *n != 0 : fallback;
}

qint64 intValue(const QVariant &value, qint64 fallback)
{
    return numberOf(value).value_or(fallback);
}

QVariantMap readFile(const QString &path)
{
    return path.isEmpty() ? QVariantMap() : PropertyList::readDictionary(path);
}

QVariantMap accountEntry(const QString &path, const QString &account)
{
    if (account.isEmpty())
        return {};
    // toMap() gives an empty map for a missing account and for a value that is not a dictionary,
    // so callers see both alike.
    return readFile(path).value(account).toMap();
}

bool updateAccountEntry(const QString &path, const QString &account, const EntryChange &change, mode_t mode)
{
    // The name becomes a key of the shared file, so it is checked before the file is touched.
    if (path.isEmpty() || !Paths::isSafeName(account))
        return false;
    return updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap rest = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
            // take() lifts the entry out of rest, so change edits each in one place only; the
            // entry must then be inserted again below or the account would vanish from the file.
            QVariantMap entry = rest.take(account).toMap();
            if (!change(entry, rest))
                return false;
            rest.insert(account, entry);
            // value is assigned only after change agreed; on a refusal it still holds what was
            // read.
            value = rest;
            return true;
        },
        PropertyList::Format::Xml, mode);
}

bool updateFlatFile(const QString &path, const std::function<bool(QVariantMap &)> &change, mode_t mode)
{
    if (path.isEmpty())
        return false;
    return updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap map = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
            if (!change(map))
                return false;
            value = map;
            return true;
        },
        PropertyList::Format::Xml, mode);
}

namespace {

int positiveOr(const QVariantMap &entry, const char *key, int fallback)
{
    const qint64 n = intValue(entry.value(QLatin1String(key)), fallback);
    // The range is checked in 64 bits before narrowing: 0, -3 and 3000000000 all give the
    // fallback, while 7 is kept.
    return n > 0 && n <= INT_MAX ? int(n) : fallback;
}

} // namespace

AppDefaults AppDefaults::fromEntry(const QVariantMap &e)
{
    auto flag = [&](const char *key, bool fallback) { return boolValue(e.value(QLatin1String(key)), fallback); };
    AppDefaults d;
    d.showHiddenFiles = flag(Key::ShowHiddenFiles, false);
    d.uploadMultipleFileChunks = flag(Key::UploadMultipleFileChunks, true);
    d.powerAfterScheduledJob = flag(Key::PowerAfterScheduledJob, false);
    d.sleepWakeupMode = flag(Key::SleepWakeupMode, true);
    d.scheduleBackupFailAlert = flag(Key::ScheduleBackupFailAlert, true);
    d.backupFailDays = positiveOr(e, Key::BackupFailTextFieldValue, 2);
    d.monochromeMenuIcon = flag(Key::MonochromeMenuIcon, false);
    d.launchOnStartup = flag(Key::LaunchOnStartup, true);
    d.autoUpdate = flag(Key::AutoUpdate, true);
    // The two thresholds skip positiveOr, so a stored 0 stays 0; only an absent or non-numeric
    // value becomes 5.
    d.notifyFailureValue = int(intValue(e.value(QLatin1String(Key::NotifyFailureValue)), 5));
    d.notifySpecialFailureValue = int(intValue(e.value(QLatin1String(Key::NotifySpecialFailureValue)), 5));
    d.batteryButtonStatus = flag(Key::BatteryButtonStatus, false);
    d.batteryPercent = positiveOr(e, Key::BatteryPercent, 20);
    d.automaticSync = flag(Key::AutomaticSync, false);
    d.numberOfDays = positiveOr(e, Key::NumberOfDays, 30);
    d.percentageOfFiles = positiveOr(e, Key::PercentageOfFiles, 5);
    d.startBackupTimer = flag(Key::StartBackupTimer, false);
    return d;
}

// Inserts over what e already holds: keys not named here survive, and with cleanupKeys false any
// cleanup keys already present keep their old values.
void AppDefaults::writeInto(QVariantMap &e, bool cleanupKeys) const
{
    auto put = [&](const char *key, const QVariant &v) { e.insert(QLatin1String(key), v); };
    put(Key::ShowHiddenFiles, showHiddenFiles);
    put(Key::UploadMultipleFileChunks, uploadMultipleFileChunks);
    put(Key::PowerAfterScheduledJob, powerAfterScheduledJob);
    put(Key::SleepWakeupMode, sleepWakeupMode);
    put(Key::ScheduleBackupFailAlert, scheduleBackupFailAlert);
    put(Key::BackupFailTextFieldValue, qint64(backupFailDays));
    put(Key::MonochromeMenuIcon, qint64(monochromeMenuIcon ? 1 : 0));
    put(Key::LaunchOnStartup, qint64(launchOnStartup ? 1 : 0));
    put(Key::AutoUpdate, qint64(autoUpdate ? 1 : 0));
    put(Key::NotifyFailureValue, qint64(notifyFailureValue));
    put(Key::NotifySpecialFailureValue, qint64(notifySpecialFailureValue));
    put(Key::NotifySpecialFailureState, false);
    put(Key::BatteryButtonStatus, qint64(batteryButtonStatus ? 1 : 0));
    put(Key::BatteryPercent, qint64(batteryPercent));
    // The periodic cleanup is the storage service's: other accounts' entries
    // are left without its keys.
    if (cleanupKeys) {
        put(Key::AutomaticSync, automaticSync);
        put(Key::NumberOfDays, qint64(numberOfDays));
        put(Key::PercentageOfFiles, qint64(percentageOfFiles));
    }
    put(Key::TotalPercentageOfFiles, qint64(100));
    // Written as false whatever startBackupTimer holds, so loading an entry and saving it clears
    // the flag.
    put(Key::StartBackupTimer, false);
}

bool moveTopLevelThresholds(QVariantMap &entry, QVariantMap &rest)
{
    bool moved = false;
    for (const char *key : {Key::NotifyFailureValue, Key::NotifySpecialFailureValue}) {
        const QString k = QLatin1String(key);
        // The entry's own value wins, and the top-level one then stays where it is.
        if (entry.contains(k) || !rest.contains(k))
            continue;
        // take() hands the value to the first account that asks. With 7 at the top level, that
        // account gets 7; a later account without the key finds nothing and reads the default 5.
        entry.insert(k, rest.take(k));
        moved = true;
    }
    return moved;
}

} // namespace SettingsFiles

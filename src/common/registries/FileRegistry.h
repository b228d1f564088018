#pragma once
// Path forming shared by the application's and the daemon's file
// registries: a settings key's template gets its "%@" placeholders filled
// in order and is optionally standardised.
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstddef>

namespace FileRegistry {

// The names both registries form paths with: the account user name (and
// its second copy), the destination drive of local backups, and the
// settings-file readers they share. Each field is replaced as a whole under
// a lock, so a path is formed with either the old or the new value.
class Names {
public:
    void setSolvaneUserName(const QString &name);
    QString solvaneUserName() const;
    void setUserName(const QString &name);
    QString destinationDrive() const;
    // A null drive changes nothing; isChanged (when given) tells whether
    // the drive differs from the stored one.
    void setDestinationDrive(const QString &drive, bool *isChanged = nullptr);
    // The value of the settings key "ApplicationFullName".
    QString applicationName() const;
    bool isSolvaneApplication() const { return true; }

protected:
    // The text under key in a property list; "" when the file or key is missing.
    static QString detailForKey(const QString &path, const QString &key);
    static void setField(QReadWriteLock &lock, QString &field, const QString &value, bool *isChanged);

    mutable QReadWriteLock mLock;
    QString gSolvaneUserName;
    QString guserName;
    QString gDestinationDrive;
};

// What fills one placeholder of a template. TildeOrHome is the home folder
// given either way a template may name it: by a leading "~" (then it takes
// no placeholder) or in a "%@"; a template that uses neither leaves it
// unused. LiteralAt, LiteralD and LiteralLd put "%@", "%d" and "%ld" back
// for the caller to fill.
enum class Fill { User, Home, Drive, RestoreDrive, SignedInUser, LiteralAt, LiteralD, TildeOrHome, LiteralLd };

struct Entry {
    const char *key = nullptr;   // settings key; nullptr for a code without a file
    Fill fills[2] = {Fill::User, Fill::User};
    int fillCount = 0;
    bool standardise = false;
};

// Entry builders for the registries' code tables, named after the form:
// V value, S standardised, U user, US user and standardised, DU drive and
// user, UDS user and a literal "%d", standardised; NONE a code without file.
constexpr Entry V(const char *k) { return {k, {Fill::User, Fill::User}, 0, false}; }
constexpr Entry S(const char *k) { return {k, {Fill::User, Fill::User}, 0, true}; }
constexpr Entry U(const char *k) { return {k, {Fill::User, Fill::User}, 1, false}; }
constexpr Entry US(const char *k) { return {k, {Fill::User, Fill::User}, 1, true}; }
constexpr Entry DU(const char *k) { return {k, {Fill::Drive, Fill::User}, 2, false}; }
constexpr Entry UDS(const char *k) { return {k, {Fill::User, Fill::LiteralD}, 2, true}; }
constexpr Entry NONE() { return {nullptr, {Fill::User, Fill::User}, 0, false}; }

// The entry of a code in a table; nullptr outside it.
template <size_t N>
const Entry *entryFor(const Entry (&table)[N], int code)
{
    return code >= 0 && size_t(code) < N ? &table[code] : nullptr;
}
template <size_t N>
const Entry *entryFor(const std::array<Entry, N> &table, int code)
{
    return code >= 0 && size_t(code) < N ? &table[code] : nullptr;
}

// A code table made of runs in order.
template <size_t... N>
constexpr std::array<Entry, (N + ...)> joinRuns(const std::array<Entry, N> &...runs)
{
    std::array<Entry, (N + ...)> table{};
    size_t at = 0;
    ((std::copy(runs.begin(), runs.end(), table.begin() + at), at += N), ...);
    return table;
}

// Runs of file kinds that stand in the same order, with the same forms, in
// both numberings (application codes / daemon codes).
// 12-19 / 12-19
inline constexpr std::array kEngineFileRun{
    V("DeamonPreferencePath"),
    S("ShortcutPreferencePath"),
    S("ShortcutPath"),
    US("SourceAFilePath"),
    US("SourceBFilePath"),
    US("Engine1ErrorPath"),
    US("Engine2ErrorPath"),
    U("NodeChecklistPath"),
};
// 44-52 / 44-52
inline constexpr std::array kInteractiveFileRun{
    UDS("InteractiveBackupProgressFilePath"),
    US("InteractiveBackupRequestListA"),
    US("InteractiveBackupRequestListB"),
    US("InteractiveBackupRequestIncrementListA"),
    US("InteractiveBackupRequestIncrementListB"),
    US("InteractiveBackupRequestSizeA"),
    US("InteractiveBackupRequestSizeB"),
    US("LoginCheckilePath"),
    S("LastUserLoginDetailsFilePath"),
};
// 69-74 / 72-77
inline constexpr std::array kLocalDatabaseFileRun{
    S("RemoteEnumerationFileListPath"),
    U("LDBFolder"),
    U("LDBDetailsFilePath"),
    U("LDBTempFolderPath"),
    S("BGFilePath"),
    DU("LDBLocalFolder"),
};
// 92-112 / 88-108
inline constexpr std::array kAccountFileRun{
    US("SyncErrorFile"),
    US("SyncCommandOutput"),
    US("TempFile"),
    US("TempFileOne"),
    NONE(),
    NONE(),
    S("ProxySetting"),
    V("LoggedInUserNamesListPath"),
    US("EncryptionKeyPath"),
    US("DefaultKeyPath"),
    US("TempEncryptionKeyPath"),
    US("DecryptionKeyPath"),
    US("VornUserDetails"),
    S("RSyncCancelFilePath"),
    V("WebManagementLogFilePath"),
    US("SelectiveSyncFilePath"),
    V("SyncDaemonTraceLogFilePath"),
    U("ApplicationBandwidthThrottleForRestore"),
    S("EncPrefKeyPath"),
    US("EncKeyPath"),
    U("CDPFilePath"),
};

// What a registry over one numbering of codes offers: the path of a code,
// its settings key, and the last-login details. Registry (CRTP) gives
// entryForCode(int), its code table's entry or nullptr, and formEntryPath,
// the path of an entry with the names it holds.
template <class Registry, typename Code>
class CodedNames : public Names {
public:
    // "" for codes without a file and codes out of range.
    QString pathForApplicationFile(Code code) const { return pathForApplicationFile(int(code)); }
    QString pathForApplicationFile(int code) const
    {
        const Entry *entry = Registry::entryForCode(code);
        if (!entry)
            return QString(QLatin1String(""));
        return static_cast<const Registry *>(this)->formEntryPath(*entry);
    }
    // The settings key behind a code (null for codes without a file).
    static QString settingsKeyForCode(int code)
    {
        const Entry *entry = Registry::entryForCode(code);
        return entry && entry->key ? QString::fromLatin1(entry->key) : QString();
    }
    // The text under key in the last-login details; "" when the file or
    // the key is missing.
    QString loginDetailForKey(const QString &key) const
    {
        return detailForKey(pathForApplicationFile(Code::LastUserLoginDetailsFilePath), key);
    }
};

// Replaces the first values.size() "%@" placeholders of the template, left
// to right; inserted values are never scanned again, and placeholders
// beyond the given values stay as they are.
QString fillPlaceholders(const QString &templ, const QStringList &values);

// Forms an entry's path. tildeHome is the folder a leading "~" means (the
// running user's home in the applications, the profile's in the daemon).
// A leading "~" is expanded even in the unstandardised forms: left in place
// it would name a folder called "~" under the working directory.
// Returns the empty text when the entry has no key, when an account user
// name that is to become a path component is not a safe name (an empty
// one only where it would begin the path), or when a home folder is
// needed (as a placeholder or for "~") and none is known, or when a drive
// is needed and none is set.
QString formPath(const Entry &entry, const QString &user, const QString &home, const QString &drive,
                 const QString &restoreDrive, const QString &signedInUser, const QString &tildeHome);

// The home folder of the user this process runs as.
QString runningUserHome();

} // namespace FileRegistry

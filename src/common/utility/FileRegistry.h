#pragma once
// Path forming shared by the application's and the daemon's file
// registries: a settings key's template gets its "%@" placeholders filled
// in order and is optionally standardised.
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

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
// needed (as a placeholder or for "~") and none is known.
QString formPath(const Entry &entry, const QString &user, const QString &home, const QString &drive,
                 const QString &restoreDrive, const QString &signedInUser, const QString &tildeHome);

// The home folder of the user this process runs as.
QString runningUserHome();

} // namespace FileRegistry

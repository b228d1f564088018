#pragma once
// Path forming shared by the application's and the daemon's file
// registries: a settings key's template gets its "%@" placeholders filled
// in order and is optionally standardised.
#include <QString>
#include <QStringList>

namespace FileRegistry {

// What fills one placeholder of a template.
enum class Fill { User, Home, Drive, RestoreDrive, SignedInUser, LiteralAt, LiteralD };

struct Entry {
    const char *key = nullptr;   // settings key; nullptr for a code without a file
    Fill fills[2] = {Fill::User, Fill::User};
    int fillCount = 0;
    bool standardise = false;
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
// name that is to become a path component is not a safe name, or when a
// home folder is needed (as a placeholder or for "~") and none is known.
QString formPath(const Entry &entry, const QString &user, const QString &home, const QString &drive,
                 const QString &restoreDrive, const QString &signedInUser, const QString &tildeHome);

// The home folder of the user this process runs as.
QString runningUserHome();

} // namespace FileRegistry

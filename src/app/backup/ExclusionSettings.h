#pragma once
// The user's exclusions in the per-user default settings (AppDefaultSettings):
// under the account's entry, "User specified Exclusion" and "User Profile
// Default Exclusion" each map a stored-form path to 1 (excluded) or 0.
// Written under the file's lock, replacing only the account's entry, so
// that other accounts' entries and a concurrent writer's changes survive.
#include <QString>
#include <QStringList>

namespace ExclusionSettings {
inline const char *const kUserKey = "User specified Exclusion";
inline const char *const kProfileKey = "User Profile Default Exclusion";
inline const char *const kPartialKey = "Partial File Exclusion";

// Sets path's number under the key (profileDefault picks the profile key).
// A missing file is created holding the account's entry, 0600. False when
// the file cannot be locked, read as a dictionary or written.
bool write(const QString &settingsFile, const QString &userName, const QString &storedPath, int status,
           bool profileDefault);
// The paths whose number is 1 under the key.
QStringList excludedPaths(const QString &settingsFile, const QString &userName, bool profileDefault);
// The ticked name parts of "Partial File Exclusion" (a path holding one is
// excluded wherever it lies).
QStringList partialNames(const QString &settingsFile, const QString &userName);
} // namespace ExclusionSettings

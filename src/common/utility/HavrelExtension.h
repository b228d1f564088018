#pragma once
// String helpers shared by the three programs: version comparison, search
// and exclusion patterns, path relations, query escaping, small text
// surgery, and the reversible scramble in which passwords, keys, proxy
// passwords and quota figures are kept in the settings files.
//
// Every function takes the text it works on as its first argument
// ("receiver") and returns a new value; none changes its arguments.
// Path relations are case-sensitive and respect folder boundaries.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace HavrelExtension {

// ---- Versions (HavrelExtension.cpp) -------------------------------------
// Versions are "."-separated decimal components; a component that is not a
// number counts as 0.

// -1, 0 or 1. Walks the receiver's components against the other's (missing
// ones count as 0); without a difference, -1 when the receiver has fewer
// components, else 0. So "1.2" vs "1.2.0" is -1 and "1.2.0" vs "1.2" is 0.
int compareToVersion(const QString &receiver, const QString &other);
bool isOlderThanVersion(const QString &receiver, const QString &other);
bool isNewerThanVersion(const QString &receiver, const QString &other);
bool isEqualToVersion(const QString &receiver, const QString &other);
bool isEqualOrOlderThanVersion(const QString &receiver, const QString &other);
bool isEqualOrNewerThanVersion(const QString &receiver, const QString &other);

// The product order: like compareToVersion, but the last component of each
// side (the build number) is ignored. "3.5.10.59" vs "3.5.10.60" is 0.
int compareToSolvaneVersion(const QString &receiver, const QString &other);
bool isOlderThanSolvaneVersion(const QString &receiver, const QString &other);

// ---- Patterns and paths (HavrelExtension.cpp) ----------------------------

// The search pattern of a typed name: blanks around the name dropped, then
// "*name*" with "**" collapsed, "?" turned into "*", and "\", "|" and "_"
// escaped with a backslash.
QString escapedPattern(const QString &receiver);

// Case-insensitive wildcard match of the receiver against a pattern:
// "*" is any run of characters, "?" one character, everything else
// (backslashes included) stands for itself. A pattern without wildcards
// matches anywhere in the receiver; every pattern except "?" itself may be
// preceded by anything. NO for a null or empty pattern.
bool isStringMatchesExpression(const QString &receiver, const QString &pattern);

// YES when the path contains "/." anywhere.
bool isChildOfHiddenFolder(const QString &receiver);
// The receiver is a folder: YES when path lies strictly inside it.
bool isChildOfFolder(const QString &receiver, const QString &path);
// YES when the receiver is the folder itself or lies inside it.
bool isSubFolderOfFolder(const QString &receiver, const QString &folder);
// YES when path (standardised) is the receiver or one of its ancestors.
bool isSuperStringOf(const QString &receiver, const QString &path);
// YES when the receiver, or one of its ancestors below stopFolder, does not
// exist (nothing at all is there: lstat fails with ENOENT). The highest
// missing level visited goes to *missingPath when given.
bool isAnyNonExistentDirectoryInPath(const QString &receiver, const QString &stopFolder,
                                     QString *missingPath = nullptr);
// NO when the last path component is "." or "..".
bool fileVisible(const QString &path);
// YES for a system item: one of the 24 system names at the top of the
// system volume, or a path on a volume whose first name under the volume's
// mount point is the last component of one of those names.
bool isOSFile(const QString &path);
// YES when the receiver names an existing folder (symbolic links followed).
bool isDir(const QString &receiver);

// The volume roots of this machine (settings key "VolumeRoots", a
// ":"-separated list; a "%@" component stands for any one user name).
QStringList volumeRoots();
// The volume roots of one user's drives: each "%@" replaced by the user
// name, so that only that user's mounts (and the shared ones) match.
QStringList volumeRootsOfUser(const QString &userName);
// For a path under a volume root, the volume's mount point (the root with
// its "%@" filled in, plus the next name); a null text for other paths and
// for a volume root itself.
QString volumeMountPoint(const QString &path, const QStringList &roots);

// ---- Escaping and text surgery (HavrelExtensionText.cpp) ---------------

// Every double quote doubled.
QString escapeDoubleQuotes(const QString &receiver);
// Each of ` ~ ! # & * ( ) [ ] ? ' ; < > preceded by a backslash. This is a
// stored text form, not shell quoting: processes are never started from a
// shell line, so do not use it to build one.
QString posixPathForString(const QString &text);

// Percent escapes over the UTF-8 form of the text (the only encoding used).
// Form values and query parts: every character except ASCII letters,
// digits, "-", "." and "_" is escaped (tilde included).
QString stringByAddingRFC3875PercentEscapesUsingEncodingForKey(const QString &receiver);
// Paths: like the form above, but "/", "!", "'", "(", ")", "*" and "~"
// stay as they are.
QString stringByAddingRFC3875PercentEscapesUsingEncoding(const QString &receiver);
// Share names: the path form with "_" escaped as well.
QString stringByAddingRFC3875PercentEscapesUsingEncodingForShare(const QString &receiver);

// The text after the start marker and before the end marker (first
// occurrences, or last ones when backward). The empty text when a marker is
// missing or empty, or when the end marker comes before the start marker's
// end.
QString subStringFromString(const QString &receiver, const QString &start, const QString &end,
                            bool backward = false);
// The UTF-16 code units in reverse order.
QString reverseString(const QString &receiver);
// A count for display: "0" for a value of 0 or less, else the whole number
// grouped as "#,##,###" (last three digits, then groups of two).
QString numberFormat(const QString &receiver);
// White space and line ends removed at both ends (the second argument is
// kept for callers and ignored).
QString trimCharactersAtFirstandLast(const QString &receiver, const QString &characters = QString());
// Without the last, resp. first, code unit; the empty text unchanged.
QString removeTrailingCharacter(const QString &receiver);
QString removeLeadingCharacter(const QString &receiver);
// Without the first and last code units (quoted or bracketed values); the
// empty text for a receiver shorter than two units.
QString trimFirstLastCharacters(const QString &receiver);

// The stored form of a secret: each UTF-16 unit rotated left by one bit
// within 16 bits, and back. A unit whose rotation would be a lone surrogate
// (U+6C00-6FFF, U+EC00-EFFF) is stored as two units instead, so that the
// stored form is always writable text and reads back exactly; every other
// unit keeps its one rotated unit. A null text stays null. Keyless and
// reversible: it hides a value from a casual glance only, so files holding
// it are still 0600.
QString encryptedString(const QString &receiver);
QString decryptedString(const QString &receiver);

// Writes the text as UTF-8 (unconvertible units replaced) atomically with
// the given mode. On failure returns false and sets *error.
bool saveToFile(const QString &receiver, const QString &path, QString *error = nullptr,
                mode_t mode = 0600);
// The file's content as UTF-8; a null text (and *error) when the file
// cannot be read or is not UTF-8.
QString loadStringFromFile(const QString &path, QString *error = nullptr);

// The "/"-separated path without its first name; a leading "/" stays.
// "/a/b/c" -> "/b/c", "a/b" -> "b", "/a" -> "".
QString removeFirstPathComponent(const QString &receiver);
// The plain text comparison with its sign reversed (descending sorts).
int compareSort(const QString &receiver, const QString &other);
// The text in reverse order of its user-perceived characters (surrogate
// pairs and combining marks stay attached).
QString ReverseString(const QString &receiver);

} // namespace HavrelExtension

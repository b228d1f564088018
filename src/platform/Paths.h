#pragma once
// Where files live on this machine: the optional SOLVANE_ROOT re-rooting of
// absolute paths (tests, benchmarks and the demo run inside a private root),
// home folders from the user database, and "~" expansion for a named user.
#include <QString>

namespace Paths {

// The value of SOLVANE_ROOT without a trailing "/", or an empty text when
// the variable is unset. Read on every call so that tests can change it.
QString root();

// An absolute path moved under SOLVANE_ROOT; relative paths, empty texts and
// paths already under the root are returned unchanged, so applying it twice
// is harmless.
QString rooted(const QString &path);

// The inverse of rooted(): a path under the root without the root prefix.
QString unrooted(const QString &path);

// The longest name a Linux file system takes for one component, in bytes.
inline constexpr qsizetype kMaxNameBytes = 255;

// True for a name that may become one component of a path: not empty, not
// "." or "..", without "/", NUL, control characters (C0, DEL, C1) or line
// breaks (U+2028 and U+2029 too), without half a surrogate pair, and at
// most kMaxNameBytes bytes in UTF-8. Account names are e-mail addresses, so
// "a+b@example.com" and "o'neil@example.com" are safe; so is any other
// character a file name may hold. A caller that puts the name into a
// pattern, a template or a quoted text must escape it there.
bool isSafeName(const QString &name);

// The home folder of a user: $SOLVANE_ROOT/home/<user> under a root,
// otherwise the user database's entry. A null text when the name is empty,
// unsafe, or unknown to the system.
QString homeFolder(const QString &userName);

// The home folder of userName when path is that folder or lies below it
// (by folder boundary, after cleaning); otherwise a null text. Root gives
// it as the trusted base of a step in that user's files (SafeFs).
QString homeHolding(const QString &userName, const QString &path);

// The name of the user this process runs as (effective uid).
QString currentUserName();

// "~" and "~/x" become the home of userName (the running user when empty);
// "~name/x" the home of that name. Other paths are returned unchanged, and
// a "~" whose home is unknown is left as it is.
QString expandTilde(const QString &path, const QString &userName = QString());

// expandTilde followed by removal of "." components, doubled and trailing
// slashes (a leading ".." of an absolute path stays at "/").
QString standardize(const QString &path, const QString &userName = QString());

} // namespace Paths

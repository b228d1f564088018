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

// True for a name that may become one component of a path: it matches
// [A-Za-z0-9._@ -]+ and is neither "." nor "..".
bool isSafeName(const QString &name);

// The home folder of a user: $SOLVANE_ROOT/home/<user> under a root,
// otherwise the user database's entry. A null text when the name is empty,
// unsafe, or unknown to the system.
QString homeFolder(const QString &userName);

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

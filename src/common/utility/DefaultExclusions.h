#pragma once
// The Linux default exclusions: what the daemon's walk leaves out when a
// user's settings hold no list of their own, and what the application's
// exclusion pane and folder sizes show as the defaults. One list serves
// both programs, so the pane never shows a default the walk does not apply.
#include <QString>
#include <QStringList>

namespace DefaultExclusions {

// System folders outside any user's files (kernel views, programs,
// runtime and mount folders).
QStringList systemPaths();

// What a desktop keeps in a home folder that is worth no backup (caches,
// the desktop trash, thumbnails, session state) and the system's caches
// and logs. "%@" stands for the home folder.
QStringList profilePaths();

// profilePaths() with "%@" replaced by the given home folder.
QStringList profilePathsFor(const QString &homeFolder);

// The two lists as this installation sees them, as a new account's
// settings store them and the walk applies them: every absolute path moved
// under SOLVANE_ROOT when it is set (Paths::rooted), like every other path
// the programs use. Literal, a private root in /tmp would lie under its
// own "/tmp" exclusion and its home would back up nothing.
QStringList rootedSystemPaths();
QStringList rootedProfilePathsFor(const QString &homeFolder);

} // namespace DefaultExclusions

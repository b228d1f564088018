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

} // namespace DefaultExclusions

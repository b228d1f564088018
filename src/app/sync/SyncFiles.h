#pragma once
// The signed-in user's sync files. Every per-user entry is keyed by the
// lower-case account name, whichever file it is in, so that a name typed
// in another case at the next sign-in finds the same state. Writes are
// atomic and private (0600, LoginFiles).
#include "registries/FileCodes.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace SyncFiles {

QString path(AppFileCode code);
QVariantMap read(AppFileCode code);
bool write(AppFileCode code, const QVariantMap &value, QString *why = nullptr);
bool exists(AppFileCode code);
bool remove(AppFileCode code);

// The lower-case key of the signed-in user.
QString userKey();

// The user's entry of a {user: boolean} file; none when absent.
std::optional<bool> flag(AppFileCode code);
// Sets the user's entry and writes the file (made when missing).
bool setFlag(AppFileCode code, bool value);

// Sync details (file 38) complete: the sync user, its password and the
// container path all present.
bool detailsComplete();

// The GTK bookmarks file that file managers show as the sidebar.
QString bookmarksPath();
// Adds the folder's line (once) / removes every line of a sync folder
// (a path ending in "/Cirrane" or "/Cirrane_<user>") and every favourite
// shown as "SolvaneSync" (HVUtility::removeFolderFromSideBar).
bool addBookmark(const QString &folder);
bool removeSyncBookmarks();

// The marker the sync helper reads to stay alive; made when missing.
void touchKeepAlive();

} // namespace SyncFiles

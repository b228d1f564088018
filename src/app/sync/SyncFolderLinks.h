#pragma once
// Where a folder of the sync account is on this computer and on the web:
// "Open folder" shows its local copy in the file manager, "View on web"
// opens it in the web application (an asynchronous token call; a failed
// call opens nothing).
#include <QString>
#include <QUrl>

#include <functional>

class ShareLinkRequest;

namespace SyncFolderLinks {

// The signed-in user's sync folder (file 54, keyed by the lower-case name),
// without a trailing "/"; empty when none is recorded.
QString syncFolderForUser();

// The local copy of an account folder ("/Photos/2020"): the sync folder
// joined with the path. Empty when the result would leave the sync folder
// (a "..", or a link inside the folder pointing out of it) or no sync
// folder is recorded.
QString localFolder(const QString &accountPath, const QString &syncFolder);

// "Open folder" is offered for a folder whose local copy exists.
bool canOpen(const QString &accountPath, const QString &syncFolder);

// Opens the local copy through opener; false (nothing opened) when it
// cannot be opened.
bool open(const QString &accountPath, const QString &syncFolder, const std::function<void(const QUrl &)> &opener);

// The folder path the web application is given: "/" joined with the
// account path, without a doubled slash.
QString webPath(const QString &accountPath);

} // namespace SyncFolderLinks

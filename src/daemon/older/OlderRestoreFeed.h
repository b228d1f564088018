#pragma once
// How the search results of an older-path restore become lines of the
// engines' lists, and what a failed search tells the user.
//
// A folder's files are fetched below the folder's parent, so that the
// folder comes back under its own name: "/docs/sub" found as
// "/docs/sub/deeper/d.txt" gives the root line "/docs" and the line
// "sub/deeper/d.txt". A folder-version restore asks for the version that
// many steps older than each file's current one, named with the version
// suffix; a step outside 1..29 asks for the current file.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace OlderRestoreFeed {

// "_HVVER00<v>" below 10, "_HVVER0<v>" from 10 to 29; empty for any other v.
QString versionSuffix(int v);

// The suffix for a file whose current version is currentVersion when the
// restore asks for the folder as it was folderVersion versions ago (0:
// as it is now).
QString folderVersionSuffix(qint64 currentVersion, int folderVersion);

// The list line of a found entry below the parent of folder, or none for
// an entry that is a folder ("FileName" ending in "/") or lies outside it.
// A snapshot's entry names the version the snapshot holds ("VersionInfo").
// A storage account's line keeps the slash that begins the path below the
// folder ("docs//sub/c.txt").
std::optional<QString> lineBelowParent(const QString &folder, const QVariantMap &entry, int folderVersion,
                                       bool snapshot = false, bool storage = false);

// The parent of an account folder ("/" for a top folder).
QString parentOf(const QString &folder);

// The root line of a list of what a search found below folder: the server
// folder the lines lie in (its parent), with a final "/".
QString serverFolderRootLine(const QString &folder);

// The text a failed search ends the restore with: the known causes by
// their fixed texts, anything else as the search's own error.
QString searchFailureText(const QString &error);

// The known causes that end the whole restore, by their fixed texts; none
// for any other error, which costs only the folder it came from.
std::optional<QString> restoreEndingSearchFailure(const QString &error);

// A job runner's restore whose server search the account refused ("ERROR:"
// with a password mismatch, a cancelled account or its maintenance): the
// line for the daemon's session log, the one for the restore's session log
// and summary, and the report's text (naming user for a cancelled
// account). None for any other error.
struct SearchRefusal {
    QString daemonLine;
    QString sessionLine;
    QString failure;
};
std::optional<SearchRefusal> runnerSearchRefusal(const QString &error, const QString &user);

// Whether a folder's failed search says only that the server holds no such
// folder: the restore goes on without it as a folder with nothing to give.
// Any other failure of a folder's search (the network, the service) leaves
// that folder not restored, and the restore ends as a failure.
bool folderNotOnServer(const QString &error);

QString noFilesText();

// Individually chosen files of a classic restore, as the lists that fetch
// them: a run of files of one folder becomes one group whose root line is
// that folder ("/" for a top file) and whose lines are the files' names, so
// that no list mixes two folders. A file inside a snapshot folder is a group
// of its own, below the snapshot's copy of its folder.
struct ChosenGroup {
    QString root;
    QStringList names;
};
QList<ChosenGroup> chosenFilesByFolder(const QStringList &files);

// The list line of one version of a file: "_HVVER00" before versions
// below 10, "_HVVER0" below 100, "_HVVER" from 100 on.
QString versionLine(const QString &path, qint64 version);

} // namespace OlderRestoreFeed

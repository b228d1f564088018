#pragma once
// The removal of paths the server deleted from a file table whose folders
// are hvfolder rows ("'<folder>/'", the root "'/'") and whose names are
// "'<name>'": the index's cleanup table and the account database's file
// table. A path ending in "/" is a folder: its files and those of every
// folder below it go, the folder rows stay. Any other path is one file.
// Names match byte for byte; "%" and "_" in a name are plain characters.
#include <QString>
#include <QStringList>

#include <functional>

class Database;

namespace DeletedPathRemoval {

// Runs the statements on db (inside the caller's transaction); onError gets
// the database's message of each statement that failed. True when all ran.
// A non-empty mpcName limits the folders to that computer folder's rows.
bool remove(Database &db, const QString &table, const QStringList &paths, const QString &set,
            const std::function<void(const QString &)> &onError, const std::function<bool()> &shouldStop = {},
            const QString &mpcName = QString());
// The same rows (of the same paths) updated instead: assignments is the SET
// list, a fixed text of ours.
bool update(Database &db, const QString &table, const QString &assignments, const QStringList &paths, const QString &set,
            const std::function<void(const QString &)> &onError, const QString &mpcName = QString());

} // namespace DeletedPathRemoval

#include "filestate/DeletedPathRemoval.h"

#include "db/Database.h"
#include "filestate/SVServerDatabaseController.h"

namespace DeletedPathRemoval {

namespace {

// Runs head (a DELETE or an UPDATE of the file rows) for the rows of each
// path.
bool forRowsOfPaths(Database &db, const QString &head, const QStringList &paths, const QString &set,
                    const std::function<void(const QString &)> &onError, const std::function<bool()> &shouldStop,
                    const QString &mpcName)
{
    bool result = true;
    const bool perComputer = !mpcName.isEmpty();
    const QString computer = perComputer ? QStringLiteral(" AND MPC_NAME = ?") : QString();
    const QString folderDelete = QStringLiteral("%1 WHERE DIRID IN (SELECT DIRID FROM hvfolder WHERE NAME LIKE ? "
                                                "ESCAPE '\\'%2) AND BKSET_NAME = ?")
                                     .arg(head, computer);
    const QString fileDelete = QStringLiteral("%1 WHERE NAME = ? AND DIRID=(select DIRID  from hvfolder where "
                                              "NAME = ?%2) AND BKSET_NAME = ?")
                                   .arg(head, computer);
    for (const QString &path : paths) {
        if (shouldStop && shouldStop())
            return result;
        if (path.isEmpty())
            continue;
        bool ok;
        if (path.endsWith(u'/')) {
            // The folder's name form starts "'<path>": every folder below it
            // shares that start, and no other folder does.
            QVariantList values{u'\'' + Database::escapeLikePattern(path) + u'%'};
            if (perComputer)
                values << mpcName;
            ok = db.executeUpdate(folderDelete, values << set);
        } else {
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            QVariantList values{SVServerDatabaseController::fileNameForm(path.mid(slash + 1)),
                                SVServerDatabaseController::folderNameForm(parent)};
            if (perComputer)
                values << mpcName;
            ok = db.executeUpdate(fileDelete, values << set);
        }
        if (!ok && onError)
            onError(db.lastErrorMessage());
        result = result && ok;
    }
    return result;
}

} // namespace

bool remove(Database &db, const QString &table, const QStringList &paths, const QString &set,
            const std::function<void(const QString &)> &onError, const std::function<bool()> &shouldStop,
            const QString &mpcName)
{
    return forRowsOfPaths(db, QStringLiteral("DELETE FROM %1").arg(table), paths, set, onError, shouldStop, mpcName);
}

bool update(Database &db, const QString &table, const QString &assignments, const QStringList &paths, const QString &set,
            const std::function<void(const QString &)> &onError, const QString &mpcName)
{
    return forRowsOfPaths(db, QStringLiteral("UPDATE %1 SET %2").arg(table, assignments), paths, set, onError, {}, mpcName);
}

} // namespace DeletedPathRemoval

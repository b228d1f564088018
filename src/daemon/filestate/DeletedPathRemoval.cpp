#include "filestate/DeletedPathRemoval.h"

#include "db/Database.h"
#include "filestate/SVServerDatabaseController.h"

namespace DeletedPathRemoval {

bool remove(Database &db, const QString &table, const QStringList &paths, const QString &set,
            const std::function<void(const QString &)> &onError, const std::function<bool()> &shouldStop)
{
    bool result = true;
    const QString folderDelete = QStringLiteral("DELETE FROM %1 WHERE DIRID IN (SELECT DIRID FROM hvfolder WHERE NAME LIKE ? "
                                                "ESCAPE '\\') AND BKSET_NAME = ?")
                                     .arg(table);
    const QString fileDelete = QStringLiteral("DELETE FROM %1 WHERE NAME = ? AND DIRID=(select DIRID  from hvfolder where "
                                              "NAME = ?) AND BKSET_NAME = ?")
                                   .arg(table);
    for (const QString &path : paths) {
        if (shouldStop && shouldStop())
            return result;
        if (path.isEmpty())
            continue;
        bool ok;
        if (path.endsWith(u'/')) {
            // The folder's name form starts "'<path>": every folder below it
            // shares that start, and no other folder does.
            ok = db.executeUpdate(folderDelete, {u'\'' + Database::escapeLikePattern(path) + u'%', set});
        } else {
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            ok = db.executeUpdate(fileDelete, {SVServerDatabaseController::fileNameForm(path.mid(slash + 1)),
                                               SVServerDatabaseController::folderNameForm(parent), set});
        }
        if (!ok && onError)
            onError(db.lastErrorMessage());
        result = result && ok;
    }
    return result;
}

} // namespace DeletedPathRemoval

// The online copy of an open database into a new file.
#include "db/Database.h"
#include "db/HomeFileVfs.h"
#include "db/SQLiteApi.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool Database::backupToFile(const QString &path, mode_t mode)
{
    if (!mDb) {
        setError(SQLITE_MISUSE, QStringLiteral("The database is not open"));
        return false;
    }
    const QByteArray target = QFile::encodeName(path);
    // Below a home (root copying a user's index) the folders on the way are
    // the user's: the old copy is removed, and the new one made and opened,
    // through the layer that walks them without following a link, never by
    // its name.
    const char *vfs = HomeFileVfs::forPath(path);
    sqlite3_vfs *layer = vfs ? sqlite3_vfs_find(vfs) : nullptr;
    if (vfs && !layer) {
        setError(SQLITE_CANTOPEN, QStringLiteral("Cannot create %1: the file layer below a home is missing").arg(path));
        return false;
    }
    const auto remove = [layer](const QByteArray &name) {
        if (layer)
            layer->xDelete(layer, name.constData(), 0);
        else
            ::unlink(name.constData());
    };
    remove(target);
    // A companion left by the file this one replaces would be read as the
    // new file's own journal.
    for (const char *companion : {"-wal", "-shm", "-journal"})
        remove(target + companion);
    // Created with its mode before SQLite opens it, so it is never wider.
    if (vfs) {
        QString why;
        if (!HomeFileVfs::createBelowHome(path, mode, &why)) {
            setError(SQLITE_CANTOPEN, QStringLiteral("Cannot create %1: %2").arg(path, why));
            return false;
        }
    } else {
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            setError(SQLITE_CANTOPEN, QStringLiteral("Cannot create %1").arg(path));
            return false;
        }
        ::fchmod(fd, mode);
        ::close(fd);
    }

    sqlite3 *dest = nullptr;
    HomeFileVfs::takeRefusal();
    int rc = sqlite3_open_v2(target.constData(), &dest, SQLITE_OPEN_READWRITE, vfs);
    if (rc == SQLITE_OK) {
        if (vfs)
            sqliteDefendConnection(dest);
        sqlite3_backup *backup = sqlite3_backup_init(dest, "main", mDb, "main");
        if (backup) {
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(20);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            // The pages carry the source's journal mode: a copy of a file in
            // WAL mode is a whole file on its own in the rollback journal.
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(dest, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr);
        } else {
            rc = sqlite3_errcode(dest);
        }
    }
    QString message = dest ? QString::fromUtf8(sqlite3_errmsg(dest)) : QStringLiteral("out of memory");
    if (const QString why = HomeFileVfs::takeRefusal(); !why.isEmpty())
        message += QStringLiteral(": ") + why;
    sqlite3_close(dest);
    if (rc != SQLITE_OK) {
        remove(target);
        setError(rc, message);
        return false;
    }
    clearError();
    return true;
}

#include "enumeration/IndexLoadWindow.h"

#include "filestate/DataBaseController.h"

#include "db/Database.h"
#include "db/DatabaseQueue.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

namespace IndexLoadWindow {

namespace {

// By the index's path: two controllers of one file share its window.
std::mutex gLock;
QHash<QString, QSet<const void *>> gOwners;
// The page cache each index had before its window, given back at its end.
QHash<QString, qint64> gCacheBefore;

// Pages of the index kept in memory while the window is open, in KiB. With
// the connection's default cache (2 MiB), a checksum pass that finds its
// rows by name rereads and decrypts an index page for nearly every row of
// an index of some hundred thousand files. The pass now finds most rows by
// their FILEID, in row order, so a smaller cache serves: at 1,000,000 files
// 64 MiB made both the first walk and the checksum pass slower than 16 MiB,
// and the process's peak 46 MB larger. The cache grows only as far as the
// pages read, and shrinks at the window's end.
constexpr qint64 kWindowCacheKiB = 16 * 1024;

void setCache(const std::shared_ptr<DataBaseController> &db, const QString &path, bool open)
{
    const std::shared_ptr<DatabaseQueue> queue = db->dbq();
    if (!queue)
        return;
    queue->inDatabase([&](Database &d) {
        if (open) {
            ResultSet rows = d.executeQuery(QStringLiteral("PRAGMA cache_size"));
            if (rows.next())
                gCacheBefore.insert(path, rows.longLongIntForColumnIndex(0));
            rows.close();
            d.executeStatements(QStringLiteral("PRAGMA cache_size = %1;").arg(-kWindowCacheKiB));
        } else if (gCacheBefore.contains(path)) {
            d.executeStatements(QStringLiteral("PRAGMA cache_size = %1;").arg(gCacheBefore.take(path)));
        }
    });
}

} // namespace

void enter(const std::shared_ptr<DataBaseController> &db, const void *owner)
{
    if (!db)
        return;
    std::lock_guard lock(gLock);
    QSet<const void *> &owners = gOwners[db->dbPath()];
    if (owners.contains(owner))
        return;
    if (owners.isEmpty()) {
        db->beginBulkLoad();
        setCache(db, db->dbPath(), true);
    }
    owners.insert(owner);
}

void leave(const std::shared_ptr<DataBaseController> &db, const void *owner)
{
    if (!db)
        return;
    std::lock_guard lock(gLock);
    const QString path = db->dbPath();
    auto it = gOwners.find(path);
    if (it == gOwners.end() || !it->remove(owner)) {
        if (it == gOwners.end() || it->isEmpty())
            db->finishBulkLoad();
        return;
    }
    if (it->isEmpty()) {
        gOwners.erase(it);
        setCache(db, path, false);
        db->finishBulkLoad();
    }
}

bool isOpen(const std::shared_ptr<DataBaseController> &db)
{
    std::lock_guard lock(gLock);
    return db && !gOwners.value(db->dbPath()).isEmpty();
}

} // namespace IndexLoadWindow

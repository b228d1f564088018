/*
 * Makes a listing into rows in one pass: each entry's name is filtered, turned into a path under
 * the parent, given a tick by stateFor() and made into a tree node. Alongside, a working copy of
 * the backup-set paths below the parent shrinks as rows account for them; what is left at the end
 * is removed from the tree and reported as vanished. Nothing is kept between calls, but build()
 * does change the tree it is given, even before the caller attaches the returned rows.
 */
#include "RestoreChildBuilder.h"

#include "utility/HVUtility.h"

#include <QDateTime>
#include <QLocale>

namespace {
// An empty folder stands for the top and holds every path. The added "/" keeps the test on a
// folder boundary: "A/BC" starts with "A/B" but does not lie in it.
bool within(const QString &path, const QString &folder)
{
    return path == folder || folder.isEmpty() || path.startsWith(folder + QLatin1Char('/'));
}

QString lastComponent(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString joined(const QString &base, const QString &name)
{
    if (base.isEmpty())
        return name;
    return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

// Slashes inside a name are allowed, since some listings give whole paths, so each component is
// tested by itself. A name made only of slashes has no component and is refused by the last line.
bool usableName(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
        return false;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return !name.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty();
}
} // namespace

// With device "D", both "A/B" and "/A/B" give "D/A/B", and an empty row path gives "D" itself.
QString RestoreChildBuilder::storedDevicePath(const QString &device, const QString &rowPath)
{
    if (device.isEmpty())
        return rowPath;
    const QString row = rowPath.startsWith(u'/') ? rowPath.mid(1) : rowPath;
    return row.isEmpty() ? device : device + QLatin1Char('/') + row;
}

// The inverse for rows below the device folder: "/D/A/B" gives "A/B". The slash is part of the
// test, so neither "D" alone nor "D2/A" is shortened; both come back as they were passed.
QString RestoreChildBuilder::rowOfDevicePath(const QString &device, const QString &storedPath)
{
    const QString stored = storedPath.startsWith(u'/') ? storedPath.mid(1) : storedPath;
    if (device.isEmpty() || !stored.startsWith(device + QLatin1Char('/')))
        return storedPath;
    return stored.mid(device.size() + 1);
}

// The first entry that matches decides. For path "A" with both "A" and "A/B" in the set, "A" has
// to be read first, or the row would come out mixed instead of ticked; sorted order gives that.
// Only a ticked parent passes its state down; under a mixed or clear one the set is consulted.
int RestoreChildBuilder::stateFor(const QString &path, int parentState, const QStringList &restoreSetPaths)
{
    if (parentState == 1)
        return 1;
    for (const QString &r : restoreSetPaths) {
        if (r == path)
            return 1;
        if (r.startsWith(path + QLatin1Char('/')))
            return -1;
    }
    return 0;
}

// Both directions use the C locale, so the result does not vary with the user's language settings.
QString RestoreChildBuilder::displayDate(const QString &serverDate)
{
    const QDateTime t = QLocale::c().toDateTime(serverDate, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    return t.isValid() ? QLocale::c().toString(t, QStringLiteral("MM/dd/yyyy HH:mm:ss")) : serverDate;
}

RestoreChildrenResult RestoreChildBuilder::build(TreeViewController &tree, const QString &key,
                                                 const QList<ListingEntry> &entries, const QStringList &restoreSetPaths,
                                                 const RestoreListingOptions &options)
{
    RestoreChildrenResult result;
    const QString &device = options.localDevice;
    // The device folder's listing is the top's.
    const bool deviceTop = !device.isEmpty() && key == device;
    // Only a listing of the very top is searched for the device folder. When it is found, the
    // function returns before touching the tree, and result.parent stays null, so the caller must
    // look at listDeviceFolder first.
    if (!device.isEmpty() && key.isEmpty()) {
        for (const ListingEntry &entry : entries) {
            QString name = entry.value(QStringLiteral("FileName")).toString();
            while (name.startsWith(u'/'))
                name.remove(0, 1);
            while (name.endsWith(u'/'))
                name.chop(1);
            if (name == device && entry.value(QStringLiteral("FileType")).toString() != QLatin1String("F")) {
                result.listDeviceFolder = true;
                return result;
            }
        }
    }
    TreeViewNode *parent = key.isEmpty() || deviceTop ? tree.mRootItem() : tree.nodeForPath(key);
    if (!parent)
        return result;
    result.parent = parent;
    const QString parentPath = parent->fullPath();
    const bool timeMachine = lastComponent(key) == QLatin1String("Backups.backupdb");

    // The paths are collected into a set of their own, so that removePendingPath() can be called
    // further down without disturbing this loop. The parent's own path is left out because a
    // listing of its contents says nothing about it.
    QSet<QString> pending;
    for (const QString &p : tree.mBackupSet())
        if (p != parentPath && within(p, parentPath))
            pending.insert(p);

    QList<TreeNodePtr> children;
    for (const ListingEntry &entry : entries) {
        const QString fileName = entry.value(QStringLiteral("FileName")).toString();
        if (!options.showHidden && lastComponent(fileName).startsWith(QLatin1Char('.')))
            continue;
        if (timeMachine && fileName.endsWith(QLatin1String(".idxlist")))
            continue;
        // The account keeps its restore logs there; it is no user's folder.
        if (lastComponent(fileName) == QLatin1String("backup_restore_logs_do_not_delete"))
            continue;
        QString name = fileName.startsWith(QLatin1Char('/')) ? fileName.mid(1) : fileName;
        // The device catalogue names folders from its device folder on
        // (files by their bare names).
        if (!device.isEmpty() && name.startsWith(device + QLatin1Char('/')))
            name = name.mid(device.size() + 1);
        if (!usableName(name))
            continue;
        // Under parent "A/B", the full name "A/B/C" is taken as it is, while a bare "C" is joined;
        // both give "A/B/C". Joining the full name as well would give "A/B/A/B/C", which the child
        // test below drops.
        QString path;
        // A storage-service listing names rows from the account's top; a
        // classic script names them from the listed folder or, as a
        // module's listing does, from the module's top (a name holding "/"
        // is never a bare child's name).
        if ((options.isVornUser || name.contains(QLatin1Char('/'))) && within(name, parentPath) && !parentPath.isEmpty())
            path = name;
        else if (options.isVornUser && parentPath.isEmpty())
            path = name;
        else
            path = joined(parentPath, name);
        // This has to come before the child test, where a trailing slash would look like a further
        // level and cost the row its place.
        if (options.isLocal && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // A listed row must be a child of the folder listed.
        if (!parentPath.isEmpty() && !path.startsWith(parentPath + QLatin1Char('/')))
            continue;
        // Cuts off the parent and its slash: under "A", the path "A/B/C" leaves "B/C", a
        // grandchild, and is skipped.
        if (path.mid(parentPath.isEmpty() ? 0 : parentPath.size() + 1).contains(QLatin1Char('/')))
            continue;

        // The row accounts for its own path and for those below it: a child "A/B" clears both
        // "A/B" and "A/B/C". erase() returns the next valid iterator, so only the other branch
        // advances.
        for (auto it = pending.begin(); it != pending.end();) {
            if (within(*it, path))
                it = pending.erase(it);
            else
                ++it;
        }
        const int state = stateFor(path, parent->mCheckState, restoreSetPaths);
        if (!restoreSetPaths.isEmpty() && state == 1)
            tree.removePendingPath(path);

        const bool isDir = entry.value(QStringLiteral("FileType")).toString() != QLatin1String("F");
        // Listings give the size as a number or as decimal text.
        bool numeric = false;
        // For text that is no number, bytes is 0 and the size passed to the formatter is a null
        // QVariant, which keeps an unknown size apart from a real 0.
        const qint64 bytes = entry.value(QStringLiteral("FileSize")).toLongLong(&numeric);
        const QVariant size = numeric ? QVariant(bytes) : QVariant();
        const QString date = entry.value(QStringLiteral("FileModificationDate")).toString();
        TreeNodePtr node = tree.createNode(path, parent, state, isDir,
                                           isDir ? QStringLiteral("-") : HVUtility::formatedFileSizeForOutlineView(size),
                                           entry.value(QStringLiteral("VersionInfo")).toString(),
                                           options.isLocal ? date : displayDate(date));
        node->mSize = bytes;
        children << node;
    }
    // Whatever no row accounted for is dropped here. An empty listing therefore drops every
    // pending path below the parent, so build() must not be given the entries of a listing that
    // failed or was cut short.
    for (const QString &gone : pending) {
        tree.removePendingPath(gone);
        result.vanished << gone;
    }
    // QSet has no fixed order; sorting makes the reported list the same from run to run.
    result.vanished.sort();
    result.children = TreeViewController::sortArray(children, options.ascending, options.sortKey);
    return result;
}

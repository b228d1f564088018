/*
 * Turns a chosen list of paths into the two property lists that describe a restore set, and keeps
 * both in step when an item is renamed or the set is cleared. itemsFor resolves paths to items,
 * save splits the items into dictionary and size list, and the read methods load them back for
 * rename and for RestoreSetMap. The RestoreSetSource decides which pair of files is used and
 * whether the dictionary is nested under a volume. itemsFor has to run before save, because it
 * falls back on the size list that save replaces.
 */
#include "RestoreSetFiles.h"

#include "TreeViewController.h"
#include "platform/PropertyList.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString pathFor(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

// An empty path is refused before the folder step. The folder is created first, so the first save
// of a new source does not depend on it being there. 0600 gives read and write to the owner alone.
bool writePlist(const QString &path, const QVariant &value)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, value, PropertyList::Format::Xml, 0600);
}
} // namespace

// local wins over snapshot: with both true the local pair is taken and isSnapshot stays false, so
// sizeListOf adds no versions. volume is stored for every source but is used only where isLocal is
// set.
RestoreSetSource RestoreSetSource::current(bool local, bool snapshot, const QString &volume)
{
    RestoreSetSource s;
    s.isLocal = local;
    s.volume = volume;
    if (local) {
        s.setFile = pathFor(AppFileCode::LocalRestoresetPath);
        s.sizeFile = pathFor(AppFileCode::LocalRestoreSetSizePath);
    } else if (snapshot) {
        s.isSnapshot = true;
        s.setFile = pathFor(AppFileCode::RestoresetPathSnapShot);
        s.sizeFile = pathFor(AppFileCode::RestoreSetSizePathSnapShot);
    } else {
        s.setFile = pathFor(AppFileCode::RestoresetPath);
        s.sizeFile = pathFor(AppFileCode::RestoreSetSizePath);
    }
    return s;
}

// Both flags stay false, so this dictionary is written without a volume level and its size list
// without "fileVersion".
RestoreSetSource RestoreSetSource::trashTree()
{
    RestoreSetSource s;
    s.setFile = pathFor(AppFileCode::RestoresetPathTS);
    s.sizeFile = pathFor(AppFileCode::RestoreSetSizePathTS);
    return s;
}

QList<RestoreSetItem> RestoreSetFiles::itemsFor(const QStringList &paths, const TreeViewController &tree) const
{
    // Read once for all paths, while the file still holds the previous set.
    const QVariantList old = readSizes();
    QList<RestoreSetItem> items;
    for (const QString &path : paths) {
        RestoreSetItem item;
        item.path = path;
        // A node in the tree takes precedence over an earlier entry. Paths whose nodes are not in
        // the tree keep what the last save recorded about them.
        if (const TreeViewNode *node = tree.nodeForPath(path)) {
            item.known = true;
            item.isFile = node->isAFile;
            item.size = node->mSize;
            item.version = node->fileVersion;
        } else {
            for (const QVariant &v : old) {
                const QVariantMap e = v.toMap();
                if (e.value(QStringLiteral("FileName")).toString() != path)
                    continue;
                item.known = true;
                item.isFile = e.value(QStringLiteral("FileType")).toString() == QLatin1String("File");
                // sizeListOf stores the size as text, so it is parsed back here; a missing or
                // unreadable size gives 0.
                item.size = e.value(QStringLiteral("fileSize")).toLongLong();
                item.version = e.value(QStringLiteral("fileVersion")).toString();
                break;
            }
        }
        items << item;
    }
    return items;
}

// Items that are not known are left out, since there is no file or folder flag to store for them.
// A path listed twice ends up as one key.
QVariantMap RestoreSetFiles::dictionaryOf(const QList<RestoreSetItem> &items)
{
    QVariantMap dictionary;
    for (const RestoreSetItem &item : items)
        if (item.known)
            dictionary.insert(item.path, item.isFile);
    return dictionary;
}

// Unlike the dictionary, this list keeps items that are not known, by name alone. Two known items
// and one unknown give two dictionary keys but three entries here.
QVariantList RestoreSetFiles::sizeListOf(const QList<RestoreSetItem> &items) const
{
    QVariantList sizes;
    for (const RestoreSetItem &item : items) {
        QVariantMap entry{{QStringLiteral("FileName"), item.path}};
        if (item.known) {
            entry.insert(QStringLiteral("FileType"), item.isFile ? QStringLiteral("File") : QStringLiteral("Folder"));
            entry.insert(QStringLiteral("fileSize"), QString::number(item.size));
            if (mSource.isSnapshot && item.isFile)
                entry.insert(QStringLiteral("fileVersion"), item.version);
        }
        sizes << entry;
    }
    return sizes;
}

bool RestoreSetFiles::save(const QList<RestoreSetItem> &items)
{
    if (items.isEmpty()) {
        clear();
        return true;
    }
    QVariant dictionary = dictionaryOf(items);
    // The local file holds one volume's set; a save replaces the whole file.
    if (mSource.isLocal)
        dictionary = QVariantMap{{mSource.volume, dictionary}};
    // The two results are kept apart so that the size list is written even when the dictionary
    // could not be; true needs both.
    const bool set = writePlist(mSource.setFile, dictionary);
    const bool sizes = writePlist(mSource.sizeFile, sizeListOf(items));
    return set && sizes;
}

void RestoreSetFiles::clear()
{
    if (mSource.isLocal) {
        QVariantMap all = PropertyList::readDictionary(mSource.setFile);
        // With volumes A and B in the file, clearing B rewrites it with A alone. When one volume
        // or none is left, the whole file goes. The size list has no volume level and is deleted
        // in either case.
        if (all.size() > 1) {
            all.remove(mSource.volume);
            writePlist(mSource.setFile, all);
        } else {
            QFile::remove(mSource.setFile);
        }
    } else {
        QFile::remove(mSource.setFile);
    }
    QFile::remove(mSource.sizeFile);
}

// Compares the paths without their outer slashes, then puts the entry's own slashes back. With key
// "/A/B/c.txt", old "A/B/" and renamed "/A/D", old becomes "A/B", found at index 1 of the key; the
// rest from index 4 is "/c.txt", and the result is "/A/D/c.txt". Callers test for a null string,
// not an empty one, to see that an entry is unaffected.
QString RestoreSetFiles::renamedKey(const QString &key, const QString &old, const QString &renamed)
{
    const auto bare = [](QString p) {
        while (p.startsWith(u'/'))
            p.remove(0, 1);
        while (p.endsWith(u'/'))
            p.chop(1);
        return p;
    };
    const QString k = bare(key), o = bare(old), n = bare(renamed);
    if (o.isEmpty() || n.isEmpty())
        return QString();
    // The entry keeps its own form (a leading "/" where it had one).
    const QString lead = key.startsWith(u'/') ? QStringLiteral("/") : QString();
    if (k == o)
        return lead + n + (key.endsWith(u'/') ? QStringLiteral("/") : QString());
    // The added "/" is what keeps a sibling such as "A/BC" out when "A/B" is renamed.
    if (k.startsWith(o + u'/'))
        return lead + n + key.mid(key.indexOf(o) + o.size());
    return QString();
}

// Returns true only when an entry changed and both files were written. When nothing matches,
// neither file is touched.
bool RestoreSetFiles::rename(const QString &old, const QString &renamed)
{
    QVariantMap dictionary = readDictionary();
    // A map key cannot be changed in place, so the dictionary is rebuilt with the unaffected
    // entries copied over.
    QVariantMap moved;
    bool changed = false;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        const QString to = renamedKey(it.key(), old, renamed);
        changed |= !to.isNull();
        moved.insert(to.isNull() ? it.key() : to, it.value());
    }
    QVariantList sizes = readSizes();
    for (QVariant &v : sizes) {
        QVariantMap entry = v.toMap();
        const QString to = renamedKey(entry.value(QStringLiteral("FileName")).toString(), old, renamed);
        if (to.isNull())
            continue;
        changed = true;
        entry.insert(QStringLiteral("FileName"), to);
        // toMap gave a copy, so the changed entry has to be stored back into the list.
        v = entry;
    }
    if (!changed)
        return false;
    QVariant file = moved;
    // readDictionary returned only this volume's part. The full file is read again so that the
    // other volumes survive the write.
    if (mSource.isLocal) {
        QVariantMap all = PropertyList::readDictionary(mSource.setFile);
        all.insert(mSource.volume, moved);
        file = all;
    }
    const bool set = writePlist(mSource.setFile, file);
    const bool list = writePlist(mSource.sizeFile, sizes);
    return set && list;
}

// For a local source, a volume without an entry reads as an empty map, the same as a missing file.
QVariantMap RestoreSetFiles::readDictionary() const
{
    const QVariantMap file = PropertyList::readDictionary(mSource.setFile);
    return mSource.isLocal ? file.value(mSource.volume).toMap() : file;
}

QVariantList RestoreSetFiles::readSizes() const
{
    return PropertyList::readFile(mSource.sizeFile).toList();
}

bool RestoreSetFiles::exists() const
{
    return QFileInfo::exists(mSource.setFile);
}

// The map is a copy taken at this moment; later saves show up only after another call. The keys
// come out sorted by path, not in the order the items were chosen.
void RestoreSetMap::updateRestoreSet(const RestoreSetSource &source)
{
    mMap = RestoreSetFiles(source).readDictionary();
    mKeys = mMap.keys();
}

#pragma once
// The restore set of one source in its two files: the path dictionary
// (item path -> true for a file, false for a folder; the local source's
// dictionary sits under its volume name) and the size list the daemon's
// restore reads ({"FileName", "FileType" "File"/"Folder", "fileSize"
// "%lld", and "fileVersion" for files in a snapshot}). Paths are the
// browser's full paths without a leading "/".
//
// Both files are written whole, atomically, 0600 in the user's folder. The
// trash browser and the search view write their restore sets through the
// same class with their own file pair.
#include "registries/FileCodes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class TreeViewController;

struct RestoreSetSource {
    QString setFile;        // the path dictionary
    QString sizeFile;       // the size list
    bool isLocal = false;   // the dictionary sits under volume
    QString volume;
    bool isSnapshot = false;

    // The pair of the current source: online (114/87), the snapshot view
    // of a deduplicating account (1/3), a local or Wi-Fi drive (115/116).
    static RestoreSetSource current(bool local, bool snapshot, const QString &volume = QString());
    // The deduplicating accounts' trash tree's pair (RestoresetPathTS).
    static RestoreSetSource trashTree();
};

// What one item of the set becomes in the two files.
struct RestoreSetItem {
    QString path;
    bool known = false;     // false: neither a node nor an earlier entry
    bool isFile = false;
    qint64 size = 0;
    QString version;
};

class RestoreSetFiles {
public:
    explicit RestoreSetFiles(const RestoreSetSource &source)
        : mSource(source)
    {
    }

    // The items of paths from the tree's nodes, else from the old size
    // list's first entry of the same name, else name alone.
    QList<RestoreSetItem> itemsFor(const QStringList &paths, const TreeViewController &tree) const;
    // Writes both files for the items (an empty list clears them instead).
    bool save(const QList<RestoreSetItem> &items);
    // Deletes the size file and the dictionary (for the local source only
    // this volume's entry while others remain).
    void clear();

    // After the server item old was renamed to renamed (paths with or
    // without the leading "/"): the set's entries of the item and of
    // everything below it (by folder boundary: "A/B" never moves "A/BC")
    // take the new path, in both files, in place. True when an entry moved.
    bool rename(const QString &old, const QString &renamed);
    // An entry's path after that rename; null when the rename leaves it.
    static QString renamedKey(const QString &key, const QString &old, const QString &renamed);

    // The path dictionary of this source (empty when missing).
    QVariantMap readDictionary() const;
    QVariantList readSizes() const;
    bool exists() const;

    // The two forms of one list of items (public for the request that
    // carries its own set).
    static QVariantMap dictionaryOf(const QList<RestoreSetItem> &items);
    QVariantList sizeListOf(const QList<RestoreSetItem> &items) const;

private:
    RestoreSetSource mSource;
};

// The restore-set map the browser's rows and the restore start read: the
// paths of the saved set in the map's own order, with file (true) or
// folder (false).
class RestoreSetMap {
public:
    // Reloads the map from the source's dictionary (empty when missing).
    void updateRestoreSet(const RestoreSetSource &source);
    QStringList restoreFiles() const { return mKeys; }
    bool isFile(const QString &path) const { return mMap.value(path).toBool(); }
    bool isEmpty() const { return mKeys.isEmpty(); }

private:
    QVariantMap mMap;
    QStringList mKeys;
};

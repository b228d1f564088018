#pragma once
// Folder loading of the selection tree, in two halves: a pure function
// that turns one folder's entries into child nodes (ticks from the parent
// and from the pending paths, missing items of the backup set, exclusion
// marks), and the thread that lists the folder, calls it and hands the
// finished child list to the main thread. Only the main thread changes the
// tree: a listing that was cancelled, or whose folder left the tree while
// it ran, changes nothing.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

struct FolderEntry {
    QString name;
    bool isDir = false;
    bool readable = true;   // attributes could be read
    qint64 size = 0;
    QDateTime modified;     // invalid when the item has no real date (the epoch)
    bool isLink = false;    // a symbolic link, shown as such, never followed
};

struct FolderChild {
    QString path;           // display path
    int state = 0;
    bool isDir = false;
    QString sizeText;
    QString dateText;       // "MM/dd/yyyy HH:mm:ss"
    qint64 size = 0;
    bool excluded = false;
    bool missing = false;   // an item of the backup set no longer on disk
    bool expanded = false;
    // Shown so the user sees it (a folder on the way to the home, an item
    // the set already names), but the daemon will not back it up.
    bool outsideScope = false;
};

struct FolderListingInput {
    QString parentPath;     // display path of the folder
    int parentState = 0;
    bool parentExcluded = false;
    bool parentIsRoot = false;
    bool parentIsVolume = false;
    QList<FolderEntry> entries;   // in listing order
    QSet<QString> pending;        // display paths not yet resolved
    // Display paths of backup-set items (from the size tables), with
    // whether each is a file: those missing on disk are shown greyed.
    QHash<QString, bool> backupSetItems;
    // The system's items hidden at a volume's top (suffixes); a folder on
    // the way down to the home folder, or one the saved set names, stays.
    QStringList defaultExclusions;
    QStringList userExclusions;      // suffixes
    QString startupPath;             // the user exclusion "/" names it
    // Whether a display path holds one of the exclusion name parts.
    std::function<bool(const QString &)> partialExcluded;
    bool showHidden = false;
    std::function<bool(const QString &)> exists;    // display path on disk
    // Display paths where a virtual file system (proc, sysfs, devtmpfs, ...)
    // is mounted: the kernel's views of itself are never offered.
    std::function<bool(const QString &)> isVirtualMount;
    // Display paths the daemon will not back up for this user, and the
    // folders among them that lead down to what it will (BackupScope.h).
    std::function<bool(const QString &)> outsideScope;
    std::function<bool(const QString &)> leadsIntoScope;
    std::function<bool()> cancelled;
    // The thread's pause after every so many entries it looks at.
    int pauseEvery = 5000;
    std::function<void()> pause;
};

struct FolderListingResult {
    bool cancelled = false;
    QList<FolderChild> children;      // sorted by sortsBefore
    QSet<QString> resolved;           // pending paths that became ticked nodes
};

// The tree's order of a folder's rows: folders first, then names as a
// person reads them ("2" before "10", case aside), as the Restore tree.
bool sortsBefore(bool aIsDir, const QString &aPath, bool bIsDir, const QString &bPath);

FolderListingResult buildFolderChildren(const FolderListingInput &input);

// Lists a folder (names, kinds, sizes, dates); false when it cannot be read.
bool listFolder(const QString &path, QList<FolderEntry> *entries, QString *error);

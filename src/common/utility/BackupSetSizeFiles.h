#pragma once
// The files that show a backup set next to its sizes, rewritten whenever
// the set changes (in the application or from the console):
//
//   size table   path -> size text: a volume's used space at once, an old
//                size kept, "--" while the size calculator has not run;
//                its mirror gets the paths it lacks and loses the paths the
//                set dropped; the flag file then gets the account name so
//                the daemon recalculates the set.
//   order        display position ("0", "1", ...) -> path: volumes first,
//                then folders, then files (and paths that are gone), each
//                group in case-insensitive order.
//   size entries path -> {"IsFile": "0"/"1"}; an entry already there is
//                kept, so sizes found earlier survive.
//
// The class only decides what the files hold; reading and writing go
// through Storage, so the daemon can write them as the profile's user
// without following links, and the application as itself.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class BackupSetSizeFiles {
public:
    struct Storage {
        // The dictionary in the file; empty when it is missing or unreadable.
        std::function<QVariantMap(const QString &)> readDictionary;
        // The whole file, atomically; false when it could not be written.
        std::function<bool(const QString &, const QVariant &)> writePlist;
        std::function<bool(const QString &, const QByteArray &)> writeBytes;
        std::function<bool(const QString &)> exists;
        std::function<void(const QString &)> remove;
    };
    // Files of one size table; mirror and flag may be empty (not written).
    struct SizeTable {
        QString table, mirror, flag;
        // A file's entry is its size in bytes at once (the network-drive
        // table) instead of waiting for the daemon's count.
        bool fileSizes = false;
    };
    // The order and size-entry files; with oldSizes/oldOrder set, files
    // left by an older release are taken over once and removed.
    struct OrderFiles {
        QString sizes, order, oldSizes, oldOrder;
        // The rule of a set replaced from outside the application: a path
        // gone from the disk sorts with the files and, without an entry of
        // its own, gets an empty one (no kind is guessed for it).
        bool goneAsEmpty = false;
    };

    // Defaults: the caller's own files, 0600, folders made 0700; volumes
    // from the mount table; used space from statvfs.
    BackupSetSizeFiles();

    Storage storage;
    // The mount points that count as volumes besides "/".
    std::function<QStringList()> volumeRoots;
    // The used space of a volume root ("%llu"; "0" when unreadable).
    std::function<QString(const QString &)> volumeUsedSpace;
    std::function<void(int)> sleepMs;
    int retryDelayMs = 1000;

    // Writes the size table and its mirror (three attempts, retryDelayMs
    // apart), then the flag in any case. True when the last attempt wrote.
    bool writeSizeTable(const QStringList &paths, const SizeTable &files, const QString &accountName) const;
    // Writes the order file and the size entries (the entries with three
    // attempts). True when the size entries were written.
    bool writeOrder(const QStringList &paths, const OrderFiles &files) const;
    // The online set's size file of a set replaced from outside the
    // application: every path gets the whole number of its old size ("0"
    // without one, or for an old "--"); nothing is measured here. True when
    // it was written.
    bool writeOnlineSizeFile(const QStringList &paths, const QString &sizeFile) const;
    // The whole, non-negative number at the start of a size text; 0 for
    // "--", an empty or another text.
    static quint64 wholeSize(const QString &text);

    static QString usedSpace(const QString &path);
    // The caller's own property list, 0600, its folder made 0700 when missing.
    static bool writeOwnPlist(const QString &path, const QVariant &value);

private:
    bool writeWithRetries(const QString &path, const QVariant &value) const;
};

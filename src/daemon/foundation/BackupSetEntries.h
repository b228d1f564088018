#pragma once
// The entries of a backup set as the application's list files hold them
// (a list of paths, or the deduplicating accounts' order dictionary "0".."n-1").
// The files are the user's to write, so each entry is judged before it is
// taken: an entry that is not text, is not valid UTF-8 or holds a NUL is
// refused whole, never cut at the bad byte (the system calls would see only
// the part before a NUL). Every reader of a set goes through here.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace BackupSetEntries {

struct Refused {
    QString shown;  // the entry as it can be shown (a NUL as "\0")
    QString reason; // why it was refused
};

struct Entries {
    QStringList paths;     // the entries taken, in order, empty ones left out
    QList<Refused> refused;
};

// Why the value cannot be an entry of a set; empty when it can (an empty
// text is not refused: readers leave it out).
QString refusalOf(const QVariant &value);
// The entries of a list ("BackupsetPath" and the like).
Entries fromList(const QVariant &list);
// The entries of an order dictionary: keys "0".."n-1" in order, a gap or an
// empty entry ends the list.
Entries fromOrder(const QVariantMap &order);
// The list file at path (a user's own, read as root reads a user's file).
Entries readFile(const QString &path);
// The line a reader writes for a refused entry.
QString refusedLine(const Refused &refused);

} // namespace BackupSetEntries

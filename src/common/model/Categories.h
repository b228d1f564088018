#pragma once
// Small list, dictionary and set helpers with the system's conventions:
// lists stored as keyed archives under a root key, selection maps
// (path -> selected flag) pruned of unselected entries, one process-wide
// running total of selected sizes, and path sets tested for prefixes in
// both directions. Path tests are case-sensitive and respect folder
// boundaries: "/a/b/c" lies inside "/a/b", "/a/bc" does not.
//
// There is no display here: link texts and colours belong to the
// applications' widgets. Identity tests on list elements have no meaning
// for value types, and HTTPS certificates are always validated, so neither
// has a helper.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include <sys/types.h>

namespace Categories {

// ---- Lists ------------------------------------------------------------------

// Inserts the items in their order, the first at index. Returns false, and
// leaves the list unchanged, when index is outside 0..size.
bool insertObjectsFromArray(QStringList &list, const QStringList &items, qsizetype index);
bool insertObjectsFromArray(QVariantList &list, const QVariantList &items, qsizetype index);

// Removes every empty element; returns how many it removed.
qsizetype filterEmptyEntries(QStringList &list);

// Removes every path on a mounted removable volume (a file system mounted
// under one of the volume roots), then every path whose file system is not
// local or cannot be examined. The mount table is the kernel's unless
// mountInfoPath names another (tests).
void filterRemovableMediaFilePaths(QStringList &paths, const QString &mountInfoPath = QString());

// Stores the list as a keyed archive under key, atomically, with the given
// mode (these files can hold scrambled passwords: owner only by default).
bool writeToArchivedFile(const QVariantList &list, const QString &path, const QString &key,
                         mode_t mode = 0600);
bool writeToArchivedFile(const QStringList &list, const QString &path, const QString &key,
                         mode_t mode = 0600);
// The list stored under key. An empty list when the file is a keyed archive
// without that key; none for an empty path, an unreadable file, or one that
// is not a keyed archive of a list.
std::optional<QVariantList> initWithContentsOfArchivedFile(const QString &path, const QString &key);

// Removes and returns the first element; a null text / invalid value for an
// empty list.
QString dequeueObject(QStringList &list);
QVariant dequeueObject(QVariantList &list);
void enqueueObject(QStringList &list, const QString &object);
void enqueueObject(QVariantList &list, const QVariant &object);

// The elements that are the prefix path or lie inside it; none for an empty
// prefix or an empty list.
std::optional<QStringList> objectsWithPrefix(const QStringList &list, const QString &prefix);
// The first element that is the path or lies inside it; failing that, the
// same for the path's parent folder, and so on up to the top-level folder
// (never "/" itself). A null text when nothing matches.
QString objectWithPrefix(const QStringList &list, const QString &path);

// ---- Dictionaries -------------------------------------------------------------

// How a stored flag reads: booleans as they are, numbers as non-zero, and
// texts as YES when, after blanks, a sign and leading zeros, they begin
// with "Y", "y", "T", "t" or a digit 1-9. Anything else reads as NO.
bool readsAsYes(const QVariant &value);

// The keys whose value is a text equal to value, and the other keys.
QStringList allKeysThatContainValue(const QVariantMap &map, const QString &value);
QStringList allKeysThatDoNotContainValue(const QVariantMap &map, const QString &value);

// The entries of other whose key the receiver lacks or whose flag reads
// differently from the receiver's, with other's values.
QVariantMap modifiedEntriesInDictionary(const QVariantMap &receiver, const QVariantMap &other);

// Removes every entry whose value reads as NO.
void filterUnselectedEntries(QVariantMap &map);

// The process-wide running size total (shared by every selection map; safe
// to use from several threads). setSizeObject stores size under a new key
// and adds it to the total; an existing key is left alone and adds nothing.
void setSizeObject(QVariantMap &map, const QVariant &size, const QString &key);
void setTotalSizeValue(double value);
double totalSizeValue();

// ---- Path sets ------------------------------------------------------------------

// YES when some non-empty element is the prefix path or lies inside it.
bool HasPrefix(const QSet<QString> &set, const QString &prefix);
// YES when the path is not empty and is, or lies inside, some non-empty element.
bool fileHasPrefix(const QSet<QString> &set, const QString &path);

// ---- Folders --------------------------------------------------------------------

// Creates the folder and any missing parents with the given mode (less the
// umask); failures are ignored.
void createDirectoryHierarchyAtPath(const QString &path, mode_t mode = 0700);

} // namespace Categories

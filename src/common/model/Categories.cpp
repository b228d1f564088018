#include "model/Categories.h"

#include "utility/HavrelExtension.h"
#include "platform/KeyedArchive.h"
#include "platform/Mounts.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace Categories {

namespace {

std::mutex gTotalMutex;
double gTotalSize = 0;

// The path or something inside it (case-sensitive, by folder boundary).
bool isAtOrInside(const QString &candidate, const QString &folder)
{
    return HavrelExtension::isSubFolderOfFolder(candidate, folder);
}

template <typename List>
bool insertAll(List &list, const List &items, qsizetype index)
{
    if (index < 0 || index > list.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i)
        list.insert(index + i, items.at(i));
    return true;
}

bool isKeyedArchive(const QByteArray &data)
{
    const QVariant v = PropertyList::fromData(data);
    return v.typeId() == QMetaType::QVariantMap
           && v.toMap().value(QStringLiteral("$top")).typeId() == QMetaType::QVariantMap;
}

} // namespace

// ---- Lists ----------------------------------------------------------------------

bool insertObjectsFromArray(QStringList &list, const QStringList &items, qsizetype index)
{
    return insertAll(list, items, index);
}

bool insertObjectsFromArray(QVariantList &list, const QVariantList &items, qsizetype index)
{
    return insertAll(list, items, index);
}

qsizetype filterEmptyEntries(QStringList &list)
{
    return list.removeIf([](const QString &s) { return s.isEmpty(); });
}

void filterRemovableMediaFilePaths(QStringList &paths, const QString &mountInfoPath)
{
    const QStringList roots = HavrelExtension::volumeRoots();
    const QList<Mounts::Mount> mounts = Mounts::mounted(mountInfoPath);
    QStringList removable;
    for (const Mounts::Mount &m : mounts) {
        if (!HavrelExtension::volumeMountPoint(m.mountPoint, roots).isNull())
            removable << m.mountPoint;
    }
    paths.removeIf([&](const QString &p) {
        // The mount table names real folders: compare with the path's own.
        const QString real = QFileInfo(p).canonicalFilePath();
        for (const QString &volume : removable) {
            if (isAtOrInside(p, volume) || (!real.isEmpty() && isAtOrInside(real, volume)))
                return true;
        }
        bool ok = false;
        const bool local = Mounts::isLocalFileSystem(p, mounts, &ok);
        return !ok || !local;
    });
}

bool writeToArchivedFile(const QVariantList &list, const QString &path, const QString &key, mode_t mode)
{
    if (path.isEmpty())
        return false;
    return KeyedArchive::writeFile(path, key, QVariant(list), mode);
}

bool writeToArchivedFile(const QStringList &list, const QString &path, const QString &key, mode_t mode)
{
    QVariantList values;
    values.reserve(list.size());
    for (const QString &s : list)
        values << s;
    return writeToArchivedFile(values, path, key, mode);
}

std::optional<QVariantList> initWithContentsOfArchivedFile(const QString &path, const QString &key)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = f.readAll();
    bool ok = false;
    const QVariant v = KeyedArchive::unarchive(data, key, &ok);
    if (ok) {
        if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
            return v.toList();
        return std::nullopt;
    }
    if (isKeyedArchive(data))
        return QVariantList();   // an archive, but nothing under this key
    return std::nullopt;
}

QString dequeueObject(QStringList &list)
{
    return list.isEmpty() ? QString() : list.takeFirst();
}

QVariant dequeueObject(QVariantList &list)
{
    return list.isEmpty() ? QVariant() : list.takeFirst();
}

void enqueueObject(QStringList &list, const QString &object)
{
    list.append(object);
}

void enqueueObject(QVariantList &list, const QVariant &object)
{
    list.append(object);
}

std::optional<QStringList> objectsWithPrefix(const QStringList &list, const QString &prefix)
{
    if (prefix.isEmpty() || list.isEmpty())
        return std::nullopt;
    QStringList out;
    for (const QString &e : list) {
        if (isAtOrInside(e, prefix))
            out << e;
    }
    return out;
}

QString objectWithPrefix(const QStringList &list, const QString &path)
{
    if (path.isEmpty() || list.isEmpty())
        return QString();
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    forever {
        for (const QString &e : list) {
            if (isAtOrInside(e, p))
                return e;
        }
        // Stop at the top-level folder: everything absolute lies inside "/".
        if (p.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() <= 1)
            return QString();
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        p = p.left(slash);
    }
}

// ---- Dictionaries -----------------------------------------------------------------

bool readsAsYes(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString s = value.toString();
        qsizetype i = 0;
        while (i < s.size() && s.at(i).isSpace())
            ++i;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        while (i < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T')
               || c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}

QStringList allKeysThatContainValue(const QVariantMap &map, const QString &value)
{
    QStringList keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QString && it.value().toString() == value)
            keys << it.key();
    }
    return keys;
}

QStringList allKeysThatDoNotContainValue(const QVariantMap &map, const QString &value)
{
    QStringList keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!(it.value().typeId() == QMetaType::QString && it.value().toString() == value))
            keys << it.key();
    }
    return keys;
}

QVariantMap modifiedEntriesInDictionary(const QVariantMap &receiver, const QVariantMap &other)
{
    QVariantMap out;
    for (auto it = other.cbegin(); it != other.cend(); ++it) {
        const auto mine = receiver.constFind(it.key());
        if (mine == receiver.cend() || readsAsYes(mine.value()) != readsAsYes(it.value()))
            out.insert(it.key(), it.value());
    }
    return out;
}

void filterUnselectedEntries(QVariantMap &map)
{
    for (auto it = map.begin(); it != map.end();) {
        if (readsAsYes(it.value()))
            ++it;
        else
            it = map.erase(it);
    }
}

void setSizeObject(QVariantMap &map, const QVariant &size, const QString &key)
{
    if (map.contains(key))
        return;
    map.insert(key, size);
    std::lock_guard<std::mutex> lock(gTotalMutex);
    gTotalSize += size.toDouble();
}

void setTotalSizeValue(double value)
{
    std::lock_guard<std::mutex> lock(gTotalMutex);
    gTotalSize = value;
}

double totalSizeValue()
{
    std::lock_guard<std::mutex> lock(gTotalMutex);
    return gTotalSize;
}

// ---- Path sets ----------------------------------------------------------------------

bool HasPrefix(const QSet<QString> &set, const QString &prefix)
{
    for (const QString &e : set) {
        if (!e.isEmpty() && isAtOrInside(e, prefix))
            return true;
    }
    return false;
}

bool fileHasPrefix(const QSet<QString> &set, const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QString &e : set) {
        if (!e.isEmpty() && isAtOrInside(path, e))
            return true;
    }
    return false;
}

// ---- Folders ------------------------------------------------------------------------

void createDirectoryHierarchyAtPath(const QString &path, mode_t mode)
{
    if (path.isEmpty())
        return;
    const QString clean = QDir::cleanPath(path);
    const bool absolute = clean.startsWith(QLatin1Char('/'));
    const QStringList names = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString level;
    for (const QString &name : names) {
        level += (level.isEmpty() && !absolute) ? name : QLatin1Char('/') + name;
        if (::mkdir(QFile::encodeName(level).constData(), mode) != 0 && errno != EEXIST)
            return;   // ignored, as documented: the caller checks what it needs
    }
}

} // namespace Categories

#pragma once
// What restore tests compare and prepare: file hashes, the files of a
// folder, an item's owner and mode, where the storage-service stand-in
// keeps a source file, and the stand-in's store handed to the user whose
// restores read it.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace RestoreTestSupport {

inline QByteArray hashOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file below a folder, as "relative path" -> hash.
inline QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), hashOf(path));
    }
    return files;
}

// The owner and mode of a path, without following a link.
inline QPair<uid_t, int> ownerAndMode(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), -1};
    return {st.st_uid, int(st.st_mode & 07777)};
}

// The account path of a source file, as the stand-in's account folder
// keeps it (empty when it keeps none).
inline QString serverPath(const QString &account, const QString &localPath)
{
    const QString files = account + QStringLiteral("/files");
    QDirIterator it(files, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString stored = it.next();
        if (stored.endsWith(localPath))
            return stored.mid(files.size());
    }
    return QString();
}

// The stand-in's store, as a service would keep it for the account: a
// restore's utility runs as the profile's user and reads it so.
inline bool handStoreTo(const QString &store, uid_t owner)
{
    if (::lchown(QFile::encodeName(store).constData(), owner, owner) != 0)
        return false;
    QDirIterator it(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (::lchown(QFile::encodeName(it.next()).constData(), owner, owner) != 0)
            return false;
    return true;
}

} // namespace RestoreTestSupport

#include "remote/BackupSetRecord.h"

#include "foundation/DaemonSupportFileManager.h"
#include "model/HavrelExtension.h"
#include "platform/FileLock.h"
#include "platform/PropertyList.h"
#include "remote/ConsoleUserFiles.h"

#include <QFile>

#include <sys/stat.h>

namespace BackupSetRecord {

namespace {

bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/') && path != folder;
}

QStringList read(const QString &profile, const QString &file)
{
    QStringList out;
    for (const QVariant &entry : PropertyList::fromData(ConsoleUserFiles::read(profile, file, 16 << 20)).toList())
        if (!entry.toString().isEmpty())
            out << entry.toString();
    return out;
}

} // namespace

QString setFile(const QString &kind, const QString &profile, const QString &user)
{
    Daemon::SVSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    return files.pathForApplicationFile(kind == QLatin1String("OnlineBackupSet") ? DaemonFileCode::BackupsetPath
                                                                                 : DaemonFileCode::LocalBackupsetPath);
}

QStringList paths(const QString &kind, const QString &profile, const QString &user)
{
    const QString file = setFile(kind, profile, user);
    return file.isEmpty() ? QStringList() : read(profile, file);
}

QString text(const QString &kind, const QString &profile, const QString &user)
{
    QString out;
    for (const QString &item : paths(kind, profile, user)) {
        struct stat st {};
        const bool folder = ::lstat(QFile::encodeName(item).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        out += item + (folder && !item.endsWith(u'/') ? QStringLiteral("/") : QString()) + QStringLiteral("\r\n");
    }
    return out;
}

QStringList filterBackupset(const QStringList &existing, const QStringList &added, const QStringList &volumeRoots)
{
    const QStringList joined = existing + added;
    const bool whole = joined.contains(QStringLiteral("/"));
    auto onVolume = [&](const QString &path) {
        for (const QString &root : volumeRoots)
            if (isBelow(path, root))
                return true;
        return false;
    };
    QStringList out;
    if (whole)
        out << QStringLiteral("/");
    for (const QString &path : joined) {
        if (whole && (path == QLatin1String("/") || !onVolume(path)))
            continue;
        QString kept = path;
        for (const QString &other : joined)
            if (other != QLatin1String("/") && isBelow(path, other)) {
                kept = other;
                break;
            }
        if (!out.contains(kept))
            out << kept;
    }
    return out;
}

bool merge(const QString &kind, const QString &profile, const QString &user, const QStringList &added, QString *error)
{
    const QString file = setFile(kind, profile, user);
    if (file.isEmpty())
        return false;
    const FileLock lock(file);
    const QStringList merged = filterBackupset(read(profile, file), added, HavrelExtension::volumeRoots());
    QVariantList list;
    for (const QString &path : merged)
        list << path;
    return ConsoleUserFiles::write(profile, file, PropertyList::toData(list), error);
}

} // namespace BackupSetRecord

#include "xattr/RestoreXattrs.h"

#include "platform/Paths.h"
#include "xattr/SVXattrBackupManager.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QString kTimeMachine = QStringLiteral("Backups.backupdb");

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

RestoreXattrs::RestoreXattrs(const QString &destination)
    : mDestination(QDir::cleanPath(destination))
{
    reapply = [](const QString &folder) {
        SVXattrBackupManager::SharedSVXattrBackupManager()->resetXattributesForTimeMachine(folder);
    };
}

int RestoreXattrs::depthOf(const QString &path) const
{
    return int(path.mid(mDestination.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}

QStringList RestoreXattrs::foldersFor(const QStringList &paths, Kind kind) const
{
    QStringList out;
    for (const QString &path : paths) {
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        QStringList use;
        switch (kind) {
        case Kind::OnlineVorn: use = {parts.last()}; break;
        case Kind::LocalVorn: use = parts; break;
        case Kind::Classic: use = {parts.first()}; break;
        }
        bool safe = true;
        for (const QString &part : use)
            safe = safe && Paths::isSafeName(part);
        if (safe)
            out << mDestination + QLatin1Char('/') + use.join(QLatin1Char('/'));
    }
    return out;
}

void RestoreXattrs::searchXattributesIn(const QStringList &paths, Kind kind)
{
    for (const QString &folder : foldersFor(paths, kind))
        restoreXattributes(folder);
}

void RestoreXattrs::restoreXattributes(const QString &folder)
{
    if (!isRealFolder(folder))
        return;
    if (folder.section(QLatin1Char('/'), -1) == kTimeMachine) {
        reapply(folder);
        return;
    }
    const QStringList names =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')) || !Paths::isSafeName(name))
            continue;
        const QString child = folder + QLatin1Char('/') + name;
        if (!isRealFolder(child))
            continue;
        if (name == kTimeMachine)
            reapply(child);
        else if (depthOf(child) <= 5)
            restoreXattributes(child);
    }
}

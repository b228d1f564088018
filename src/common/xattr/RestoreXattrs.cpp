/*
 * Works out which local folders a restore wrote to, walks them for folders named by kTimeMachine,
 * and hands each one found to the reapply callback. searchXattributesIn passes restore-set paths
 * through foldersFor, and restoreXattributes then walks each result. The callback defaults to the
 * shared attribute manager and can be replaced on the object. Nothing is reported back: a missing
 * folder or an unsafe name is passed over silently.
 */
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
    // lstat describes a link itself rather than its target, so a link to a folder gives false
    // here, as does a path that does not exist.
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

// With destination "/r" and path "/Mac/Users/a", OnlineVorn gives "/r/a", LocalVorn
// "/r/Mac/Users/a" and Classic "/r/Mac". Duplicates are kept, so two Classic paths under one top
// folder yield that folder twice.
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
        // Only the components that will be joined are tested, and one unsafe component drops the
        // whole path.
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
    // A store lies where it lay on the backed-up disk, below the computer's
    // folder when the whole computer is restored, so at any depth: the
    // walk goes down every real folder (one level at a time, never through
    // a link) and stops at each store it finds.
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        const QStringList names =
            QDir(current).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QString &name : names) {
            if (name.startsWith(QLatin1Char('.')) || !Paths::isSafeName(name))
                continue;
            const QString child = current + QLatin1Char('/') + name;
            if (!isRealFolder(child))
                continue;
            if (name == kTimeMachine)
                reapply(child);
            else
                pending << child;
        }
    }
}

/*
 * Keeps the restore folder in memory and in a small file that holds its path. load() fills the
 * current folder from the file or from the default, choose() replaces it after a rights check, and
 * keep() writes it back unchanged; all saving goes through write().
 */
#include "RestoreDestination.h"

#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString RestoreDestination::defaultFilePath()
{
    const QString folder = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserFolder);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RestorePath");
}

QString RestoreDestination::defaultFolder()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("DefaultRestoreLocation")));
}

RestoreDestination::RestoreDestination(const QString &filePath, const QString &defaultFolderPath)
    : mFilePath(filePath)
    , mDefault(defaultFolderPath)
{
    // A replaceable function, so a caller can put in its own mount test; load() also copes with it
    // being unset.
    volumeMounted = [](const QString &path) { return HVUtility::isParentVolumeExistsForPath(path); };
}

QString RestoreDestination::load()
{
    QFile f(filePath());
    const bool exists = f.exists();
    const QString stored = exists && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    if (!stored.isEmpty()) {
        mCurrent = stored;
        // With the volume unmounted, mkpath() could create a plain folder at the mount point. The
        // stored path is still returned, so the choice outlasts an unplugged drive.
        if (!QFileInfo(stored).isDir() && volumeMounted && volumeMounted(stored))
            QDir().mkpath(stored);
        return mCurrent;
    }
    const QString fallback = defaultFolderPath();
    QDir().mkpath(fallback);
    mCurrent = fallback;
    // An empty (or unreadable) file is the user's and stays as it is.
    if (!exists)
        write(fallback);
    return mCurrent;
}

bool RestoreDestination::isWritableFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // A folder needs the execute right as well, since without it the files inside cannot be
    // reached.
    return QFileInfo(folder).isDir() && ::access(path.constData(), R_OK | W_OK | X_OK) == 0;
}

bool RestoreDestination::choose(const QString &folder)
{
    if (!isWritableFolder(folder))
        return false;
    mCurrent = QDir::cleanPath(folder);
    write(mCurrent);
    return true;
}

// Returns false without writing while no folder has been loaded, chosen or set.
bool RestoreDestination::keep()
{
    return !mCurrent.isEmpty() && write(mCurrent);
}

bool RestoreDestination::write(const QString &path) const
{
    const QString file = filePath();
    // The signed-in account matters only when the file path comes from it; a path given to the
    // constructor is written without a user name.
    if (file.isEmpty() || (mFilePath.isEmpty() && User::sharedUser()->UserName().isEmpty()))
        return false;
    QDir().mkpath(QFileInfo(file).path());
    return AtomicFile::write(file, path.toUtf8(), AtomicFile::Options{});
}

#include "filestate/CleanupSelection.h"

#include "utility/HavrelExtension.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystemKinds.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace CleanupSelection {

bool isMissingHere(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return false;
    return !NetworkShares().holds(path) && HVUtility::isParentVolumeExistsForPath(path);
}

NetworkShares::NetworkShares()
{
    mTable = Volumes::mountTable(&mRead);
    mAllLocal = !mTable.isEmpty();
    for (const Mounts::Mount &m : mTable)
        mAllLocal = mAllLocal && FileSystemKinds::isKnownLocalFileSystemType(m.fsType);
}

bool NetworkShares::holds(const QString &path) const
{
    if (!mRead)
        return true;
    // Only a file system known to be local may say a file is gone; a FUSE
    // file system or a type nobody listed may be another machine's.
    return !mAllLocal && !Mounts::isOnKnownLocalFileSystem(QDir::cleanPath(path), mTable);
}

bool isOnWalkableVolume(const QString &item)
{
    if (NetworkShares().holds(item))
        return false;
    const QString mountPoint = HavrelExtension::volumeMountPoint(item, HavrelExtension::volumeRoots());
    if (mountPoint.isNull())
        return true;
    if (!HVUtility::isVolume(mountPoint))
        return false;
    // access() answers yes to root even on a read-only mount.
    struct statvfs vfs;
    return ::statvfs(QFile::encodeName(mountPoint).constData(), &vfs) == 0 && !(vfs.f_flag & ST_RDONLY);
}

QStringList thumbnailNames(const QString &path)
{
    const bool video = HVUtility::isSupportedImageFile(path, true);
    if (!video && !HVUtility::isSupportedImageFile(path, false))
        return {};
    // The server's own list: images have the first three, videos all four.
    QStringList names;
    for (const QString &suffix : VornCommand::thumbnailSuffixes())
        if (video || suffix != QLatin1String("_THVID"))
            names << path + suffix;
    return names;
}

bool appendListLines(const QString &profile, const QString &path, const QStringList &lines, QStringList *skipped)
{
    QByteArray text;
    for (const QString &line : lines) {
        if (line.contains(u'\n') || line.contains(u'\r')) {
            if (skipped)
                *skipped << line;
            continue;
        }
        text += line.toUtf8() + '\n';
    }
    if (text.isEmpty())
        return true;
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !(path == home || path.startsWith(home + u'/')))
        return false;
    const auto identity = Processes::identityOfUser(profile);
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.onlyNew = true;
    if (identity) {
        options.owner = identity->uid;
        options.group = identity->gid;
    }
    const QFileInfo info(path);
    SafeFs::Fd folder = SafeFs::makeFolders(home, info.path(), options);
    if (!folder)
        return false;
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), info.fileName(), O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (!file && errno == ENOENT) {
        // A new list appears whole, so that a reader never meets part of
        // its first batch.
        AtomicFile::Options whole;
        whole.mode = 0600;
        whole.owner = identity ? std::optional<uid_t>(identity->uid) : std::nullopt;
        whole.group = identity ? std::optional<gid_t>(identity->gid) : std::nullopt;
        whole.noReplace = true;
        whole.trustedBase = home;
        if (AtomicFile::write(path, text, whole))
            return true;
        if (errno != EEXIST)
            return false;
        // Made meanwhile: appended to like any existing list.
        file = SafeFs::openFileAt(folder.get(), info.fileName(), O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    }
    if (!file)
        return false;
    if (identity && ::fchown(file.get(), identity->uid, identity->gid) != 0)
        return false;
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.constData() + done, size_t(text.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace CleanupSelection

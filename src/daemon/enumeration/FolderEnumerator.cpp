#include "enumeration/FolderEnumerator.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"

#include "platform/Mounts.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <fts.h>
#include <sys/stat.h>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// File systems that hold no user data: the kernel's views of itself.
bool isVirtualFsType(const QString &type)
{
    static const QSet<QString> kTypes{
        QStringLiteral("proc"),     QStringLiteral("sysfs"),     QStringLiteral("devtmpfs"),   QStringLiteral("devpts"),
        QStringLiteral("cgroup"),   QStringLiteral("cgroup2"),   QStringLiteral("securityfs"), QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),  QStringLiteral("pstore"),    QStringLiteral("bpf"),        QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"), QStringLiteral("fusectl"),  QStringLiteral("configfs"),   QStringLiteral("binfmt_misc"),
        QStringLiteral("efivarfs"), QStringLiteral("autofs"),    QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),
        QStringLiteral("selinuxfs")};
    return kTypes.contains(type);
}

// Trash folders of the desktop and of volumes.
bool isTrashFolder(const QString &path)
{
    const QString p = path + u'/';
    return p.contains(QLatin1String("/.Trashes/")) || p.contains(QLatin1String("/.Trash/"))
           || p.contains(QLatin1String("/.Trash-")) || p.contains(QLatin1String("/.local/share/Trash/"));
}

bool isInTrash(const QString &path)
{
    return path.contains(QLatin1String("/.Trashes")) || path.contains(QLatin1String("/.Trash"))
           || path.contains(QLatin1String("/.local/share/Trash/"));
}

bool insideRoot(const QString &path, const QString &root)
{
    if (root == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == root || (path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == u'/');
}

QString pathOf(const FTSENT *e) { return QFile::decodeName(QByteArray(e->fts_path, int(e->fts_pathlen))); }

} // namespace

FileEnumerationSettings FileEnumerationSettings::read()
{
    FileEnumerationSettings s;
    const QVariantMap m = PropertyList::readDictionary(HVLocalizedString(QStringLiteral("FileEnumerationSettings")));
    if (m.contains(QStringLiteral("filedelay")))
        s.sleepForFileEnum = m.value(QStringLiteral("filedelay")).toDouble();
    if (m.contains(QStringLiteral("folderdelay")))
        s.sleepForFolderEnum = m.value(QStringLiteral("folderdelay")).toDouble();
    if (m.contains(QStringLiteral("FileMultiple")))
        s.fileCount = std::max<qint64>(1, m.value(QStringLiteral("FileMultiple")).toLongLong());
    if (m.contains(QStringLiteral("FileMultiplesWithinSubFolder")))
        s.fileMultiplesInSubFolder = m.value(QStringLiteral("FileMultiplesWithinSubFolder")).toBool();
    return s;
}

FolderEnumerator::FolderEnumerator() : mSettings(FileEnumerationSettings::read())
{
    mSleeper = [](double seconds) { Timing::sleepMs(qint64(std::llround(seconds * 1000))); };
}

void FolderEnumerator::pause(double seconds)
{
    if (seconds > 0 && mSleeper)
        mSleeper(seconds);
}

void FolderEnumerator::readVirtualMounts()
{
    mVirtualMounts.clear();
    for (const Mounts::Mount &m : Mounts::mounted())
        if (isVirtualFsType(m.fsType))
            mVirtualMounts.insert(m.mountPoint);
}

void FolderEnumerator::stopEnumeration()
{
    // Called from any thread: the walk itself empties its lists when it
    // notices the stop.
    mEnumerateFolder = false;
    logger()->logDaemonTrace(QStringLiteral("Enumeration Stopped in FolderEnumerator"), false);
}

void FolderEnumerator::clearData()
{
    mFileList.clear();
    mPermissionDeniedFolders.clear();
}

void FolderEnumerator::enumerateFolder(const QString &root)
{
    const QByteArray rootBytes = QFile::encodeName(root);
    char *argv[] = {const_cast<char *>(rootBytes.constData()), nullptr};
    FTS *fts = ::fts_open(argv, FTS_PHYSICAL | FTS_NOCHDIR | FTS_NOSTAT, nullptr);
    if (!fts)
        return;
    qint64 counter = 0;
    while (FTSENT *e = ::fts_read(fts)) {
        if (stopped())
            break;
        if (e->fts_level == 0) {
            // The entry itself: only a refusal to list it counts.
            if (e->fts_info == FTS_DNR && (e->fts_errno == EACCES || e->fts_errno == EPERM))
                mPermissionDeniedFolders << root;
            continue;
        }
        switch (e->fts_info) {
        case FTS_DP:
        case FTS_DC:
            continue;
        case FTS_DNR:
        case FTS_ERR:
            if (e->fts_errno == EACCES || e->fts_errno == EPERM)
                mPermissionDeniedFolders << pathOf(e);
            else
                logger()->logDedupTrace(QStringLiteral("Enum error  %1").arg(QString::fromLocal8Bit(strerror(e->fts_errno))),
                                        true);
            break;
        case FTS_D: {
            const QString path = pathOf(e);
            if (mSettings.fileMultiplesInSubFolder)
                counter = 0;
            bool skip = false;
            if (mDelegate && mDelegate->shouldExcludeFromEnumerationForFolder(path)) {
                skip = true;
            } else if (mIsRootVolume && SolvaneOperationFileExcludeController::isOnVolume(path + u'/')) {
                logger()->logDedupTrace(QStringLiteral("skip others volumes files, file name -  %1").arg(path), false);
                skip = true;
            }
            if (skip || isTrashFolder(path) || !insideRoot(path, mParentFolderPath) || mVirtualMounts.contains(path))
                ::fts_set(fts, e, FTS_SKIP);
            pause(mSettings.sleepForFolderEnum);
            break;
        }
        default: {
            const QString path = pathOf(e);
            if (isInTrash(path) || !insideRoot(path, mParentFolderPath))
                break;
            if (mIsRootVolume && SolvaneOperationFileExcludeController::isOnVolume(path)) {
                logger()->logDedupTrace(QStringLiteral(" skip others volumes , volume name -  %1").arg(path), false);
                break;
            }
            if (mDelegate && !mDelegate->shouldExcludeFromEnumerationForFolder(path))
                mDelegate->didFoundFile(path);
            break;
        }
        }
        if (++counter % mSettings.fileCount == 0)
            pause(mSettings.sleepForFileEnum);
    }
    ::fts_close(fts);
}

void FolderEnumerator::getFolderSizeForDedup(const QStringList &entries)
{
    readVirtualMounts();
    for (const QString &entry : entries) {
        mParentFolderPath = entry;
        mIsRootVolume = entry == QLatin1String("/");
        if (mDelegate)
            mDelegate->resetFileSizeCount();
        if (stopped())
            break;
        struct stat st;
        if (::lstat(QFile::encodeName(entry).constData(), &st) != 0) {
            if (mDelegate)
                mDelegate->backupsetFileFolderDoesNotExistDuringEnumeration(entry);
        } else if (S_ISDIR(st.st_mode)) {
            if (!mDelegate || !mDelegate->shouldExcludeFromEnumerationForFolder(entry))
                enumerateFolder(entry);
        } else if (mDelegate && !mDelegate->shouldExcludeFromEnumerationForFolder(entry)) {
            mDelegate->didConsiderBackupsetContentFileForBackup(entry);
            mDelegate->didFoundFile(entry);
        }
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(QVariantMap{{entry, 0}});
        if (stopped())
            break;
        if (mDelegate)
            mDelegate->writeSizeInPlist(entry);
    }
    if (stopped())
        clearData();
    if (mDelegate)
        mDelegate->didEndCalculation();
}

qint64 FolderEnumerator::folderSize(const QString &folder)
{
    const QByteArray bytes = QFile::encodeName(folder);
    char *argv[] = {const_cast<char *>(bytes.constData()), nullptr};
    FTS *fts = ::fts_open(argv, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts)
        return 0;
    qint64 total = 0, counter = 0;
    while (FTSENT *e = ::fts_read(fts)) {
        if (stopped())
            break;
        if (e->fts_info == FTS_D && e->fts_level > 0 && isTrashFolder(pathOf(e))) {
            ::fts_set(fts, e, FTS_SKIP);
            continue;
        }
        if (e->fts_info != FTS_F)
            continue;
        const QString path = pathOf(e);
        if (isInTrash(path))
            continue;
        if (mDelegate)
            mDelegate->didFoundFile(path);
        total += e->fts_statp->st_size;
        mFileList.insert(path, e->fts_statp->st_size);
        if (counter++ % 100 == 0)
            pause(0.01);
    }
    ::fts_close(fts);
    return total;
}

void FolderEnumerator::getFolderSize(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (stopped())
            break;
        if (mDelegate)
            mDelegate->willStartSizeCalculationForFolder(path);
        qint64 size = 0;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            if (mDelegate)
                mDelegate->backupsetFileFolderDoesNotExistDuringEnumeration(path);
        } else if (S_ISDIR(st.st_mode)) {
            if (!mDelegate || !mDelegate->shouldExcludeFromEnumerationForFolder(path))
                size = folderSize(path);
        } else {
            size = st.st_size;
            mFileList.insert(path, size);
            if (mDelegate)
                mDelegate->didFoundFile(path);
        }
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(QVariantMap{{path, size}});
        if (stopped())
            break;
    }
    if (stopped())
        clearData();
    if (mDelegate)
        mDelegate->didEndCalculation();
}

void SolvaneFileSystemEnumerator::enumerateSet(const QStringList &entries)
{
    logger()->logInteractiveTrace(QStringLiteral("Initialize Enumeration "), false);
    mPermissionDeniedFolders.clear();
    mEnumerateFolder = true;
    mSettings = FileEnumerationSettings::read();
    FolderEnumeratorDelegate *delegate = mDelegate;
    // The set walk without the size walk's end report: this walker ends
    // with didEndEnumeration.
    struct Relay : FolderEnumeratorDelegate {
        FolderEnumeratorDelegate *to;
        void resetFileSizeCount() override { to->resetFileSizeCount(); }
        bool shouldExcludeFromEnumerationForFolder(const QString &p) override { return to->shouldExcludeFromEnumerationForFolder(p); }
        void didFoundFile(const QString &p) override { to->didFoundFile(p); }
        void didConsiderBackupsetContentFileForBackup(const QString &p) override { to->didConsiderBackupsetContentFileForBackup(p); }
        void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &p) override
        {
            to->backupsetFileFolderDoesNotExistDuringEnumeration(p);
        }
        void didCalculateSizeofFolder(const QVariantMap &m) override { to->didCalculateSizeofFolder(m); }
        void writeSizeInPlist(const QString &p) override { to->writeSizeInPlist(p); }
    } relay;
    if (delegate) {
        relay.to = delegate;
        mDelegate = &relay;
    }
    getFolderSizeForDedup(entries);
    mDelegate = delegate;
    logger()->logInteractiveTrace(QStringLiteral("Enumeration Completed "), false);
    if (mDelegate)
        mDelegate->didEndEnumeration();
}

void SolvaneFileSystemEnumerator::stopEnumeration()
{
    mEnumerateFolder = false;
    logger()->logInteractiveTrace(QStringLiteral("Enumeration Stopped "), false);
}

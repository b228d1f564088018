// The enumerator's side lists (entry sizes and counts, newline files,
// refused folders) and the volumes of its entries.
#include "enumeration/DedupFileEnumeration.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "utility/HavrelExtension.h"
#include "platform/BeneathWalk.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/ThreadFsIdentity.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

bool containsByFolder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// Written atomically, 0600, and owned by the profile's user so that the
// application can read them. They are in the user's home: no link there is
// followed.
void writeList(const QString &path, const QVariant &value, const QString &profile)
{
    if (path.isEmpty())
        return;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = Paths::homeFolder(profile);
    if (::geteuid() == 0) {
        if (const passwd *pw = ::getpwnam(profile.toLocal8Bit().constData()))
            options.owner = pw->pw_uid;
    }
    PropertyList::writeFile(path, value, PropertyList::Format::Xml, options);
}

// Looked at as root from the anchored top without following a link: an
// entry root cannot see that way keeps what was recorded.
QString isFileText(const QString &entry, const QVariantMap &old)
{
    struct statx stx {};
    if (!BeneathWalk::statPath(entry, &stx, STATX_TYPE))
        return old.value(QStringLiteral("IsFile")).toString();
    return S_ISDIR(stx.stx_mode) ? QStringLiteral("0") : QStringLiteral("1");
}

// A regular file entry that may not be opened for reading (EACCES, or
// EPERM where a security module refuses it). Opened without following a
// link and without blocking; a missing entry or a folder is not this case.
bool isUnreadableFile(const QString &entry)
{
    struct statx stx {};
    if (!BeneathWalk::statPath(entry, &stx, STATX_TYPE) || !S_ISREG(stx.stx_mode))
        return false;
    const SafeFs::Fd fd = BeneathWalk::openPath(entry, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return !fd.valid() && (errno == EACCES || errno == EPERM);
}

} // namespace

void DedupFileEnumeration::deletePlistData()
{
    if (mAccountType == UserAccountType::Storage)
        return;
    const QString path = sideListPath(QStringLiteral("DedupBackupsetSize"));
    const QVariantMap old = ProfileFileReads::readDictionaryAt(path);
    QVariantMap fresh;
    for (auto it = old.begin(); it != old.end(); ++it)
        fresh.insert(it.key(), QVariantMap{{QStringLiteral("IsFile"), isFileText(it.key(), it.value().toMap())}});
    if (!old.isEmpty())
        writeList(path, fresh, mProfileName);
}

void DedupFileEnumeration::writeSizeInPlist(const QString &entry)
{
    if (mAccountType == UserAccountType::Storage)
        return;
    // The lists are keyed by the set's top-level entries: a folder walked
    // again below one of them (moved in, say) would stand beside its entry
    // and have its files counted twice.
    if (mIsCDPEnumerationRunning && !mBackupSetForEnumeration.contains(entry))
        return;
    // Tried with the walk's (the user's) rights, before they pause: a file
    // the user's own runs cannot read is not backed up.
    const bool unreadable = isUnreadableFile(entry);
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    const QString sizePath = sideListPath(QStringLiteral("DedupBackupsetSize"));
    QVariantMap sizes = ProfileFileReads::readDictionaryAt(sizePath);
    QVariantMap record{{QStringLiteral("IsFile"), isFileText(entry, sizes.value(entry).toMap())}};
    if (unreadable || mWalker.permissionDeniedFolders().contains(entry))
        record.insert(QStringLiteral("fileStatus"), false);
    record.insert(QStringLiteral("fileSize"), sizeForCurrentFolder);
    record.insert(QStringLiteral("fileCount"), fileCountForCurrentFolder);
    sizes.insert(entry, record);
    writeList(sizePath, sizes, mProfileName);

    // The file counts have a list of their own: the size list belongs to
    // the size calculator, and the application shows it as bytes.
    const QString countPath = sideListPath(QStringLiteral("BackupsetFileCountPath"));
    QVariantMap counts = ProfileFileReads::readDictionaryAt(countPath);
    counts.insert(entry, QString::number(quint64(fileCountForCurrentFolder)));
    writeList(countPath, counts, mProfileName);

    if (mBackupSetSizeDetails.isEmpty())
        for (const QString &key : sizes.keys())
            mBackupSetSizeDetails.insert(key, QVariantMap());
    mBackupSetSizeDetails.insert(entry, QVariantMap{{QStringLiteral("size"), QString::number(sizeForCurrentFolder)},
                                                    {QStringLiteral("count"), QString::number(fileCountForCurrentFolder)}});
    // The dashboard follows a long walk every third entry, not only at
    // its end; these pushes leave the stored report to the end's.
    if (++mBackupSetDetailsUpdationCount >= 3) {
        mBackupSetDetailsUpdationCount = 0;
        if (DedupFileEnumerationMainController *controller = mainController())
            controller->updateBackupSetSizeDetailsForBackupType(true, mUserName, mProfileName, mBackupSetSizeDetails, false);
    }
}

void DedupFileEnumeration::setBackupSetForCleanup()
{
    const QVariantMap sizes = ProfileFileReads::readDictionaryAt(sideListPath(QStringLiteral("DedupBackupsetSize")));
    traceDedup(QStringLiteral("Modifying backupset for archive cleanup & cdp.Backupset before modification %1")
                   .arg(sizes.keys().join(QStringLiteral(", "))));
    QStringList list;
    for (auto it = sizes.begin(); it != sizes.end(); ++it)
        list << (it.value().toMap().value(QStringLiteral("IsFile")).toString() == QLatin1String("0") && it.key() != QLatin1String("/")
                     ? it.key() + u'/'
                     : it.key());
    traceDedup(QStringLiteral("Backupset after Modification : %1").arg(list.join(QStringLiteral(", "))));
}

void DedupFileEnumeration::appendNewlineFiles(const QStringList &paths)
{
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    const QString path = sideListPath(QStringLiteral("FilePathForNewineFilesList"));
    QVariantMap list = ProfileFileReads::readDictionaryAt(path);
    QVariantList online = list.value(QStringLiteral("OnlineNewlineFilesList")).toList();
    for (const QString &p : paths)
        online << p;
    list.insert(QStringLiteral("OnlineNewlineFilesList"), online);
    writeList(path, list, mProfileName);
}

void DedupFileEnumeration::clearData()
{
    traceDedup(QStringLiteral("====== ClearData : Removing all newline files from plist in Online backup ===== "));
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    const QString path = sideListPath(QStringLiteral("FilePathForNewineFilesList"));
    if (!QFileInfo::exists(path))
        return;
    QVariantMap list = ProfileFileReads::readDictionaryAt(path);
    list.insert(QStringLiteral("OnlineNewlineFilesList"), QVariantList());
    writeList(path, list, mProfileName);
}

void DedupFileEnumeration::addNewLineFileInPlist(const QString &file)
{
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    traceDedup(QStringLiteral("----  AddNewLineFileInPlist method called  : Writing files with '\\n' char in plist ----"));
    const QString path = sideListPath(QStringLiteral("FilePathForNewineFilesList"));
    // The list is made by the walk; without one there is no online list
    // to add to.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QVariantMap list = ProfileFileReads::readDictionaryAt(path);
    QVariantList names = list.value(QStringLiteral("OnlineNewlineFilesList")).toList();
    if (names.contains(file))
        return;
    names << file;
    list.insert(QStringLiteral("OnlineNewlineFilesList"), names);
    writeList(path, list, mProfileName);
}

void DedupFileEnumeration::recordNewlineFilesOfChanges(const QStringList &files)
{
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    const QString path = sideListPath(QStringLiteral("FilePathForNewineFilesList"));
    if (path.isEmpty() || files.isEmpty())
        return;
    // The name cannot go into the utility's or the engines' one-path-a-line
    // lists: these lists are how the online run and the continuous run
    // report it as not backed up. Each name once, so it is reported once.
    QVariantMap list = ProfileFileReads::readDictionaryAt(path);
    for (const QString &key : {QStringLiteral("OnlineNewlineFilesList"), QStringLiteral("CDPBackupeNewlineFilesList")}) {
        QVariantList names = list.value(key).toList();
        for (const QString &file : files)
            if (!names.contains(file))
                names << file;
        list.insert(key, names);
    }
    writeList(path, list, mProfileName);
}

void DedupFileEnumeration::removeNewlineFileInPlist(const QString &file)
{
    removeNewlineFiles(file, {QStringLiteral("OnlineNewlineFilesList")});
}

void DedupFileEnumeration::removeNewlineFileInPlistForAllBackupTypes(const QString &file)
{
    removeNewlineFiles(file, {QStringLiteral("OnlineNewlineFilesList"), QStringLiteral("CDPBackupeNewlineFilesList")});
}

void DedupFileEnumeration::removeNewlineFiles(const QString &file, const QStringList &keys)
{
    const std::lock_guard held(ProfileFileReads::newlineNamesFileLock());
    const QString path = sideListPath(QStringLiteral("FilePathForNewineFilesList"));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Gone or renamed: no run reports the old name any more. The other
    // lists of the file are the backups' own, emptied when they end.
    QVariantMap list = ProfileFileReads::readDictionaryAt(path);
    bool changed = false;
    for (const QString &key : keys) {
        if (!list.contains(key))
            continue;
        QVariantList names = list.value(key).toList();
        for (qsizetype i = names.size() - 1; i >= 0; --i) {
            // A folder removes the files below it, never a sibling sharing its prefix.
            if (containsByFolder(names.at(i).toString(), file)) {
                names.removeAt(i);
                changed = true;
                traceDedup(QStringLiteral("----  RemoveNewlineFileInPlist method called  :  Removing files with '\\n' char from plist ----"));
            }
        }
        list.insert(key, names);
    }
    if (changed)
        writeList(path, list, mProfileName);
}

void DedupFileEnumeration::updateMissingPermissionFoldersInPlist()
{
    const QString path = sideListPath(QStringLiteral("PermissionDeniedFolderFilePath"));
    if (!path.isEmpty())
        SafeFs::removeFile(Paths::homeFolder(mProfileName), path);
    const QStringList denied = mWalker.permissionDeniedFolders();
    if (denied.isEmpty())
        return;
    writeList(path, denied, mProfileName);
    traceDedup(QStringLiteral("Permission denied folder(s)(%1)").arg(denied.join(QStringLiteral(", "))));
}

void DedupFileEnumeration::backupsetFileFolderDoesNotExistDuringEnumeration(const QString &entry)
{
    const ThreadFsIdentity::Pause own(mWalkIdentity);
    const QString volume = HavrelExtension::volumeMountPoint(entry, HavrelExtension::volumeRoots());
    if (volume.isNull())
        return;
    // The volume counts as ejected when nothing is mounted there or it is
    // mounted read-only.
    const auto mount = Mounts::mountForPath(volume, Mounts::mounted());
    struct statvfs vfs;
    const bool mounted = mount && mount->mountPoint == volume;
    const bool writable = mounted && ::statvfs(QFile::encodeName(volume).constData(), &vfs) == 0 && !(vfs.f_flag & ST_RDONLY);
    if (!mounted || !writable) {
        QMutexLocker lock(&mEjectedLock);
        mEjectedVolumesSet.insert(volume);
    }
}

QSet<QString> DedupFileEnumeration::ejectedVolumesSet() const
{
    QMutexLocker lock(&mEjectedLock);
    return mEjectedVolumesSet;
}

void DedupFileEnumeration::volumeUnmounted(const QString &devicePath)
{
    for (const QString &entry : mBackupSetForEnumeration) {
        if (containsByFolder(entry, devicePath)) {
            traceDedup(QStringLiteral("Volume UnMounted observed by enumerator : %1").arg(devicePath));
            QMutexLocker lock(&mEjectedLock);
            mEjectedVolumesSet.insert(devicePath);
            return;
        }
    }
}

void DedupFileEnumeration::volumeMounted(const QString &devicePath)
{
    if (mAccountType == UserAccountType::Storage)
        return;
    // The entries go to the change tick as moved folders: it walks them
    // when the profile is idle and holds them back while a walk or a
    // backup runs, so a volume mounted meanwhile is walked afterwards.
    // Nothing long runs on the notice's thread then. An account without
    // that tick has its entries walked now, when no walk runs.
    QStringList again;
    for (const QString &entry : mBackupSetForEnumeration) {
        if (!containsByFolder(entry, devicePath) || shouldExcludeFromEnumerationForFolder(entry)
            || !Mounts::isLocalFileSystem(entry))
            continue;
        traceDedup(QStringLiteral("Volume Mounted %1 ,restarting enum for backupset : %2").arg(devicePath, entry));
        if (!isDedupAccount()) {
            again << entry;
        } else if (!mStopEnum) {
            CDPChangeEvent move;
            move.Type = QStringLiteral("FolderMove");
            move.data.newPath = entry;
            move.backUpType = QStringLiteral("Online");
            updateCDP(move);
        }
        QMutexLocker lock(&mEjectedLock);
        mEjectedVolumesSet.remove(devicePath);
    }
    if (!again.isEmpty() && !mStopEnum && !mIsEnumerationProgress)
        startEnumerationForSelectedFoldersOrFiles(again);
}

bool DedupFileEnumeration::handleFileNamesWithNewline(const QStringList &paths, bool fromCDP)
{
    const auto stopped = [this] {
        if (mStopEnum)
            traceDedup(QStringLiteral("user:%1 profile:%2 New line insert returning since Enumeration stopped")
                           .arg(mUserName, mProfileName));
        return bool(mStopEnum);
    };
    if (stopped() || paths.isEmpty())
        return false;
    bool cdpEnabled = false;
    if (fromCDP) {
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(mProfileName);
        files.setSolvaneUserName(mUserName);
        const QString settings = files.pathForApplicationFile(DaemonFileCode::CDPFilePath);
        cdpEnabled = !settings.isEmpty()
                     && ProfileFileReads::readDictionaryAt(settings).value(QStringLiteral("Enabled")).toInt() != 0;
    }
    QVariantList records;
    QStringList names;
    for (const QString &path : paths) {
        // A change's row read before the change that removed or renamed the
        // file was merged: recorded now, it would come back as a file not
        // backed up that no longer exists.
        struct statx gone {};
        if (fromCDP && !BeneathWalk::statPath(path, &gone, STATX_TYPE) && errno == ENOENT)
            continue;
        // No checksum run can read the name, so the row has no content
        // figures: the runs report it through the newline list instead.
        QVariantMap r{{QStringLiteral("CHECKSUM_FILENAME"), path},
                      {QStringLiteral("CHECKSUM_VALUE"), QString("")},
                      {QStringLiteral("CHECKSUM_FILESIZE"), QStringLiteral("0")},
                      {QStringLiteral("CHECKSUM_FILELMD"), QString("")},
                      {QStringLiteral("CHECKSUM_FILESEEKID"), QString("")},
                      {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), QString("")},
                      {QStringLiteral("CHECKSUM_FOLDERSEEKID"), QString("")},
                      {QStringLiteral("CONSIDERED"), 0},
                      {QStringLiteral("LINK_CONSIDERED"), 0}};
        if (fromCDP && isPathExcluded(path)) {
            r.insert(QStringLiteral("IS_EXCLUDED"), 1);
            r.insert(QStringLiteral("BACKUP_STATUS"), 0);
            r.insert(QStringLiteral("CDP_CONSIDERED"), 0);
        } else {
            r.insert(QStringLiteral("IS_EXCLUDED"), 0);
            r.insert(QStringLiteral("BACKUP_STATUS"), 1);
            r.insert(QStringLiteral("CDP_CONSIDERED"), cdpEnabled && fromCDP ? 1 : 0);
            names << path;
        }
        records << r;
    }
    if (stopped() || records.isEmpty())
        return false;
    auto db = database();
    const bool inserted =
        db && db->insertChecksumConsideredAndBackupstatusInHvfile(records, mProfileName, mBackupType, true, false);
    if (!inserted) {
        traceDedup(QStringLiteral("Checksum insert failed for user: %1 \n").arg(mUserName));
        return false;
    }
    if (fromCDP)
        recordNewlineFilesOfChanges(names);
    return !names.isEmpty();
}

void DedupFileEnumeration::recordWalkedNewlineNames()
{
    QMutexLocker lock(&mLockNewLineFile);
    if (mArrNewLineFilesDedup.isEmpty())
        return;
    QStringList names;
    names.swap(mArrNewLineFilesDedup);
    // A kind-1 account's re-walk of moved folders is continuous
    // protection's own: its names are marked and listed for that run.
    const bool fromCDP = mIsCDPEnumerationRunning && mAccountType == UserAccountType::DedupBySettings;
    if (!fromCDP) {
        // A name that has its row keeps it: written again, every rescan
        // would mark it pending and drop what a backup recorded for it.
        // When the index cannot say, nothing is written this time.
        auto db = database();
        bool read = false;
        const QVariantList rows =
            db ? db->getSyncStatusForMissingFilePaths(names, mProfileName, mBackupType, &read) : QVariantList{};
        if (!read)
            return;
        for (const QVariant &row : rows)
            names.removeAll(row.toMap().value(QStringLiteral("FILE_PATH")).toString());
        if (names.isEmpty())
            return;
    }
    handleFileNamesWithNewline(names, fromCDP);
}

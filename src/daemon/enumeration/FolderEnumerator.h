#pragma once
// The folder walkers of backup sets.
//
// FolderEnumerator walks the entries of a backup set for the enumerator
// (getFolderSizeForDedup) and measures paths (getFolderSize);
// SolvaneFileSystemEnumerator walks a set for the live-walk list creator.
// The set walk (getFolderSizeForDedup) goes by descriptors: each folder is
// opened once, relative to its parent, with O_DIRECTORY|O_NOFOLLOW (a
// folder swapped for a link after it was listed is not entered), its
// entries are read from that descriptor in the order the file system gives
// them, each entry is examined with one statx relative to it, and a path
// text is made once per folder and joined with each name (the reads of the
// next folders go ahead of the walk on helper threads, FolderReadAhead.h;
// the walk reports what it would with every read on the spot). Folders come
// before what lies in them (depth first), as fts gives them. The size walk
// (getFolderSize) walks by descriptors too (each entry statted relative to
// its folder, each folder opened relative to its parent). Each set entry or
// path is opened at walk time from the folder above it that its user
// cannot change, with no link followed on the way (platform/BeneathWalk.h),
// so a folder swapped for a link after the set was checked is not walked:
// it is reported with the folders the system refuses to list. Both
//   - skip trash folders (".Trash", ".Trashes", ".Trash-<uid>") and the
//     files in them;
//   - never enter a mount point of the kernel's virtual file systems
//     (proc, sysfs, devtmpfs, cgroup, ...);
//   - in a walk of "/", skip the volumes (mount points under the volume
//     roots, settings key "VolumeRoots");
//   - keep to the entry by folder boundary (case-sensitive);
//   - collect the folders the system refuses to list (EACCES, EPERM) in
//     permissionDeniedFolders;
//   - pause "folderdelay" after each folder and "filedelay" after every
//     "FileMultiple" entries (FileEnumerationSettings; 0.005 s, 0.02 s, 50,
//     counted per folder by default).
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <climits>
#include <functional>
#include <sys/types.h>

// What the walk learnt of one file: the one statx of the file, carried to
// the exclusion test and the index batch so that neither reads it again.
struct WalkedFile {
    bool known = false;   // the statx succeeded
    mode_t mode = 0;
    qint64 size = 0;
    qint64 mtime = 0;

    WalkedFile() = default;
    // A copy outlives the walk's place in the folder: it reads the mark by
    // path, if it has not been read yet.
    WalkedFile(const WalkedFile &other)
        : known(other.known), mode(other.mode), size(other.size), mtime(other.mtime), mPlaceholder(other.mPlaceholder)
    {
    }
    WalkedFile &operator=(const WalkedFile &other)
    {
        known = other.known;
        mode = other.mode;
        size = other.size;
        mtime = other.mtime;
        mPlaceholder = other.mPlaceholder;
        mDirFd = -1;
        mName = nullptr;
        return *this;
    }

    // The file (not followed when it is a link) as statx sees it.
    static WalkedFile read(const QByteArray &nativePath);
    // Whether it carries a cloud-placeholder mark; read once, on first use
    // (relative to its folder's descriptor when the walk gave one).
    bool hasPlaceholderMark(const QString &path) const;
    // The same test of any path, read each time (the link is not followed).
    static bool isPlaceholderMarked(const QByteArray &nativePath);

private:
    friend class FolderEnumerator;
    friend struct FolderWalkRead;
    mutable int mPlaceholder = -1;
    // The entry name within the opened folder, while the walk is at it.
    int mDirFd = -1;
    const char *mName = nullptr;
};

// The modification-date texts of the index ("MM-dd-yyyy HH:mm:ss", local
// time), as QDateTime gives them, without a time-zone read per file: the
// time zone is read once, and the offset from UTC once per hour of dates
// in which it does not change (an hour with a change of offset takes the
// C library's conversion for each of its seconds).
class LocalDateTexts {
public:
    LocalDateTexts();
    QString text(qint64 secondsSinceEpoch);
    // The same text through QDateTime (the reference, and the fallback for
    // years outside 1000..9999).
    static QString reference(qint64 secondsSinceEpoch);

private:
    qint64 mHour = LLONG_MIN;
    bool mUniform = false;
    long mOffset = 0;
    qint64 mLastSeconds = LLONG_MIN;
    QString mLastText;
};

class FolderEnumeratorDelegate {
public:
    virtual ~FolderEnumeratorDelegate() = default;
    virtual void resetFileSizeCount() {}
    virtual bool shouldExcludeFromEnumerationForFolder(const QString &path) { return false; }
    // The exclusion test of a file of the walk, with what the walk read of
    // it; by default the test by path.
    virtual bool shouldExcludeWalkedFile(const QString &path, const WalkedFile &) { return shouldExcludeFromEnumerationForFolder(path); }
    // The same test of a folder of the walk; by default the test by path.
    virtual bool shouldExcludeWalkedFolder(const QString &path, const WalkedFile &) { return shouldExcludeFromEnumerationForFolder(path); }
    virtual void didFoundFile(const QString &path) = 0;
    // A file of the walk, with what the walk read of it; by default the
    // report by path.
    virtual void didFoundWalkedFile(const QString &path, const WalkedFile &) { didFoundFile(path); }
    virtual void didConsiderBackupsetContentFileForBackup(const QString &path) {}
    virtual void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path) {}
    virtual void didCalculateSizeofFolder(const QVariantMap &entrySizes) {}
    virtual void writeSizeInPlist(const QString &path) {}
    virtual void willStartSizeCalculationForFolder(const QString &path) {}
    virtual void didEndCalculation() {}
    virtual void didEndEnumeration() {}
};

// The pacing settings of the walks.
struct FileEnumerationSettings {
    double sleepForFileEnum = 0.02;
    double sleepForFolderEnum = 0.005;
    qint64 fileCount = 50;
    bool fileMultiplesInSubFolder = true;
    // The settings file at settings key "FileEnumerationSettings"; defaults
    // for a missing file or key. A "FileMultiple" below 1 counts as 1.
    static FileEnumerationSettings read();
};

class FolderEnumerator {
public:
    FolderEnumerator();
    virtual ~FolderEnumerator() = default;

    void setDelegate(FolderEnumeratorDelegate *delegate) { mDelegate = delegate; }
    void shouldEnumerateFolder(bool enumerate) { mEnumerateFolder = enumerate; }
    bool enumerateFolder() const { return mEnumerateFolder; }
    void setSleepForFolderEnum(double seconds) { mSettings.sleepForFolderEnum = seconds; }
    void setSleepForFileEnum(double seconds) { mSettings.sleepForFileEnum = seconds; }
    double sleepForFolderEnum() const { return mSettings.sleepForFolderEnum; }
    double sleepForFileEnum() const { return mSettings.sleepForFileEnum; }
    // Pauses go through this (tests count them).
    void setSleeper(std::function<void(double seconds)> sleeper) { mSleeper = std::move(sleeper); }
    // The helper threads that read folders ahead of the set walk; negative
    // (the default) takes FolderReadAhead::defaultThreads() at each walk.
    void setReadAheadThreads(int threads) { mReadAheadThreads = threads; }

    // The backup-set walk.
    void getFolderSizeForDedup(const QStringList &entries);
    // The per-path size walk: files by their size, folders by the sum of
    // the files below them.
    void getFolderSize(const QStringList &paths);
    // Stops the walk (from any thread); the walk then empties its lists.
    void stopEnumeration();
    void clearData();
    QStringList permissionDeniedFolders() const { return mPermissionDeniedFolders; }
    QHash<QString, qint64> fileListWithSize() const { return mFileList; }

protected:
    // Walks everything below root; false when stopped.
    void enumerateFolder(const QString &root);
    struct WalkState;
    struct WalkDir;
    // The entries of one opened folder, and the folders below them; false
    // when the walk was stopped.
    bool walkEntries(WalkState &state, WalkDir &dir);
    qint64 folderSize(const QString &folder);
    // Adds the regular files below the opened folder at path; false when stopped.
    bool sizeBelow(int dirFd, const QString &path, qint64 *total, qint64 *counter, int depth);
    static constexpr int kMostSizeDepth = 512;
    // ENOENT and ENOTDIR: the entry is not there.
    static bool isMissing(int error);
    // An entry root could not read: refused (EACCES, EPERM), or behind a
    // link on its way (ELOOP, EXDEV), which is never followed.
    void noteUnreadable(const QString &path, int error);
    bool stopped() const { return !mEnumerateFolder; }
    void pause(double seconds);
    void readVirtualMounts();

    FolderEnumeratorDelegate *mDelegate = nullptr;
    std::atomic<bool> mEnumerateFolder{false};
    FileEnumerationSettings mSettings;
    std::function<void(double)> mSleeper;
    int mReadAheadThreads = -1;
    QStringList mPermissionDeniedFolders;
    QHash<QString, qint64> mFileList;
    QSet<QString> mVirtualMounts;
    QString mParentFolderPath;
    bool mIsRootVolume = false;
    // The volume roots, read once per set entry.
    QStringList mVolumeRoots;
};

// The set walk of the live-walk list creator: the same walk, with its own
// stop flag, fresh settings at each walk and the set-entry callbacks.
class SolvaneFileSystemEnumerator : public FolderEnumerator {
public:
    void enumerateSet(const QStringList &entries);
    void setShouldStopEnumeration(bool stop) { mEnumerateFolder = !stop; }
    void stopEnumeration();
    QStringList excludeFileSet;
};

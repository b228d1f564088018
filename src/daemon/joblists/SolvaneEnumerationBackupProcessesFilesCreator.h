#pragma once
// SolvaneEnumerationBackupProcessesFilesCreator: the engine input lists of
// a backup whose files come from a live walk of the backup set (local
// drive, network drive, online runs that enumerate). The walk
// (enumeration/FolderEnumerator.h) reports each file; found files are
// collected and dealt in blocks of 4,000 while the walk goes on, so the
// first engines start early:
//   - local backups (operation type 1): four lists in turn, each written
//     at 1,000 lines, the rest at the end of each block;
//   - every other backup: two lists balanced by bytes (a file goes to the
//     first list unless it holds more bytes than the second).
// A path with a line feed cannot be a list line: it is reported as skipped
// and recorded in the newline-path list file under the key of its backup
// kind. On a FAT destination (vfat, msdos) a file larger than 4 GiB is
// not listed; exFAT has no such limit.
//
// A backup to a Wi-Fi storage device (detailed type 9) sends its small
// files (at most kWifiSmallFileLimit bytes) by another way than the rest:
// they are collected apart and written, dealt the same way, as "Wifi_File"
// lists numbered on their own; larger files go to the regular lists.
//
// Backup-set entries outside the profile's home and mounted volumes are
// not walked (reported as skipped). The walk has the profile's user's
// rights: the folders it is refused are written to the permission-denied
// list at its end, for the completion to name.
//
// Threads: the walk and its callbacks run on the thread that calls
// startProcessFileCreation; stopProcessFileCreation may come from any
// thread.
#include "joblists/SolvaneOperationProcessesFilesCreator.h"

#include "enumeration/FolderEnumerator.h"
#include "platform/Processes.h"
#include "protocol/CoreOperationRequest.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ThreadFsIdentity;

class SolvaneEnumerationBackupProcessesFilesCreator : public SolvaneOperationProcessesFilesCreator,
                                                      public FolderEnumeratorDelegate {
public:
    static constexpr qint64 kFatFileSizeLimit = 4294967296LL; // 2^32 bytes still fit
    static constexpr int kListsForLocalBackup = 4;
    static constexpr int kLinesPerList = 1000;
    static constexpr qint64 kWifiSmallFileLimit = 3145727; // under 3 MiB

    struct Context {
        CoreOperationType operationType = CoreOperationType::LocalBackup; // or an online backup
        // A local drive, a Wi-Fi device, a network drive or online.
        CoreOperationDetailedType detailedType = CoreOperationDetailedType::LocalBackupOp;
        CoreOperationStartType startType = CoreOperationStartType::InteractiveStartType;
        bool fatDestination = false;
        // A Wi-Fi disk that is not the maker's own device: its small files
        // go with the rest, not over the device's own interface.
        bool otherWifiDisk = false;
        // The newline-path list file (a dictionary of arrays).
        QString newlineListFile;
        // The list of the set's folders the walk was refused (an array),
        // rewritten at the walk's end; none: not kept.
        QString permissionDeniedListFile;
        // Whose rights the walk has (none: the daemon's own): the user's
        // set is walked as that user would read it, so a folder the user
        // may not read is refused to the walk, never read for them.
        std::optional<Processes::Identity> walkAs;
    };

    // File systems whose files stop at 4 GiB.
    static bool isFatLimitedType(const QString &fsType);

    SolvaneEnumerationBackupProcessesFilesCreator();
    void setContext(const Context &context) { mContext = context; }
    const Context &context() const { return mContext; }
    // Sizes of found files (tests give their own); by default the file's.
    void setSizeReader(std::function<qint64(const QString &)> reader) { mSizeReader = std::move(reader); }

    void startProcessFileCreation() override;
    void stopProcessFileCreation() override;

    // A found file (the walk's report): listed, or skipped by the FAT rule;
    // a full block is dealt.
    void addFoundFile(const QString &path, qint64 size);
    // Deals what was found and not dealt yet (the end of the walk).
    void dealRemaining();
    // The two splits, for one block of paths.
    void dealLocalLists(const QStringList &paths);
    void dealTwoLists(const QStringList &paths);
    // The small files of a Wi-Fi device backup are dealt as their own lists.
    bool splitsSmallFiles() const
    {
        return mContext.detailedType == CoreOperationDetailedType::LocalBackupWifiOp && !mContext.otherWifiDisk;
    }
    quint64 smallFileListsCreatedCount() const { return mSmallFileListsCreated; }
    // Paths that were not listed for a line feed, by newline-list key.
    static QString newlineListKey(const Context &context);

    // ---- The walk's callbacks ----------------------------------------------
    bool shouldExcludeFromEnumerationForFolder(const QString &path) override;
    bool shouldExcludeWalkedFile(const QString &path, const WalkedFile &file) override;
    void didFoundFile(const QString &path) override;
    void didFoundWalkedFile(const QString &path, const WalkedFile &file) override;
    void didConsiderBackupsetContentFileForBackup(const QString &path) override;
    void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path) override;
    void didEndEnumeration() override;

private:
    qint64 sizeOf(const QString &path) const;
    // The size the walk reported for a found file (read now for others).
    qint64 takeFoundSize(const QString &path);
    // False (and recorded) for a path with a line feed.
    bool listable(const QString &path);
    void writeList(QStringList &list);
    void deal(const QStringList &paths, bool smallFiles);
    // Rewrites the permission-denied list with the folders the walk was
    // refused (removed when there are none).
    void updateMissingPermissionFoldersInPlist();

    Context mContext;
    SolvaneFileSystemEnumerator mWalk;
    // The user's rights while the walk runs; root's own work in its
    // callbacks (lists, logs, the side files) pauses them.
    ThreadFsIdentity *mWalkIdentity = nullptr;
    std::function<qint64(const QString &)> mSizeReader;
    QMutex mLockforEnumeratedFile;
    QStringList mEnumeratedFilePaths;
    QStringList mSmallFilePaths;
    // Set while a block of small files is dealt: its lists are "Wifi_File".
    bool mDealingSmallFiles = false;
    quint64 mSmallFileListsCreated = 0;
    QHash<QString, qint64> mFoundSizes;
    bool mIsExcludeUpdated = false;
    bool mCompleted = false;
};

#pragma once
// SVSizeCalculator: sizes a list of backup-set paths, one after the other,
// on a thread of its own, and reports each path's size, file count and
// readability to its delegate.
//
// The walk runs as root over folders that users own, so it opens each path
// of the list at walk time from the folder above it that its user cannot
// change, and every folder below relative to the one above it, never
// following a link (platform/BeneathWalk.h): a link adds nothing, a link at
// the top of the list is recorded as 0, and a path with a link on its way
// (a folder swapped for one) counts as one that cannot be read. It stays out of the kernel's own file systems (proc, sysfs, ...),
// whose "files" are not data. Only regular files add their size.
//
// Inside a folder the walk asks the entry test of every file and folder it
// meets, so that what a folder measures is what a backup of it would send
// (hidden files, the user's exclusions): an excluded folder adds nothing.
//
// One run at a time: a list handed over while a run goes on is dropped.
// The stop, the set-changed flags and the state are atomics that the tick
// and the channel set between entries; the run reads them before each one.
//
// The disk-usage operations beside the walk: sizeforpathdu runs the
// system's du (no shell); the listing program the older runner had is not
// delivered here, and the operations that need it say so and do nothing.
#include "enumeration/FolderEnumerator.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Which backup set a size belongs to.
enum class SizeSetKind { Online, Local };

class SVSizeCalculator {
public:
    // The receiver of the callbacks; each has a default that does nothing.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void sizeCalculationDidStart(bool isLocal) { (void)isLocal; }
        virtual void didCalculateSize(qint64 size, qint64 count, const QString &path, SizeSetKind backupType,
                                      bool canBackup)
        {
            (void)size, (void)count, (void)path, (void)backupType, (void)canBackup;
        }
        virtual void didFinishSizeCalculation(bool isLocal) { (void)isLocal; }
        virtual void Cancel() = 0;
    };

    // The result of sizing one path.
    struct Record {
        qint64 size = 0;    // -1 when interrupted or vanished, 0 when skipped
        qint64 count = 0;   // 1 for a file; 0 for a folder or a skipped path; -1 as above
        bool fileStatus = true;
    };

    // Files of 2^32 bytes or more do not fit a FAT32 volume.
    static constexpr qint64 kFat32Limit = 4294967296LL;
    // The walk rests a second after this many visited entries.
    static constexpr int kEntriesBeforePause = 500;
    // A stop holds its caller this long, so the run has ended its entry.
    static constexpr int kStopPauseMs = 3000;

    explicit SVSizeCalculator(Delegate *delegate);
    ~SVSizeCalculator();
    SVSizeCalculator(const SVSizeCalculator &) = delete;
    SVSizeCalculator &operator=(const SVSizeCalculator &) = delete;

    void setIsBackground(bool v) { mIsBackground = v; }
    void setMIsLocalBackup(bool v) { mIsLocalBackup = v; }
    bool mIsLocalBackupFlag() const { return mIsLocalBackup; }
    void setMIsFat32(bool v) { mIsFat32 = v; }
    void setShouldOnlineBackupsetChanged(bool v) { mOnlineChanged = v; }
    void setShouldLocalBackupsetChanged(bool v) { mLocalChanged = v; }
    bool shouldOnlineBackupsetChanged() const { return mOnlineChanged; }
    bool shouldLocalBackupsetChanged() const { return mLocalChanged; }
    // In background mode the run reads the set's flag file before each
    // path and ends when it is missing or empty: this says where it is.
    void setFlagFileReader(std::function<QString()> reader) { mFlagReader = std::move(reader); }
    // Whether a path is left out (the account's exclusion rules); none by default.
    void setExclusionTest(std::function<bool(const QString &)> test) { mExcluded = std::move(test); }
    // Whether an entry met inside a measured folder is left out, given what
    // the walk read of it; none by default.
    using EntryTest = std::function<bool(const QString &path, const WalkedFile &entry, bool isFolder)>;
    void setEntryExclusionTest(EntryTest test) { mEntryExcluded = std::move(test); }
    // Whether a path lies where the profile may reach (its home, its
    // mounted volumes); a path outside is not measured and counts as one
    // that cannot be read. Everything by default.
    void setScopeTest(std::function<bool(const QString &)> test) { mInScope = std::move(test); }
    // The walk's rest; the default sleeps through the timing layer.
    void setSleeper(std::function<void(int ms)> sleeper) { mSleeper = std::move(sleeper); }

    // Returns at once; the run sizes the paths from the last to the first
    // on a new thread. A list given while a run goes on is dropped.
    void calculateSizeForFilePaths(const QStringList &paths);
    // While a run goes on (state 1).
    bool isBackupSetSizeCalculationGoingOn() const { return mCalState.load() == 1; }
    // While paths of the current run wait.
    bool isCalculatingSize() const { return mPending.load() > 0; }
    // YES: ends the run at its next check, tells the delegate "Cancel" and
    // holds the caller kStopPauseMs. The stop stays until the next run.
    void setShouldStopSizeCalculation(bool stop);
    // Blocks until the thread of the last run has ended (tests, shutdown).
    void waitForRun();

    // The size record of one path, with the calculator's flags.
    Record sizeOfFolder(const QString &path);

    // The grand total of du -c over the path, written to tempFile; the
    // total's line, or "-1" (and tempFile removed) when du gave less.
    static QString sizeforpathdu(const QString &path, const QString &tempFile);
    // The listing program's operations: not available on this system.
    // Each reports the program missing (false) and starts nothing.
    static bool calculateSizeForFilePathsAsynchronous(const QStringList &paths, QString *error);
    static bool enumerateFileAtPaths(const QStringList &paths, int maxLimit, QString *error);

private:
    void calculateSIzeInBackground(QStringList paths);
    void calculateSize(const QString &path);
    bool interrupted(bool beforeEntry) const;
    // Adds the regular files below the opened folder; false when a flag ended the walk.
    bool walk(int dirFd, const QString &folder, qint64 *total, int *visited, dev_t device);
    void pauseFor(int ms);

    Delegate *mDelegate;
    std::atomic<int> mCalState{0};
    std::atomic<int> mPending{0};
    std::atomic<bool> mStop{false};
    std::atomic<bool> mOnlineChanged{false};
    std::atomic<bool> mLocalChanged{false};
    std::atomic<bool> mIsBackground{false};
    std::atomic<bool> mIsLocalBackup{false};
    std::atomic<bool> mIsFat32{false};
    std::function<QString()> mFlagReader;
    std::function<bool(const QString &)> mExcluded;
    EntryTest mEntryExcluded;
    std::function<bool(const QString &)> mInScope;
    std::function<void(int)> mSleeper;
    std::thread mThread;
};

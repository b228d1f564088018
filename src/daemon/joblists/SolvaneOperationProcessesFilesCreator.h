#pragma once
// SolvaneOperationProcessesFilesCreator: the base of the creators that
// write a core operation's engine input lists (EngineInputList.h) while the
// operation runs: from the file-state database, from a walk of the backup
// set, or for a restore. The operation's manager owns the creator, is its
// delegate (SolvaneOperationProcessesFilesCreatorProtocol) and starts an
// engine on each list as soon as the creator reports it.
//
// The base holds what every creator shares: the totals reported with each
// list, the stop flag, the operation set and folder, the exclusion rules,
// the check for backup-set items that are missing before the lists are
// made, the list writer and the trace lines ("[<operation>] <text> ").
//
// Two rules of the writer every creator keeps:
//   - A list that cannot be written is an error, never an engine's input:
//     the delegate hears didFailToCreateFileWithIndex (with the lines'
//     count and an error record) instead of didCreateFileWithIndex. The
//     engine pool takes lists by number, so callers advance their index
//     only after a list was written: the next list takes the number over.
//   - A path with a line feed in it cannot be one line of a list: a
//     creator passes every path through admitPath, which counts, traces
//     and reports such a path as skipped (didSkipPathWithLineBreak) and
//     never writes it.
//
// A creator that needs more of the writer (the database creator pauses
// after a full list and stops sending totals once the enumeration's own
// totals are in) overrides the two hooks statisticsForWrittenList and
// didWriteList rather than the writer.
//
// Threads: a creator runs on a worker thread of its manager. The totals and
// the stop flag are atomics, since total updates and stops come from other
// threads.
#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "foundation/ProfileScope.h"
#include "records/SolvaneOperationErrorDataModel.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <optional>

class SolvaneOperationDataModel;

// {"totalFilesConsidered", "totalFileSizeConsidered"}, sent with every
// written list and total update.
struct FileListStatistics {
    quint64 totalFilesConsidered = 0;
    quint64 totalFileSizeConsidered = 0;

    QVariantMap toMap() const;
    static FileListStatistics fromMap(const QVariantMap &map);
    bool operator==(const FileListStatistics &) const = default;
};

// What a creator tells its manager. The first two are required; the
// others do nothing unless a manager needs them.
class SolvaneOperationProcessesFilesCreatorProtocol {
public:
    virtual ~SolvaneOperationProcessesFilesCreatorProtocol() = default;
    // The operation record the creator reads (never owned by the creator).
    virtual SolvaneOperationDataModel *operationData() const = 0;

    // A list was written; hand it to an engine.
    virtual void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                        const QString &name) = 0;
    // The creator wrote its last list (at most once per creation).
    virtual void didCompleteFileListCreationWithDetails(const QVariantMap &details) = 0;

    // A list could not be written: its lineCount files are not backed up.
    // error is a failure (type 4) naming the list and the reason.
    virtual void didFailToCreateFileWithIndex(quint64 index, const QString &name, quint64 lineCount,
                                              const SolvaneOperationErrorDataModel &error) = 0;
    // A path was left out because it holds a line feed; error is a skip
    // (type 3) naming it.
    virtual void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &error)
    {
        Q_UNUSED(path); Q_UNUSED(error);
    }
    // A backup-set entry was left out: it lies outside the profile's home
    // and mounted volumes. error is a skip (type 3) naming it.
    virtual void didSkipEntryOutsideScope(const QString &path, const SolvaneOperationErrorDataModel &error)
    {
        Q_UNUSED(path); Q_UNUSED(error);
    }
    // The creator cannot go on (the file index could not be read): the
    // operation fails with error (a failure, type 4); no completion follows.
    virtual void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) = 0;
    virtual void updateOperationExtraDataWithKey(const QString &key) { Q_UNUSED(key); }
    virtual void updateFileCountAndShowPercentage(const FileListStatistics &statistics) { Q_UNUSED(statistics); }
    virtual void updateSyncFilesCount(const QVariantMap &record) { Q_UNUSED(record); }
    virtual void showProgressUIForRecords(const QVariantList &records, const FileListStatistics &statistics)
    {
        Q_UNUSED(records); Q_UNUSED(statistics);
    }
    virtual void didCreateLinkFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                            const QString &name)
    {
        Q_UNUSED(index); Q_UNUSED(statistics); Q_UNUSED(name);
    }
    virtual void didStartEngineFileCreation() {}
    virtual void didCompleteLinkFileCration() {}
    virtual bool allEnginesLaunchedAnWaiting() { return false; }
};

class SolvaneOperationProcessesFilesCreator {
public:
    SolvaneOperationProcessesFilesCreator() = default;
    virtual ~SolvaneOperationProcessesFilesCreator() = default;
    SolvaneOperationProcessesFilesCreator(const SolvaneOperationProcessesFilesCreator &) = delete;
    SolvaneOperationProcessesFilesCreator &operator=(const SolvaneOperationProcessesFilesCreator &) = delete;

    // ---- Set-up by the manager, before the start ---------------------------
    void setDelegate(SolvaneOperationProcessesFilesCreatorProtocol *delegate) { mDelegate = delegate; }
    SolvaneOperationProcessesFilesCreatorProtocol *delegate() const { return mDelegate.load(); }
    void setUserName(const QString &name) { mUserName = name; }
    QString userName() const { return mUserName; }
    void setProfileName(const QString &name) { mProfileName = name; }
    QString profileName() const { return mProfileName; }
    void setPathForOperationFolder(const QString &folder) { mPathForOperationFolder = folder; }
    QString pathForOperationFolder() const { return mPathForOperationFolder; }
    void setOperationSet(const QStringList &set) { mOperationSet = set; }
    QStringList operationSet() const { return mOperationSet; }

    // Gives the exclusion rules the user and profile and loads them.
    void initializeExcludeController();
    SolvaneOperationFileExcludeController &excludeController() { return mExcludeController; }
    // Fills the two missing-content lists; may add extra-data keys.
    void checkForMissingBackupsetContent();
    // Traces each entry of the operation set that scope does not admit and
    // reports it as skipped (didSkipEntryOutsideScope); answers how many.
    quint64 reportEntriesOutside(const ProfileScope &scope);

    virtual void startProcessFileCreation() {}
    // Every creator answers how its creation stops.
    virtual void stopProcessFileCreation() = 0;

    // Writes one list and reports it; false (and the failure reported
    // instead) when it could not be written. Lines are taken as they are:
    // paths went through admitPath before.
    bool writeFileForEngineWithFileList(const QStringList &lines, quint64 index, const QString &name);
    // False for a path that cannot be listed (a line feed in it): it is
    // counted, traced and reported as skipped.
    bool admitPath(const QString &path);
    void writeTraceWithString(const QString &text, bool shouldWriteImmediately) const;

    // ---- Totals and state ---------------------------------------------------
    FileListStatistics statistics() const;
    quint64 totalFilesConsidered() const { return mTotalFilesConsidered.load(); }
    void setTotalFilesConsidered(quint64 v) { mTotalFilesConsidered = v; }
    quint64 totalFileSizeConsidered() const { return mTotalFileSizeConsidered.load(); }
    void setTotalFileSizeConsidered(quint64 v) { mTotalFileSizeConsidered = v; }
    void addConsidered(quint64 files, quint64 bytes);
    bool shouldStopProcessFilesCreation() const { return mShouldStopProcessFilesCreation.load(); }
    void setShouldStopProcessFilesCreation(bool v) { mShouldStopProcessFilesCreation = v; }
    quint64 processFilesCreatedCount() const { return mProcessFilesCreatedCount.load(); }
    void setProcessFilesCreatedCount(quint64 v) { mProcessFilesCreatedCount = v; }
    quint64 totalFilesWriteIntoInputFile() const { return mTotalFilesWriteIntoInputFile.load(); }
    quint64 totalFilesFetchFromDB() const { return mTotalFilesFetchFromDB.load(); }
    void setTotalFilesFetchFromDB(quint64 v) { mTotalFilesFetchFromDB = v; }
    quint64 totalFilesWithConsideredValue1() const { return mTotalFilesWithConsideredValue1.load(); }
    void setTotalFilesWithConsideredValue1(quint64 v) { mTotalFilesWithConsideredValue1 = v; }
    quint64 totalFilesWithConsideredValue0() const { return mTotalFilesWithConsideredValue0.load(); }
    void setTotalFilesWithConsideredValue0(quint64 v) { mTotalFilesWithConsideredValue0 = v; }
    // Paths left out for a line feed, and lists that could not be written.
    quint64 skippedLineBreakPathCount() const { return mSkippedLineBreakPathCount.load(); }
    quint64 failedListCount() const { return mFailedListCount.load(); }

    QStringList missingFileBackupsetContent() const;
    // A set file the check found missing that the walk met after all: it
    // is no longer missing. The remaining list when it was there, else
    // nothing.
    std::optional<QStringList> takeFromMissingFileBackupsetContent(const QString &path);
    QStringList missingFolderBackupsetContent() const;
    QVariantList missingSyncFileBackupsetContentDetails() const;
    void setMissingSyncFileBackupsetContentDetails(const QVariantList &details);

    // The error records the writer reports (also for callers that write
    // lists of their own).
    static SolvaneOperationErrorDataModel listWriteError(const QString &listPath, const QString &reason);
    static SolvaneOperationErrorDataModel lineBreakSkipError(const QString &path);
    // A file the backup could not send, with the reason ("Reason: ...").
    static SolvaneOperationErrorDataModel failedFileError(const QString &path, const QString &reason);
    static SolvaneOperationErrorDataModel outsideScopeSkipError(const QString &path);

protected:
    // The totals sent with a written list (base: the current ones).
    virtual std::optional<FileListStatistics> statisticsForWrittenList() const { return statistics(); }
    // After a list was written, before it is reported to the delegate (and
    // so to its engine).
    virtual void didWriteList(const QStringList &lines) { Q_UNUSED(lines); }
    SolvaneOperationDataModel *operationData() const;

private:
    std::atomic<SolvaneOperationProcessesFilesCreatorProtocol *> mDelegate{nullptr};
    QString mUserName;
    QString mProfileName;
    QString mPathForOperationFolder;
    QStringList mOperationSet;
    SolvaneOperationFileExcludeController mExcludeController;

    std::atomic<quint64> mTotalFilesConsidered{0};
    std::atomic<quint64> mTotalFileSizeConsidered{0};
    std::atomic<bool> mShouldStopProcessFilesCreation{false};
    std::atomic<quint64> mProcessFilesCreatedCount{0};
    std::atomic<quint64> mTotalFilesWriteIntoInputFile{0};
    std::atomic<quint64> mTotalFilesFetchFromDB{0};
    std::atomic<quint64> mTotalFilesWithConsideredValue1{0};
    std::atomic<quint64> mTotalFilesWithConsideredValue0{0};
    std::atomic<quint64> mSkippedLineBreakPathCount{0};
    std::atomic<quint64> mFailedListCount{0};

    mutable QMutex mLock;
    QStringList mMissingFileBackupsetContent;
    QStringList mMissingFolderBackupsetContent;
    QVariantList mMissingSyncFileBackupsetContentDetails;
};

// A creator that only writes the lists it is handed (its owner calls
// writeFileForEngineWithFileList): it runs no creation of its own, so
// there is nothing to start or stop.
class SolvaneHandedListsCreator final : public SolvaneOperationProcessesFilesCreator {
public:
    void stopProcessFileCreation() override {}
};

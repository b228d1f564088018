#pragma once
// The two records that carry an operation's figures between the engines,
// the output parsers, the operation manager, the progress manager and the
// logs:
//   SolvaneCoreOperationProgressModel - one file as the transfer utility
//     last reported it;
//   SolvaneCoreOperationStatsModel    - the counts and sizes of an
//     operation (the manager keeps one for the operation, each engine one
//     for its slice).
// Neither has behaviour beyond its fields and, for the file record, copy().
// Neither locks: the operation manager changes them under its own lock.
#include <QString>
#include <QtGlobal>

#include <optional>

class SolvaneCoreOperationProgressModel {
public:
    // A new record for the next report of the same file: every field as
    // here, except the quota size (0) and the parsed-output flag (false),
    // which belong to the report that set them.
    SolvaneCoreOperationProgressModel copy() const;

    QString encFilename() const { return mEncFilename; }
    void setEncFilename(const QString &v) { mEncFilename = v; }
    QString mpcName() const { return mMpcName; }
    void setMpcName(const QString &v) { mMpcName = v; }
    QString folderID() const { return mFolderID; }
    void setFolderID(const QString &v) { mFolderID = v; }
    QString checkSum() const { return mCheckSum; }
    void setCheckSum(const QString &v) { mCheckSum = v; }
    // "Inprogress" or "Done".
    QString fileTransferedStatus() const { return mFileTransferedStatus; }
    void setFileTransferedStatus(const QString &v) { mFileTransferedStatus = v; }
    QString filename() const { return mFilename; }
    void setFilename(const QString &v) { mFilename = v; }
    // Bytes.
    std::optional<qint64> filesize() const { return mFilesize; }
    void setFilesize(std::optional<qint64> v) { mFilesize = v; }
    // "[Full Backup]", "[Incremental Backup]", "[Sync File]" or a restore mode.
    QString tansferMode() const { return mTansferMode; }
    void setTansferMode(const QString &v) { mTansferMode = v; }
    // "-1" for an item already in sync.
    QString fileVersionNumber() const { return mFileVersionNumber; }
    void setFileVersionNumber(const QString &v) { mFileVersionNumber = v; }
    // A number followed by "kB/s".
    QString transferSpeed() const { return mTransferSpeed; }
    void setTransferSpeed(const QString &v) { mTransferSpeed = v; }
    QString cumulativeTransferredSize() const { return mCumulativeTransferredSize; }
    void setCumulativeTransferredSize(const QString &v) { mCumulativeTransferredSize = v; }
    QString cumulativePercentage() const { return mCumulativePercentage; }
    void setCumulativePercentage(const QString &v) { mCumulativePercentage = v; }
    QString transferedFilePath() const { return mTransferedFilePath; }
    void setTransferedFilePath(const QString &v) { mTransferedFilePath = v; }
    QString fileSizeString() const { return mFileSizeString; }
    void setFileSizeString(const QString &v) { mFileSizeString = v; }
    // The file's own percentage ("100%" when done).
    QString percentageStr() const { return mPercentageStr; }
    void setPercentageStr(const QString &v) { mPercentageStr = v; }
    std::optional<double> totalBytesTransferred() const { return mTotalBytesTransferred; }
    void setTotalBytesTransferred(std::optional<double> v) { mTotalBytesTransferred = v; }
    double totalQuotaSize() const { return mTotalQuotaSize; }
    void setTotalQuotaSize(double v) { mTotalQuotaSize = v; }
    QString version() const { return mVersion; }
    void setVersion(const QString &v) { mVersion = v; }
    QString complete_seekid() const { return mComplete_seekid; }
    void setComplete_seekid(const QString &v) { mComplete_seekid = v; }
    // "1" for a symbolic link.
    QString soft_link() const { return mSoft_link; }
    void setSoft_link(const QString &v) { mSoft_link = v; }
    QString checksum_changed() const { return mChecksum_changed; }
    void setChecksum_changed(const QString &v) { mChecksum_changed = v; }
    QString initial_checksum() const { return mInitial_checksum; }
    void setInitial_checksum(const QString &v) { mInitial_checksum = v; }
    // The output parser filled this record from an output line.
    bool gotParseOutPut() const { return mGotParseOutPut; }
    void setGotParseOutPut(bool v) { mGotParseOutPut = v; }

    bool operator==(const SolvaneCoreOperationProgressModel &) const = default;

private:
    QString mEncFilename;
    QString mMpcName;
    QString mFolderID;
    QString mCheckSum;
    QString mFileTransferedStatus;
    QString mFilename;
    std::optional<qint64> mFilesize;
    QString mTansferMode;
    QString mFileVersionNumber;
    QString mTransferSpeed;
    QString mCumulativeTransferredSize;
    QString mCumulativePercentage;
    QString mTransferedFilePath;
    QString mFileSizeString;
    QString mPercentageStr;
    std::optional<double> mTotalBytesTransferred;
    double mTotalQuotaSize = 0;
    QString mVersion;
    QString mComplete_seekid;
    QString mSoft_link;
    QString mChecksum_changed;
    QString mInitial_checksum;
    bool mGotParseOutPut = false;
};

// Counts and sizes (bytes) of an operation, or of one engine's slice, where
// totalBackedUpFileSizeForEngine is then the bytes that engine backed up.
class SolvaneCoreOperationStatsModel {
public:
    // Files handed to the operation (the engine lists' cumulative count).
    quint64 fileCountConsideredForEngine() const { return mFileCountConsideredForEngine; }
    void setFileCountConsideredForEngine(quint64 v) { mFileCountConsideredForEngine = v; }
    // Their total size: what the percentage is measured against.
    quint64 totalBackedUpFileSizeForEngine() const { return mTotalBackedUpFileSizeForEngine; }
    void setTotalBackedUpFileSizeForEngine(quint64 v) { mTotalBackedUpFileSizeForEngine = v; }
    // Files transferred or linked successfully, and the size transferred.
    quint64 fileCountSuccessForEngine() const { return mFileCountSuccessForEngine; }
    void setFileCountSuccessForEngine(quint64 v) { mFileCountSuccessForEngine = v; }
    quint64 totalBackedUpSizeConsideredForEngine() const { return mTotalBackedUpSizeConsideredForEngine; }
    void setTotalBackedUpSizeConsideredForEngine(quint64 v) { mTotalBackedUpSizeConsideredForEngine = v; }
    // Size linked successfully (deduplicating accounts).
    quint64 totalLinkedUpSizeConsideredForEngine() const { return mTotalLinkedUpSizeConsideredForEngine; }
    void setTotalLinkedUpSizeConsideredForEngine(quint64 v) { mTotalLinkedUpSizeConsideredForEngine = v; }
    // Files found already in sync, and their size.
    quint64 fileCountSyncForEngine() const { return mFileCountSyncForEngine; }
    void setFileCountSyncForEngine(quint64 v) { mFileCountSyncForEngine = v; }
    quint64 totalSyncFileSizeForEngine() const { return mTotalSyncFileSizeForEngine; }
    void setTotalSyncFileSizeForEngine(quint64 v) { mTotalSyncFileSizeForEngine = v; }
    // In-sync files taken from the file-state database (deduplicating).
    quint64 fileCountSyncFetchedFromDB() const { return mFileCountSyncFetchedFromDB; }
    void setFileCountSyncFetchedFromDB(quint64 v) { mFileCountSyncFetchedFromDB = v; }
    quint64 fileCountFailureForEngine() const { return mFileCountFailureForEngine; }
    void setFileCountFailureForEngine(quint64 v) { mFileCountFailureForEngine = v; }
    // Files with special errors (permission and critical).
    quint64 fileCountSpecialErrorForEngine() const { return mFileCountSpecialErrorForEngine; }
    void setFileCountSpecialErrorForEngine(quint64 v) { mFileCountSpecialErrorForEngine = v; }
    // The reconciled failure count did not match the engines' counts.
    bool didFailureCountMismatchOccur() const { return mDidFailureCountMismatchOccur; }
    void setDidFailureCountMismatchOccur(bool v) { mDidFailureCountMismatchOccur = v; }
    // Quota taken by the files transferred successfully.
    double totalQuotaSize() const { return mTotalQuotaSize; }
    void setTotalQuotaSize(double v) { mTotalQuotaSize = v; }
    quint64 permissionDeniedErrorForFiles() const { return mPermissionDeniedErrorForFiles; }
    void setPermissionDeniedErrorForFiles(quint64 v) { mPermissionDeniedErrorForFiles = v; }
    // Items skipped: files an engine skipped (gone when their turn came;
    // they are not in the considered count) and backup-set entries and
    // files left out as outside the profile's home and mounted volumes.
    quint64 fileCountSkippedForEngine() const { return mFileCountSkippedForEngine; }
    void setFileCountSkippedForEngine(quint64 v) { mFileCountSkippedForEngine = v; }
    // Of those, the ones outside the profile's reach: asked for and never
    // offered to an engine, they count against the run as failed files do.
    quint64 fileCountSkippedOutsideScope() const { return mFileCountSkippedOutsideScope; }
    void setFileCountSkippedOutsideScope(quint64 v) { mFileCountSkippedOutsideScope = v; }

    bool operator==(const SolvaneCoreOperationStatsModel &) const = default;

private:
    quint64 mFileCountConsideredForEngine = 0;
    quint64 mTotalBackedUpFileSizeForEngine = 0;
    quint64 mFileCountSuccessForEngine = 0;
    quint64 mTotalBackedUpSizeConsideredForEngine = 0;
    quint64 mTotalLinkedUpSizeConsideredForEngine = 0;
    quint64 mFileCountSyncForEngine = 0;
    quint64 mTotalSyncFileSizeForEngine = 0;
    quint64 mFileCountSyncFetchedFromDB = 0;
    quint64 mFileCountFailureForEngine = 0;
    quint64 mFileCountSpecialErrorForEngine = 0;
    bool mDidFailureCountMismatchOccur = false;
    double mTotalQuotaSize = 0;
    quint64 mPermissionDeniedErrorForFiles = 0;
    quint64 mFileCountSkippedForEngine = 0;
    quint64 mFileCountSkippedOutsideScope = 0;
};

#pragma once
// SolvaneCoreOperationProgressManager turns the engines' per-file reports of
// one core operation into the cumulative figures that the progress message
// shows: transferred size, percentage, speed, elapsed and remaining time,
// and file counts. The operation manager owns one, feeds it every report
// under its own lock and asks it for the progress record.
//
// Every figure is measured. Elapsed time runs on the timing layer's
// monotonic clock from the operation's start. The remaining time is the
// elapsed time scaled by the bytes still to go over the bytes done, at
// least 5 s and at most twelve hours; before any byte is done it is
// unknown ("--:--:--"). A file reported at
// "0.00kB/s" (an item already in sync moves no bytes) shows the
// operation's average rate so far: the bytes actually transferred over the
// elapsed time.
//
// The percentage reaches 100 only when everything is transferred: a value
// between 99 and 100 shows as 99.
#include "protocol/OperationProgressMessage.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

class UserDS;

class SolvaneCoreOperationProgressManager {
public:
    // The remaining time before anything is measured.
    static QString unknownTimeText() { return QStringLiteral("--:--:--"); }

    // One file report: stores the record and the operation's statistics and
    // recomputes every figure. engineNumber names the engine whose slice
    // the bytes belong to.
    void showProgressDetailsForBackedUpData(const SolvaneCoreOperationProgressModel &record,
                                            const SolvaneCoreOperationStatsModel &stats, long engineNumber);
    // The record of the current figures and file; none when the current
    // record names no file.
    std::optional<OperationProgressDetails> progressDetailsForOperation() const;
    // The current record for an item already in sync: done, "[Sync File]",
    // no bytes moved.
    void setProgressDetailsForfileName(const QString &fileName, qint64 fileSize);
    // Whether the current record came from an engine's output.
    bool gotParseOutPut() const { return mProgressModel.gotParseOutPut(); }
    void setGotParseOutPut(bool got) { mProgressModel.setGotParseOutPut(got); }
    // Engine n finished its slice: its bytes are no longer counted as
    // running (the manager adds them to the previous-session size).
    void removeBytesTransferredDetailsforEngine(long engineNumber);

    void setCumulativePreviousSessionTransferredSize(double bytes) { mCumulativePreviousSessionTransferredSize = bytes; }
    double cumulativePreviousSessionTransferredSize() const { return mCumulativePreviousSessionTransferredSize; }
    // The start of the operation; elapsed time is measured from it on the
    // monotonic clock.
    void setOperationStartTime(const QDateTime &start);
    QDateTime operationStartTime() const { return mOperationStartTime; }
    void setTimeElapsedSeconds(double seconds) { mTimeElapsedSeconds = seconds; }
    double timeElapsedSeconds() const { return mTimeElapsedSeconds; }
    // The account, to tell deduplicating accounts' counts apart.
    // The registry that tells the account's kind; a manager hands its own.
    void setUsers(UserDS *users) { mUsers = users; }
    void setUserNameForDedup(const QString &userName, const QString &profile);
    QString userName() const { return mUserName; }

    const SolvaneCoreOperationProgressModel &progressModel() const { return mProgressModel; }
    const SolvaneCoreOperationStatsModel &statsModel() const { return mStatsModel; }
    // Engine number ("%ld") -> bytes of that engine's current slice.
    QHash<QString, double> totalBytesTransferredDict() const { return mTotalBytesTransferredDict; }
    double cumulativeTransferredSize() const { return mCumulativeTransferredSize; }
    double cumulativePercentage() const { return mCumulativePercentage; }
    quint64 totalSize() const { return mTotalSize; }
    QString elapsedtime() const { return mElapsedtime; }
    QString estimatedTimeString() const { return mEstimatedTimeString; }
    QString completedFileCount() const { return mCompletedFileCount; }
    QString remainingFileCount() const { return mRemainingFileCount; }

private:
    void updatePercentage();
    void updateSpeed();
    void updateTimes();
    void updateFileCounts();
    double runningEngineBytes() const;
    bool isDedupAccount();

    SolvaneCoreOperationProgressModel mProgressModel;
    SolvaneCoreOperationStatsModel mStatsModel;
    QHash<QString, double> mTotalBytesTransferredDict;
    double mCumulativePreviousSessionTransferredSize = 0;
    double mCumulativeTransferredSize = 0;
    double mCumulativePercentage = 0;
    quint64 mTotalSize = 0;
    QDateTime mOperationStartTime;
    std::optional<qint64> mStartMonotonicMs;
    double mTimeElapsedSeconds = 0;
    QString mElapsedtime;
    QString mEstimatedTimeString;
    QString mCompletedFileCount;
    QString mRemainingFileCount;
    UserDS *mUsers = nullptr;
    QString mUserName;
    QString mProfileName;
    std::optional<bool> mIsDedup;
};

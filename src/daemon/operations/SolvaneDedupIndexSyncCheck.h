#pragma once
// The index sync check of a deduplicating account's backup: before the
// backup reads its lists from the file-state index, the utility's index run
// ("--search --file-index64=<stored position> --app-index64") tells which
// files and folders other devices changed on the server since the last
// check. Those become pending again in the file-state index and leave the
// account database; the new position is stored for the next check.
//
// A server index that was rebuilt (a new "last_recreate_time") or that
// cannot continue from the stored position (index -1) makes every file of
// the set pending again, and the position stays. A run that fails is
// repeated, at once unless a wait is set, on port 4437, and with the account's server address once
// a failure named a failed name lookup; after the third failure every file
// is made pending and the backup goes on. A critical failure (a refused
// device or account) fails the backup.
//
// The password and the private key reach the utility as paths of 0600
// files that exist for the run alone.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DataBaseController;
class HVBackupProgressLogger;
class SVServerDatabaseController;

class SolvaneDedupIndexSyncCheck {
public:
    struct Account {
        QString userName;
        QString profileName;
        QString deviceID;
        QString encodedPwd;     // the utility-encoded password
        QString encodedPrivKey; // the utility-encoded private key
        QString port;           // "--port=..." or the number
        QString vornServerIP;
        QString serverIP;
    };
    enum class Result {
        Proceed,  // the backup goes on (checked, nothing to check, or fallen back)
        Critical, // the backup fails with errorText()
        Stopped,  // the operation stopped or failed meanwhile
    };
    static constexpr int kMaximumRuns = 3;
    static constexpr int kLineMinimum = 31;

    // logger: the daemon trace the check's lines go to, unless setTrace
    // names another place.
    SolvaneDedupIndexSyncCheck(Account account, QString exchangeFolder, HVBackupProgressLogger &logger);

    // Whether the operation may still run another index run (state 0 and
    // no error code).
    void setMayContinue(std::function<bool()> check) { mMayContinue = std::move(check); }
    // Each of the check's own runs names the account's port and storage
    // server, and the utility's runner, given both of the account's
    // addresses, makes the network retries itself (port 4437, the address
    // after a failed lookup) within a run. Off: the check's later runs
    // switch port and address themselves.
    void setRunnerMakesNetworkRetries(bool on) { mRunnerRetries = on; }
    // The scheduled backup's form of the check: its arguments' order, its
    // trace and the words of its reset after a failed run of its own.
    void setScheduled(bool on) { mScheduled = on; }
    // Whether the checksum pass is complete (the cache copy is marked too
    // while it is not).
    void setChecksumComplete(std::function<bool()> check) { mChecksumComplete = std::move(check); }
    // How long a failed run waits before the next one (none by default);
    // the wait ends early when the operation may not continue.
    void setRetryWait(qint64 ms) { mRetryWaitMs = ms; }
    void setDatabaseController(std::shared_ptr<DataBaseController> db) { mDb = std::move(db); }
    // A reply that names changes but no new position: on, the changes are
    // still marked pending in the file index (the position stays); off,
    // nothing is updated and the next check names them again.
    void setMarkChangesWithoutPosition(bool on) { mMarkWithoutPosition = on; }
    void setAccountDatabase(std::shared_ptr<SVServerDatabaseController> account) { mAccountDb = std::move(account); }
    // The proxy's utility arguments (none by default); secrets as files.
    void setProxyArguments(QStringList arguments) { mProxyArguments = std::move(arguments); }
    void setTrace(std::function<void(const QString &)> trace) { mTrace = std::move(trace); }
    // Where the check's own turns go (its start, each run, a rebuilt
    // index), apart from its errors; unset: with the other lines.
    void setDedupTrace(std::function<void(const QString &)> trace) { mDedupTrace = std::move(trace); }
    // Where the line of a failed run goes (the utility's error text or
    // why it could not run); unset: with the other lines.
    void setRunErrorTrace(std::function<void(const QString &)> trace) { mRunErrorTrace = std::move(trace); }
    // Decides instead of the error model which error texts end the backup:
    // the message it gives (none: a failed run, retried).
    using CriticalCheck = std::function<std::optional<QString>(const QString &errorText)>;
    void setCriticalCheck(CriticalCheck check) { mCriticalCheck = std::move(check); }
    // Told what the check found, for a caller that keeps its own view of
    // what the account holds: the changed files and folders as the server
    // names them, or (all set) that no earlier sync mark holds any more.
    using ChangesSeen = std::function<void(const QStringList &files, const QStringList &folders, bool all)>;
    void setChangesSeen(ChangesSeen seen) { mChangesSeen = std::move(seen); }

    Result performSyncCheckWithIndexCommand();
    QStringList checksumArgumentsForOutPutFilePath(const QString &output, const QString &error,
                                                   const QString &passwordFile, const QString &keyFile) const;
    void parseIndexResponseForDedupUser(const QString &outputPath);
    // Marks every file of the set pending again.
    bool resetAllFiles();

    int syncCheckRetryCount() const { return mSyncCheckRetryCount; }
    bool isDNSRetryError() const { return mIsDNSRetryError; }
    QString errorText() const { return mErrorText; }
    QString outputPath() const;
    QString errorPath() const;

private:
    Result onFailure(const QString &text, bool taskError);
    void trace(const QString &line) const;
    void traceRunError(const QString &line) const;
    QString lastCreateTimePath() const;

    Account mAccount;
    QString mExchangeFolder;
    qint64 mRetryWaitMs = 0;
    std::function<bool()> mMayContinue;
    std::function<bool()> mChecksumComplete;
    HVBackupProgressLogger &mLogger;
    std::function<void(const QString &)> mTrace;
    std::function<void(const QString &)> mDedupTrace;
    std::function<void(const QString &)> mRunErrorTrace;
    ChangesSeen mChangesSeen;
    CriticalCheck mCriticalCheck;
    std::shared_ptr<DataBaseController> mDb;
    std::shared_ptr<SVServerDatabaseController> mAccountDb;
    QStringList mProxyArguments;
    int mSyncCheckRetryCount = 0;
    bool mIsDNSRetryError = false;
    bool mRunnerRetries = false;
    bool mScheduled = false;
    bool mMarkWithoutPosition = false;
    QString mErrorText;
};

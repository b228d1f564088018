#pragma once
// The running state of one job of the older engine driver, and the two
// readers that move it: the progress reader, which turns the utility's
// transfer records into counters and one progress dictionary a record, and
// the error reader, which classifies the utility's error text.
//
// The driver hands each reader only text it has not handed over before (it
// keeps a read offset in each engine's output and error file), so every
// byte of the utility's output is counted once.
//
// Counters and byte totals:
//   successCount      files transferred completely (full or incremental);
//   incSuccessCount   files reported in sync that no engine transferred;
//   totalBackedupSize bytes of the transferred files, totalSyncSize of the
//                     in-sync ones; transferred[e] the bytes engine e sent
//                     over all its runs (its earlier runs in previousRuns[e]);
//                     otherStageBytes the bytes of the job done by another
//                     stage of it (the large files of a Wi-Fi drive's job,
//                     before its small-file stage), counted as sent.
// A file counts once however often a record reports it complete.
//
// Deduplicating accounts' jobs (userType 1 and 2) also say how many files
// are done and how many remain: done is successCount + incSuccessCount;
// the files that remain are dedupFilesConsidered less done less
// dedupSyncFileCount (the files the job found already stored and never
// handed to an engine) when the job set dedupFilesConsidered, else
// filesConsidered less done, never below 0.
//
// Speeds and remaining times are measured from the job's own clock
// (Timing): the utility's zero speed is replaced by the measured average,
// never by an invented value.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <optional>

enum class UserAccountType : int;

struct OlderEngineRun {
    enum class Kind { LocalBackup, OnlineBackup, Restore, LocalRestore };

    Kind kind = Kind::LocalBackup;
    UserAccountType userType{}; // the storage kind until the job names its own
    // A run of the in-daemon job runner: its progress records follow the
    // runner's forms (see OlderEngineProgress::update).
    bool runnerProgress = false;

    bool isRestore() const { return kind == Kind::Restore || kind == Kind::LocalRestore; }
    bool isLocalBackup() const { return kind == Kind::LocalBackup; }
    bool isOnlineBackup() const { return kind == Kind::OnlineBackup; }

    // The set.
    qint64 totalBytes = 0;          // bytes of the files listed
    qint64 filesConsidered = 0;     // files listed
    // Deduplicating accounts: the files of the set the job considered (0:
    // not used) and those of them it found already stored.
    qint64 dedupFilesConsidered = 0;
    qint64 dedupSyncFileCount = 0;

    // Progress (both engines; index 0 is engine 1).
    std::array<QHash<QString, qint64>, 2> backupFileList; // completed in the engine's current list
    QHash<QString, qint64> syncFileList;
    QSet<QString> inSyncCounted; // in-sync paths counted in incSuccessCount
    qint64 successCount = 0;
    qint64 incSuccessCount = 0;
    qint64 syncFilesCountOnTheFly = 0;
    quint64 totalBackedupSize = 0;
    quint64 totalSyncSize = 0;
    std::array<quint64, 2> transferred{};
    std::array<quint64, 2> previousRuns{};
    quint64 otherStageBytes = 0;
    // The Wi-Fi small files' stage: what the utility writes is only in the
    // temporary folder, so its sent bytes count when a file reaches the
    // drive (OlderEngineDriver::deliveryArrived), not as its record is read;
    // each record carries its engine's session bytes (deliverySessionKey)
    // for then.
    bool transferredAtDelivery = false;
    quint64 totalTransferredBytes = 0;
    double usedQuotaMB = 0;
    QString lastSynced, lastIncrementalSynced;
    // Thins the in-progress records handed on: one in three reaches the
    // listeners (the count runs 1, 2, 3 after each one handed on); every
    // completion does.
    qint64 blockCount = 0;

    // Retry marks (index 0 is engine 1): the engine failed and wants a
    // retry; a retry is scheduled and not yet started.
    std::array<bool, 2> retryFlag{};
    std::array<bool, 2> retryInProgress{};
    std::array<int, 2> retryCount{};
    // The utility could not start the engine (its way to the server did
    // not open): the start counts as a failed try, retried as one.
    std::array<bool, 2> startFailed{};

    // Error state.
    bool cancelling = false;
    bool underMaintenance = false;
    bool accountBlocked = false;
    bool noSpace = false;
    bool unauthorised = false;
    bool wrongEncryptionKey = false;
    bool wrongPassword = false;
    bool quotaExceeded = false;
    // A classic account's list met the account's free quota and was cut
    // to what fits (or filled it exactly).
    bool quotaLimited = false;
    bool shouldDecreaseCount = false; // skipped files leave the counts once listing is done
    int errorCode = 0;
    QString criticalText;              // the one critical stop reported
    qint64 failureCount = 0;
    qint64 verificationFailedCount = 0; // stored copies kept after a failed verification
    qint64 tempFileCount = 0;
    qint64 networkErrorCount = 0;
    std::array<QStringList, 2> filesToBeSkipped;
    QSet<QString> failedFiles;            // files reported failed (runner runs: each counted once)
    QSet<QString> verificationFailedNames; // runner runs: each kept copy counted once
    std::array<QString, 2> gatheredError; // online backups: per engine
    QString gatheredErrorShared;          // other jobs

    // Time, from Timing::monotonicMs().
    qint64 startMs = 0;
    // Where the elapsed time shown counts from: a deduplicating run's
    // clock starts with its checks of the set, before any engine (0: the
    // engines' start).
    qint64 clockStartMs = 0;
    qint64 clockStart() const { return clockStartMs ? clockStartMs : startMs; }
    qint64 pausedMs = 0;
    bool paused = false;

    void clearRetryMarks()
    {
        retryFlag = {};
        retryInProgress = {};
    }
    // This job is the second stage of one whose first stage is earlier: the
    // whole set's bytes are the total, and what the earlier stage sent or
    // found in sync counts as done.
    void continueFrom(const OlderEngineRun &earlier)
    {
        totalBytes = std::max(totalBytes, earlier.totalBytes);
        otherStageBytes = earlier.totalTransferredBytes + earlier.totalSyncSize;
        totalTransferredBytes = transferred[0] + transferred[1] + otherStageBytes;
    }
    bool inAnyBackupList(const QString &path) const
    {
        return backupFileList[0].contains(path) || backupFileList[1].contains(path);
    }
};

// The transfer records of the utility ("<item k="v" .../>", one a line).
namespace OlderEngineProgress {

// Lines shorter than this are not records.
constexpr qsizetype kMinimumRecordLength = 76;

// What a record's transfer type ("trf_type") makes of its file, by how the
// type starts:
//   "FULL", "Full Backup", "Full Restore"                 Full (sent whole)
//   "INCREMENTAL", "Incremental Backup", "Incremental Restore"
//                                                         Incremental (sent)
//   anything else ("FILE IN SYNC", "Sync File", a type not known here)
//                                                         InSync
// Only sent files count as transferred and add sent bytes: a type this
// system does not know is never taken for an upload.
enum class TransferKind { Full, Incremental, InSync };
TransferKind transferKind(const QString &type);

// The files a deduplicating account's job shows as done and as remaining
// (both 0 for other accounts' jobs).
struct DedupFileCounts {
    qint64 completed = 0;
    qint64 remaining = 0;
};
DedupFileCounts dedupFileCounts(const OlderEngineRun &run);

// One progress dictionary for every record in text (complete lines joined
// by "\n") from engine (0 or 1), in order; while paused only the records
// of finished files (the counters still move): the caller records them
// and holds their frame until the run goes on. The dictionary is carried
// from one record to the next, so a key a record does not set keeps its
// earlier value.
//
// A job runner's run (run.runnerProgress) gives "Remotefilesize" as a
// number and "totalsize" as size text; its share of a set of unknown size
// (0 bytes) is of 2147483648 bytes, and a local backup's counts the bytes
// done unclamped there; the share shown is the one measured, up to 100.
// A record due while paused that is no finished file leaves the count of
// records as it goes on (the next one is due in turn after the resume).
//
// With pause, text is added to the lines waiting there and the records
// stop before a record of a file found in sync: the caller waits
// kInSyncPauseUs and calls again (text empty, or more lines read meanwhile)
// with pause->resumed set, which lets that record through. The waiting lines
// are kept with a read position, so a long run of files in sync costs each
// record once. A run over thousands of unchanged files so yields, file by
// file, to everything else the daemon serves.
constexpr qint64 kInSyncPauseUs = 100;
struct InSyncPause {
    QStringList lines;  // read and not yet taken from next on
    qsizetype next = 0;
    QVariantMap carry;  // the dictionary the next record goes on with
    bool resumed = false;
    bool waiting() const { return next < lines.size(); }
    void add(const QString &text)
    {
        if (!text.isEmpty())
            lines += text.split(u'\n');
    }
};
QList<QVariantMap> update(OlderEngineRun &run, const QString &text, int engine, InSyncPause *pause = nullptr);

// The run's share of done bytes as a record shows it: of the set's size,
// or of a stand-in size when that is not known (see update()). whole: the
// share reached 100, and shown is then the whole.
struct Share {
    quint64 shown = 0;
    quint64 outOf = 0;
    QString percentText;
    bool whole = false;
};
// Computes the share and writes its entries into d ("percentage",
// "RemotePercentage", "RemoteCumulativeSize", "cumulativetransfersize",
// "totalsize", "RemoteTotalSize"), in the run's form. An unknown set size
// counts against the stand-in size, or, with UnknownTotal::NoShare (the
// deliveries of a small-file stage), shows nothing done (0 %).
enum class UnknownTotal { StandIn, NoShare };
Share insertShare(const OlderEngineRun &run, quint64 done, QVariantMap &d, UnknownTotal unknown = UnknownTotal::StandIn);

// The key of a small-file stage's record that holds the bytes its engine
// had sent in its current run ("tottrf_sz"); a listener takes it out.
QString deliverySessionKey();

// Seconds left: trunc(elapsed x remaining / done), 5 when that is not
// positive or cannot be computed, and at most twelve hours (the bound the
// application's transfers show).
qint64 estimatedSeconds(double remaining, double done, qint64 elapsedSeconds);

// "hh:mm:ss", each part two digits at least, negative parts as 0.
QString hms(qint64 seconds);

} // namespace OlderEngineProgress

// The utility's error text.
namespace OlderEngineErrors {

// The job-wide error codes.
enum Code {
    AccountCancelled = 1001,
    VerificationFailed = 1002,
    ProtocolMismatch = 1003,
    Maintenance = 1004,
    PasswordMismatch = 1005,
    AccountBlocked = 1006,
    DeviceIdRefused = 1007,
    EncryptionKey = 1008,
    DeviceDeleted = 1009,
};

// The user-facing message of an error text (the text itself when no rule
// applies).
QString description(const QString &text);

// The user-facing message of a run's error code, or nothing for 0 or an
// unknown code.
QString codeText(int code);

// The code of a text that stops the whole job at once, or 0.
int criticalCode(const QString &text);

// The code a known-error scan gives a text (0 for none) and whether it is a
// known error at all; failed files raise run.failureCount.
bool parseKnown(OlderEngineRun &run, const QString &text);

// The text between the first "[" and the last "]" of a line, or nothing.
QString pathInBrackets(const QString &line);

// The path of a failed file as the utility names it: a file of a dedup list
// line comes as "<path>$$$<seek id>$$$<checksum>", and the run knows its
// files by their paths alone.
QString listedPath(const QString &name);

struct Finding {
    // A critical stop reported now (the job's first): its message.
    QString critical;
    // The quota is exhausted: stop both engines.
    bool stopEngines = false;
    // The engine was marked for retry.
    bool retry = false;
    // (message, path) of every failed file, for the session's errors.
    QList<QPair<QString, QString>> fileErrors;
    // Lines for the session log.
    QStringList sessionLines;
};

// Whether a text names a network failure ("Network is unreachable", "io
// timeout after", "Operation timed out", "Network is down", any case).
bool isNetworkText(const QString &text);

// Classifies error text (complete lines) of engine (0 or 1) once.
// exitStatus is 0 while the engine runs, its exit code after it ended.
Finding read(OlderEngineRun &run, const QString &text, int engine, int exitStatus);

// The pass over the run's gathered error text when it ends, which empties
// it. Online backups take account states and codes from it, and each
// "failed verification -- update" line counts one failed file (code 1002;
// a copy kept to be tried again also counts as a failed verification).
// Other runs only empty it: their files were counted as they were read.
void endOfRun(OlderEngineRun &run);

} // namespace OlderEngineErrors

// When a failed engine is tried again, from its new retry count and the
// other engine's: 60 s for the first nine, 10 s for a tenth and eleventh
// while the other engine has itself been retried one to nine times; no
// value when its retries are used up.
std::optional<int> olderEngineRetryDelaySeconds(int newCount, int otherCount);

// How the failed engines of one run are tried again.
struct EngineRetryPolicy {
    // A failed engine whose count is at most this is tried again.
    int retriedUpTo = 10;
    // Counts the engine's retry in counts (index 0 is engine 1; it may
    // change the other engine's count too) and gives the wait in seconds
    // before it; no value when the run's retries are spent.
    std::optional<int> (*next)(std::array<int, 2> &counts, int engine) = nullptr;
    // A run whose engine was retried more often than this spent its
    // retries.
    int limit = 9;
    // What such a run reports.
    QString spentText;

    // The older path's jobs: olderEngineRetryDelaySeconds, at most eleven
    // tries.
    static EngineRetryPolicy older();
    // The job runner's runs: 21 retries an engine, 10 s before each of
    // the first six, 120 s before the 7th to 19th and 10 s before the last
    // two; an engine's first retry while the other has been retried ten
    // times or more brings the other's count back to 5, so that it gets
    // its longer waits again.
    static EngineRetryPolicy runner();
};

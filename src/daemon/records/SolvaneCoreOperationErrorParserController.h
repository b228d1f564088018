#pragma once
// SolvaneCoreOperationErrorParserController reads the error text that the
// transfer utility writes while one engine runs and decides, piece by
// piece, what kind of trouble it is:
//   - a critical account or device error, which ends the operation;
//   - a network error, which makes the engine retry;
//   - a per-file problem, which counts a file as skipped or failed and
//     gives an error-log line naming the file;
//   - for link engines of deduplicating accounts, link results that did not
//     succeed, which are collected to be backed up again.
// Each finding is a SolvaneOperationErrorDataModel handed to the engine.
//
// Error text is classified in whole lines. The engine hands over whatever
// its runner read since the last tick; a line the utility has not finished
// yet waits in the parser for the rest, so that a message split across two
// reads is classified once, whole. What is still waiting when the run ends
// is classified by finishErrorString() (or finishLinkErrorString()), which
// the engine calls after the runner's last read.
//
// Decision order for one text (all complete lines of one read):
//   1. critical texts (the error model's table) -> Critical, stop;
//   2. the utility's summary "svvorn error: some files could not be
//      transferred" and what follows it are cut off;
//   3. "operation not permitted" raises the engine's permission count;
//   4. network texts -> Retry, stop;
//   5. per-file texts, line by line -> Skip/Failure models (or reasons);
//   6. anything else: while the utility runs (exit status 0) and the text
//      names no retry text, or when it names a failure text, the text is a
//      Failure of the run; otherwise it is a Retry. A text read while the
//      utility runs that names neither waits for the run's end, since the
//      last line of a connection failure may come with a later read: when
//      the run had a Retry the text was part of that failure and is
//      dropped, otherwise it is classified then with the run's exit
//      status (a Retry of a run that failed, else the run's Failure).
//
// Threads: every entry point runs on the engine's thread; only
// setShouldStopParsing() may come from another thread.
#include "protocol/CoreOperationRequest.h"
#include "records/SolvaneOperationErrorDataModel.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <optional>

// What the parser asks of its engine and tells it.
class SolvaneCoreOperationErrorParserDelegate {
public:
    virtual ~SolvaneCoreOperationErrorParserDelegate() = default;

    // A classified error. The model is a snapshot: the parser keeps and
    // reuses its own.
    virtual void errorParserDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &model) = 0;
    // A batch of link failures (dictionaries, see linkFailureDictionary).
    virtual void willSendToCollectLinkFailedDetails(const QVariantList &failedLinkFiles) = 0;

    virtual qint64 filePermissionError() const = 0;
    virtual void setFilePermissionError(qint64 count) = 0;
    virtual CoreOperationType engineOperationType() const = 0;
    virtual CoreOperationDetailedType engineOperationDetailedType() const = 0;
    // The account user name, and the profile the operation runs for.
    virtual QString userName() const = 0;
    virtual QString profileName() const = 0;
    // The account's root folder on the server.
    virtual QString serverRoot() const = 0;
    // When set, a missing path of a deduplicating account is a failure
    // unless it lies inside the selected backup set.
    virtual bool notifySpecialFailureState() const = 0;
};

// The text rules both error parsers share.
namespace ErrorTextRules {

// Case-sensitive and case-insensitive containment (false for an empty text
// or key).
bool has(const QString &text, const QString &key);
bool hasAnyCase(const QString &text, const QString &key);

// The retry texts (case must match); the universal parser adds
// "timeout in data send/receive".
bool containRetryErrors(const QString &text, bool withDataTimeout = false);
// The failure/skip texts.
bool containFailureSkipErrors(const QString &text);
// The network texts (any case).
bool containNetworkErrors(const QString &text);
// The known per-file texts (any case).
bool containKnownErrors(const QString &text);

// The text without line breaks ("\n", "\r") at either end.
QString filteredErrorStringWithoutSpace(const QString &text);
// The part before the utility's "some files could not be transferred"
// summary, when the text holds that summary.
QString filterSkipMessageString(const QString &text);

// The file named in an error line: from the first "[" to the last "]"
// (brackets included); else from the first double quote to the last
// (quotes included); else "".
QString getVornOutFileName(const QString &line);
// From the first "[" to the end of the line; "" without a "[".
QString getVornOutSpecialFileName(const QString &line);
// A text of seconds since 1970 as "MM-dd-yyyy HH:mm:ss" (local time);
// null for a null text.
QString convertDateFormatToGMT(const QString &seconds);
// The path of a line: between its first "[" and the last "]" after it;
// without such a pair, what follows a leading "SFERROR"; else null.
QString pathvalueForError(const QString &line);
// The text without "[" and "]".
QString removeUnwantedChars(const QString &text);
// The text without brackets, split on "$$$".
QStringList getArrayOfChecksumWithFileName(const QString &text);

// The error-log line of a pair list: [reason, path] or [reason, path,
// reason, path]; null for a list of another length. A write error names
// the FAT32 limit and the local file's size.
QString updateErrorFileData(const QStringList &list);

// "OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore" by
// operation type; "" for others.
QString operationName(int operationType);

} // namespace ErrorTextRules

// Holds back the unfinished last line of a text that arrives in pieces.
class ErrorLineBuffer {
public:
    // A line that never ends is let through once it is this long.
    static constexpr qsizetype kMaxPendingSize = 64 * 1024;

    // The complete lines held so far with this piece (ending with the last
    // "\n"), or "" when no line is complete yet.
    QString takeCompleteLines(const QString &piece);
    // Whatever is held, complete or not; the buffer is empty afterwards.
    QString takeRest();
    bool isEmpty() const { return mPending.isEmpty(); }
    void clear() { mPending.clear(); }

private:
    QString mPending;
};

class SolvaneCoreOperationErrorParserController {
public:
    // The link failures are sent in batches of this many.
    static constexpr qsizetype kLinkFailureBatchSize = 4000;

    SolvaneCoreOperationErrorParserController();

    SolvaneCoreOperationErrorParserDelegate *opDelegate() const { return mOpDelegate; }
    void setOpDelegate(SolvaneCoreOperationErrorParserDelegate *delegate) { mOpDelegate = delegate; }
    // The shared model (critical, network, retry and unclassified errors).
    const SolvaneOperationErrorDataModel &errorModel() const { return mErrorModel; }
    void setErrorModel(const SolvaneOperationErrorDataModel &model) { mErrorModel = model; }
    bool shouldStopParsing() const { return mShouldStopParsing.load(); }
    void setShouldStopParsing(bool stop) { mShouldStopParsing.store(stop); }
    QVariantList failedLinkFilesArray() const { return mFailedLinkFilesArray; }
    void setFailedLinkFilesArray(const QVariantList &list) { mFailedLinkFilesArray = list; }

    // Before an engine's retry: a fresh shared model; text held back from
    // the previous run is dropped (the engine finished it at the run's end).
    void resetParserController();

    // One read of the error file. terminationStatus is the runner's: 0
    // while the utility runs.
    void parseErrorString(const QString &text, int terminationStatus);
    void parseLinkErrorString(const QString &text, int terminationStatus);
    // After the run's last read: classifies a last line without its line
    // end, then the text held back for the run's outcome.
    void finishErrorString(int terminationStatus);
    void finishLinkErrorString(int terminationStatus);

    // Collects link failures; a full batch goes to the engine at once.
    void linkFilesFailedDetails(const QVariantList &failures);
    // Sends whatever is collected.
    void completePendingLinkFilesFailedDetails();

    // The per-file pair lists (reason, file name[, seek id, checksum]...).
    static QStringList errorDictionary(const QString &line);
    static QStringList errorDictionaryDedupFlow(const QString &line);
    // The dictionary of one failed link result, from its "fname"
    // ("path:...checksum$mtime$size$fileSeek$folderSeek$fullPathSeek") and
    // the local modification time; none when a field is missing.
    static std::optional<QVariantMap> linkFailureDictionary(const QString &fname);

private:
    // How a per-file line is read: the normal flow, and the deduplicating
    // flow over it (EngineErrorParser.cpp).
    class PerFileFlow;
    class DedupPerFileFlow;

    // One text of the transfer flow or of the link flow (linkFlow): they
    // differ only in what a text that fails the run becomes.
    // runEnded: the text is the run's last, its exit status final.
    void classifyText(const QString &text, int terminationStatus, bool linkFlow, bool runEnded = false);
    // What a text whose run's outcome is known becomes (s: the text as
    // filtered by the shared steps).
    void settleRunText(const QString &text, const QString &s, int terminationStatus, bool linkFlow);
    void reportRunFailure(const QString &filtered);
    void collectLinkResults(const QString &text);
    // The steps both flows share: empty, critical and network texts, the
    // permission count and the known errors. The filtered text still to be
    // classified, or nothing when one of those steps dealt with it.
    std::optional<QString> classifyCommonErrors(const QString &text, const char *criticalTrace,
                                                const char *networkTrace, bool isFromBackupEngine);
    // The critical and network steps of both flows: true when the text was
    // dealt with (the model went to the engine, the trace names the flow).
    bool handleCritialErrors(const QString &trimmed, const char *traceText);
    bool handleNetworkErrors(const QString &filtered, const char *traceText);
    void countPermissionErrors(const QString &filtered);

    bool parseKnownErrorString(const QString &text, bool isFromBackupEngine);
    bool parseFailureSkipErrorsAndUpdateErrorLogs(const QString &line, const PerFileFlow &flow);
    // The "failed verification -- update" case of both classifiers.
    void fillUpdateRetained(SolvaneOperationErrorDataModel &model, const QString &line);
    // The missing-path rule of the dedup flow: true when the line's path
    // lies inside an item of the user's backup set.
    bool isInsideBackupSet(const QString &line);
    void parseLinkResult(const QString &line);
    void reportLinkLineFailure(const QString &line, const char *reason, const char *traceText);

    void hand(const SolvaneOperationErrorDataModel &model);
    void trace(const QString &text) const;
    QString operationName() const;
    bool isDedupAccount() const;

    SolvaneCoreOperationErrorParserDelegate *mOpDelegate = nullptr;
    SolvaneOperationErrorDataModel mErrorModel;
    std::atomic<bool> mShouldStopParsing{false};
    QVariantList mFailedLinkFilesArray;
    ErrorLineBuffer mPending;
    // Step-6 text read while the utility ran, waiting for the run's end,
    // and whether the run has had a Retry.
    QString mHeldRunText;
    bool mRunRetried = false;
};

#pragma once
// SolvaneCoreOperationOutputParserController: the output parser of one
// engine of a core operation. The engine (EngineOperation.h) hands it every
// chunk of complete output lines; the parser reads each record line with
// HVSYNCParser, fills its one progress record with what the line says about
// one file, decides whether the file is finished, already in sync or still
// in transfer, and reports the record back to its engine
// (parserDidReceiveProgressForFileData, with "syncFile" YES for an item in
// sync, NO for one transferred, none while it is still moving).
//
// Ordinary output: lines of 75 characters or fewer are notes and are not
// parsed; a record whose "trf_type" is neither full nor incremental is an
// item in sync and finished whatever its "per"; a full transfer at 100 %
// takes the stored size ("offset") as the quota it uses. Link output (the
// link engines of deduplicating backups): lines of 76 characters or more
// are link results; "SUCCESS" and "FILE IN SYNC" are links made, any other
// status a failed link, reported as a file failure (type 4).
//
// After a restart of the engine (shouldSkipAlreadyProcessedPath) records of
// files the engine already counted are dropped, so nothing counts twice.
//
// Slowing down: while the list creation of a database-fed backup is behind
// its engines, an engine that has caught up sleeps now and then so that the
// lists can follow (3 s every 4 lines and 3 s more every 25 lines; link
// engines 1 s on lines 4, 25, 28, 50, ...). Whether an engine has caught up
// is asked of a check that the operation's manager installs
// (setSlowDownCheck); without one, and unless the engine asks for the
// slow-down (shouldSlowDownProgress), nothing sleeps.
//
// Threads: a parser is called only on its engine's thread; the two flags
// may be set from any thread and are read before every line. Sleeps go
// through the timing layer and hold only this engine.
#include "joblists/SolvaneEngineOutputParsing.h"
#include "protocol/CoreOperationRequest.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class FileTransferData;

class SolvaneCoreOperationOutputParserController : public SolvaneEngineOutputParsing {
public:
    // Lines this long or shorter are not records.
    static constexpr int kMaxNoteLength = 75;
    // Link results are at least this long.
    static constexpr int kMinLinkRecordLength = 76;

    enum class SlowDownRule { Ordinary, Link };
    // YES when this engine has caught up with the list creation: every
    // list written so far has its engine (and, for a link engine, its
    // number is not below the link lists written).
    using SlowDownCheck = std::function<bool(SlowDownRule rule, qint64 engineNumber)>;

    // The mode text for a "trf_type" and an engine's operation type (0, 1
    // backups; 2, 3 restores). Pure: the pause before a sync mode is the
    // instance's.
    static QString fileTransferMode(const QString &trfType, CoreOperationType engineOperationType);
    // "/" + name for online backup engines (type 0), the name itself for
    // the others; null for null.
    static QString getFileNamePath(const QString &name, CoreOperationType engineOperationType);
    // The test a database-fed manager installs: lists still being created
    // (creation state not 4002) and every written list already with its
    // engine.
    static bool hasCaughtUpWithListCreation(SlowDownRule rule, qint64 engineNumber, int engineFileCreationState,
                                            qint64 currentEngineFileIndex, qint64 totalEngineFileIndex,
                                            qint64 currentLinkEngineIndex, qint64 totalLinkFileIndex);

    SolvaneCoreOperationOutputParserController();

    // ---- SolvaneEngineOutputParsing ----------------------------------------
    void setOpDelegate(SolvaneEngineOutputParserDelegate *engine) override { mOpDelegate = engine; }
    SolvaneEngineOutputParserDelegate *opDelegate() const { return mOpDelegate; }
    void parseOutputForEngine(const QString &lines) override;
    void parseLinkOutputForEngine(const QString &lines) override;
    // A new progress record (before the engine runs again).
    void resetParserController() override;
    void setShouldSkipAlreadyProcessedPath(bool skip) override { mShouldSkipAlreadyProcessedPath = skip; }
    bool shouldSkipAlreadyProcessedPath() const { return mShouldSkipAlreadyProcessedPath.load(); }
    void setShouldStopParsing(bool stop) override { mShouldStopParsing = stop; }
    bool shouldStopParsing() const { return mShouldStopParsing.load(); }

    void setSlowDownCheck(SlowDownCheck check) { mSlowDownCheck = std::move(check); }
    // Whether the engine's account deduplicates; unset, the daemon's
    // registry is asked once.
    void setIsDedupUser(std::optional<bool> dedup) { mIsDedupUser = dedup; }

    const SolvaneCoreOperationProgressModel &progressModel() const { return mProgressModel; }
    // Local backups: the record's encoded name, computer, folder id and
    // checksum, each when the line has it.
    void updateLocalBackupDictWithData(const FileTransferData &data);

private:
    void startFileRecord();
    CoreOperationType engineType() const;
    bool isDedupUser();
    bool alreadyCounted(const QString &path) const;
    QString modeFor(const QString &trfType);
    void trace(const QString &line) const;
    void slowDown(SlowDownRule rule, qint64 lineCount, qint64 *linkDivisor);
    void tracePause(SlowDownRule rule, qint64 ms, qint64 lineCount) const;

    SolvaneEngineOutputParserDelegate *mOpDelegate = nullptr;
    SolvaneCoreOperationProgressModel mProgressModel;
    std::atomic<bool> mShouldStopParsing{false};
    std::atomic<bool> mShouldSkipAlreadyProcessedPath{false};
    SlowDownCheck mSlowDownCheck;
    std::optional<bool> mIsDedupUser;
};

#pragma once
// An engine's output parser (SolvaneEngineOutputParsing) and what the parser
// asks of the engine whose output it reads (SolvaneEngineOutputParserDelegate).
// The engine (operations/EngineOperation.h) implements the delegate and sets
// itself on its parser; the parsers sit below the engines and know them only
// through it. Every call comes on the engine's thread.
#include "protocol/CoreOperationRequest.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class SolvaneEngineOutputParserDelegate {
public:
    virtual ~SolvaneEngineOutputParserDelegate() = default;
    virtual qint64 engineNumber() const = 0;
    virtual CoreOperationType engineOperationType() const = 0;
    // The account and the profile the operation runs for.
    virtual QString userName() const = 0;
    virtual QString profileName() const = 0;
    // The operation's name in trace lines.
    virtual QString operationName() const = 0;
    virtual bool shouldSlowDownProgress() const = 0;
    // Whether the engine already counted the file (backed up, or in sync).
    virtual bool containsFileInBackupList(const QString &path) const = 0;
    virtual bool containsFileInSyncList(const QString &path) const = 0;
    // A raw "skipping non-regular file" line of the output.
    virtual void addSkippingNonRegularFile(const QString &line) = 0;
    // One file's progress ("syncFile" YES in sync, NO transferred, none
    // while it is still moving).
    virtual void parserDidReceiveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                                     std::optional<bool> syncFile) = 0;
    // A file failure the output tells of (a failed link).
    virtual void errorParserDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error) = 0;
};

// The engine's output parser: complete output lines in, file records back
// through the delegate's parserDidReceiveProgressForFileData.
class SolvaneEngineOutputParsing {
public:
    virtual ~SolvaneEngineOutputParsing() = default;
    virtual void setOpDelegate(SolvaneEngineOutputParserDelegate *engine) = 0;
    virtual void parseOutputForEngine(const QString &lines) = 0;
    virtual void parseLinkOutputForEngine(const QString &lines) = 0;
    // Forgets what one run left behind (before a retry).
    virtual void resetParserController() = 0;
    virtual void setShouldSkipAlreadyProcessedPath(bool skip) = 0;
    // Any thread: drop all further text.
    virtual void setShouldStopParsing(bool stop) = 0;
};

using SolvaneEngineOutputParserFactory = std::function<std::unique_ptr<SolvaneEngineOutputParsing>()>;

#pragma once
// What the engine pool (operations/EnginesController.h) reads of the
// operation it serves (the operation data the manager shares), and the one
// state it writes. The operation data model implements it; the output
// parsers read its list states too.
#include "protocol/CoreOperationRequest.h"

#include <QString>

class SolvaneEnginePoolOperationData {
public:
    // Engine list states and engine processing states.
    static constexpr int kAllInputListsWritten = 4002;
    static constexpr int kEnginesIdle = 0;
    static constexpr int kEnginesProcessing = 1;
    static constexpr int kAllEnginesFinished = 2;
    // Link list states: generation asked for, lists being written, all
    // written.
    static constexpr int kLinkGenerationRequested = 5000;
    static constexpr int kLinkListsBeingWritten = 5001;
    static constexpr int kAllLinkListsWritten = 5002;

    virtual ~SolvaneEnginePoolOperationData() = default;
    // 0 online backup, 1 local backup, 2 online restore, 3 local restore.
    virtual int operationType() const = 0;
    virtual int operationDetailedType() const = 0;
    // The same two as the request's enums.
    CoreOperationType type() const { return CoreOperationType(operationType()); }
    CoreOperationDetailedType detailedType() const { return CoreOperationDetailedType(operationDetailedType()); }
    virtual AccountServerType serverType() const = 0;
    virtual int engineFileCreationState() const = 0;
    // The pool writes 0 and 1; the manager writes 2 when it completes.
    virtual int enginesProcessingState() const = 0;
    virtual void setEnginesProcessingState(int state) = 0;
    // Where the link lists of a deduplicating backup stand (0 none).
    virtual int linkEngineFileCreationState() const { return 0; }
    virtual QString operationNameForTrace() const = 0;
};

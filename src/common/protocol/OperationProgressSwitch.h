#pragma once
// The one switch on a progress record's kind for whoever shows an
// operation's progress (the application's backup, restore and local backup
// views, the monitor's progress window): each kind reaches its own handler.
#include "protocol/OperationProgressMessage.h"

class OperationProgressSwitch {
public:
    virtual ~OperationProgressSwitch() = default;

protected:
    void switchOnProgressType(const OperationProgressMessage &message)
    {
        switch (message.progressType) {
        case OperationProgressType::Started:
            operationStarted(message);
            break;
        case OperationProgressType::FileProgress:
            operationReceivedProgress(message);
            break;
        case OperationProgressType::EngineListsWritten:
            operationEnumCompleted(message);
            break;
        case OperationProgressType::RetryStarted:
            operationRetryStarted(message);
            break;
        case OperationProgressType::Paused:
        case OperationProgressType::Resumed:
            operationPauseChanged(message.progressType == OperationProgressType::Paused);
            break;
        case OperationProgressType::Completed:
            operationCompleted(message);
            break;
        }
    }

    virtual void operationStarted(const OperationProgressMessage &message) = 0;
    virtual void operationReceivedProgress(const OperationProgressMessage &message) = 0;
    virtual void operationEnumCompleted(const OperationProgressMessage &message) = 0;
    virtual void operationRetryStarted(const OperationProgressMessage &message) = 0;
    virtual void operationPauseChanged(bool paused) = 0;
    virtual void operationCompleted(const OperationProgressMessage &message) = 0;
};

#pragma once
// The process's registry and logger, for a test that makes the operations
// objects as the daemon's wiring does.
#include "foundation/UserDS.h"
#include "operations/CoreOperationsContext.h"
#include "logging/HVBackupProgressLogger.h"

inline CoreOperationsContext processOperationsContext()
{
    return CoreOperationsContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger()};
}

#include "older/OlderContext.h"

#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "runner/RunnerRun.h"

OlderContext OlderContext::process()
{
    return OlderContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger(), &RunnerRun::shared()};
}

#pragma once
// EngineTaskReport: what one engine tells the pool that created it, built
// once where the engine reports: its number in the pool, its identifier,
// and either its retry count at its end (a completion) or that it met a
// retry error (a retry).
#include <QtGlobal>

struct EngineTaskReport {
    qint64 engineNumber = 0;
    qint64 engineIdentifier = 0;
    qint64 engineRetryCount = 0; // a completion's retries
    bool retry = false;          // a retry error

    static EngineTaskReport completion(qint64 engineNumber, qint64 engineIdentifier, qint64 retryCount)
    {
        return EngineTaskReport{engineNumber, engineIdentifier, retryCount, false};
    }
    static EngineTaskReport retryError(qint64 engineNumber, qint64 engineIdentifier)
    {
        return EngineTaskReport{engineNumber, engineIdentifier, 0, true};
    }
};

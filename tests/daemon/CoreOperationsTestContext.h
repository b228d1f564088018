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

#include "records/AccountSignInProof.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// An online start is answered once its account's sign-in check (run off the
// thread) has come back: runs the events until every check is done and its
// answer delivered.
inline void settleSignInChecks()
{
    QDeadlineTimer deadline(30000);
    for (;;) {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (AccountSignInProof::checksRunning() == 0 || deadline.hasExpired())
            break;
        QThread::msleep(2);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

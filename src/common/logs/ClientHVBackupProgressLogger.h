#pragma once
// ClientHVBackupProgressLogger: the older operation controllers' logger
// (daemon only). It has no shared instance: each controller keeps private
// instances for its session log, its error list and the ones it lends. It
// writes the full form's lines, with its user names taken from
// ClientHVLogger, and differs in that
//   - nothing it writes is ever emptied;
//   - its session logs add a line even for a call without a message;
//   - its interactive and application-interface traces do nothing for a
//     call without a message and add a line for an empty one.
// It offers only the operations below; the rest of the buffered logger
// (the operation, dedup, schedule, remote and post-request traces, the size
// cap, the buffer accessors) is not part of it.
#include "logging/HVBackupProgressLogger.h"
#include "logging/LogFile.h"

class ClientHVBackupProgressLogger : private HVBackupProgressLogger {
public:
    ClientHVBackupProgressLogger();

    using HVBackupProgressLogger::logDaemonSession;
    using HVBackupProgressLogger::logSyncInteractiveSession;
    using HVBackupProgressLogger::logHavrelSession;
    using HVBackupProgressLogger::writeSessionLog;
    using HVBackupProgressLogger::logInteractiveTrace;
    using HVBackupProgressLogger::logAppInterfaceTrace;
    using HVBackupProgressLogger::logDaemonTrace;
    using HVBackupProgressLogger::writeUsingMainThread;
    using HVBackupProgressLogger::refreshSessionLogBuffer;
    using HVBackupProgressLogger::logDaemonSessionforHVCleanup;
    using HVBackupProgressLogger::logHavrelSessionforHVCleanup;
    using HVBackupProgressLogger::writeSessionLogforHVCleanup;
};

// The twin's file helpers are the shared ones.
inline void CwriteToFile(const QString &path, const QString &text) { writeToFile(path, text); }
inline int CflushFileData(const QString &path) { return flushFileData(path); }
inline int CreadFile(const QString &path) { return readFile(path); }

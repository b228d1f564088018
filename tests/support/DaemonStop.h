#pragma once

// Ends a daemon a test started the way its service unit does: SIGTERM, a
// wait for the orderly exit (the stop writes out the trace lines still in
// memory), and SIGKILL only once the unit's own stop timeout has passed.
// A test that needs a crash sends SIGKILL itself.

#include <QProcess>

// The service manager's default stop timeout.
inline constexpr int kDaemonStopTimeoutMs = 90000;

inline void stopDaemonAsItsUnitDoes(QProcess &daemon)
{
    if (daemon.state() == QProcess::NotRunning)
        return;
    daemon.terminate();
    if (daemon.waitForFinished(kDaemonStopTimeoutMs))
        return;
    daemon.kill();
    daemon.waitForFinished(10000);
}

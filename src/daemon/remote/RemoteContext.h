#pragma once
// RemoteContext: the services remote management works with: the session
// registry (every profile's session and the applications' connections),
// the daemon's trace, and the bootstrap that starts and replaces sessions.
//
// The bootstrap is made with one (RemoteAccess::shared builds the
// process's) and hands it to every session it creates, and the daemon's
// wiring hands the bootstrap's to what it calls here; the classes and
// functions here keep or take what they were given instead of naming the
// process's services, so that one of them can be built with a registry or
// a trace of its own. What is made without one (by the tests) takes the
// process's.
#include <QString>

class HVBackupProgressLogger;
class RemoteAccess;
class UserDS;

struct RemoteContext {
    UserDS *users = nullptr;
    HVBackupProgressLogger *logger = nullptr;
    RemoteAccess *remote = nullptr;

    // A line of the daemon's trace (also on the console).
    void trace(const QString &text) const;

    // The process's bootstrap's.
    static const RemoteContext &process();
};

#pragma once
// OlderContext: the services the older job path's controllers work with:
// the session registry (every client's channel, every profile's signed-in
// account), the daemon's trace and the job runner's run.
//
// The job path hands one to each controller it makes (the daemon's wiring
// builds it from its own); a controller hands it on to the session log and
// the dedup links it starts, so that one of them can be built with a
// registry or a trace of its own. What is made without one (by the tests,
// or by a maker not yet handing its own) takes the process's.

class HVBackupProgressLogger;
class RunnerRun;
class UserDS;

struct OlderContext {
    UserDS *users = nullptr;
    HVBackupProgressLogger *logger = nullptr;
    RunnerRun *runnerRun = nullptr;

    // The process's registry, trace and run.
    static OlderContext process();
};

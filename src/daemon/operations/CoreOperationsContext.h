#pragma once
// CoreOperationsContext: the account registry and the progress logger an
// operation works with. Whoever makes an operations object hands it one:
// the daemon's shared coordinator is made with the process's own, and each
// controller, manager and engine takes its maker's. A test builds an
// engine with a registry and a logger of its own.
class HVBackupProgressLogger;
class UserDS;

struct CoreOperationsContext {
    UserDS *users = nullptr;
    HVBackupProgressLogger *logger = nullptr;
};

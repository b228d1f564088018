#pragma once
// Start-up link of the backup-set size calculators: the scheduler with its
// 5-second tick for the console user's signed-in account, and the channel
// messages that ask for a full recalculation ("CalculateSize"), stop it
// ("StopSizeCalculation", and a "Logout") or end a run because the set
// changed ("BackupSetChanged").
#include <memory>

class SizeCalculationScheduler;
class SolvaneDaemonController;
struct SizeCalculationOwner;

// What the link keeps (the process has one, the context's sizeCalculation):
// the calculators' scheduler and whose sets it measures, once made (they
// live as long as the controller).
struct SizeCalculationLinkState {
    SizeCalculationScheduler *scheduler = nullptr;
    std::shared_ptr<SizeCalculationOwner> owner;
};

void linkSizeCalculation(SolvaneDaemonController *controller);
// Its channel actions and registration service, on the scheduler that
// linkSizeCalculation made; the daemon's composition installs them once
// the channel is open.
class ChannelDispatcher;
void installSizeCalculationChannelActions(ChannelDispatcher &dispatcher, SolvaneDaemonController *controller);

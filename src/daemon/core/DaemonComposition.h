#pragma once
// DaemonComposition: where the daemon installs every channel action and
// every registration service, in one order, once start-up has opened the
// channel. Each subsystem keeps its own installer beside its actions (its
// wiring, in its own file); only this composition calls them, so that the
// order of the installers (several subsystems chain their actions on one
// message) is read here and nowhere else. The hook census lists the
// composition as the installer of each.
#include "protocol/ChannelMessageType.h"

#include <QList>

class ChannelDispatcher;
class SolvaneDaemonController;

class DaemonComposition {
public:
    // Installs everything below on dispatcher, in this order: core
    // operations, the controller's own actions (with remote management and
    // machine deletion), operation stops, the older job path, the job
    // runner (when it takes over), archive cleanup, size calculation, the
    // local drive's usage, enumeration, continuous protection (when the
    // runner does not take over), the uninstall watch and the account
    // databases.
    static void installChannelActions(SolvaneDaemonController *controller, ChannelDispatcher &dispatcher);
    // installChannelActions once the controller's start-up has finished,
    // on the controller's channel. Call once, before the other links wait
    // for that end.
    static void installOnceChannelOpens(SolvaneDaemonController *controller);

    // The message types whose action the composition installs in this
    // daemon (the job runner's or continuous protection's, as the runner
    // takes over or not), in number order.
    static QList<ChannelMessageType> channelActionTypes();
};

// ---- Installers kept in the controller's start-up file ---------------------
// (SolvaneDaemonControllerHooks.cpp, beside the subsystems they start.)
// "clientCoreOperation", "bandwidthThrottleChanged" and the registration's
// progress of a running core operation.
void installCoreOperationChannelActions(ChannelDispatcher &dispatcher);
// "Enumeration", "DeleteOperation" and the registration's enumeration and
// file-state services.
void installEnumerationChannelActions(ChannelDispatcher &dispatcher);
// "LocalDriveUsedSpace".
void installLocalDriveUsageAction(ChannelDispatcher *dispatcher);
// The registration's application start, told to the uninstall watch.
void installUninstallWatchServices(ChannelDispatcher &dispatcher);

#pragma once
// Start-up link of the account databases of deduplicating accounts: the
// download scheduler made on the main thread, the start-up downloads with
// the 1,800-second restart timer, the "DeduplicationState" channel message,
// the scheduler's account call, the rebuilt-index download and the
// repository downloads (one at a time, on a queue of their own).
#include "protocol/SettingsChangeMessages.h"

class SolvaneDaemonController;

void linkAccountDatabases(SolvaneDaemonController *controller);
// The "DeduplicationState" action; the daemon's composition installs it
// once the channel is open.
class ChannelDispatcher;
void installAccountDatabaseChannelActions(ChannelDispatcher &dispatcher);
// The deduplication state of an account changed (the channel message or the
// scheduler's account call); runs on the main thread.
void accountDeduplicationStateChanged(const DeduplicationStateMessage &change);

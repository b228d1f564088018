#pragma once
// The server-side clean-ups' channel messages "ArchiveCleanup",
// "DeleteFilesFromDB" (a restore view's deletions off the cleanup table)
// and "RecreateArchiveCleanupDB", installed by the daemon's composition
// once the channel is open. Their work runs on a queue of its own, never
// on the channel's thread. The deletions and the rebuild's answer use the
// context's registry and logger.
class ChannelDispatcher;
struct DaemonCoreContext;

void installArchiveCleanupChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context);

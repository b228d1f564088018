#pragma once
// Start-up link of the server-side clean-ups: the channel messages
// "ArchiveCleanup", "DeleteFilesFromDB" (a restore view's deletions off the
// cleanup table) and "RecreateArchiveCleanupDB" once the channel is open. Their work runs on a queue of
// its own, never on the channel's thread.
class SolvaneDaemonController;

void linkArchiveCleanup(SolvaneDaemonController *controller);

#pragma once
// Start-up link of continuous protection: the controller for the console
// user's signed-in storage-service account, the channel messages that
// reconfigure it ("CDPTimer", "ExcludeChanged", the set reload after
// "Enumeration" and "BackupSetChanged") and the login's start 20 seconds
// after a sign-in. Every call on the controller runs on one queue of its
// own, never on the channel's thread.
class SolvaneDaemonController;

void linkContinuousProtection(SolvaneDaemonController *controller);

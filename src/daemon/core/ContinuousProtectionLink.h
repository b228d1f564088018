#pragma once
// Start-up link of continuous protection: the controller for the console
// user's signed-in storage-service account, the channel messages that
// reconfigure it ("CDPTimer", "ExcludeChanged", the set reload after
// "Enumeration" and "BackupSetChanged") and the login's start 20 seconds
// after a sign-in. Every call on the controller runs on one queue of its
// own, never on the channel's thread.
#include <QString>
#include <QStringList>

class SolvaneDaemonController;
class SolvaneVornCDPBackupController;
struct DaemonCoreContext;

// The controller's context names the continuous-protection controller.
void linkContinuousProtection(SolvaneDaemonController *controller);
// Its channel actions and registration services, on the context's
// controller; the daemon's composition installs them once the channel is open.
class ChannelDispatcher;
void installContinuousProtectionChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context);

// After the account's deduplication state changed and its enumerations
// started again: continuous protection of each profile signed in with the
// account takes its settings and the account's kind anew. Queued like the
// rest.
void reloadContinuousProtectionForAccount(SolvaneVornCDPBackupController &protection, const QString &user,
                                          const QStringList &profiles);

// Stops continuous protection when it watches for exactly this account and
// profile (a thin client's logout); otherwise nothing. Queued like the rest.
void stopContinuousProtectionServing(SolvaneVornCDPBackupController &protection, const QString &user, const QString &profile);

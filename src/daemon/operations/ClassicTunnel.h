#pragma once
// The daemon's TLS tunnels for classic (rsync-protocol) accounts, and the
// account-wide choice between the tunnel and a direct connection.
//
// A backup and a restore each have a tunnel of their own (own local port,
// own configuration and PID file), so that ending one never stops the
// other. A tunnel is stopped only through its PID file, after checking
// that the process runs the tunnel program (StunnelLauncher).
//
// The choice is the boolean "SKeyL" of the daemon preferences (absent
// means the tunnel). An operation whose tunnel kept failing goes direct
// for itself alone: the preference is not turned off for later ones.
#include "model/SolvaneUserData.h"
#include "rsync/StunnelLauncher.h"

#include <QString>

#include <functional>

namespace ClassicTunnel {

enum class Kind { Restore, Backup };

// The windowing toolkit's version number this build answers for: the
// current one, where the tunnel follows the preference. The releases
// 1343 to 1349 had no working TLS tunnel.
inline constexpr double kToolkitVersion = 2299.0;

StunnelLauncher::Files files(Kind kind);
// "--port=N": the tunnel's local port, or the server's direct port.
QString portArgument(Kind kind, bool ssl);

bool shouldEnableSSL(double toolkitVersion = kToolkitVersion,
                     const std::function<void(const QString &)> &interactiveTrace = {});
// Stores the choice under "SKeyL", keeping the file's other keys.
bool recordSSLPreference(bool ssl, QString *error = nullptr);

bool launch(Kind kind, const QString &server, QString *error = nullptr);
bool stop(Kind kind, QString *error = nullptr);

// What a manager does with them; each failure goes to trace.
using Trace = std::function<void(const QString &)>;
// Sets the account's TLS flag and port option, stops a tunnel left
// running and starts one when the tunnel is chosen. False when the chosen
// tunnel did not start or is not ours alone on its fixed port: the
// operation then fails with *failure (the reason, for the user) and never
// points the utility at that port, where whoever holds it would receive
// the login exchange and the files. It does not go direct either: a
// program that holds a local port must not be able to turn the tunnel off.
bool chooseConnection(Kind kind, SolvaneUserData &user, const Trace &trace, QString *failure);
// Before each start of the utility through the tunnel (each engine's try
// and retry reuse its fixed port): true when the account goes direct, or
// the running tunnel still holds the port alone, or a fresh one does. A
// tunnel that died left the port to whoever takes it: false then, with
// *failure, as chooseConnection fails.
bool keepHoldingItsPort(Kind kind, const SolvaneUserData &user, const Trace &trace, QString *failure);
// Stops the tunnel when the account uses it.
void stopWhenUsed(Kind kind, const SolvaneUserData &user, const Trace &trace);
// The pool goes direct for this operation: the account's flag is cleared
// (with the direct port option) and the tunnel stops; the preference is
// left as it was, so the next operation tries the tunnel again.
void switchToDirect(Kind kind, SolvaneUserData &user, const Trace &trace);

} // namespace ClassicTunnel

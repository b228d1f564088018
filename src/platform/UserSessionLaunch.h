#pragma once
// Starts a desktop program for a user, in that user's own login session,
// from a root service. The user's service manager starts it (systemd-run
// --user for the user's instance), so it runs as the user, with the
// session's display and environment, and nothing of root is handed on.
#include <QString>

#include <functional>

namespace UserSessionLaunch {

// False (with the reason) when the user name is not a plain local name,
// the program is not an absolute path to an executable file, or the
// user's service manager did not take the program within 10 seconds.
bool launch(const QString &user, const QString &program, QString *why = nullptr);

// Tests: the launch is recorded instead (an empty function restores it).
using Launcher = std::function<bool(const QString &user, const QString &program)>;
void setLauncherForTests(Launcher launcher);

} // namespace UserSessionLaunch

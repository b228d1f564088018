#pragma once
// The users' logind sessions (the sessions folder, settings key
// "LoginSessionsFolder", read as HVUtility reads the console seat).
#include <QString>

namespace LoginSessions {

// Whether logind knows the user by a session that is not closing (the
// user's login records); with graphicalOnly, by one with a graphical
// display (x11, wayland, mir), which stands for the user's desktop running.
bool userHasSession(const QString &user, bool graphicalOnly);

} // namespace LoginSessions

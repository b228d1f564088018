#pragma once
// The monitor's login item in a user's session: the user's own autostart
// entry of the same name as the system-wide one the package installs. A
// start switched off is an entry marked hidden, since removing the user's
// entry would let the system-wide one start the monitor at every login.
// The monitor writes it for its own user; the daemon for a user whose
// monitor does not run when the console changes the switch.
#include <QString>

namespace MonitorAutostart {

// The entry's text: program started as Exec, named after the product,
// with its icon; off gives the hidden form.
QString entryText(const QString &productName, const QString &program, const QString &icon, bool off);

} // namespace MonitorAutostart

#pragma once
// The signed-in account as the rest of the monitor reads it: the login
// details' account as the daemon names it, and the shared account record
// set from the details, so that what depends on the account's kind reads
// the signed-in one.
#include <QString>
#include <QVariantMap>

namespace monitor {

// The account as the daemon names it in its requests and progress: the
// login details' account without the profile the application may add.
QString requestAccount(const QVariantMap &login);
// The login details' account as the shared account record (empty details
// leave it as it is).
void loadSharedAccount(const QVariantMap &details);

} // namespace monitor

// The connection of a classic account's restore: through the restore
// tunnel (its local port) unless the daemon preferences say direct.
#include "operations/ClassicTunnel.h"
#include "operations/SolvaneRestoreManager.h"

namespace {

constexpr ClassicTunnel::Kind kKind = ClassicTunnel::Kind::Restore;

} // namespace

// The connection is chosen on a copy of the account, and the copy is stored back whether or not
// the tunnel is usable.
bool SolvaneRestoreManager::checkForSSL()
{
    SolvaneUserData user = *userObject();
    QString failure;
    const bool usable = ClassicTunnel::chooseConnection(
        kKind, user, [this](const QString &line) { writeTraceWithString(line, true); }, &failure);
    setUserObject(user);
    // A run that may no longer continue gets no failure from here; the caller still sees false.
    if (!usable && shouldContinueEngineProcessing())
        fail(failure);
    return usable;
}

bool SolvaneRestoreManager::tunnelHoldsItsPort()
{
    // For a server type other than Rsync the answer is true without asking about a tunnel.
    return operationData()->serverType() != AccountServerType::Rsync || classicTunnelHoldsItsPort(kKind);
}

void SolvaneRestoreManager::cleanExecutables()
{
    if (operationData()->serverType() == AccountServerType::Rsync)
        ClassicTunnel::stopWhenUsed(kKind, *userObject(), [this](const QString &line) { writeTraceWithString(line, true); });
}

void SolvaneRestoreManager::disableSSLAndKillSSLExe()
{
    SolvaneUserData user = *userObject();
    ClassicTunnel::switchToDirect(kKind, user, [this](const QString &line) { writeTraceWithString(line, true); });
    // Without this store, whatever the switch changed in the copy would be lost.
    setUserObject(user);
}

/*
 * Prepares a backup with two sets of engine arguments: one for a direct connection, kept aside
 * under a lock, and one for the connection that checkForSSL() settles on. The connection lives in
 * the user object, so each step copies that object, changes it and stores it back before arguments
 * are built from it. Once all engines are done, the tunnel is dealt with before the base class
 * finishes the run.
 */
#include "operations/RsyncBackupManager.h"

#include "operations/ClassicTunnel.h"
#include "records/EngineArgumentTable.h"

namespace {

constexpr ClassicTunnel::Kind kKind = ClassicTunnel::Kind::Backup;

} // namespace

SolvaneRsyncBackupManager::SolvaneRsyncBackupManager() = default;

SolvaneRsyncBackupManager::~SolvaneRsyncBackupManager() = default;

EngineArgumentSet SolvaneRsyncBackupManager::disableSSLArguments() const
{
    QMutexLocker lock(&mArgumentsLock);
    return mDisableSSLArguments;
}

bool SolvaneRsyncBackupManager::initializeBackupOperation()
{
    initializeBackupDetails();
    setArgumentsWhenSSlIsDisabled();
    checkForSSL();
    // Built a second time: setArgumentsWhenSSlIsDisabled() built them for the direct connection,
    // and checkForSSL() has since stored its own choice in the user object.
    setBackupArguments();
    if (!shouldContinueEngineProcessing()) {
        updateControllerWithOperationCompletion();
        return false;
    }
    enginesController().setEngineArgumentsForRsyncAccountWithDisabledSSl(disableSSLArguments());
    return true;
}

void SolvaneRsyncBackupManager::setArgumentsWhenSSlIsDisabled()
{
    SolvaneUserData user = *userObject();
    user.setIsSSL(false);
    user.setPort(ClassicTunnel::portArgument(kKind, false));
    setUserObject(user);
    setBackupArguments();
    EngineArgumentSet copy = enginesController().engineArguments();
    // The port is set in the copy alone; the controller's own arguments stay as built.
    copy.insert(EngineArgumentTable::key(EngineArgumentTable::MPortArgument),
                ClassicTunnel::portArgument(kKind, false));
    QMutexLocker lock(&mArgumentsLock);
    mDisableSSLArguments = copy;
}

void SolvaneRsyncBackupManager::checkForSSL()
{
    SolvaneUserData user = *userObject();
    ClassicTunnel::chooseConnection(kKind, user, [this](const QString &line) { writeTraceWithString(line, true); });
    setUserObject(user);
}

void SolvaneRsyncBackupManager::cleanExecutables()
{
    ClassicTunnel::stopWhenUsed(kKind, *userObject(), [this](const QString &line) { writeTraceWithString(line, true); });
}

void SolvaneRsyncBackupManager::disableSSLAndKillSSLExe()
{
    SolvaneUserData user = *userObject();
    ClassicTunnel::switchToDirect(kKind, user, [this](const QString &line) { writeTraceWithString(line, true); });
    setUserObject(user);
}

void SolvaneRsyncBackupManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    cleanExecutables();
    SolvaneEnumerateBackupManager::enginesControllerDidCompleteAllEnginesProcessing();
}

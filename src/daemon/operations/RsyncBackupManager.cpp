#include "operations/RsyncBackupManager.h"

#include "operations/ClassicTunnel.h"
#include "records/EngineArgumentTable.h"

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
    user.setPort(ClassicTunnel::portArgument(ClassicTunnel::Kind::Backup, false));
    setUserObject(user);
    setBackupArguments();
    EngineArgumentSet copy = enginesController().engineArguments();
    copy.insert(EngineArgumentTable::key(EngineArgumentTable::MPortArgument),
                ClassicTunnel::portArgument(ClassicTunnel::Kind::Backup, false));
    QMutexLocker lock(&mArgumentsLock);
    mDisableSSLArguments = copy;
}

void SolvaneRsyncBackupManager::checkForSSL()
{
    SolvaneUserData user = *userObject();
    const bool ssl = ClassicTunnel::shouldEnableSSL(ClassicTunnel::kToolkitVersion, [this](const QString &line) {
        writeTraceWithString(line, true);
    });
    user.setIsSSL(ssl);
    user.setPort(ClassicTunnel::portArgument(ClassicTunnel::Kind::Backup, ssl));
    setUserObject(user);
    cleanExecutables();
    if (ssl)
        launchStunnel();
}

void SolvaneRsyncBackupManager::cleanExecutables()
{
    if (!userObject()->isSSL())
        return;
    QString error;
    if (!ClassicTunnel::stop(ClassicTunnel::Kind::Backup, &error))
        writeTraceWithString(QStringLiteral("The backup tunnel did not stop: %1").arg(error), true);
}

bool SolvaneRsyncBackupManager::launchStunnel()
{
    // A tunnel that does not come up is not fatal: the engines then fail to
    // connect, retry, and the pool goes direct.
    QString error;
    if (!ClassicTunnel::launch(ClassicTunnel::Kind::Backup, userObject()->vornServerIP(), &error)) {
        writeTraceWithString(QStringLiteral("The backup tunnel did not start: %1").arg(error), true);
        return false;
    }
    return true;
}

void SolvaneRsyncBackupManager::disableSSLAndKillSSLExe()
{
    QString error;
    if (!ClassicTunnel::recordSSLPreference(userObject()->isSSL(), &error))
        writeTraceWithString(QStringLiteral("The TLS preference was not written: %1").arg(error), true);
    if (!ClassicTunnel::stop(ClassicTunnel::Kind::Backup, &error))
        writeTraceWithString(QStringLiteral("The backup tunnel did not stop: %1").arg(error), true);
}

void SolvaneRsyncBackupManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    cleanExecutables();
    SolvaneEnumerateBackupManager::enginesControllerDidCompleteAllEnginesProcessing();
}

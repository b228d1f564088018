#include "operations/SolvaneRsyncBackupManager.h"
#include "platform/ProcessStarts.h"

#include "operations/ClassicTunnel.h"
#include "records/EngineArgumentTable.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr ClassicTunnel::Kind kKind = ClassicTunnel::Kind::Backup;

// How long the run that makes the machine's folder on the server may take:
// the utility gives up on a silent server after its own timeout, and the
// run is killed a little later.
constexpr int kFolderRunTimeoutSeconds = 60;
constexpr int kFolderRunWaitMs = (kFolderRunTimeoutSeconds + 30) * 1000;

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
    const bool connected = checkForSSL();
    setBackupArguments();
    if (!connected || !shouldContinueEngineProcessing()) {
        updateControllerWithOperationCompletion();
        return false;
    }
    enginesController().setEngineArgumentsForRsyncAccountWithDisabledSSl(disableSSLArguments());
    makeServerFolder(enginesController().engineArguments());
    return true;
}

bool SolvaneRsyncBackupManager::makeServerFolder(const EngineArgumentSet &set)
{
    using Table = EngineArgumentTable;
    const QString utility = set.value(Table::key(Table::MRuzPath));
    const QString port = set.value(Table::key(Table::MPortArgument));
    const QString target = set.value(Table::key(Table::MUserAtServer));
    QTemporaryDir empty;
    if (utility.isEmpty() || target.isEmpty() || !empty.isValid())
        return false;
    // The contents of an empty folder, copied to the machine's folder: the
    // receiver makes the folder when it is missing and changes nothing
    // when it is there.
    // The port and the target come last, as in the engines' runs.
    QStringList arguments{Table::optionText(Table::MProgressForRsyncArgument), QStringLiteral("-r"),
                          QStringLiteral("--timeout=%1").arg(kFolderRunTimeoutSeconds), empty.path() + QLatin1Char('/')};
    if (!port.isEmpty())
        arguments << port;
    arguments << target;
    QProcess run;
    run.setProcessEnvironment(enginesController().getEnvironment());
    run.setStandardInputFile(QProcess::nullDevice());
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setProgram(utility);
    run.setArguments(arguments);
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("computer folder on the rsync server"), run, false, &refused)) {
        writeTraceWithString(QStringLiteral("The computer folder was not made on the server (%1): %2").arg(target, refused), true);
        return false;
    }
    if (!run.waitForFinished(kFolderRunWaitMs)) {
        run.kill();
        run.waitForFinished(5000);
    }
    const bool made = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    writeTraceWithString(made ? QStringLiteral("The computer folder is on the server: %1").arg(target)
                              : QStringLiteral("The computer folder was not made on the server (%1): %2")
                                    .arg(target, QString::fromUtf8(run.readAll()).trimmed().left(400)),
                         true);
    return made;
}

void SolvaneRsyncBackupManager::setArgumentsWhenSSlIsDisabled()
{
    SolvaneUserData user = *userObject();
    user.setIsSSL(false);
    user.setPort(ClassicTunnel::portArgument(kKind, false));
    setUserObject(user);
    setBackupArguments();
    EngineArgumentSet copy = enginesController().engineArguments();
    copy.insert(EngineArgumentTable::key(EngineArgumentTable::MPortArgument),
                ClassicTunnel::portArgument(kKind, false));
    QMutexLocker lock(&mArgumentsLock);
    mDisableSSLArguments = copy;
}

bool SolvaneRsyncBackupManager::checkForSSL()
{
    SolvaneUserData user = *userObject();
    QString failure;
    const bool usable = ClassicTunnel::chooseConnection(
        kKind, user, [this](const QString &line) { writeTraceWithString(line, true); }, &failure);
    setUserObject(user);
    if (!usable && operationData()->recordFailure())
        setErrorDescription(failure);
    return usable;
}

bool SolvaneRsyncBackupManager::tunnelHoldsItsPort()
{
    return classicTunnelHoldsItsPort(kKind);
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
    // The lists still to come go direct too (their builder keeps its own
    // set, which would name the tunnel that is gone now).
    switchSliceArguments(disableSSLArguments(), false);
    // The first runs may never have reached the server to make the folder.
    makeServerFolder(disableSSLArguments());
}

void SolvaneRsyncBackupManager::didEndAllEngines()
{
    cleanExecutables();
}

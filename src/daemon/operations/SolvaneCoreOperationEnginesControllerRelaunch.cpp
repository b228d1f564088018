// The engine pool's relaunch without TLS: the running engines stop and
// their slices start again against the account's direct port and target.
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"

#include "model/SolvaneUserData.h"
#include "platform/Timing.h"

#include <QFile>

using namespace SolvaneEnginePool;

namespace {

// "user@server::module/folder": the server part of the new target with the
// module and folder of the old one.
QString withModuleOf(const QString &newTarget, const QString &oldTarget)
{
    const qsizetype newSeparator = newTarget.indexOf(QLatin1String("::"));
    const qsizetype oldSeparator = oldTarget.indexOf(QLatin1String("::"));
    if (newSeparator < 0 || oldSeparator < 0)
        return newTarget;
    return newTarget.left(newSeparator) + QLatin1String("::") + oldTarget.mid(oldSeparator + 2);
}

// The source of a restore engine's run: the last line but one of its
// argument file.
QString restoreSourceOf(const QString &argumentFile)
{
    QFile file(argumentFile);
    if (argumentFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    return lines.size() >= 2 ? lines.at(lines.size() - 2) : QString();
}

} // namespace

bool SolvaneCoreOperationEnginesController::relaunchEnginesAndDisableSSl()
{
    bool taken = false;
    d->serial.sync([this, &taken] { taken = relaunchStep(); });
    return taken;
}

bool SolvaneCoreOperationEnginesController::relaunchStep()
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    const SolvaneUserData *user = manager ? manager->userObject() : nullptr;
    if (mRelaunchedWithoutTLS || !user || !user->isSSL() || !managerContinues())
        return false;
    mRelaunchedWithoutTLS = true;
    const bool restore = isRestoreType(mOperationData ? mOperationData->type() : CoreOperationType::OnlineBackup);

    QList<RelaunchEntry> entries;
    for (const std::shared_ptr<Engine> &engine : d->engines.operations()) {
        if (engine->isReplaced())
            continue;
        RelaunchEntry entry;
        entry.engineNumber = engine->engineNumber();
        entry.index = engine->sliceIndex();
        entry.oldTarget = restore ? restoreSourceOf(engine->argumentsFilePath())
                                  : engine->engineArguments().value(engine->engineArguments().size() - 1);
        entries << entry;
        engine->setReplaced();
        engine->stopEngine();
        ++mNumberOfEnginesCompletedProcessing;
    }
    writeTraceWithString(QStringLiteral("Relaunching %1 engines without TLS").arg(number(entries.size())), true);
    // The manager's account record goes direct (so that every engine made
    // from now on copies that), the choice is recorded and the tunnel stops.
    manager->disableSSLAndKillSSLExe();
    EngineArgumentSet direct = engineArgumentsForRsyncAccountWithDisabledSSl();
    if (!direct.isEmpty()) {
        // The direct set was made at the start: the bandwidth of now, and
        // the hold of a pause, stay as they are.
        direct.keepBandwidthOf(engineArguments());
        setEngineArguments(direct);
    }
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        array->setUserIsSSL(false);
    // The stopped engines end meanwhile; the new ones start after the pause,
    // still on this worker, so no completion step comes in between.
    d->serial.post([this, entries] {
        Timing::sleepMs(kRelaunchPauseMs);
        relaunchEngines(entries);
    });
    return true;
}

void SolvaneCoreOperationEnginesController::relaunchEngines(const QList<RelaunchEntry> &entries)
{
    for (const RelaunchEntry &entry : entries) {
        if (!managerContinues()) {
            writeTraceWithString(QStringLiteral("Relaunch of slice %1 dropped: the operation ends").arg(number(entry.index)),
                                 true);
            continue;
        }
        if (engineStartsHeld()) {
            writeTraceWithString(QStringLiteral("Relaunch of slice %1 held while the bandwidth is paused").arg(number(entry.index)),
                                 true);
            mHeldRelaunch << entry;
            mHeldRelaunchCount = mHeldRelaunch.size();
            continue;
        }
        relaunchEngine(entry);
    }
    // Slices dropped above were counted complete already; the pool may be
    // done now.
    if (mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load() && delegate()
        && delegate()->shouldCompleteEngineProcessing() && !managerContinues())
        completePool(QStringLiteral("Engine operation complete called after the relaunch without TLS"));
}

bool SolvaneCoreOperationEnginesController::startHeldRelaunch(qint64 queued)
{
    if (mHeldRelaunch.isEmpty())
        return false;
    if (queued < mNumberOfEngines.load() && !engineStartsHeld()) {
        const RelaunchEntry entry = mHeldRelaunch.takeFirst();
        mHeldRelaunchCount = mHeldRelaunch.size();
        relaunchEngine(entry);
    }
    return true;
}

void SolvaneCoreOperationEnginesController::relaunchEngine(const RelaunchEntry &entry)
{
    const bool restore = isRestoreType(mOperationData ? mOperationData->type() : CoreOperationType::OnlineBackup);
    // A backup's list may come from a builder that keeps its own argument
    // set: the port and the target, last but one and last, are the direct
    // set's. (A restore's source is built by the array from the slice's
    // header lines, with the direct set and the account direct.)
    const EngineArgumentSet direct = engineArgumentsForRsyncAccountWithDisabledSSl();
    const QString directPort = direct.value(EngineArgumentTable::key(EngineArgumentTable::MPortArgument));
    const QString directTarget = direct.value(EngineArgumentTable::key(EngineArgumentTable::MUserAtServer));
    QStringList arguments = argumentsWithInputFileIndex(entry.index);
    if (!restore && arguments.size() >= 3) {
        if (!directPort.isEmpty())
            arguments[arguments.size() - 2] = directPort;
        if (!directTarget.isEmpty())
            arguments.last() = directTarget;
    }
    const qsizetype at = arguments.size() - (restore ? 2 : 1);
    if (at >= 1 && !entry.oldTarget.isEmpty())
        arguments[at] = withModuleOf(arguments.at(at), entry.oldTarget);
    writeTraceWithString(QStringLiteral("Relaunching engine %1 for file index %2 without TLS")
                             .arg(number(entry.engineNumber), number(entry.index)),
                         true);
    createEngineOperationWithArguments(arguments, entry.engineNumber, entry.index);
}

// The engine pool's files and arguments: the paths of each slice's input,
// output, error and argument files, the operation's throttle and cancel
// files, the engines' environment and retry counts, and each engine's
// argument list.
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"

#include "protocol/CoreOperationRequest.h"

#include "model/SolvaneUserData.h"
#include "platform/AtomicFile.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QMutexLocker>

using namespace SolvaneEnginePool;

namespace {

// Fills "%@", "%lld", "%ld" and "%d" of a settings template, left to right.
QString fillFormat(const QString &templ, const QStringList &values)
{
    static const QStringList tokens = {QStringLiteral("%@"), QStringLiteral("%lld"), QStringLiteral("%ld"),
                                       QStringLiteral("%d")};
    QString out;
    qsizetype at = 0;
    qsizetype next = 0;
    while (at < templ.size()) {
        qsizetype found = -1;
        qsizetype length = 0;
        if (next < values.size()) {
            for (const QString &token : tokens) {
                const qsizetype i = templ.indexOf(token, at);
                if (i >= 0 && (found < 0 || i < found || (i == found && token.size() > length))) {
                    found = i;
                    length = token.size();
                }
            }
        }
        if (found < 0) {
            out += templ.mid(at);
            break;
        }
        out += templ.mid(at, found - at);
        out += values.at(next++);
        at = found + length;
    }
    return out;
}

} // namespace

QString SolvaneCoreOperationEnginesController::engineInputFileName() const
{
    if (mBuildingSmallFileSlice.load())
        return HVLocalizedString(QStringLiteral("EngineSmallFileInputName"));
    return mEngineInputFileName;
}

QString SolvaneCoreOperationEnginesController::sliceFilePath(const char *key, qint64 index) const
{
    return fillFormat(HVLocalizedString(QString::fromLatin1(key)), {mPathForOperationFolder, number(index)});
}

QString SolvaneCoreOperationEnginesController::engineOutputFilePath(const char *key, qint64 index) const
{
    const QString folder = mEngineOutputFolder.isEmpty() ? mPathForOperationFolder : mEngineOutputFolder;
    return fillFormat(HVLocalizedString(QString::fromLatin1(key)), {folder, number(index)});
}

QString SolvaneCoreOperationEnginesController::inputFilePath(qint64 index) const
{
    // The array names the files its lists refer to.
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->inputFilePath(index, mBuildingSmallFileSlice.load() ? EngineArgumentArray::SliceKind::SmallFile
                                                                          : EngineArgumentArray::SliceKind::Regular);
    return fillFormat(HVLocalizedString(QStringLiteral("EngineInputFilePath")),
                      {mPathForOperationFolder, engineInputFileName(), number(index)});
}

QString SolvaneCoreOperationEnginesController::outputFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->outputFilePath(index);
    return engineOutputFilePath("EngineOutputFilePath", index);
}

QString SolvaneCoreOperationEnginesController::errorFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->errorFilePath(index);
    return engineOutputFilePath("EngineErrorFilePath", index);
}

QString SolvaneCoreOperationEnginesController::inputArgFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->argumentFilePath(index);
    return sliceFilePath("EngineArgumentFilePath", index);
}

QString SolvaneCoreOperationEnginesController::throttleFilePath(const QString &operationFolder)
{
    return fillFormat(HVLocalizedString(QStringLiteral("OperationThrottleFilePath")), {operationFolder});
}

QString SolvaneCoreOperationEnginesController::cancelFilePath(const QString &operationFolder)
{
    return fillFormat(HVLocalizedString(QStringLiteral("OperationCancelFilePath")), {operationFolder});
}

bool SolvaneCoreOperationEnginesController::writeOperationFile(HVBackupProgressLogger &logger, const QString &path,
                                                               const QString &value, const QString &trustedBase,
                                                               const std::optional<std::pair<uid_t, gid_t>> &owner)
{
    AtomicFile::Options options;
    options.mode = 0644;
    options.trustedBase = trustedBase;
    if (owner) {
        // The engine's user reads it; the folder is root's, so the user
        // cannot rename or replace it.
        options.mode = 0600;
        options.owner = owner->first;
        options.group = owner->second;
    }
    QString error;
    if (AtomicFile::write(path, value.toUtf8(), options, &error))
        return true;
    logger.logInteractiveTrace(
        QStringLiteral("Could not write operation file: %1").arg(error), true);
    return false;
}

QProcessEnvironment SolvaneCoreOperationEnginesController::getEnvironment() const
{
    // An engine run as the user gets only what a user's program needs.
    QProcessEnvironment environment = Processes::childEnvironment(childIdentity());
    environment.insert(QStringLiteral("SHELL"), HVLocalizedString(QStringLiteral("EngineShellPath")));
    // The rsync daemon's password reaches the utility in its environment,
    // which only the utility's own user and root can read; never in its
    // command line.
    environment.remove(QStringLiteral("RSYNC_PASSWORD"));
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if (const SolvaneUserData *user = manager ? manager->userObject() : nullptr; user && !user->loggedPassword().isEmpty())
        environment.insert(QStringLiteral("RSYNC_PASSWORD"), user->loggedPassword());
    return environment;
}

bool SolvaneCoreOperationEnginesController::shouldEngineRetry() const
{
    if (!mOperationData)
        return false;
    const CoreOperationType type = mOperationData->type();
    return type == CoreOperationType::OnlineBackup || type == CoreOperationType::OnlineRestore;
}

qint64 SolvaneCoreOperationEnginesController::perEngineRetryCount() const
{
    if (mOperationData && mOperationData->type() == CoreOperationType::OnlineRestore)
        return kOnlineRestoreRetryCount;
    return SolvaneCoreOperationEngineOperation::ENGINE_RETRY_COUNT;
}

void SolvaneCoreOperationEnginesController::setArgumentArrayBuilder(ArgumentArrayBuilder builder)
{
    QMutexLocker lock(&mLock);
    mArgumentArrayBuilder = std::move(builder);
}

QStringList SolvaneCoreOperationEnginesController::argumentsWithInputFileIndex(qint64 index)
{
    const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray();
    if (!array) {
        ArgumentArrayBuilder builder;
        {
            QMutexLocker lock(&mLock);
            builder = mArgumentArrayBuilder;
        }
        return builder ? builder(*this, index) : QStringList();
    }
    return array->argumentsWithInputFileIndex(index, mBuildingSmallFileSlice.load()
                                                         ? EngineArgumentArray::SliceKind::SmallFile
                                                         : EngineArgumentArray::SliceKind::Regular);
}

bool SolvaneCoreOperationEnginesController::engineStartsHeld() const
{
    // The pool's own set: a backup's pool builds its lists through a
    // builder and holds no array, and an array is handed the same set.
    QMutexLocker lock(&mLock);
    return mEngineArguments.isThrottlePaused();
}

QString SolvaneCoreOperationEnginesController::engineBandwidthLimitArgument() const
{
    QMutexLocker lock(&mLock);
    return mEngineArguments.value(EngineArgumentTable::key(EngineArgumentTable::Mbwlimit));
}

/*
 * Runs one engine, a child process working on one slice of a job's list, from its start through
 * retries to its completion report. main() loops over runs of a SolvaneCoreOperationProcessLib.
 * The runner's callbacks pass its text to an output and an error parser, whose findings come back
 * through the parser callbacks, fill the engine's file lists and figures and go on to the manager.
 * When a run ends, taskDidFinishedForEngine either waits and asks main() for another run or
 * completes the engine. The report to the controller is then kept as a block until
 * takeCompletionBlock hands it out. mCondition guards the pointers that stopEngine follows into a
 * running process or a waiting event loop.
 */
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/CoreRunFolder.h"

#include "protocol/CoreOperationRequest.h"

#include "joblists/SolvaneCoreOperationOutputParserController.h"

#include "model/SolvaneUserData.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "processes/UtilityRetry.h"
#include "vorn/DataHandler.h"
#include "vorn/HVSYNCParser.h"

#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>

#include <exception>

namespace {

// Guards gOperationExists, which the whole process shares. terminateEngineProcessing calls the
// check with this lock held, so a check must not call setOperationExistsCheck,
// hasOperationExistsCheck or operationExistsCheck itself: QMutex is not recursive and the call
// would block for good.
QMutex gOperationExistsLock;
SolvaneCoreOperationEngineOperation::OperationExistsCheck gOperationExists;

// Searched for inside a retry error's description. A hit makes the next run use the server's
// address in place of its name.
const QString kServiceNotKnown = QStringLiteral("nodename nor servname provided, or not known");
// The blank at the end belongs to the prefix: reportNonRegularFiles takes what follows it as the
// quoted name, and a blank left over would shift the quotes.
const QString kNonRegularPrefix = QStringLiteral("skipping non-regular file ");

bool isRestoreType(CoreOperationType type)
{
    return CoreOperationRequest::isRestoreType(type);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// The server part of a "user@server::path" argument gets the address in
// place of the name; the path after "::" is never touched.
QString withServerAddress(const QString &argument, const QString &name, const QString &address)
{
    // With name "srv" and address "A", "u@srv::m/srv" becomes "u@A::m/srv". Without a "::" there
    // is no path to spare, and each occurrence in the argument is replaced.
    const qsizetype separator = argument.indexOf(QLatin1String("::"));
    if (separator < 0)
        return QString(argument).replace(name, address);
    QString serverPart = argument.left(separator);
    serverPart.replace(name, address);
    return serverPart + argument.mid(separator);
}

// A "user@localhost::module" argument names the daemon's own tunnel,
// whose local end carries the run's port.
bool throughLocalTunnel(const QString &serverArgument)
{
    const qsizetype separator = serverArgument.indexOf(QLatin1String("::"));
    if (separator < 0)
        return false;
    const QString server = serverArgument.left(separator);
    // The host begins after the last "@", so an account name that holds an "@" itself still works:
    // "a@b@localhost" gives "localhost". Without an "@" lastIndexOf gives -1, and mid(0) keeps the
    // whole server part.
    return server.mid(server.lastIndexOf(u'@') + 1) == QLatin1String("localhost");
}

} // namespace

// ---------------------------------------------------------------------------

SolvaneCoreOperationEngineOperation::SolvaneCoreOperationEngineOperation(qint64 engineNumber,
                                                                         const QStringList &arguments,
                                                                         const CoreOperationsContext &context)
    : mContext(context), mEngineNumber(engineNumber), mEngineArguments(arguments)
{
    // The setter also makes this engine the parser's delegate, which a plain assignment to
    // mParserController would not do.
    setOutputParser(makeBasicEngineOutputParser());
    mErrorParserController.setOpDelegate(this);
}

SolvaneCoreOperationEngineOperation::~SolvaneCoreOperationEngineOperation() = default;

// Takes ownership and drops the parser held before. Null is accepted: the engine then runs without
// reading its output, as the other methods test mParserController before they use it.
void SolvaneCoreOperationEngineOperation::setOutputParser(std::unique_ptr<SolvaneEngineOutputParsing> parser)
{
    mParserController = std::move(parser);
    if (mParserController)
        mParserController->setOpDelegate(this);
}

void SolvaneCoreOperationEngineOperation::setOperationExistsCheck(OperationExistsCheck check)
{
    QMutexLocker lock(&gOperationExistsLock);
    gOperationExists = std::move(check);
}

bool SolvaneCoreOperationEngineOperation::hasOperationExistsCheck()
{
    QMutexLocker lock(&gOperationExistsLock);
    return bool(gOperationExists);
}

// Hands out a copy, so the caller runs the check without holding the lock. The copy may be empty
// and has to be tested before it is called.
SolvaneCoreOperationEngineOperation::OperationExistsCheck SolvaneCoreOperationEngineOperation::operationExistsCheck()
{
    QMutexLocker lock(&gOperationExistsLock);
    return gOperationExists;
}

QString SolvaneCoreOperationEngineOperation::operationName() const
{
    const QString name = CoreOperationRequest::operationTypeName(mEngineOperationType);
    return name.isNull() ? QStringLiteral("") : name;
}

void SolvaneCoreOperationEngineOperation::trace(const QString &message) const
{
    const QString kind = mParserType == ParserType::Links ? QStringLiteral("Link Engine") : QStringLiteral("Engine");
    rawTrace(QStringLiteral("[%1] %2 No : %3 | %4 ").arg(operationName(), kind, number(mEngineNumber), message));
}

void SolvaneCoreOperationEngineOperation::rawTrace(const QString &message) const
{
    mContext.logger->logInteractiveTrace(message, true);
}

SolvaneEngineDetails SolvaneCoreOperationEngineOperation::details() const
{
    SolvaneEngineDetails details;
    details.engineDetails = mEngineStatsModel;
    details.engineNumber = mEngineNumber;
    details.engineIdentifier = mEngineIdentifier;
    return details;
}

// Moves the block out under the lock and leaves an empty one, so one installed report is handed
// out once. The caller runs it without mCondition held, and must expect an empty function when no
// report was installed.
std::function<void()> SolvaneCoreOperationEngineOperation::takeCompletionBlock()
{
    QMutexLocker lock(&mCondition);
    return std::exchange(mCompletionBlock, {});
}

// ---------------------------------------------------------------------------
// The unit of work

void SolvaneCoreOperationEngineOperation::main()
{
    // stopEngine reads this flag to choose between stopping a process and ending the engine
    // itself, so it is set before anything else. Each way out clears it before setting mFinished.
    mExecuting = true;
    // An engine cancelled while it waited for its turn starts no process but still goes through
    // terminateEngineProcessing, so that its completion can be reported.
    if (isCancelled()) {
        terminateEngineProcessing();
        mExecuting = false;
        mFinished = true;
        return;
    }

    SolvaneCoreOperationProcessLib runner(*mContext.logger);
    bool stoppedFirst = false;
    {
        // The stop flag is read and the runner published under one lock. stopEngine sets the flag
        // before it takes the same lock, so either this block sees the stop or stopEngine finds
        // the runner; a stop between the two steps cannot be lost.
        QMutexLocker lock(&mCondition);
        stoppedFirst = mEngineStopped.load();
        if (!stoppedFirst)
            mTaskEngineOperation = &runner;
    }
    if (stoppedFirst) {
        terminateEngineProcessing();
    } else {
        do {
            // Reset for each pass: another run follows just when retryAfterWait has set Next::Run
            // during this one.
            mNext = Next::End;
            // Has to come before setArguments, because on a retry it rewrites mEngineArguments or
            // the argument file.
            startRun();
            runner.setOperationDelegate(this);
            runner.setErrorDataFilePath(mErrorFilePath);
            runner.setTrustedBase(Paths::homeHolding(mProfileName, mOutputFilePath));
            runner.setOutDataFilePath(mOutputFilePath);
            runner.setArguments(mEngineArguments);
            runner.setEnvironment(mEnvironment);
            runner.setChildIdentity(mChildIdentity);
            handListToEngineUser();
            // Asked before each run, retries included, since the tunnel may lose its port while
            // the engine waits.
            if (!tunnelStillOurs()) {
                terminateEngineProcessing();
                break;
            }
            // Returns when the run is complete; taskDidFinishedForEngine has
            // decided by then whether another run follows.
            runner.startProcess();
        } while (mNext == Next::Run);
        // The runner is a local of this method. Its pointer is withdrawn under the lock before it
        // goes out of scope, or stopEngine could call into a destroyed object.
        QMutexLocker lock(&mCondition);
        mTaskEngineOperation = nullptr;
    }
    mExecuting = false;
    mFinished = true;
}

// Decides whether a run may start. Runs without TLS, without a manager, or whose server argument
// does not name the local tunnel pass at once; for the rest the manager's answer about the
// tunnel's port counts.
bool SolvaneCoreOperationEngineOperation::tunnelStillOurs()
{
    if (!mIsSSL || !mManagerDelegate)
        return true;
    // The argument that names the server: a backup's last, the one before
    // the local destination in a restore's argument file.
    QString server;
    if (isRestoreType(mEngineOperationType)) {
        QFile file(mArgumentsFilePath);
        const QStringList lines =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
        // The file holds one argument per line, read from the end: with five lines the server is
        // line index 3 and the destination index 4. A newline at the end of the file would add an
        // empty last element to the split and shift both.
        server = lines.size() >= 2 ? lines.at(lines.size() - 2) : QString();
    } else if (!mEngineArguments.isEmpty()) {
        server = mEngineArguments.last();
    }
    if (!throughLocalTunnel(server) || mManagerDelegate->tunnelHoldsItsPort())
        return true;
    trace(QStringLiteral("The engine does not start: its tunnel no longer holds its port"));
    return false;
}

void SolvaneCoreOperationEngineOperation::handListToEngineUser()
{
    // A backup's lists lie in its root-owned run folder, root's until the
    // engine that reads them starts; a restore's are the user's already.
    if (!mChildIdentity || mInputFilePath.isEmpty() || !Paths::homeHolding(mProfileName, mInputFilePath).isEmpty())
        return;
    QString why;
    // A refusal is traced and does not keep the engine from starting.
    if (!CoreRunFolder::handToUser(mInputFilePath, *mChildIdentity, &why))
        trace(QStringLiteral("The engine's list was not handed to its user: %1").arg(why));
}

void SolvaneCoreOperationEngineOperation::startRun()
{
    // handleRetryError sets this flag during the run before. It has to be cleared before the next
    // one starts, or that run would be taken for a failed one at its end even if it met no error.
    if (mIsEngineRetrying) {
        rewriteArgumentsForRetry();
        takeBandwidthLimitOfNow();
        mIsEngineRetrying = false;
    }
    // Cleared after rewriteArgumentsForRetry, which still reads it to choose between the server's
    // name and its address.
    mIsEngineRetryingForServiceNotKnow = false;
}

void SolvaneCoreOperationEngineOperation::stopEngine()
{
    // Set before any lock is taken; main(), waitForRetry and waitWhileStartsHeld test it under
    // mCondition before they publish something to stop.
    mEngineStopped = true;
    if (mFinished.load())
        return;
    const bool executing = mExecuting.load();
    {
        // The loop lives on the engine's thread, so the quit is posted to it. A quit that arrives
        // before exec() begins stays in the queue and ends the loop as soon as it runs. The
        // waiting methods clear mRetryWait under this lock before their loop is destroyed, so the
        // pointer is valid here.
        QMutexLocker lock(&mCondition);
        if (mRetryWait)
            QMetaObject::invokeMethod(mRetryWait, "quit", Qt::QueuedConnection);
    }
    // Ready: the engine may still run (it has not finished), whether it
    // runs now or waits for its turn.
    const bool ready = !mFinished.load();
    trace((mParserType == ParserType::Links ? QStringLiteral("Stop Link engine isready %1 isExecuting %2")
                                            : QStringLiteral("Stop engine isready %1 isExecuting %2"))
              .arg(ready ? 1 : 0)
              .arg(executing ? 1 : 0));
    if (executing) {
        {
            // Held during stopProcess, so main() cannot withdraw the runner and let it go while it
            // is being stopped.
            QMutexLocker lock(&mCondition);
            if (mTaskEngineOperation)
                mTaskEngineOperation->stopProcess();
        }
        // Keeps the parsers from working through text they already hold. For an engine that is not
        // a link engine, taskDidReceiveData lifts the stop again on the output parser, so that
        // files finished before the stop are still counted.
        if (mParserController)
            mParserController->setShouldStopParsing(true);
        mErrorParserController.setShouldStopParsing(true);
    } else {
        // main() has not begun, so nothing else would prepare the completion report now. If main()
        // runs later it meets the stop flag and starts no process.
        trace(QStringLiteral("Operation stopped before it started executing : terminate engine"));
        terminateEngineProcessing();
    }
}

// ---------------------------------------------------------------------------
// Runner callbacks

void SolvaneCoreOperationEngineOperation::taskDidReceiveData(const QString &lines, SolvaneCoreOperationProcessLib *)
{
    // Once cancelled, link output is traced and dropped. Other output is still parsed, and
    // parserDidReceiveProgressForFileData then lets through just the files that are finished.
    if (isCancelled()) {
        if (mParserType == ParserType::Links) {
            rawTrace(QStringLiteral("LINK-FLOW:Engine No:%1 received data in cancelled state %2").arg(number(mEngineNumber), lines));
            return;
        }
        // The files the utility finished before it was stopped are where
        // it put them: the run's figures count them.
        if (mParserController) {
            mParserController->setShouldStopParsing(false);
            mParserController->parseOutputForEngine(lines);
        }
        return;
    }
    if (mIsEngineRetrying)
        trace(QStringLiteral("Retry Flag set  But task received with data %1").arg(lines.size()));
    // Output means that the engine got going again, so the limit applies to retry errors without
    // data in between. After two retry errors, some data and a third error the count is 1, not 3.
    mEngineRetryCount = 0;
    if (!mParserController)
        return;
    if (mParserType == ParserType::Links)
        mParserController->parseLinkOutputForEngine(lines);
    else
        mParserController->parseOutputForEngine(lines);
}

void SolvaneCoreOperationEngineOperation::taskDidReceiveError(const QString &text, SolvaneCoreOperationProcessLib *runner)
{
    if (isCancelled()) {
        if (mParserType == ParserType::Links)
            rawTrace(QStringLiteral("LINK-FLOW:Engine No:%1 taskDidReceiveError in cancelled state %2").arg(number(mEngineNumber), text));
        return;
    }
    const int status = runner ? runner->terminationStatus() : 0;
    if (mParserType == ParserType::Links) {
        rawTrace(QStringLiteral("LINK-FLOW:Engine No:%1 taskDidReceiveError %2").arg(number(mEngineNumber), text));
        mErrorParserController.parseLinkErrorString(text, status);
    } else {
        trace(QStringLiteral("Engine Task encountered an error: %1").arg(text));
        mErrorParserController.parseErrorString(text, status);
    }
}

void SolvaneCoreOperationEngineOperation::taskDidRefuseOutput(const QString &reason, SolvaneCoreOperationProcessLib *)
{
    // This callback sends one failure without a file name, so
    // errorParserDidReceiveErrorForFileData uses the description as its key. Clearing
    // mShouldEngineRetry holds for the rest of the engine: a retry error already met in this run
    // no longer leads to another one.
    trace(reason);
    // The engine's slice is not done: the run counts a failure the user
    // reads in the session's log, and no retry sends the slice again into
    // an output that would be refused as well.
    mShouldEngineRetry = false;
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Failure);
    error.setErrorDescription(QStringLiteral("Error Info: [%1] [Engine %2] %3")
                                  .arg(HVUtility::getSessionLogTime().toUpper(), number(mEngineNumber),
                                       QStringLiteral("Reason: %1; the engine was stopped").arg(LineCarry::tooLongText())));
    errorParserDidReceiveErrorForFileData(error);
}

void SolvaneCoreOperationEngineOperation::taskDidFinishedForEngine(SolvaneCoreOperationProcessLib *runner)
{
    // Runs inside the runner's startProcess, waits included, so the decision stands when main()
    // tests mNext. A replaced engine reports nothing, a cancelled one ends through
    // terminateEngineProcessing, and the rest retry or complete.
    mNext = Next::End;
    if (mReplaced.load()) {
        trace(QStringLiteral("Engine replaced by the relaunch without TLS"));
        return;
    }
    if (isCancelled()) {
        terminateEngineProcessing();
        return;
    }
    // Error text the parser still holds belongs to this run.
    const int status = runner ? runner->exitStatus() : 0;
    // Has to come before the retry test below: the text still held may itself be a retry error,
    // and that sets mIsEngineRetrying and raises the count.
    if (mParserType == ParserType::Links)
        mErrorParserController.finishLinkErrorString(status);
    else
        mErrorParserController.finishErrorString(status);
    // The limit is inclusive: with a limit of 3, a count of 3 runs again and a count of 4
    // completes the engine. The count rises with each retry error rather than each run, so a run
    // that brings two of them uses up two.
    if (mShouldEngineRetry && mIsEngineRetrying && mEngineRetryCount <= mTotalPerEngineRetryCount) {
        mEngineRetryTime = ENGINE_RETRY_TIME;
        trace(QStringLiteral("Entered in retrying mode for Engine Retrying Count: %1 | Retry time: %2| Per Engine Retry count: %3")
                  .arg(number(mEngineRetryCount), number(mEngineRetryTime), number(mTotalPerEngineRetryCount)));
        // First the fixed delay, then any pause of the bandwidth, and last the decision, which
        // looks again for a stop that came during either wait.
        waitForRetry(mEngineRetryTime);
        waitWhileStartsHeld();
        retryAfterWait();
        return;
    }
    completeEngine();
}

// ---------------------------------------------------------------------------
// Parser callbacks

void SolvaneCoreOperationEngineOperation::parserDidReceiveProgressForFileData(
    const SolvaneCoreOperationProgressModel &progress, std::optional<bool> syncFile)
{
    // syncFile is empty for a file still on its way, true for one that was already in sync and
    // false for one transferred now. After a cancel the finished ones still count, while mere
    // progress is dropped.
    if (isCancelled() && !syncFile)
        return;
    try {
        if (syncFile) {
            // A size that is missing or negative counts as 0; a negative one would turn into a
            // huge number in the unsigned totals.
            const quint64 size = quint64(qMax<qint64>(0, progress.filesize().value_or(0)));
            SolvaneCoreOperationStatsModel &stats = mEngineStatsModel;
            if (*syncFile) {
                stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() + 1);
                stats.setTotalSyncFileSizeForEngine(stats.totalSyncFileSizeForEngine() + size);
                // The list keeps a path once, but the count and the total above grow with each
                // call. Keeping a file from being delivered twice is the output parser's task.
                mEngineSyncBackupFileList.insert(progress.transferedFilePath(), size);
            } else {
                stats.setFileCountSuccessForEngine(stats.fileCountSuccessForEngine() + 1);
                stats.setTotalBackedUpFileSizeForEngine(stats.totalBackedUpFileSizeForEngine() + size);
                mEngineBackupFileList.insert(progress.transferedFilePath(), size);
            }
        }
        // Taken after the figures have changed, so the manager sees totals that include this file.
        SolvaneEngineDetails forManager = details();
        forManager.syncFile = syncFile;
        forManager.afterStop = isCancelled();
        if (mManagerDelegate)
            mManagerDelegate->engineDidRecieveProgressForFileData(progress, forManager);
    } catch (const std::exception &e) {
        // The exception ends here, so the parser can go on with its next line.
        trace(QStringLiteral("Exception in parserDidReceiveProgressForFileData : %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void SolvaneCoreOperationEngineOperation::errorParserDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error)
{
    if (isCancelled())
        return;
    bool isNew = true;
    const QString description = error.errorDescription();
    // Errors are told apart by file name, or by their text when they name no file. A second
    // failure of one file with other words is thus not new: it is neither counted nor sent to the
    // manager again.
    const QString key = error.errorFileName().isEmpty() ? description : error.errorFileName();
    switch (error.FailureType()) {
    // A critical error keeps isNew at true, so it is held back below just when its description is
    // empty or was seen before.
    case OperationFailureType::Critical:
        break;
    case OperationFailureType::Retry:
        // Every retry error reaches the manager once, here; its description
        // is remembered so that it is not forwarded a second time below.
        handleRetryError(error);
        if (!description.isEmpty() && !mEngineErrorLogsFileList.contains(description))
            mEngineErrorLogsFileList.append(description);
        return;
    case OperationFailureType::Skip:
        isNew = !key.isEmpty() && !mEngineSkippedFileList.contains(key);
        if (isNew)
            mEngineSkippedFileList.append(key);
        break;
    case OperationFailureType::Failure:
        isNew = !key.isEmpty() && !mEngineFailureFileList.contains(key);
        if (isNew) {
            mEngineFailureFileList.append(key);
            // Remembered separately so that completeEngine can give the manager these files and
            // their total size.
            if (error.errorCode() == OperationErrorCode::UpdateRetained)
                mUpdateRetainFailureFileList.append(error.errorFileName());
            mEngineStatsModel.setFileCountFailureForEngine(mEngineStatsModel.fileCountFailureForEngine() + 1);
        }
        break;
    default:
        break;
    }
    // Two tests guard the way to the manager: the file must be new to its list and the text new to
    // the log. An error without a description changes the lists and counts above but is not
    // forwarded.
    if (!description.isEmpty() && isNew && !mEngineErrorLogsFileList.contains(description)) {
        mEngineErrorLogsFileList.append(description);
        if (mManagerDelegate)
            mManagerDelegate->engineDidReceiveErrorForFileData(error, details());
    }
}

void SolvaneCoreOperationEngineOperation::willSendToCollectLinkFailedDetails(const QVariantList &failures)
{
    if (mManagerDelegate)
        mManagerDelegate->shouldSendToCollectLinkFailedDetails(failures);
}

void SolvaneCoreOperationEngineOperation::handleRetryError(const SolvaneOperationErrorDataModel &error)
{
    // One such error during a run is enough; the flag then stays set until startRun has used it.
    if (error.errorDescription().contains(kServiceNotKnown))
        mIsEngineRetryingForServiceNotKnow = true;
    // The run is not stopped here. The flag and the count take effect when it ends, in
    // taskDidFinishedForEngine.
    mIsEngineRetrying = true;
    ++mEngineRetryCount;
    trace(QStringLiteral("Retry for engine with retry count: %1").arg(number(mEngineRetryCount)));
    if (mEngineControllerDelegate)
        mEngineControllerDelegate->engineDidReceiveRetryWithEngineNumber(
            EngineTaskReport::retryError(mEngineNumber, mEngineIdentifier));
    if (mManagerDelegate)
        mManagerDelegate->engineDidReceiveErrorForFileData(error, details());
}

// ---------------------------------------------------------------------------
// Retries

void SolvaneCoreOperationEngineOperation::rewriteArgumentsForRetry()
{
    const SolvaneUserData *user = mManagerDelegate ? mManagerDelegate->userObject() : nullptr;
    const QString name = user ? user->vornServerIP() : QString();
    const QString address = user ? user->serverIP() : QString();
    // The name gives way to the address when the last run could not resolve it and both are known.
    // The change lasts, because later retries start from the arguments rewritten here.
    const bool useAddress = mIsEngineRetryingForServiceNotKnow && !name.isEmpty() && !address.isEmpty();
    // The port argument stands just before the argument that names the
    // storage server, which is the last one of a backup and is followed by
    // the local destination in a restore.
    if (isRestoreType(mEngineOperationType)) {
        if (mArgumentsFilePath.isEmpty())
            return;
        QFile file(mArgumentsFilePath);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        file.close();
        // The last three lines are port, server and destination: with five lines they have the
        // indexes 2, 3 and 4. A shorter file has no place for the port and is left as it is.
        if (lines.size() < 3)
            return;
        if (useAddress)
            lines[lines.size() - 2] = withServerAddress(lines[lines.size() - 2], name, address);
        // The alternative port is the storage server's: a run through the
        // local tunnel keeps the tunnel's port, or its retry would offer the
        // account's sign-in to whatever listens on this machine's port.
        if (!throughLocalTunnel(lines[lines.size() - 2]))
            lines[lines.size() - 3] = UtilityRetry::retryPortArgument();
        QString why;
        std::optional<std::pair<uid_t, gid_t>> owner;
        // The engine reads this file under the child's identity, so the rewritten file is given
        // that identity's ids as its owner.
        if (mChildIdentity)
            owner = std::make_pair(mChildIdentity->uid, mChildIdentity->gid);
        if (!UtilityRetry::writeArgumentFile(mArgumentsFilePath, lines, &why, owner, Paths::homeHolding(mProfileName, mArgumentsFilePath)))
            trace(QStringLiteral("Could not rewrite the argument file for the retry: %1").arg(why));
        return;
    }
    QStringList arguments = mEngineArguments;
    // Element 0 is the utility itself.
    if (arguments.size() < 3)
        return;
    if (useAddress)
        arguments.last() = withServerAddress(arguments.last(), name, address);
    if (!throughLocalTunnel(arguments.last()))
        arguments[arguments.size() - 2] = UtilityRetry::retryPortArgument();
    mEngineArguments = arguments;
}

void SolvaneCoreOperationEngineOperation::waitForRetry(qint64 seconds)
{
    QEventLoop loop;
    {
        // The stop flag is tested under the lock that publishes the loop. A stop that came earlier
        // returns at once, and a later one finds mRetryWait and ends the wait.
        QMutexLocker lock(&mCondition);
        if (mEngineStopped.load())
            return;
        mRetryWait = &loop;
    }
    Timing::singleShot(seconds * 1000, &loop, [&loop] { loop.quit(); });
    loop.exec();
    // The loop is a local, so its pointer is withdrawn under the lock before it is destroyed.
    QMutexLocker lock(&mCondition);
    mRetryWait = nullptr;
}

void SolvaneCoreOperationEngineOperation::waitWhileStartsHeld()
{
    // Without a controller nothing can hold the engine, and the retry goes on directly after its
    // delay.
    SolvaneEngineControllerProtocol *controller = mEngineControllerDelegate;
    if (!controller || mEngineStopped.load() || !controller->engineStartsHeld())
        return;
    trace(QStringLiteral("Retry of slice %1 held while the bandwidth is paused").arg(number(sliceIndex())));
    // A pause that comes again before the engine woke holds it again.
    for (;;) {
        QEventLoop loop;
        {
            QMutexLocker lock(&mCondition);
            if (mEngineStopped.load())
                return;
            mRetryWait = &loop;
            mRetryHeld = true;
        }
        // Asked again once the wait can be released: a release that came
        // before would otherwise be missed.
        if (controller->engineStartsHeld())
            loop.exec();
        {
            // Both are cleared before the next question to the controller. If a new pause has
            // begun by then, the next pass publishes a fresh loop and waits again.
            QMutexLocker lock(&mCondition);
            mRetryWait = nullptr;
            mRetryHeld = false;
        }
        if (mEngineStopped.load())
            return;
        if (!controller->engineStartsHeld())
            break;
    }
    trace(QStringLiteral("Retry of slice %1 goes on at the resume").arg(number(sliceIndex())));
}

// Ends just a wait that waitWhileStartsHeld marked with mRetryHeld. The plain delay of
// waitForRetry leaves the mark unset, so a resume does not shorten it.
void SolvaneCoreOperationEngineOperation::releaseHeldRetry()
{
    QMutexLocker lock(&mCondition);
    if (mRetryWait && mRetryHeld)
        QMetaObject::invokeMethod(mRetryWait, "quit", Qt::QueuedConnection);
}

// The number after the last "_" of the list's path: "list_12" gives 12. When what follows is not a
// plain number, toLongLong gives 0.
qint64 SolvaneCoreOperationEngineOperation::sliceIndex() const
{
    return mInputFilePath.mid(mInputFilePath.lastIndexOf(u'_') + 1).toLongLong();
}

void SolvaneCoreOperationEngineOperation::takeBandwidthLimitOfNow()
{
    // A restore runs without a limit. A run without a limit of now keeps
    // its own: none would mean no limit at all.
    if (isRestoreType(mEngineOperationType) || !mEngineControllerDelegate)
        return;
    const QString now = mEngineControllerDelegate->engineBandwidthLimitArgument();
    if (now.isEmpty())
        return;
    static const QLatin1String kLimit("--bwlimit=");
    // Starts at 1 because element 0 is the utility. The first limit found is replaced whole, so
    // the controller's text has to carry the "--bwlimit=" itself; arguments without a limit do not
    // gain one.
    for (qsizetype i = 1; i < mEngineArguments.size(); ++i) {
        if (mEngineArguments.at(i).startsWith(kLimit)) {
            mEngineArguments[i] = now;
            return;
        }
    }
}

void SolvaneCoreOperationEngineOperation::retryAfterWait()
{
    // Both waits return early on a stop without saying so, which is why it is looked for here
    // before anything restarts.
    if (isCancelled() || mEngineStopped.load()) {
        trace(QStringLiteral("Terminate engine operation if cancelled during retrying"));
        terminateEngineProcessing();
        return;
    }
    // Past this count the controller is asked to relaunch the engines without TLS. If it agrees,
    // mNext stays at End and this engine does not run again; if it declines, the retry goes on
    // over TLS. Since the count has already passed the per-engine limit, that limit must be above
    // kTlsFallbackRetryCount for this to happen.
    if (mIsSSL && mEngineRetryCount > kTlsFallbackRetryCount && mEngineControllerDelegate
        && mEngineControllerDelegate->relaunchEnginesAndDisableSSl())
        return;
    trace(QStringLiteral("Starting Engine again after retry time"));
    // A retry goes over the same slice again, so files the earlier run finished come up once more.
    // The parser is told to pass over them, or they would be counted twice.
    if (mParserController) {
        mParserController->resetParserController();
        mParserController->setShouldSkipAlreadyProcessedPath(true);
    }
    mErrorParserController.resetParserController();
    mNext = Next::Run;
}

// ---------------------------------------------------------------------------
// The end of an engine

void SolvaneCoreOperationEngineOperation::completeEngine()
{
    // The list is removed here rather than after each run, because a retry reads it again. A
    // restore's argument file is kept as long, as rewriteArgumentsForRetry changes it in place.
    if (!SolvaneCoreOperationProcessLib::shouldRetainCoreOperationFiles()) {
        if (!mInputFilePath.isEmpty())
            HVUtility::removeFile(mInputFilePath);
        if (isRestoreType(mEngineOperationType) && !mArgumentsFilePath.isEmpty())
            HVUtility::removeFile(mArgumentsFilePath);
    }
    // A negative number is raised to 0 before the conversion, which would otherwise make it a huge
    // count.
    mEngineStatsModel.setPermissionDeniedErrorForFiles(quint64(qMax<qint64>(0, mFilePermissionError)));
    if (!mSkippingNonRegularFileList.isEmpty())
        reportNonRegularFiles();

    // Taken after the permission errors are set and the non-regular files are reported, since both
    // change the figures that details() copies.
    SolvaneEngineDetails forManager = details();
    if (!mUpdateRetainFailureFileList.isEmpty()) {
        forManager.engineUpdateRetainFailureList = mUpdateRetainFailureFileList;
        // With two retained files of 300 and 200 bytes this gives 500. A name that is not in the
        // backup list adds 0.
        quint64 size = 0;
        for (const QString &name : mUpdateRetainFailureFileList)
            size += mEngineBackupFileList.value(name, 0);
        forManager.backedupSize = size;
    }
    if (mManagerDelegate)
        mManagerDelegate->engineDidCompleteProcessingwithEngineDetails(forManager);
    if (mEngineControllerDelegate)
        mEngineControllerDelegate->totalOutputFileFromEngine(quint64(mEngineBackupFileList.size())
                                                             + quint64(mEngineSyncBackupFileList.size())
                                                             + quint64(mEngineSkippedFileList.size())
                                                             + quint64(mEngineFailureFileList.size()));
    readjustCounts();
    // Comes last, so the manager has its figures before the controller can learn that the engine
    // is done.
    installCompletionReport();
}

void SolvaneCoreOperationEngineOperation::installCompletionReport()
{
    SolvaneEngineControllerProtocol *controller = mEngineControllerDelegate;
    if (!controller)
        return;
    // The block holds the controller's pointer and its own copy of the report, nothing of this
    // engine. It can thus run after the engine is gone, but the controller has to outlive it.
    const EngineTaskReport report = EngineTaskReport::completion(mEngineNumber, mEngineIdentifier, mEngineRetryCount);
    QMutexLocker lock(&mCondition);
    mCompletionBlock = [controller, report] { controller->didCompleteEngineTaskWithEngineNumber(report); };
}

void SolvaneCoreOperationEngineOperation::terminateEngineProcessing()
{
    trace(QStringLiteral("Terminate Engine Processing"));
    // An engine replaced by the relaunch without TLS leaves no report, as in
    // taskDidFinishedForEngine.
    if (mReplaced.load())
        return;
    // Without an installed check the operation counts as present and the report is kept. With one,
    // an operation that is no longer known gets no report.
    bool held = true;
    {
        QMutexLocker lock(&gOperationExistsLock);
        if (gOperationExists)
            held = gOperationExists(mUserName, int(mEngineOperationType), mProfileName);
    }
    if (held)
        installCompletionReport();
}

void SolvaneCoreOperationEngineOperation::reportNonRegularFiles()
{
    const QStringList lines = mSkippingNonRegularFileList;
    for (const QString &line : lines) {
        if (!line.startsWith(kNonRegularPrefix))
            continue;
        // The name is enclosed in one character on each side (quotes).
        const QString quoted = line.mid(kNonRegularPrefix.size());
        // At least the two quotes must be there. For skipping non-regular file "a/b" the quoted
        // part has 5 characters, and mid(1, 3) gives a/b.
        if (quoted.size() < 2)
            continue;
        const QString name = quoted.mid(1, quoted.size() - 2);
        SolvaneOperationErrorDataModel error;
        error.setFailureType(OperationFailureType::Failure);
        // The brackets become part of the key in the failure list, so readjustCounts finds the
        // path inside such an entry by substring, not by comparing whole names.
        error.setErrorFileName(QStringLiteral("[%1]").arg(name));
        error.setErrorDescription(QStringLiteral("Error Info: [%1] [%2] %3")
                                      .arg(HVUtility::getSessionLogTime().toUpper(), name,
                                           QStringLiteral("Reason: skipping non-regular file")));
        errorParserDidReceiveErrorForFileData(error);
    }
}

void SolvaneCoreOperationEngineOperation::readjustCounts()
{
    quint64 considered = 0;
    // A skipped path adds one for each other list it stands in: one that is also among the
    // backed-up and the failed files adds 2.
    for (const QString &key : std::as_const(mEngineSkippedFileList)) {
        if (mEngineBackupFileList.contains(key))
            ++considered;
        if (mEngineSyncBackupFileList.contains(key))
            ++considered;
        if (mEngineFailureFileList.contains(key))
            ++considered;
    }
    // Several failures that name one backed-up file are one failure.
    quint64 failures = 0;
    QStringList remaining = mEngineFailureFileList;
    // With the failures "[a/b]", "a/b" and "x", the backed-up file a/b matches two, adds 1 and
    // takes both out, leaving "x". Matched entries are removed so that another path does not count
    // them again; a single match stays in the list and adds nothing.
    for (auto it = mEngineBackupFileList.cbegin(); it != mEngineBackupFileList.cend() && !remaining.isEmpty(); ++it) {
        const QString &path = it.key();
        QStringList matching;
        for (const QString &entry : std::as_const(remaining)) {
            if (entry.contains(path))
                matching.append(entry);
        }
        if (matching.size() >= 2) {
            failures += quint64(matching.size() - 1);
            for (const QString &entry : std::as_const(matching))
                remaining.removeAll(entry);
        }
    }
    if ((considered >= 1 || failures >= 1) && mManagerDelegate)
        mManagerDelegate->reAdjustConsideredFilesCount(considered, failures);
}

// ---------------------------------------------------------------------------
// The basic output parser

namespace {

// Collects the fields of one parsed record by name; a name that comes twice keeps its last value.
class RecordFields : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { values.insert(key, value); }
    void ClearData() override { values.clear(); }
    QHash<QString, QString> values;
};

// Keeps no text between calls, so each call has to bring whole lines: a line cut in two would be
// read as two lines. That is also why resetting it has nothing to do. Link output takes the same
// path as any other.
class BasicOutputParser : public SolvaneEngineOutputParsing {
public:
    void setOpDelegate(SolvaneEngineOutputParserDelegate *engine) override { mEngine = engine; }
    void parseOutputForEngine(const QString &lines) override { parse(lines); }
    void parseLinkOutputForEngine(const QString &lines) override { parse(lines); }
    void resetParserController() override {}
    void setShouldSkipAlreadyProcessedPath(bool skip) override { mSkipProcessed = skip; }
    void setShouldStopParsing(bool stop) override { mStop = stop; }

private:
    void parse(const QString &lines)
    {
        if (!mEngine)
            return;
        for (const QString &rawLine : lines.split(u'\n', Qt::SkipEmptyParts)) {
            // Asked for each line, so a stop takes effect in the middle of a large block of
            // output.
            if (mStop.load())
                return;
            const QString line = rawLine.endsWith(u'\r') ? rawLine.chopped(1) : rawLine;
            // Records are at least 80 characters; shorter lines are notes.
            if (line.size() > 75) {
                RecordFields fields;
                // A long line that is not a record, or has no file name, falls through to the test
                // for notes below. A non-regular file with a long path is therefore still noticed.
                if (HVSYNCParser::ParseLineStr(line, fields, 0) == 0
                    && fields.values.contains(QStringLiteral("fname"))) {
                    deliver(fields.values);
                    continue;
                }
            }
            if (line.startsWith(QLatin1String("skipping non-regular file")))
                mEngine->addSkippingNonRegularFile(line);
        }
    }

    void deliver(const QHash<QString, QString> &values)
    {
        SolvaneCoreOperationProgressModel progress;
        progress.setGotParseOutPut(true);
        const QString name = values.value(QStringLiteral("fname"));
        const CoreOperationType engineType = mEngine->engineOperationType();
        progress.setFilename(name);
        progress.setTransferedFilePath(name);
        // A size that is not a number leaves the file size unset rather than 0; the engine's
        // totals then count it as 0.
        bool sizeOk = false;
        const qint64 size = values.value(QStringLiteral("size")).toLongLong(&sizeOk);
        if (sizeOk)
            progress.setFilesize(size);
        const QString percent = values.value(QStringLiteral("per"));
        progress.setPercentageStr(percent);
        const QString type = values.value(QStringLiteral("trf_type"));
        // The mode as the progress line names it ("[Full Restore]"), never
        // the utility's own word.
        progress.setTansferMode(SolvaneCoreOperationOutputParserController::fileTransferMode(type, engineType));
        progress.setFileVersionNumber(values.value(QStringLiteral("file_ver")));
        progress.setFileTransferedStatus(percent == QLatin1String("100") ? QStringLiteral("Done")
                                                                         : QStringLiteral("Inprogress"));
        // At "100" the type decides: "FILE IN SYNC" gives true, any other type false. At "40" the
        // value stays empty, and the engine treats the record as mere progress.
        std::optional<bool> syncFile;
        if (percent == QLatin1String("100")) {
            // After a retry, a finished file that the engine already holds in either list is
            // dropped here. Records below 100 percent still pass, as they change no count.
            if (mSkipProcessed.load()
                && (mEngine->containsFileInBackupList(progress.transferedFilePath())
                    || mEngine->containsFileInSyncList(progress.transferedFilePath())))
                return;
            syncFile = type == QLatin1String("FILE IN SYNC");
        }
        mEngine->parserDidReceiveProgressForFileData(progress, syncFile);
    }

    // Not owned: the engine owns its parser and sets itself here through setOutputParser. Until
    // then parse() drops what it is given.
    SolvaneEngineOutputParserDelegate *mEngine = nullptr;
    std::atomic<bool> mSkipProcessed{false};
    // Atomic because stopEngine may set it while the engine's thread is in parse().
    std::atomic<bool> mStop{false};
};

} // namespace

std::unique_ptr<SolvaneEngineOutputParsing> makeBasicEngineOutputParser()
{
    return std::make_unique<BasicOutputParser>();
}

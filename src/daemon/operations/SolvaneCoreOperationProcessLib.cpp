#include "operations/SolvaneCoreOperationProcessLib.h"

#include "foundation/ProfileFileReads.h"
#include "platform/ProcessStarts.h"
#include "platform/OwnProcesses.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "processes/UtilityChild.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <unistd.h>

SolvaneCoreOperationProcessLib::SolvaneCoreOperationProcessLib(HVBackupProgressLogger &logger, QObject *parent)
    : QObject(parent), mLogger(logger)
{
}

SolvaneCoreOperationProcessLib::~SolvaneCoreOperationProcessLib()
{
    if (mDataReadTimer)
        mDataReadTimer->stop();
    UtilityChild::killAndDelete(mTask, this);
    mFileHandle.close();
    mFileErrorHandle.close();
}

bool SolvaneCoreOperationProcessLib::shouldRetainCoreOperationFiles()
{
    const QVariantMap details
        = ProfileFileReads::readDictionaryAt(Paths::standardize(HVLocalizedString(QStringLiteral("RetainDetailsFile"))));
    return details.value(QStringLiteral("ShouldRetainCoreOperationFiles")).toString() == QLatin1String("1");
}

bool SolvaneCoreOperationProcessLib::isRunning() const
{
    return (mTask && mTask->state() != QProcess::NotRunning) || mIsOperationRunning.load();
}

int SolvaneCoreOperationProcessLib::terminationStatus() const
{
    if (!mTask || mTask->state() != QProcess::NotRunning)
        return 0;
    return mExitStatus;
}

bool SolvaneCoreOperationProcessLib::delegateCancelled() const
{
    return mOperationDelegate && mOperationDelegate->taskCancelledDuringExecution();
}

void SolvaneCoreOperationProcessLib::trace(const QString &message) const
{
    mLogger.logInteractiveTrace(message, true);
}

// ---------------------------------------------------------------------------
// A run

void SolvaneCoreOperationProcessLib::startProcess()
{
    if (mIsOperationRunning.load())
        return;
    const int serial = ++mRunSerial;
    mDidCompleteTask = false;

    // Engines run on threads of their own; the loop must exist before the
    // read timer starts, since it gives the thread the event dispatcher a
    // timer needs (without it the first run's output is read only at exit).
    QEventLoop loop;
    mRunLoop = &loop;

    if (!mDataReadTimer) {
        mDataReadTimer = new Timing::Timer(this);
        connect(mDataReadTimer, &Timing::Timer::timeout, this, [this] { readData(); });
    }
    mDataReadTimer->setSingleShot(false);
    mDataReadTimer->start(kReadIntervalMs);

    mIsOperationRunning = true;
    mTaskDidTerminate = false;
    mOutputRefused = false;
    mExitStatus = 0;
    // The utility appends to its files and they are read from the start:
    // whatever an earlier run left there (one killed before it could clean
    // up, or one whose files are retained) would be counted again.
    startOnEmptyFile(mOutDataFilePath);
    startOnEmptyFile(mErrorDataFilePath);
    mFileHandle.begin(mOutDataFilePath);
    mFileErrorHandle.begin(mErrorDataFilePath);

    delete mTask;
    mTask = new QProcess(this);

    if (mArguments.isEmpty() || mArguments.first().isEmpty()) {
        trace(QStringLiteral("Engine run without a utility to start: the argument list is empty"));
        QMetaObject::invokeMethod(this, [this, serial] { onExited(serial, -1); }, Qt::QueuedConnection);
    } else {
        QProcess *task = mTask;
        const QString program = mArguments.first();
        task->setProgram(program);
        task->setArguments(mArguments.mid(1));
        if (mEnvironment)
            task->setProcessEnvironment(*mEnvironment);
        if (!mWorkingDirectory.isEmpty())
            task->setWorkingDirectory(mWorkingDirectory);
        // The utility writes to its files; nothing is read from its streams.
        task->setStandardInputFile(QProcess::nullDevice());
        task->setStandardOutputFile(QProcess::nullDevice());
        task->setStandardErrorFile(QProcess::nullDevice());
        runAsChildIdentity(task, serial);
        connect(task, &QProcess::finished, this, [this, serial](int exitCode, QProcess::ExitStatus status) {
            onExited(serial, status == QProcess::NormalExit ? exitCode : -1);
        });
        connect(task, &QProcess::errorOccurred, this, [this, serial, task, program](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            trace(QStringLiteral("Could not start the transfer utility %1: %2").arg(program, task->errorString()));
            onExited(serial, -1);
        });
        QString refused;
        if (!ProcessStarts::start(QStringLiteral("backup or restore engine"), *task, mChildIdentity.has_value(), &refused)) {
            trace(QStringLiteral("The transfer utility %1 was not started: %2").arg(program, refused));
            QMetaObject::invokeMethod(this, [this, serial] { onExited(serial, -1); }, Qt::QueuedConnection);
        } else if (task->processId() > 0) {
            mProcessId = task->processId();
            OwnProcesses::add(mProcessId, program);
        }
    }

    loop.exec();
    mRunLoop = nullptr;
    if (mOperationDelegate)
        mOperationDelegate->taskDidFinishedForEngine(this);
}

void SolvaneCoreOperationProcessLib::startOnEmptyFile(const QString &path) const
{
    QString error;
    // A link in the file's place is removed, never what it points to.
    const QString clean = QDir::cleanPath(path);
    const bool belowBase = !mTrustedBase.isEmpty() && clean.startsWith(mTrustedBase + u'/');
    const QString base = belowBase ? mTrustedBase : QFileInfo(path).path();
    if (!path.isEmpty() && !SafeFs::removeFile(base, path, &error))
        trace(QStringLiteral("Engine output left from an earlier run could not be removed: %1").arg(error));
}

void SolvaneCoreOperationProcessLib::runAsChildIdentity(QProcess *task, int serial)
{
    if (!mChildIdentity)
        return;
    // Copied into the modifier: the child reads it after fork(), where
    // nothing may be allocated.
    const Processes::Identity identity = *mChildIdentity;
    // Without an environment of the run's own, the user's program gets the
    // one a user's program needs, never this process's.
    if (!mEnvironment)
        task->setProcessEnvironment(Processes::userEnvironment(identity));
    task->setChildProcessModifier([identity] {
        if (!Processes::takeOnIdentityInChild(identity))
            ::_exit(kIdentityFailedExit);
    });
    connect(task, &QProcess::finished, this, [this, serial, identity](int exitCode, QProcess::ExitStatus status) {
        if (serial == mRunSerial && status == QProcess::NormalExit && exitCode == kIdentityFailedExit)
            trace(QStringLiteral("The transfer utility could not run as %1 (uid %2) and ran nothing")
                      .arg(identity.name)
                      .arg(identity.uid));
    });
}

void SolvaneCoreOperationProcessLib::onExited(int serial, int status)
{
    if (serial != mRunSerial || mTaskDidTerminate)
        return;
    mTaskDidTerminate = true;
    mExitStatus = status;
    // Never signal an identifier that the system may give to another
    // process now.
    OwnProcesses::remove(mProcessId);
    mProcessId = 0;
    if (mDataReadTimer)
        mDataReadTimer->stop();
    if (delegateCancelled())
        QMetaObject::invokeMethod(this, [this, serial] { cleanUp(serial); }, Qt::QueuedConnection);
    else
        Timing::singleShot(kPauseAfterExitMs, this, [this, serial] { cleanUp(serial); });
}

void SolvaneCoreOperationProcessLib::readData(TailedOutput::Reach reach)
{
    if (mOutputRefused)
        return;
    mFileErrorHandle.readChunks(reach, [this](const QString &lines) { deliverError(lines); });
    mFileHandle.readChunks(reach, [this](const QString &lines) { deliverOutput(lines); });
    if (mFileErrorHandle.lineTooLong() || mFileHandle.lineTooLong())
        refuseLongLine();
}

void SolvaneCoreOperationProcessLib::refuseLongLine()
{
    mOutputRefused = true;
    const QString file = mFileHandle.lineTooLong() ? mOutDataFilePath : mErrorDataFilePath;
    const QString reason = QStringLiteral("%1 (%2): the engine was stopped").arg(LineCarry::tooLongText(), file);
    trace(reason);
    if (mOperationDelegate)
        mOperationDelegate->taskDidRefuseOutput(reason, this);
    stopNow();
}

void SolvaneCoreOperationProcessLib::deliverOutput(const QString &lines)
{
    if (!lines.isNull() && mOperationDelegate)
        mOperationDelegate->taskDidReceiveData(lines, this);
}

void SolvaneCoreOperationProcessLib::deliverError(const QString &lines)
{
    if (!lines.isNull() && mOperationDelegate)
        mOperationDelegate->taskDidReceiveError(lines, this);
}

void SolvaneCoreOperationProcessLib::cleanUp(int serial)
{
    if (serial != mRunSerial || mDidCompleteTask)
        return;
    // What is left in the files, then what was held back: a character that
    // was never completed and a last line without its line end.
    readData(TailedOutput::Reach::End);
    if (mOutputRefused) {
        completeTask(serial);
        return;
    }
    deliverError(mFileErrorHandle.finishLines());
    deliverOutput(mFileHandle.finishLines());
    const QString lastError = mFileErrorHandle.takeRest();
    if (!lastError.isEmpty() && mOperationDelegate)
        mOperationDelegate->taskDidReceiveError(lastError + u'\n', this);
    const QString lastLine = mFileHandle.takeRest();
    if (!lastLine.isEmpty() && mOperationDelegate)
        mOperationDelegate->taskDidReceiveData(lastLine + u'\n', this);
    completeTask(serial);
}

void SolvaneCoreOperationProcessLib::completeTask(int serial)
{
    if (mDidCompleteTask)
        return;
    mDidCompleteTask = true;
    if (mTask) {
        disconnect(mTask, nullptr, this, nullptr);
        mTask->deleteLater();
        mTask = nullptr;
    }
    mProcessId = 0;
    mFileHandle.close();
    mFileErrorHandle.close();
    if (delegateCancelled())
        finishCompletion(serial);
    else
        Timing::singleShot(kPauseAfterExitMs, this, [this, serial] { finishCompletion(serial); });
}

void SolvaneCoreOperationProcessLib::finishCompletion(int serial)
{
    if (serial != mRunSerial)
        return;
    mIsOperationRunning = false;
    mArguments.clear();
    mTaskDidTerminate = false;
    mWorkingDirectory.clear();
    if (!shouldRetainCoreOperationFiles()) {
        if (!mOutDataFilePath.isEmpty())
            HVUtility::removeFile(mOutDataFilePath);
        if (!mErrorDataFilePath.isEmpty())
            HVUtility::removeFile(mErrorDataFilePath);
    }
    if (mRunLoop)
        mRunLoop->quit();
}

// ---------------------------------------------------------------------------
// Stopping

void SolvaneCoreOperationProcessLib::stopProcess()
{
    if (QThread::currentThread() == thread())
        stopNow();
    else
        QMetaObject::invokeMethod(this, [this] { stopNow(); }, Qt::QueuedConnection);
}

void SolvaneCoreOperationProcessLib::stopNow()
{
    if (!mTask || mTask->state() == QProcess::NotRunning)
        return;
    // A utility given the chance to end by itself leaves no half-written
    // file at the destination; one that does not is killed.
    mTask->terminate();
    const int serial = mRunSerial;
    QPointer<QProcess> task = mTask;
    Timing::singleShot(kStopGraceMs, this, [this, serial, task] {
        if (serial == mRunSerial && task && task->state() != QProcess::NotRunning)
            task->kill();
    });
}

// SVCommandExcecuter: the runs that report through the delegate on the
// owner thread, and the spooling of large replies into chunk files.
#include "processes/SVCommandExcecuter.h"

#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>

namespace {

const qint64 kCompletionPauseMs = 20;
const qint64 kFinishDelayMs = 1000;
// Every hundredth output chunk and every two-hundredth error chunk the
// reader pauses, so that a flood of output cannot starve the event loop.
const int kOutputPauseEvery = 100;
const qint64 kOutputPauseMs = 10;
const int kErrorPauseEvery = 200;
const qint64 kErrorPauseMs = 100;
// Output files of performSynchronousExecutionFor are read in parts of this
// size when they are larger.
const qint64 kFilePartBytes = 5242880;
const qint64 kFilePartPauseMs = 10;
// Names tried for a chunk file when its time name is taken.
const int kMaxNameSuffix = 10000;

bool spoolsOutput(int kind)
{
    return kind == 1 || kind == 2;
}

struct LaunchResult {
    bool started = false;
    QString error;
    qint32 pid = 0;
    QString identityFailure; // null unless the child could not become its user
};

} // namespace

void SVCommandExcecuter::performAsynchronousExecutionFor(int kind, const QString &folder, bool isRetry)
{
    mExecuterType = kind;
    if (!isRetry) {
        mRetryCount = 0;
        mListingFolderPath = folder;
        mStopRequested = false;
        mChild->clearStop();
    }
    startAsync(AsyncMode::Kinds);
}

void SVCommandExcecuter::performAsynchronousExecution()
{
    mStopRequested = false;
    mChild->clearStop();
    startAsync(AsyncMode::WithPassword);
}

void SVCommandExcecuter::startAsync(AsyncMode mode)
{
    mAsyncMode = mode;
    mOutputCount = 0;
    mOutStr = QStringLiteral("");
    mErrorStr = QStringLiteral("");
    mTaskDidTerminate = false;
    mOutputHandedOn = false;
    mTaskStarted = false;
    mExitCode.reset();
    mOutDecoder.reset();
    mErrDecoder.reset();
    ++mRunSerial;
    const int serial = mRunSerial;
    mCompletionDue = false;

    const Launch launch = launchFor(true);
    auto *task = new QProcess;
    replaceTask(task);
    prepare(*task, launch, mode == AsyncMode::WithPassword || (mode == AsyncMode::Kinds && mPasswordInSpooledRuns));

    connect(task, &QProcess::readyReadStandardOutput, this, [this, serial] { onChunk(serial, QProcess::StandardOutput); });
    connect(task, &QProcess::readyReadStandardError, this, [this, serial] { onChunk(serial, QProcess::StandardError); });
    connect(task, &QProcess::finished, this, [this, serial] { onTaskEnded(serial); });
    connect(task, &QProcess::errorOccurred, this, [this, serial, task, program = launch.program](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || serial != mRunSerial)
            return;
        mErrorStr += QStringLiteral("Could not start %1: %2").arg(QFileInfo(program).fileName(), task->errorString());
        onTaskEnded(serial);
    });

    if (!launch.problem.isNull()) {
        mErrorStr = launch.problem;
        QMetaObject::invokeMethod(this, [this, serial] { onTaskEnded(serial); }, Qt::QueuedConnection);
        return;
    }
    task->start();
    mTaskStarted = true;
    if (task->processId() > 0)
        mProcessId = qint32(task->processId());
}

void SVCommandExcecuter::onChunk(int serial, QProcess::ProcessChannel channel)
{
    if (serial != mRunSerial || !mTask)
        return;
    const bool isOut = channel == QProcess::StandardOutput;
    const QByteArray data = isOut ? mTask->readAllStandardOutput() : mTask->readAllStandardError();
    if (data.isEmpty())
        return;
    const bool kinds = mAsyncMode == AsyncMode::Kinds;
    if (isOut) {
        mOutStr += mOutDecoder.decode(data);
        if (kinds && spoolsOutput(mExecuterType) && mOutStr.size() >= kSpoolThreshold)
            wrireOutStrIntoFile();
    } else {
        mErrorStr += mErrDecoder.decode(data);
    }
    ++mOutputCount;
    if (kinds) {
        if (isOut && mOutputCount % kOutputPauseEvery == 0)
            Timing::sleepMs(kOutputPauseMs);
        else if (!isOut && mOutputCount % kErrorPauseEvery == 0)
            Timing::sleepMs(kErrorPauseMs);
    }
}

void SVCommandExcecuter::onTaskEnded(int serial)
{
    // The task's end is reported once its pipes are drained; the run
    // completes once, whatever order the streams and the exit came in.
    if (serial != mRunSerial || mCompletionDue)
        return;
    mTaskDidTerminate = true;
    mCompletionDue = true;
    Timing::singleShot(kCompletionPauseMs, this, [this, serial] { complete(serial); });
}

void SVCommandExcecuter::complete(int serial)
{
    if (serial != mRunSerial)
        return;
    QString identity;
    if (mTask) {
        onChunk(serial, QProcess::StandardOutput);
        onChunk(serial, QProcess::StandardError);
        disconnect(mTask, nullptr, this, nullptr);
        if (mTask->state() == QProcess::NotRunning)
            identity = identityFailure(*mTask);
        if (mTaskStarted && mTask->state() == QProcess::NotRunning && mTask->error() == QProcess::UnknownError
            && mTask->exitStatus() == QProcess::NormalExit)
            mExitCode = mTask->exitCode();
    }
    mOutStr += mOutDecoder.finish();
    mErrorStr += mErrDecoder.finish();
    if (!identity.isNull()) {
        mErrorStr += (mErrorStr.isEmpty() ? QString() : QStringLiteral("\n")) + identity;
        mTaskDidTerminate = false;
        notifyFinished(isDaemonForm());
        return;
    }

    QString problem;
    // Rows already handed to the delegate cannot be taken back: a run again
    // would add its rows to them, so such an attempt's results stand.
    const bool retry = !mOutputHandedOn && prepareRetry(mErrorStr, commandFileMode(), false, &problem);
    mTaskDidTerminate = false;
    if (!problem.isNull())
        mErrorStr += (mErrorStr.isEmpty() ? QString() : QStringLiteral("\n")) + problem;
    if (retry) {
        if (mAsyncMode == AsyncMode::Kinds)
            performAsynchronousExecutionFor(mExecuterType, mListingFolderPath, true);
        else
            startAsync(AsyncMode::WithPassword);
        return;
    }
    notifyFinished(isDaemonForm());
}

void SVCommandExcecuter::notifyFinished(bool delayed)
{
    if (!delayed) {
        if (mDelegate)
            mDelegate->vornTaskFinished(this);
        return;
    }
    Timing::singleShot(kFinishDelayMs, this, [this] {
        if (mDelegate)
            mDelegate->vornTaskFinished(this);
    });
}

// ---------------------------------------------------------------------------
// Spooling

void SVCommandExcecuter::wrireOutStrIntoFile()
{
    if (mListingFolderPath.isEmpty())
        return;
    const QString folder = mListingFolderPath;
    if (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        QDir().mkpath(parent);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return;
    }

    QStringList pieces = mOutStr.split(u'\n');
    QString rest = pieces.takeLast();
    // A kept element that is already whole gets its line end now.
    if (rest.endsWith(QLatin1String("/>")))
        rest += u'\n';
    const QByteArray content = pieces.join(u'\n').toUtf8();

    const QString stamp = QLocale::c().toString(Timing::now(), QStringLiteral("yyyy-MM-dd HH-mm-ss-zzz"));
    AtomicFile::Options options;
    options.mode = 0600;
    options.noReplace = true;
    bool written = false;
    for (int suffix = 0; suffix <= kMaxNameSuffix && !written; ++suffix) {
        const QString name = suffix == 0 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(suffix);
        if (AtomicFile::write(folder + u'/' + name, content, options)) {
            written = true;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    // On a failed write the text stays collected: it reaches the delegate
    // with the end of the run instead.
    if (!written)
        return;
    mOutStr = rest;
    mOutputHandedOn = true;
    if (mDelegate)
        mDelegate->readOutPut(this);
}

// ---------------------------------------------------------------------------
// The run whose utility writes its own output files

void SVCommandExcecuter::performSynchronousExecutionFor(int kind, const QString &folder)
{
    mExecuterType = kind;
    mListingFolderPath = folder;
    mOutputCount = 0;
    mOutStr = QStringLiteral("");
    mErrorStr = QStringLiteral("");
    mChild->clearStop();

    const Launch launch = launchFor(true);
    if (!launch.problem.isNull()) {
        mErrorStr = launch.problem;
        QMetaObject::invokeMethod(this, [this] { notifyFinished(false); }, Qt::QueuedConnection);
        return;
    }
    auto result = std::make_shared<LaunchResult>();
    std::shared_ptr<ChildHandle> child = mChild;
    QThread *thread = QThread::create([launch, result, child, identity = mChildIdentity] {
        QProcess process;
        process.setProgram(launch.program);
        process.setArguments(launch.arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        applyChildIdentity(process, identity);
        process.start();
        result->started = process.waitForStarted(-1);
        if (!result->started) {
            result->error = QStringLiteral("Could not start %1: %2")
                                .arg(QFileInfo(launch.program).fileName(), process.errorString());
            return;
        }
        result->pid = qint32(process.processId());
        child->attach(process.processId());
        process.waitForFinished(-1);
        child->detach();
        result->identityFailure = identityFailureText(identity, process.exitStatus(), process.exitCode());
    });
    connect(
        thread, &QThread::finished, this,
        [this, result, arguments = launch.arguments] {
            if (result->pid > 0)
                mProcessId = result->pid;
            if (!result->started)
                mErrorStr += result->error;
            readLaunchFiles(arguments, result->identityFailure);
        },
        Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void SVCommandExcecuter::readLaunchFiles(const QStringList &taskArguments, const QString &identityFailure)
{
    // Arguments 9 and 10 are "--o=<file>" and "--e=<file>".
    const QString outPath = taskArguments.size() > 8 ? taskArguments.at(8).mid(4) : QString();
    const QString errPath = taskArguments.size() > 9 ? taskArguments.at(9).mid(4) : QString();

    QFile out(outPath);
    if (!outPath.isEmpty() && out.open(QIODevice::ReadOnly)) {
        qint64 remaining = out.size();
        if (remaining <= kFilePartBytes) {
            mOutStr += OutputDecoding::decodeWhole(out.readAll());
        } else {
            OutputDecoder decoder;
            while (remaining > kFilePartBytes && !(mDelegate && mDelegate->isCanceled())) {
                const QByteArray part = out.read(kFilePartBytes);
                if (part.isEmpty())
                    break;
                remaining -= part.size();
                mOutStr += decoder.decode(part);
                wrireOutStrIntoFile();
                Timing::sleepMs(kFilePartPauseMs);
            }
            mOutStr += decoder.decode(out.readAll());
            mOutStr += decoder.finish();
        }
        out.close();
    }
    QFile err(errPath);
    if (!errPath.isEmpty() && err.open(QIODevice::ReadOnly)) {
        mErrorStr += OutputDecoding::decodeWhole(err.readAll());
        err.close();
    }
    if (!identityFailure.isNull())
        mErrorStr += (mErrorStr.isEmpty() ? QString() : QStringLiteral("\n")) + identityFailure;
    if (!outPath.isEmpty())
        HVUtility::removeFile(outPath);
    if (!errPath.isEmpty())
        HVUtility::removeFile(errPath);
    notifyFinished(false);
}

// SVCommandExcecuter: the runs that block the calling thread.
#include "processes/SVCommandExcecuter.h"

#include "platform/Timing.h"

#include <QFileInfo>

namespace {

// How often the application's synchronous run hands output to the delegate
// while the child runs.
const int kProgressPollMs = 100;
// The streaming run gives the child this long before it starts waiting.
const qint64 kStreamingStartMs = 1000;

QString couldNotStart(const QString &program, const QProcess &process)
{
    return QStringLiteral("Could not start %1: %2").arg(QFileInfo(program).fileName(), process.errorString());
}

} // namespace

QString SVCommandExcecuter::excecute(QString *error, qint32 *processId, bool isRetry)
{
    return runSynchronously(error, processId, isRetry, false);
}

QString SVCommandExcecuter::excecuteForDelete(QString *error, qint32 *processId, bool isRetry)
{
    return runSynchronously(error, processId, isRetry, true);
}

QString SVCommandExcecuter::runSynchronously(QString *error, qint32 *processId, bool isRetry, bool forDelete)
{
    QString localError;
    if (!error)
        error = &localError;
    if (!isRetry) {
        mRetryCount = 0;
        mChild->clearStop();
    }
    *error = QString();

    const bool commandFile = !forDelete && commandFileMode();
    const Launch launch = launchFor(!forDelete);
    if (!launch.problem.isNull()) {
        *error = launch.problem;
        return QStringLiteral("");
    }

    QProcess process;
    prepare(process, launch, mPasswordInSynchronousRuns);
    process.start();
    if (!process.waitForStarted(-1)) {
        *error = couldNotStart(launch.program, process);
        return QStringLiteral("");
    }
    const qint32 pid = qint32(process.processId());
    mProcessId = pid;
    if (processId)
        *processId = pid;
    mChild->attach(pid);

    const bool progress = !isDaemonForm() && mShowProgress && mDelegate;
    QByteArray outBytes;
    OutputDecoder progressDecoder;
    auto reportProgress = [&](const QByteArray &chunk) {
        outBytes += chunk;
        if (progress && !chunk.isEmpty())
            mDelegate->updateProgress(progressDecoder.decode(chunk), this);
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(progress ? kProgressPollMs : -1);
        if (progress)
            reportProgress(process.readAllStandardOutput());
    }
    reportProgress(process.readAllStandardOutput());
    if (progress)
        mDelegate->updateProgress(progressDecoder.finish(), this); // the end of the output
    const QByteArray errBytes = process.readAllStandardError();
    mChild->detach();

    // A child that could not become the run's user ran nothing: a failure,
    // never an empty success, and no retry.
    const QString identity = identityFailure(process);
    if (!identity.isNull()) {
        *error = errBytes.isEmpty() ? identity : OutputDecoding::decodeWhole(errBytes) + u'\n' + identity;
        return QStringLiteral("");
    }

    const QString output = OutputDecoding::decodeWhole(outBytes);
    if (!errBytes.isEmpty()) {
        *error = OutputDecoding::decodeWhole(errBytes);
        QString problem;
        if (prepareRetry(*error, commandFile, true, &problem)) {
            *error = QString();
            return runSynchronously(error, processId, true, forDelete);
        }
        if (!problem.isNull())
            *error += QStringLiteral("\n") + problem;
    }
    return output;
}

void SVCommandExcecuter::excecute()
{
    mChild->clearStop();
    const Launch launch = launchFor(true);
    if (!launch.problem.isNull()) {
        if (mDelegate) {
            mDelegate->getError(launch.problem);
            mDelegate->onTaskCompletion();
        }
        return;
    }
    QProcess process;
    prepare(process, launch, true);
    process.start();
    if (!process.waitForStarted(-1)) {
        if (mDelegate) {
            mDelegate->getError(couldNotStart(launch.program, process));
            mDelegate->onTaskCompletion();
        }
        return;
    }
    mProcessId = qint32(process.processId());
    mChild->attach(process.processId());
    Timing::sleepMs(kStreamingStartMs);

    OutputDecoder outDecoder;
    OutputDecoder errDecoder;
    auto deliver = [&] {
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (!mDelegate)
            return;
        if (!out.isEmpty()) {
            const QString text = outDecoder.decode(out);
            if (!text.isEmpty())
                mDelegate->getOutput(text);
        }
        if (!err.isEmpty()) {
            const QString text = errDecoder.decode(err);
            if (!text.isEmpty())
                mDelegate->getError(text);
        }
    };
    for (;;) {
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(kProgressPollMs);
        deliver();
        if (ended || process.state() == QProcess::NotRunning)
            break;
    }
    deliver();
    mChild->detach();
    if (mDelegate) {
        const QString outRest = outDecoder.finish();
        if (!outRest.isEmpty())
            mDelegate->getOutput(outRest);
        const QString errRest = errDecoder.finish();
        if (!errRest.isEmpty())
            mDelegate->getError(errRest);
        const QString identity = identityFailure(process);
        if (!identity.isNull())
            mDelegate->getError(identity);
        mDelegate->onTaskCompletion();
    }
}

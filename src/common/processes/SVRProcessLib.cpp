#include "processes/SVRProcessLib.h"

#include "platform/ProcessStarts.h"
#include "platform/Timing.h"
#include "processes/UtilityChild.h"

#include <QFileInfo>

namespace {

// The pause between the end of the child and the cleanup, and the delay of
// the finish callback after the cleanup.
const qint64 kHaltMs = 20;
const qint64 kFinishDelayMs = 1000;

} // namespace

SVRProcessLib::~SVRProcessLib()
{
    UtilityChild::killAndDelete(mProcess, this);
}

bool SVRProcessLib::isRunning() const
{
    return childRunning();
}

void SVRProcessLib::startProcess()
{
    if (mOperationRunning || isRunning())
        return;
    const int serial = beginChild(this);
    mOperationRunning = true;
    mFinishCall = true;
    mTerminated = false;
    setCumulativeSizeForSession(0);
    mOutDecoder.reset();
    mErrDecoder.reset();
    mCarry.clear();
    QProcess *process = mProcess;

    connect(process, &QProcess::readyReadStandardOutput, this, [this, serial] {
        if (serial == mRunSerial)
            onOutput(QProcess::StandardOutput);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, serial] {
        if (serial == mRunSerial)
            onOutput(QProcess::StandardError);
    });
    connect(process, &QProcess::finished, this, [this, serial](int exitCode, QProcess::ExitStatus) {
        mLastExitStatus = exitCode;
        taskStopped(serial);
    });
    connect(process, &QProcess::errorOccurred, this, [this, serial, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || serial != mRunSerial || mTerminated)
            return;
        const QString program = mArguments.isEmpty() ? QString() : QFileInfo(mArguments.first()).fileName();
        if (mController)
            mController->getError(QStringLiteral("Could not start %1: %2").arg(program, process->errorString()), this);
        mLastExitStatus = -1;
        taskStopped(serial);
    });

    prepareChild(mArguments.isEmpty() ? QString() : mArguments.first(), mArguments.mid(1));
    // Standard input is a pipe whose writing end stays with the runner.
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("command-line utility run"), *process, false, &refused, QIODevice::ReadWrite)) {
        // Reported as a start that failed, after this call returns.
        QMetaObject::invokeMethod(
            this,
            [this, serial, refused] {
                if (serial != mRunSerial || mTerminated)
                    return;
                if (mController)
                    mController->getError(refused, this);
                mLastExitStatus = -1;
                taskStopped(serial);
            },
            Qt::QueuedConnection);
        return;
    }
    if (process->processId() > 0)
        mProcessId = process->processId();
}

void SVRProcessLib::onOutput(QProcess::ProcessChannel channel)
{
    if (!mProcess)
        return;
    const bool isOut = channel == QProcess::StandardOutput;
    const QByteArray data = isOut ? mProcess->readAllStandardOutput() : mProcess->readAllStandardError();
    if (data.isEmpty())
        return;
    deliver(channel, (isOut ? mOutDecoder : mErrDecoder).decode(data));
}

void SVRProcessLib::deliver(QProcess::ProcessChannel channel, const QString &text)
{
    if (text.isEmpty() || !mController)
        return;
    if (channel == QProcess::StandardError) {
        mController->getError(text, this);
        return;
    }
    const bool tooLong = mCarry.overflowed();
    const QString lines = mCarry.append(text);
    if (!lines.isNull())
        mController->updateProgress(lines, this);
    // A child that never ends its line is not held for: it is stopped, and
    // its controller hears why.
    if (!tooLong && mCarry.overflowed()) {
        mController->getError(LineCarry::tooLongText() + QStringLiteral(": the run was stopped\n"), this);
        stopProcess();
    }
}

void SVRProcessLib::taskStopped(int serial)
{
    if (serial != mRunSerial || mTerminated)
        return;
    mTerminated = true;
    // The pipes are drained by the time the exit is reported.
    Timing::singleShot(kHaltMs, this, [this, serial] { cleanup(serial); });
}

void SVRProcessLib::cleanup(int serial)
{
    if (serial != mRunSerial)
        return;
    if (mProcess) {
        const QByteArray out = mProcess->readAllStandardOutput();
        const QByteArray err = mProcess->readAllStandardError();
        disconnect(mProcess, nullptr, this, nullptr);
        deliver(QProcess::StandardOutput, mOutDecoder.decode(out));
        deliver(QProcess::StandardError, mErrDecoder.decode(err));
    }
    // Nothing is dropped: a character that was never completed, and a last
    // line that never got its line end, still reach the controller.
    deliver(QProcess::StandardOutput, mOutDecoder.finish());
    deliver(QProcess::StandardError, mErrDecoder.finish());
    const QString lastLine = mCarry.takeRest();
    if (!lastLine.isEmpty() && mController)
        mController->updateProgress(lastLine, this);

    mOperationRunning = false;
    mTerminated = false;
    mArguments.clear();
    mWorkingDirectory.clear();
    releaseChild(this);
    if (mFinishCall && mController) {
        Timing::singleShot(kFinishDelayMs, this, [this] {
            if (mController)
                mController->processFinishedOfEngine(this);
        });
    }
}

void SVRProcessLib::stopProcess()
{
    if (isRunning())
        mProcess->kill();
}

#include "processes/SolvaneProcessLib.h"

#include "user/User.h"
#include "platform/ProcessStarts.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "processes/UtilityChild.h"
#include "processes/UtilityRetry.h"

#include <QFileInfo>
#include <QMetaObject>

namespace {

const qint64 kReadIntervalMs = 1000;
const qint64 kAfterExitMs = 1000;
const qint64 kFinishDelayMs = 1000;

} // namespace

SolvaneProcessLib::~SolvaneProcessLib()
{
    if (mReadTimer)
        mReadTimer->stop();
    UtilityChild::killAndDelete(mProcess, this);
    mOutFile.close();
    mErrFile.close();
}

void SolvaneProcessLib::setServerName(const QString &name)
{
    if (!name.isNull())
        mServerName = name;
}

void SolvaneProcessLib::setServerIP(const QString &address)
{
    if (!address.isNull())
        mServerIP = address;
}

bool SolvaneProcessLib::isRunning() const
{
    return childRunning() || mOperationRunning;
}

void SolvaneProcessLib::setMDataReadTimer(Timing::Timer *timer)
{
    if (mReadTimer) {
        mReadTimer->stop();
        disconnect(mReadTimer, nullptr, this, nullptr);
        if (mOwnsReadTimer)
            mReadTimer->deleteLater();
    }
    mReadTimer = timer;
    mOwnsReadTimer = false;
    if (mReadTimer)
        connect(mReadTimer, &Timing::Timer::timeout, this, [this] { readStep(); });
}

void SolvaneProcessLib::ensureReadTimer()
{
    if (!mReadTimer) {
        mReadTimer = new Timing::Timer(this);
        mOwnsReadTimer = true;
        mReadTimer->setInterval(kReadIntervalMs);
        connect(mReadTimer, &Timing::Timer::timeout, this, [this] { readStep(); });
    }
    if (!mReadTimer->isActive()) {
        mReadTimer->setSingleShot(false);
        mReadTimer->start(kReadIntervalMs);
    }
}

// ---------------------------------------------------------------------------
// A run

void SolvaneProcessLib::startProcess()
{
    if (isRunning())
        return;
    ensureReadTimer();

    const int serial = beginChild(this);
    mOperationRunning = true;
    mFinishCall = true;
    mExitHandled = false;
    mLookupError = false;
    mNetworkError = false;
    mHeldErrorText.clear();
    setCumulativeSizeForSession(0);
    mOutFile.begin(mOutDataText);
    mErrFile.begin(mErrorDataText);

    if (mArguments.isEmpty() || mArguments.first().isEmpty()) {
        failRun(QStringLiteral("No utility to run: the argument list is empty."));
        return;
    }
    const QString program = mArguments.first();
    QStringList args;
    if (commandFileMode()) {
        if (mArguments.size() < 2) {
            failRun(QStringLiteral("No command file: the argument list names none."));
            return;
        }
        const int bad = UtilityRetry::indexOfUnwritableArgument(mArguments.mid(1, mArguments.size() - 2));
        if (bad >= 0) {
            failRun(QStringLiteral("Argument %1 holds a line break, which a command file cannot carry.").arg(bad + 1));
            return;
        }
        args << QStringLiteral("--utf8-cmd=%1").arg(mArguments.last());
    } else {
        args = mArguments.mid(1);
    }

    // A run as root names nothing a user can change (the command file's
    // arguments included).
    QString refused;
    if (!ProcessStarts::admit(QStringLiteral("storage utility run"), program, args + mArguments.mid(1), mWorkingDirectory,
                              false, &refused)) {
        failRun(refused);
        return;
    }
    prepareChild(program, args);
    mProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    mProcess->setStandardInputFile(QProcess::nullDevice());

    QProcess *process = mProcess;
    connect(process, &QProcess::started, this, [this, process] {
        if (process == mProcess)
            mProcessId = process->processId();
    });
    connect(process, &QProcess::finished, this, [this, serial](int exitCode, QProcess::ExitStatus) {
        mLastExitStatus = exitCode;
        onExited(serial);
    });
    connect(process, &QProcess::errorOccurred, this, [this, serial, process, program](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || serial != mRunSerial || mExitHandled)
            return;
        if (mController)
            mController->getError(QStringLiteral("Could not start %1: %2")
                                      .arg(QFileInfo(program).fileName(), process->errorString()),
                                  this);
        mLastExitStatus = -1;
        onExited(serial);
    });
    process->start();
    if (process->processId() > 0)
        mProcessId = process->processId();
}

void SolvaneProcessLib::failRun(const QString &text)
{
    const int serial = mRunSerial;
    QMetaObject::invokeMethod(
        this,
        [this, serial, text] {
            if (serial != mRunSerial || mExitHandled)
                return;
            if (mController)
                mController->getError(text, this);
            mLastExitStatus = -1;
            onExited(serial);
        },
        Qt::QueuedConnection);
}

void SolvaneProcessLib::onExited(int serial)
{
    if (serial != mRunSerial || mExitHandled)
        return;
    mExitHandled = true;
    if (mReadTimer)
        mReadTimer->stop();
    // The utility has closed its files by now; the pause is the utility's
    // own grace time and is skipped for a run the user cancelled.
    if (!isApplicationForm() && mIsCancelled)
        QMetaObject::invokeMethod(this, [this, serial] { cleanup(serial); }, Qt::QueuedConnection);
    else
        Timing::singleShot(kAfterExitMs, this, [this, serial] { cleanup(serial); });
}

void SolvaneProcessLib::readStep(TailedOutput::Reach reach)
{
    mErrFile.readChunks(reach, [this](const QString &err) { handleErrorText(err); }, TailedOutput::Cut::Text);
    const bool tooLong = mOutFile.lineTooLong();
    mOutFile.readChunks(reach, [this](const QString &lines) {
        if (mController)
            mController->updateProgress(lines, this);
    });
    // Nothing past such a line is read; the controller hears why once.
    if (!tooLong && mOutFile.lineTooLong())
        handleErrorText(QStringLiteral("%1 (%2): the rest of it was not read\n").arg(LineCarry::tooLongText(), mOutDataText));
}

void SolvaneProcessLib::handleErrorText(const QString &text)
{
    if (!isApplicationForm()) {
        // Held back: it reaches the controller only if no retry is made.
        if (UtilityRetry::isLookupFailure(text) && !mServerName.isEmpty() && !mServerIP.isEmpty()) {
            mLookupError = true;
            mHeldErrorText += text;
            return;
        }
        if (UtilityRetry::isNetworkFailure(text)) {
            mNetworkError = true;
            mHeldErrorText += text;
            return;
        }
    }
    if (mController)
        mController->getError(text, this);
}

void SolvaneProcessLib::cleanup(int serial)
{
    if (serial != mRunSerial)
        return;

    // What is left in the files, then what was held back: an unfinished
    // character, and a last line without its line end.
    readStep(TailedOutput::Reach::End);
    const QString errRest = mErrFile.finishText();
    if (!errRest.isEmpty())
        handleErrorText(errRest);
    const QString lines = mOutFile.finishLines();
    if (!lines.isNull() && mController)
        mController->updateProgress(lines, this);
    const QString lastLine = mOutFile.takeRest();
    if (!lastLine.isEmpty() && mController)
        mController->updateProgress(lastLine, this);
    mOutFile.close();
    mErrFile.close();

    const bool retryDue = !isApplicationForm() && !mIsCancelled && UtilityRetry::mayRetry(mRetryCount)
        && (mLookupError || mNetworkError);

    mOperationRunning = false;
    releaseChild(this);
    if (!mOutDataText.isEmpty())
        HVUtility::removeFile(mOutDataText);
    if (!mErrorDataText.isEmpty())
        HVUtility::removeFile(mErrorDataText);
    if (!mArgDataText.isEmpty())
        HVUtility::removeFile(mArgDataText);

    if (retryDue) {
        retry();
        return;
    }
    mWorkingDirectory.clear();
    mArguments.clear();
    deliverHeldErrors();
    scheduleFinished(!isApplicationForm() && mIsCancelled);
}

void SolvaneProcessLib::deliverHeldErrors()
{
    // A failure that is not retried is still a failure of the run.
    const QString text = mHeldErrorText;
    mHeldErrorText.clear();
    if (!text.isEmpty() && mController)
        mController->getError(text, this);
}

void SolvaneProcessLib::retry()
{
    ++mRetryCount;
    UtilityRetry::Request request;
    request.arguments = mArguments.mid(1);
    request.commandFileLast = commandFileMode();
    request.lookupFailure = mLookupError;
    request.networkFailure = mNetworkError;
    request.serverName = mServerName;
    request.serverIP = mServerIP;
    request.accountPort = User::sharedUser()->Port();
    const UtilityRetry::Outcome outcome = UtilityRetry::patch(UtilityRetry::Rules::Daemon, request);
    if (outcome.kind != UtilityRetry::Outcome::Patched || mArguments.isEmpty()) {
        mWorkingDirectory.clear();
        deliverHeldErrors();
        scheduleFinished(false);
        return;
    }
    mArguments = QStringList{mArguments.first()} + outcome.arguments;
    if (commandFileMode()) {
        QString why;
        const QStringList fileArguments = outcome.arguments.mid(0, outcome.arguments.size() - 1);
        if (!UtilityRetry::writeArgumentFile(outcome.arguments.last(), fileArguments, &why)) {
            deliverHeldErrors();
            if (mController)
                mController->getError(QStringLiteral("The retry cannot start: %1.").arg(why), this);
            mWorkingDirectory.clear();
            scheduleFinished(false);
            return;
        }
    }
    startProcess();
}

void SolvaneProcessLib::scheduleFinished(bool atOnce)
{
    if (!mFinishCall || !mController)
        return;
    if (atOnce)
        sendFinished();
    else
        Timing::singleShot(kFinishDelayMs, this, [this] { sendFinished(); });
}

void SolvaneProcessLib::sendFinished()
{
    if (mController)
        mController->processFinishedOfEngine(this);
}

// ---------------------------------------------------------------------------
// Stopping

void SolvaneProcessLib::stopProcess()
{
    if (mProcessId > 0) {
        if (mProcess && mProcess->state() != QProcess::NotRunning)
            mProcess->kill();
        return;
    }
    if (mProcess && mProcess->state() != QProcess::NotRunning)
        mProcess->kill();
    if (mController)
        mController->cleanUpSection();
}

void SolvaneProcessLib::stopProcessForDedup()
{
    if (mProcess && mProcess->state() != QProcess::NotRunning)
        mProcess->kill();
}

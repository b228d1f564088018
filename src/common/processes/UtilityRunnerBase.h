#pragma once
// What the two utility runners (SVRProcessLib, SolvaneProcessLib) share:
// the controller protocol they report to and the settings of a run. They
// differ in how they read the child: SVRProcessLib through pipes,
// SolvaneProcessLib by tailing the files the utility writes (with its
// retries).
#include "processes/EngineByteCounters.h"
#include "processes/UtilityChild.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The controller of a runner of type Engine; every call comes on the
// runner's owner thread.
template <class Engine>
class UtilityRunnerController {
public:
    virtual ~UtilityRunnerController() = default;
    // A block of complete output lines (each ending with "\n"), or at the
    // end of a run the last line that had no line end.
    virtual void updateProgress(const QString &lines, Engine *engine) = 0;
    // Error output, in the pieces in which it arrives.
    virtual void getError(const QString &text, Engine *engine) = 0;
    virtual void processFinishedOfEngine(Engine *engine) = 0;
    // Belongs to the protocol; the runners do not send it.
    virtual void processStartedOfEngine(Engine *engine) {}
};

// The controller and the settings of a run, kept until the run's cleanup,
// and the run's child process.
template <class Controller>
class UtilityRunSettings {
public:
    // 0 while the child runs, else its exit status.
    int terminationStatus() const { return childRunning() ? 0 : mLastExitStatus; }
    // Blocks until the child has exited (its cleanup still follows).
    void waitUntilExit()
    {
        if (childRunning())
            mProcess->waitForFinished(-1);
    }

    void setController(Controller *controller) { mController = controller; }
    Controller *controller() const { return mController; }
    // Element 0 is the executable's path, the rest its arguments.
    void setArguments(const QStringList &arguments) { mArguments = arguments; }
    QStringList arguments() const { return mArguments; }
    // The child's whole environment; unset, it inherits this process's.
    void setEnvironment(const std::optional<QProcessEnvironment> &environment) { mEnvironment = environment; }
    void setWorkingDirectory(const QString &path) { mWorkingDirectory = path; }
    void setFinishCall(bool finishCall) { mFinishCall = finishCall; }
    bool IsOperationIsRunning() const { return mOperationRunning; }
    void SetIsOperationIsRunning(bool running) { mOperationRunning = running; }
    // The process identifier of the last launched child; 0 before.
    qint64 processIdentifier() const { return mProcessId; }

protected:
    explicit UtilityRunSettings(Controller *controller) : mController(controller) {}
    UtilityRunSettings(Controller *controller, const QString &workingDirectory,
                       const std::optional<QProcessEnvironment> &environment, const QStringList &arguments)
        : mController(controller), mWorkingDirectory(workingDirectory), mEnvironment(environment), mArguments(arguments)
    {
    }

    bool childRunning() const { return mProcess && mProcess->state() != QProcess::NotRunning; }
    // A new run: the serial that tells its callbacks from a former run's,
    // and a fresh process object owned by owner in place of the last one.
    int beginChild(QObject *owner)
    {
        ++mRunSerial;
        delete mProcess;
        mProcess = new QProcess(owner);
        return mRunSerial;
    }
    // The child as the argument vector gives it, never through a shell:
    // the program and its arguments, the working folder and the whole
    // environment when they are set.
    void prepareChild(const QString &program, const QStringList &arguments)
    {
        if (!mWorkingDirectory.isEmpty())
            mProcess->setWorkingDirectory(mWorkingDirectory);
        if (mEnvironment)
            mProcess->setProcessEnvironment(*mEnvironment);
        mProcess->setProgram(program);
        mProcess->setArguments(arguments);
    }
    // After the run's cleanup: the process object no longer reaches
    // receiver and goes away once its events are done.
    void releaseChild(const QObject *receiver)
    {
        if (!mProcess)
            return;
        QObject::disconnect(mProcess, nullptr, receiver, nullptr);
        mProcess->deleteLater();
        mProcess = nullptr;
    }

    Controller *mController = nullptr;
    QString mWorkingDirectory;
    std::optional<QProcessEnvironment> mEnvironment;
    QStringList mArguments;
    qint64 mProcessId = 0;
    bool mOperationRunning = false;
    bool mFinishCall = true;
    QProcess *mProcess = nullptr;
    int mRunSerial = 0;
    int mLastExitStatus = 0;
};

// What is the same in both runners' objects: how they are made (with the
// controller and, in the older form, the settings of the first run), the
// engine's byte counters, and the process object handed over from outside.
// Runner (CRTP) gives isRunning().
template <class Runner, class Controller>
class UtilityRunnerObject : public QObject, public EngineByteCounters, public UtilityRunSettings<Controller> {
public:
    explicit UtilityRunnerObject(Controller *controller, QObject *parent = nullptr)
        : QObject(parent), UtilityRunSettings<Controller>(controller)
    {
    }
    // The caller-supplied pipes of the older form are not taken: each
    // runner makes its own, or has the utility write to its files.
    UtilityRunnerObject(Controller *controller, const QString &workingDirectory,
                        const std::optional<QProcessEnvironment> &environment, const QStringList &arguments,
                        QObject *parent = nullptr)
        : QObject(parent), UtilityRunSettings<Controller>(controller, workingDirectory, environment, arguments)
    {
    }

    // Replaces the idle process object (taken over); ignored during a run
    // and until its cleanup.
    void seTask(QProcess *task)
    {
        const bool busy = static_cast<const Runner *>(this)->isRunning() || this->mOperationRunning;
        UtilityChild::replaceIdle(this->mProcess, task, busy, this);
    }
};

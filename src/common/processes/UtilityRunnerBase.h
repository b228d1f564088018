#pragma once
// What the two utility runners (SVRProcessLib, SolvaneProcessLib) share:
// the controller protocol they report to and the settings of a run. They
// differ in how they read the child: SVRProcessLib through pipes,
// SolvaneProcessLib by tailing the files the utility writes (with its
// retries).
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

// The controller and the settings of a run, kept until the run's cleanup.
template <class Controller>
class UtilityRunSettings {
public:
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

    Controller *mController = nullptr;
    QString mWorkingDirectory;
    std::optional<QProcessEnvironment> mEnvironment;
    QStringList mArguments;
    qint64 mProcessId = 0;
    bool mOperationRunning = false;
    bool mFinishCall = true;
};

// The windowed application Solvane.
#include "SVMainController.h"
#include "SingleInstance.h"
#include "interface/AlertPaneWindowController.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"

#include <QApplication>

int main(int argc, char **argv)
{
    Program::setKind(ProgramKind::Application);
    SVMainController::prepareTraceFolder();
    // Root gets no window: the daemon does root's work.
    if (SVMainController::refuseRoot())
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(HVLocalizedString(QStringLiteral("ApplicationName")));
    QApplication::setDesktopFileName(QStringLiteral("solvane"));

    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning)
        return 0;

    AlertPaneWindowController alertPanel;
    AlertAsker::install(&alertPanel);

    SVMainController controller;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller, &SVMainController::raiseMainWindow);
    controller.awakeFromNib();
    const int status = app.exec();
    AlertAsker::install(nullptr);
    return status;
}

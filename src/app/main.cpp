// The windowed application Solvane.
#include "BackupPage.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "CoreOperationRouter.h"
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

    // The Backup tab: its pane follows the daemon's backups, its requests go
    // through the shell's router.
    BackupTab backup;
    SVMainController controller;
    controller.setViews(ShellViews{.backup = backup.pane()});
    backup.pane()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller, &SVMainController::raiseMainWindow);
    controller.awakeFromNib();
    controller.mainWindow()->setPage(0, backup.page());
    const int status = app.exec();
    AlertAsker::install(nullptr);
    return status;
}

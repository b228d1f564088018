// The windowed application Solvane.
#include "BackupPage.h"
#include "LocalBackupPage.h"
#include "ShellLocalPaneHooks.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "CoreOperationRouter.h"
#include "SingleInstance.h"
#include "interface/AlertPaneWindowController.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"

#include <QApplication>
#include <QDir>

namespace {

// The Backup tab's ties to the shell: a finished backup leaves the router's
// list of running operations, so that the next backup the daemon reports
// (from any client) readies the pane again.
class ShellBackupPaneHooks : public BackupPaneHooks {
public:
    explicit ShellBackupPaneHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }

private:
    SVMainController *mController;
};

} // namespace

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
    // The local backup pane, behind the Backup tab's online/local switch.
    ShellLocalPaneHooks localHooks(&controller, backup.pane());
    LocalBackupTab local(&localHooks, DestinationVolumes::Files::forSignedInUser(), LocalSetFiles::forSignedInUser(),
                         QDir::homePath());
    local.pane()->setAsker(&alertPanel);
    local.pane()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    auto *backupContainer = new BackupContainer(backup.page(), local.page());
    controller.setViews(ShellViews{.backup = backup.pane(), .localBackup = local.pane()});
    ShellBackupPaneHooks backupHooks(&controller);
    backup.pane()->setHooks(&backupHooks);
    backup.pane()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller, &SVMainController::raiseMainWindow);
    controller.awakeFromNib();
    controller.mainWindow()->setPage(0, backupContainer);
    const int status = app.exec();
    backup.pane()->setHooks(nullptr);
    AlertAsker::install(nullptr);
    return status;
}

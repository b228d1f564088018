// The windowed application Solvane: the program's frame (one instance per
// user, the alert panel, the session log's uploads) around its composition
// (wiring/AppComposition.h), which makes every tab and installs its hooks.
#include "AccessiblePopups.h"
#include "SVMainController.h"
#include "interface/AlertPaneWindowController.h"
#include "interface/SingleInstance.h"
#include "interface/SolvaneStyle.h"
#include "shared/OnlineLogController.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "wiring/AppComposition.h"

#include <QApplication>

int main(int argc, char **argv)
{
    Program::setKind(ProgramKind::Application);
    SVMainController::prepareTraceFolder();
    // Root gets no window: the daemon does root's work.
    if (SVMainController::refuseRoot())
        return 0;
    QApplication app(argc, argv);
    // Open menus reachable from the application's accessible root.
    AccessiblePopups::install();
    // Our style over the platform's: it draws only what asks for it, so
    // every other widget keeps the platform's look.
    QApplication::setStyle(new SolvaneStyle);
    QApplication::setApplicationName(HVLocalizedString(QStringLiteral("ApplicationName")));
    QApplication::setDesktopFileName(QStringLiteral("solvane"));

    SingleInstance instance(SingleInstance::application());
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning)
        return 0;

    AlertPaneWindowController alertPanel;
    AlertAsker::install(&alertPanel);
    // The online session log of the server operations run here, and its
    // uploads to the account.
    OnlineLogController::installForProgram(OnlineLogController::SharedOnlineLogController());

    AppComposition composition(app, instance, alertPanel);
    composition.compose();
    const int status = app.exec();
    composition.tearDown();
    // A session log on its way to the account is given up to 30 s to
    // arrive.
    OnlineLogController::SharedOnlineLogController()->waitForUploads(30000);
    OnlineLogController::installForProgram(nullptr);
    AlertAsker::install(nullptr);
    return status;
}

// SolvaneMonitor: the tray monitor of a signed-in user. Its objects and
// hooks are composed in MonitorComposition.
#include "interface/SingleInstance.h"
#include "interface/SolvaneStyle.h"
#include "monitor/MonitorComposition.h"
#include "utility/AlertAsker.h"
#include "settingskeys/Program.h"

#include <QApplication>
#include <QLocale>

#include <unistd.h>

int main(int argc, char **argv)
{
    // The monitor belongs to a user's session; root has none to show it in.
    if (::geteuid() == 0)
        return 0;
    Program::setKind(ProgramKind::Monitor);
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    // Our style over the platform's: it draws only what asks for it, so
    // every other widget keeps the platform's look.
    QApplication::setStyle(new SolvaneStyle);
    app.setApplicationName(QStringLiteral("SolvaneMonitor"));
    app.setQuitOnLastWindowClosed(false);

    // One monitor per user: a later start (the login item, a window asking
    // for the logs or the schedules) hands its request to the running one,
    // which takes the request's marker, and ends.
    SingleInstance instance(SingleInstance::monitor());
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning)
        return 0;

    monitor::MonitorComposition monitor(app, instance);
    monitor.start();
    const int status = app.exec();
    AlertAsker::install(nullptr);
    return status;
}

// SolvaneDaemon: the background program that the system starts as root and
// that serves every local user's backups for as long as the machine is up.
#include "core/SolvaneDaemonController.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "utility/Program.h"

#include <QCoreApplication>
#include <QLocale>

#include <unistd.h>

namespace {

constexpr qint64 kConsoleUserRetryMs = 5000;

// The user at the console, else the last one who was. The fallback answers
// a text (empty when nobody was ever seen) whenever it can run, so a server
// with nobody at its console is not held here: only an unanswerable lookup
// is asked again.
QString consoleUserForStart()
{
    const QString current = HVUtility::currentConsoleUserName();
    return current.isEmpty() ? HVUtility::lastConsoleUserName() : current;
}

} // namespace

int main(int argc, char **argv)
{
    Program::setKind(ProgramKind::Daemon);
    // Only root runs the daemon; anybody else leaves at once, touching nothing.
    if (::getuid() != 0)
        return 0;
    QLocale::setDefault(QLocale::c());
    QCoreApplication app(argc, argv);

    QString consoleUser = consoleUserForStart();
    while (consoleUser.isNull()) {
        Timing::sleepMs(kConsoleUserRetryMs);
        consoleUser = consoleUserForStart();
    }

    SolvaneDaemonController controller;
    controller.awakeFromNib();
    return app.exec();
}

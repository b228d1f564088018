// SolvaneDaemon: the background program that the system starts as root and
// that serves every local user's backups for as long as the machine is up.
//
// SIGTERM (and SIGINT) end it in order: the handler only writes a byte to a
// pipe; the event loop reads it, the running operations are stopped and
// cleaned up, the writes in progress are let finish, and the program exits
// with status 0. A signal during start-up is handled once the loop runs.
#include "core/DaemonComposition.h"
#include "core/DaemonHousekeeping.h"
#include "core/SolvaneDaemonController.h"
#include "older/RestoredAttributes.h"
#include "platform/Allocator.h"
#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <cstring>
#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kConsoleUserRetryMs = 5000;

int gStopPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStopAsked = 0;

void onStopSignal(int)
{
    const int saved = errno;
    gStopAsked = 1;
    const char byte = 1;
    if (gStopPipe[1] >= 0)
        (void)!::write(gStopPipe[1], &byte, 1);
    errno = saved;
}

bool installStopSignals()
{
    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// The user at the console, else the last one who was. The fallback answers
// a text (empty when nobody was ever seen) whenever it can run, so a server
// with nobody at its console is not held here: only an unanswerable lookup
// is asked again.
QString consoleUserForStart()
{
    const QString current = HVUtility::currentConsoleUserName();
    return current.isEmpty() ? HVUtility::lastConsoleUserName() : current;
}

// Every local user's programs hold connections to the daemon: the soft
// descriptor limit (1024 by default) is raised to the hard one, so that
// only the per-uid caps of the channel, not the descriptors, bound them.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("SolvaneDaemon: cannot raise the descriptor limit");
}

} // namespace

int main(int argc, char **argv)
{
    // The helper the daemon runs as a user to put a restore's saved
    // attributes back: it does that and nothing of the daemon.
    if (argc == 2 && std::strcmp(argv[1], RestoredAttributes::kHelperArgument) == 0)
        return RestoredAttributes::helperMain(argc, argv);
    Program::setKind(ProgramKind::Daemon);
    // Only root runs the daemon; anybody else leaves at once, touching nothing.
    if (::getuid() != 0)
        return 0;
    // First of all, so that even the first settings lookup's lines have a
    // file to go to.
    DaemonHousekeeping::makeLogFolderBeforeFirstLookup(HVBackupProgressLogger::progressLogger());
    raiseDescriptorLimit();
    Allocator::boundArenas();
    QLocale::setDefault(QLocale::c());
    QCoreApplication app(argc, argv);
    if (!installStopSignals())
        std::perror("SolvaneDaemon: cannot handle SIGTERM");

    QString consoleUser = consoleUserForStart();
    while (consoleUser.isNull()) {
        if (gStopAsked)
            return 0;
        Timing::sleepMs(kConsoleUserRetryMs);
        consoleUser = consoleUserForStart();
    }

    // The process's services, made here, on the main thread, once.
    SolvaneDaemonController controller(DaemonComposition::processContext());
    QSocketNotifier stopNotifier(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        char bytes[16];
        while (::read(gStopPipe[0], bytes, sizeof bytes) > 0) {
        }
        controller.stopRunningWorkForExit();
        QCoreApplication::exit(0);
    });
    stopNotifier.setEnabled(gStopPipe[0] >= 0);
    controller.awakeFromNib();
    const int status = app.exec();

    // Trace lines wait in memory until a flush or a full buffer; an orderly
    // stop writes them out (before the hold: a log file not there yet is
    // made by an atomic write).
    // The runs were stopped; a secret a run's thread had not removed yet
    // must not outlive the daemon.
    controller.removeSecretFilesOfEndedRuns();
    controller.stopTunnelsForExit();
    HVBackupProgressLogger::progressLogger()->flushAll();
    // Other threads may still be at work (an enumeration, a listing); the
    // process ends without waiting for them, but never in the middle of
    // an atomic write.
    AtomicFile::holdWritesForExit();
    std::fflush(nullptr);
    ::_exit(status);
}

// The helpers the daemon starts from the install folder: the installer
// ("installApp" root-folder name package), the launcher ("launchApp"
// root-folder full-name) and the uninstaller ("SolvaneUninstaller"
// root-folder full-name). Installing packages and removing the program are
// the distribution's package manager's work on this system, so the helpers
// only record the request: one line, the program's name and its arguments
// separated by tabs, appended to helper-runs.log in the daemon's log
// folder (under SOLVANE_ROOT when it is set).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *slash = std::strrchr(argv[0], '/');
    std::string line = slash ? slash + 1 : argv[0];
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    const char *root = std::getenv("SOLVANE_ROOT");
    const std::string log = std::string(root ? root : "") + "/var/log/solvane/helper-runs.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        std::perror(log.c_str());
        return 1;
    }
    ::flock(fd, LOCK_EX);
    const bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    return ok ? 0 : 1;
}

#pragma once
// Running commands and looking at other processes.
//
// ShellTask runs fixed command lines of its callers through /bin/sh; no
// caller may build one from a path, a name or any other outside input
// (use QProcess with an argument list for those). The process-table
// functions read /proc. Killing goes to identifiers whose executable (and
// owner) has been checked, never to every process whose listing contains a
// name.
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <sys/types.h>

class ShellTask {
public:
    // A process for "/bin/sh -c <command>" with standard input closed, not started.
    static std::unique_ptr<QProcess> taskForShellCommand(const QString &command);
    // Runs it with standard output and error joined; the output as UTF-8, or
    // a null text when it is not valid UTF-8 or the shell cannot start.
    static QString executeShellCommandSynchronously(const QString &command);
    // Starts it detached and returns at once.
    static bool executeShellCommandAsynchronously(const QString &command);
};

// Process table. Names are compared with the kernel's short command name,
// which Linux keeps to its first 15 characters.
int GetAllPIDsForProcessName(const QString &name, pid_t *pids, size_t capacity, size_t *count, int *error = nullptr);
pid_t GetPIDForProcessName(const QString &name);
// The number of processes running the executable file name for that user.
int processIDsForUserName(const QString &name, const QString &userName);
// The same, counting under SOLVANE_ROOT only the processes started under
// the same root (side-by-side runs share one user).
int processIDsForUserNameInThisRoot(const QString &name, const QString &userName);
// The console user's processes of that short name; {-1} when nobody is at the console.
QList<qint64> processIDsForName(const QString &name);
// The name of the program a process runs (its executable's file name).
QString fullNameForPID(qint64 pid);

namespace Workspace {
// Scripts of the desktop's scripting language cannot run here: always an
// error description.
QString executeAppleScriptFromFile(const QString &path);
// Identifiers of every process whose listing line (identifier, full command
// line and user) contains the text, compared inside the program.
QList<qint64> getAllProcessIDsWithName(const QString &name);
// Kills, among those, only the processes that run an executable of exactly
// that file name and belong to the calling user (root: any owner of such
// an executable). Returns how many were signalled.
int killAllProcessesWithName(const QString &name);
} // namespace Workspace

// Advisory lock files: an exclusive write lock over the whole file, not
// waiting. The file is created 0600 (never world-writable).
bool ChildLockfile(const QString &path, struct flock *lock, int *fd);
int cleanuplockfiles(struct flock *lock, int *fd);

namespace RangeCompare {
int CompareString(const QString &receiver, const QString &other, int n);
bool RPathCompare(const QString &receiver, const QString &other);
bool CompareInEnd(const QString &receiver, const QString &suffix);
} // namespace RangeCompare

// Zipping, unzipping and deleting for the daemon, one at a time; every step
// is traced to the archive helper's log.
class ArchiveHelper {
public:
    static bool uncompressFile(const QString &zipFile, const QString &pathToUnzip);
    static bool compressFile(const QString &source, const QString &pathToZipFile);
    static bool deleteFile(const QString &path);
    // 0 fine; folder: 4 missing, 5 not writable; file: 1 missing, 2 not
    // readable, 3 not deletable.
    static int checkFileAcessStatus(const QString &path, bool isDirectory);
    static void isFileExists(bool *exists, bool *readable, const QString &filePath);
    static void isDirExists(bool *exists, bool *writable, const QString &filePath);
};

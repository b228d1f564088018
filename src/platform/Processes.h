#pragma once
// The process table, read from /proc, and signals sent only to processes
// whose identity has been checked first. Nothing here runs a shell.
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace Processes {

struct Info {
    qint64 pid = 0;
    QString comm;        // the kernel's short command name (at most 15 characters)
    QString exe;         // the executable's path (empty when it cannot be read: kernel threads, other users' processes without privilege)
    QStringList arguments;
    uid_t uid = 0;       // real user
    uid_t euid = 0;      // effective user
};

// Identifiers of every process, in ascending order.
QList<qint64> allPids();

// One process; absent when it does not exist (or exited while being read).
std::optional<Info> info(qint64 pid);

// Every process, as complete as each could be read.
QList<Info> all();

// The value of one variable in a process's starting environment; empty
// when it is unset or the environment cannot be read (another user's).
QString environmentValue(qint64 pid, const QByteArray &name);

QString userNameForUid(uid_t uid);
std::optional<uid_t> uidForUserName(const QString &name);

// The ids a child process takes on before it runs a program for a user.
struct Identity {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    // The supplementary groups (the user's groups from the group database,
    // the primary group among them).
    std::vector<gid_t> groups;
};

// The local user of that name (getpwnam) with its groups (getgrouplist);
// none when there is no such user.
std::optional<Identity> identityOfUser(const QString &name);

// The environment a program run for identity starts with, in place of this
// process's own: what a program needs to run for a user and nothing of the
// daemon's (its service manager's sockets and folders, credentials, what
// its own caller set). From this process it takes the search path, the
// locale and time zone (PATH, LANG, LANGUAGE, LC_*, TZ), SOLVANE_ROOT when
// set (every program of ours re-roots its paths by it), and the settings
// of the stand-ins for the outside services (SOLVANE_VORN_STORE, SVVORN_*,
// RSYNC_SHIM_RSYNC; the real utilities read none of them); HOME, USER and
// LOGNAME are the user's. A caller adds what its program needs besides
// (RSYNC_PASSWORD, SHELL).
QProcessEnvironment userEnvironment(const Identity &identity);
// userEnvironment for an identity; this process's own environment without.
QProcessEnvironment childEnvironment(const std::optional<Identity> &identity);

// For a forked child before it executes its program: takes on the identity
// (setgroups, setresgid, setresuid, in that order), checks that every id
// took, and marks every descriptor above the standard three close-on-exec,
// so that nothing of root is left to the program. Uses only calls that are safe
// after fork() or a raw clone (the ids through the system calls themselves,
// never the C library's all-threads wrappers), and allocates nothing. False
// when any step failed: the child must then exit without running anything.
bool takeOnIdentityInChild(const Identity &identity) noexcept;

// The number in a PID file (its first line); 0 when missing or malformed.
qint64 readPidFile(const QString &path);

// Sends sig to pid only when that process runs the expected executable
// (compared as the resolved path, or by file name when expectedExe has no
// "/") and, when owner is given, belongs to that user. Returns whether the
// signal was sent.
bool signalChecked(qint64 pid, const QString &expectedExe, int sig, std::optional<uid_t> owner = std::nullopt);

} // namespace Processes

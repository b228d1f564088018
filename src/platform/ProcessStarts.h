#pragma once
// The one check every program start of root's passes. A child that runs as
// root writes, reads and deletes through whatever its command line names;
// if a user can change a folder on the way to one of those paths, the user
// can swap it for a link and have root's child act on a file of the user's
// choosing. So a start with no user identity, made by a process running as
// root, is refused when its program, its working folder or any local path
// in its arguments lies where a user other than root can change it:
//
// - the path itself, when it exists, belongs to a user other than root or
//   is writable by a group other than root's or by others;
// - or any folder above it does, except a sticky folder (the temporary
//   folder) whose next entry on the way exists and is root's (there nobody
//   else may rename or replace it).
//
// Links on the way are followed from where they lie and the target's path
// is checked alike. A start with an identity runs with that user's rights,
// which bound what it can reach, and is not checked; neither are the
// starts of a process that is not root.
//
// Refused starts never run: the caller gets false with the reason and
// handles it as a start that failed, and the refusal goes to the trace
// (setTrace; standard error until one is set).
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;

namespace ProcessStarts {

// A local path a start names, with the owner or the access that lets a
// user other than root change it ("uid 1000", "group 100", "everyone").
struct Reach {
    QString path;     // as the start names it
    QString where;    // the file or folder that others can change
    QString who;
};

// The local paths of a command line: each argument that is an absolute
// path, and each option value ("--name=/path", "-x=/path") that is one.
QStringList pathsNamed(const QStringList &arguments);

// The first path of the start (program, working folder, then the paths of
// its arguments) that a user other than root can change, if any.
std::optional<Reach> userReach(const QString &program, const QStringList &arguments,
                               const QString &workingDirectory = QString());

// Whether path, or a folder on the way to it, can be changed by a user
// other than root; where and who say which and by whom.
bool reachableByUsers(const QString &path, QString *where = nullptr, QString *who = nullptr);

// The check before a start: true when the start may go. asUser: the child
// takes on a user's identity before it runs. False with *why (and a trace
// line naming purpose) when a start as root names a path a user can change.
bool admit(const QString &purpose, const QString &program, const QStringList &arguments,
           const QString &workingDirectory, bool asUser, QString *why);

// How a refused start reaches a caller that hears of failed starts only
// through the process's errorOccurred(FailedToStart) signal: Signal queues
// that signal on process as well. Its error() stays as it was: a caller
// that reads the end of the child asks wasRefused() too.
enum class OnRefusal { Return, Signal };

// Checks process's start (its program, arguments and working folder as
// set) and starts it in mode. asUser: the caller has given the child a
// user's identity to take on before it runs the program (its own child
// process modifier). False with *why when refused: nothing was started.
bool start(const QString &purpose, QProcess &process, bool asUser, QString *why = nullptr,
           QIODevice::OpenMode mode = QIODevice::ReadWrite, OnRefusal onRefusal = OnRefusal::Return);
// Whether process's last start was refused by start().
bool wasRefused(const QProcess &process);
// The same for a detached start (QProcess::startDetached).
bool startDetached(const QString &purpose, QProcess &process, bool asUser, qint64 *pid, QString *why = nullptr);

// Where refusals are traced; the daemon installs its trace.
void setTrace(std::function<void(const QString &line)> trace);

} // namespace ProcessStarts

#pragma once
// DaemonStartCensus: every place where the daemon starts a process, in one
// list: what it runs, as whom, which folders and files its command line
// names and who may write them. A child that runs as root acts through
// whatever its arguments name, so each start is here by design, not found
// later: a start as root names only folders of root's (run folders, the
// secrets folder, temporary folders of its own), and one that works on a
// user's files runs as that user.
//
// The list is kept beside the code, and a test walks the sources: a start
// in a file the list does not hold, or a file with more starts than it
// lists, fails it. What the list says is enforced where the start happens:
// every start goes through ProcessStarts (platform/ProcessStarts.h), which
// refuses one as root whose command line reaches a folder a user can
// change.
//
// Two kinds of rows:
// - a start: the line of code that starts the child (QProcess start,
//   startDetached, fork), in the file named;
// - a use of a runner (runner set): a file that makes one of the runners
//   (SVCommandExcecuter, SolvaneProcessLib, SVRProcessLib,
//   SolvaneCoreOperationProcessLib) and starts the utility through it; the
//   runner's own start is a row of the first kind.
#include <QList>
#include <QString>

namespace DaemonStartCensus {

struct Start {
    // The source file, below src/.
    const char *file;
    // The runner made there ("" for a start of the first kind).
    const char *runner;
    // What the child does.
    const char *purpose;
    // The program (its settings key or name).
    const char *program;
    // Whom it runs as.
    const char *runsAs;
    // Each folder and file its command line names, and who may write it.
    const char *names;
    // How the start is checked: "ProcessStarts::start",
    // "ProcessStarts::startDetached", "ProcessStarts::admit" (checked
    // before a start of its own), any of them followed by " in <file>" when
    // the check is made in another file, "runner" (through the runner's
    // check), or
    // "none: <why>" for a child that runs no program.
    const char *check;
};

// Every start, grouped by file.
const QList<Start> &table();

// The table as Markdown, one row per start.
QString markdown();

} // namespace DaemonStartCensus

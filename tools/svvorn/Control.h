#pragma once
// What tests steer and read through the store: faults to inject into the
// next runs, and a log of how each run was started.
//
// <store>/faults.json is a JSON array of entries
//   {"text": "Network is unreachable",  the line to write (required)
//    "fail": true,                      end the run after writing it
//    "exit": 10,                        its exit status (default below)
//    "stream": "error",                 or "output"
//    "match": "--auth-list2",           only runs with an argument holding this
//    "after_files": 0,                  after this many files or search rows (0: at the start)
//    "count": 1}                        how many runs it fires in
// The first entry that applies fires; once its count is used up it is
// removed, and the file with it when it was the last.
//
// <store>/runs.jsonl gets one JSON object a line per run: "argv" (as
// received) and "arguments" (after the argument file), both with secrets
// masked, "env" (the names of the environment variables, never their
// values), "pid", "time", and "uploaded" and "linked" (RunLogNotes, filled
// in when the run ends).
//
// <store>/ends.jsonl gets one line a logged run when it returns: its "pid"
// and "time" (those of its runs.jsonl line) and "ended", so that a test can
// tell which runs were under way at the same time.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Svvorn {

struct Streams;

struct Fault {
    QString text;
    bool fail = false;
    int exitCode = 0;
    bool toOutput = false;
    int lingerMs = 0; // a failing run stays this long after its text
};

// Takes the first fault entry that applies to a run with these arguments
// that has finished filesDone files (0 before the first).
std::optional<Fault> takeFault(const QString &store, const QStringList &arguments, int filesDone);
// Takes that fault and writes its line; returns the exit status when the
// run is to end there.
std::optional<int> fireFault(const QString &store, const QStringList &arguments, int filesDone, Streams &streams);

// Appends the run's record to the run log, when the store exists.
// Waits (up to a minute) until as many checksum runs have started as the
// largest "after_runs" of the faults that match this run's arguments.
void holdForChecksumRuns(const QString &store, const QStringList &arguments);
// Waits (up to a minute) until as many link runs ("--create-link") are in
// the run log as the largest "after_link_runs" of the fault entries that
// match this run's arguments; called before the run logs itself.
void holdForLinkRuns(const QString &store, const QStringList &arguments);
// Waits (up to a minute) until, for each "after_run_with" text of the fault
// entries that match this run's arguments, a run with an argument holding
// that text is in the run log; called before the run logs itself.
void holdForRunsWith(const QString &store, const QStringList &arguments);
// Before the run opens any file its command line names: the first entry
// with "hold_until" (a path) that matches this run's arguments is used up
// (its count, as a fault's), the run creates "<path>.waiting" and waits
// (a minute at most) until the path exists, so that a test can change
// what the command line names after the caller made it.
void holdBeforeFiles(const QString &store, const QStringList &arguments);
void logRun(const QString &store, const QStringList &argv, const QStringList &arguments);

// What a run stored, for its line in the run log ("uploaded": every path
// its list asked it to upload; "linked": every path it made a link;
// "withChecksum": the uploaded paths whose list line carried a checksum).
struct RunLogNotes {
    QStringList uploaded;
    QStringList linked;
    QStringList withChecksum;
};
RunLogNotes &runLogNotes();
// The "time" of this run's line (set by logRun).
QString &runLogTime();
// Writes the notes into the line logRun wrote for this run (in place,
// under the log's lock); nothing when there is nothing to note.
void amendRunLog(const QString &store);
// Appends the end of this run to ends.jsonl (nothing for a run not logged).
void logRunEnd(const QString &store);

// Appends one compact JSON line to the file with a single write (0600 when
// it is made), so that the lines of parallel runs never interleave.
void appendJsonLine(const QString &path, const QJsonObject &record);

// A test hook: with the environment variable named a file, the run first
// creates "<file>.waiting", then waits (60 s at most) until the file
// exists, so that a test can act between the caller's start of the run and
// its work (change a restore's target, stop a search while it runs).
void holdWhenAsked(const char *variable);

} // namespace Svvorn

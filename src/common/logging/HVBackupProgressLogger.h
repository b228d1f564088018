#pragma once
// HVBackupProgressLogger: the buffered trace and session logger. Each trace
// or session log is a file named by a settings key; its lines collect in a
// buffer of its own and reach the file in batches, when the buffer passes
// 51,199 characters (UTF-16 code units) or when the caller asks for a flush.
//
// Lines:
//   trace               "<date> : <message> \n"
//   session             "Information : <date> : <message> \n"
//   caller-named        "<message>\n"  ("<message> \n" in the application)
// with the date "Sun Dec 20 2026 01:57:23 PM" (English, local time).
//
// After a write, a capped log larger than 204,800 bytes (512,000 in the
// application) is renamed to "<file>.1" (replacing an older one) and a new
// file begins, unless the retain-logs setting is on; the remote-management
// trace the same past 5 MiB, whatever the setting. No log is ever emptied.
// A trace or session line's message is cut at LogFile::kMaxLineLength
// characters, the cut marked.
//
// Every log has its own lock, so its lines land in call order and the
// caller waits until its line is buffered (and written, when the flush rule
// fires). Lines still buffered when the process ends are lost unless a
// caller flushed them (or asked for a write soon, and it came).
//
// The forms. The daemon and the monitor carry every log (Form::Full). The
// windowed application (Form::Application) has only the daemon, interactive
// and application-interface traces, the three fixed session logs, the
// caller-named session log and the post-request trace; it applies no
// substitutions except in the post-request trace, and of its logs only the
// application-interface trace is capped. The operations it lacks do nothing
// in that form. ClientHVBackupProgressLogger is the older operation
// controllers' twin.
#include <QString>

#include <memory>

class HVBackupProgressLogger {
public:
    enum class Form { Full, Application, Client };

    // The form of this program: the application's in the windowed
    // application, the full one in the daemon and the monitor.
    static Form formForProgram();

    // A private instance: its own buffers and locks, so its session lines
    // never mix with the shared instance's.
    explicit HVBackupProgressLogger(Form form = formForProgram());
    // A private instance aimed at a folder of its own: each keyed log
    // writes the file of its name in folder, never the program's file (a
    // test's logger, whose lines stay apart from the process's).
    HVBackupProgressLogger(Form form, const QString &folder);
    ~HVBackupProgressLogger();
    HVBackupProgressLogger(const HVBackupProgressLogger &) = delete;
    HVBackupProgressLogger &operator=(const HVBackupProgressLogger &) = delete;

    // The process-wide instance, created on first use (from any thread) in
    // the form of this program; it lives until the process ends.
    static HVBackupProgressLogger *progressLogger();

    Form form() const;

    // Writes out the lines every keyed log still buffers, for an orderly
    // exit: the process ends without destroying the instance.
    void flushAll();

    // ---- Trace logs ---------------------------------------------------------
    // A non-empty message adds its line. When a message was given (an empty
    // text counts) and the buffer is long enough or flush is set, the buffer
    // is written out. A null message writes nothing, but the size cap is
    // still applied.
    void logInteractiveTrace(const QString &message, bool flush);
    void logOperationTrace(const QString &message, bool flush);
    void logAppInterfaceTrace(const QString &message, bool flush);
    void logDaemonTrace(const QString &message, bool flush);
    // A daemon trace line written within 20 ms by the main thread's event
    // loop rather than at once (at once on any other thread): the lines of
    // a burst of registrations under load are one write. Meanwhile the line
    // waits in the buffer in its place, so any write before then (a flushed
    // line from any thread, a full buffer, flushAll at an orderly exit, this
    // instance's end) writes it in order; the size rule waits for that write.
    void logDaemonTraceSoon(const QString &message);
    void logDedupTrace(const QString &message, bool flush);
    void logScheduleTrace(const QString &message, bool flush);
    // Lines are kept exactly as given; flush writes a non-empty buffer even
    // without a message.
    void logRemoteTrace(const QString &message, bool flush);
    // Never capped.
    void postRequestTrace(const QString &message, bool flush);

    // ---- Session logs -------------------------------------------------------
    // The scheduled-backup session ("ScheduledBackupLog"), the Havrel
    // session ("InteractiveSessionLog") and the sync session: each has a
    // buffer of its own, so a flush writes only its own lines.
    void logDaemonSession(const QString &message, bool flush);
    // Writes out the lines the scheduled-backup session still buffers.
    void flushDaemonSession();
    void logHavrelSession(const QString &message, bool flush);
    void logSyncInteractiveSession(const QString &message, bool flush);
    // A caller-named session log. A call without a message writes the
    // buffered lines to path.
    void writeSessionLog(const QString &message, const QString &path, bool flush);
    // The same for the account-cleanup runs, kept apart from a backup's
    // lines; the user does not change the line.
    void logDaemonSessionforHVCleanup(const QString &message, bool flush, const QString &user);
    void logHavrelSessionforHVCleanup(const QString &message, bool flush, const QString &user);
    void writeSessionLogforHVCleanup(const QString &message, const QString &path, bool flush, const QString &user);

    // ---- Other --------------------------------------------------------------
    // Rotates the file to "<file>.1" when it passes this form's limit,
    // unless the retain-logs setting is on or the file is missing.
    void clearLogs(const QString &path);
    // Lets go of the files held open between writes; the next line of each
    // log opens its path again. For a caller that removed or replaced a log
    // file, so that no descriptor stays on the removed file.
    void closeKeptFiles();
    // Discards the caller-named session lines not yet written.
    void refreshSessionLogBuffer();
    // Writes the buffered daemon trace lines now.
    void writeUsingMainThread();

    // The buffers of the daemon, dedup and schedule traces.
    QString mDedupTraceMsgs() const;
    void setMDedupTraceMsgs(const QString &text);
    QString mDaemonTraceMsgs() const;
    void setMDaemonTraceMsgs(const QString &text);
    QString mScheduleTraceMsgs() const;
    void setMScheduleTraceMsgs(const QString &text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

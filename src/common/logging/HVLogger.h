#pragma once
// HVLogger: the unbuffered logger. Every operation is class-level, builds
// one line and appends it to its file at once through writeToFile. It
// writes typed message lines to caller-named files, a few trace files
// (above all the monitor's), the per-operation session file names and the
// scheduler's error log, and reads the tail of a log for display.
//
// The daemon and the monitor share one form; the windowed application a
// variant of it (Program::kind() decides on every call):
//   - message lines "<kind> : <date> : <message> \n" instead of the bare
//     message, and no substitutions;
//   - the monitor trace ends without a line feed, with "::havrel" written
//     as "::solvane", and is never rotated;
//   - the Havrel session is never rotated;
//   - log tails are 20,480 characters instead of 13,312;
//   - its own table of session file names.
// ClientHVLogger is the archive helper's twin (daemon only): its message
// lines reach only the archive helper's log, its trace lines all end
// without a line feed, and nothing of it is ever rotated.
//
// The message of a trace or session line is cut at LogFile::kMaxLineLength
// characters (marked); the caller-named message lines are written whole.
//
// Trace lines of the interactive, application-interface and daemon traces
// end in a blank without a line feed, so successive lines run on in one
// line of the file. Nothing is ever reported; any thread may call any
// operation (two calls aimed at one file may interleave their lines).
#include <QString>

namespace HVLoggerDetail {
enum class Family { Program, Client };
} // namespace HVLoggerDetail

template <HVLoggerDetail::Family F>
class BasicHVLogger {
public:
    BasicHVLogger() = delete;

    // Message kinds of logMsg().
    enum Kind { Information = 0, Success = 1, Error = 2, Warning = 3 };

    // The user name that lines carry, and the one it is written as. Both are
    // empty in every program, so the replacement changes nothing.
    static QString mappedUserName();
    static QString actualUserName();

    // One message line of the given kind (0-3) appended to path. A null
    // message writes nothing (except in the application, which writes an
    // empty message line).
    static void logMsg(const QString &message, int kind, const QString &path);
    // logMsg with kinds 0 to 3; the caller formats the message.
    static void logInfoToFile(const QString &path, const QString &message);
    static void logSuccessToFile(const QString &path, const QString &message);
    static void logErrorToFile(const QString &path, const QString &message);
    static void logWarningToFile(const QString &path, const QString &message);

    // "<date> : <message> " appended to the settings key's file; a null
    // message writes nothing.
    static void logInteractiveTrace(const QString &message);
    static void logAppInterfaceTrace(const QString &message);
    static void logDaemonTrace(const QString &message);
    // The monitor's trace. Daemon and monitor: "<date> : <message> \n",
    // then the file is rotated to "<file>.1" once it passes 512,000 bytes
    // (on every call, with or without a message).
    static void logMonitorTrace(const QString &message);

    // Session message lines: the scheduled-backup session, the Havrel
    // session (rotated past 512,000 bytes in the daemon and the monitor),
    // and a caller-named session file.
    static void logDaemonSession(const QString &message);
    static void logHavrelSession(const QString &message);
    static void writeSessionLog(const QString &message, const QString &path);

    // The session file name of an operation: its prefix and the current
    // time ("Backup12-20-2026-13-57-3"); the empty text for an unknown code.
    static QString constructSessionFileNameforOperarion(int operation);

    // The scheduler's error log.
    static void clearErrorLogForScheduledBackup();
    static void writeErrorMessageForScheduledBackup(const QString &message);
    static QString getErrorLogContentForScheduledBackup();

    // The file's content as UTF-8; the empty text when it cannot be read.
    // A long file gives only its last 13,312 characters (20,480 in the
    // application).
    static QString getUTT8StringFromFile(const QString &path);
};

class HVLogger : public BasicHVLogger<HVLoggerDetail::Family::Program> {
public:
    // Rotates the file to "<file>.1" when it is larger than 512,000 bytes.
    // Unlike the buffered logger's cap this ignores the retain-logs setting.
    static void clearLogs(const QString &path);

    // Puts a new continuous-protection session log in front of the existing
    // one: the existing file's text is appended to the new file as one
    // message line, and the new file then takes the existing file's place,
    // so the newest run comes first. A missing or unreadable existing file
    // is simply replaced by the new file.
    static void insertCDPSessionLogFile(const QString &newPath, const QString &existingPath);
};

class ClientHVLogger : public BasicHVLogger<HVLoggerDetail::Family::Client> {};

extern template class BasicHVLogger<HVLoggerDetail::Family::Program>;
extern template class BasicHVLogger<HVLoggerDetail::Family::Client>;

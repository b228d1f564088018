#include "logging/HVLogger.h"

#include "logging/HVBackupProgressLogger.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/LogFile.h"
#include "settingskeys/Program.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

using HVLoggerDetail::Family;

namespace {

// The three forms: daemon and monitor, the windowed application, and the
// archive helper's twin.
enum class Variant { Full, Application, Client };

template <Family F>
Variant variant()
{
    if constexpr (F == Family::Client)
        return Variant::Client;
    else
        return Program::isApplication() ? Variant::Application : Variant::Full;
}

// The settings lookup's problems go to the program's own trace, as a line
// of that trace's own form: the daemon's and the application's traces are
// the buffered logger's lines (its date, a line feed), which this logger's
// unended "%@ : %@ " line would run into. Written at once, after whatever
// the trace still holds. Installed while the process's statics are built,
// so that it is in place before the first lookup.
void traceSettingsProblem(const QString &line)
{
    switch (Program::kind()) {
    case ProgramKind::Daemon: HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); break;
    case ProgramKind::Application: HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, true); break;
    case ProgramKind::Monitor: HVLogger::logMonitorTrace(line); break;
    }
}

constexpr qint64 kCappedFileLimit = LogFile::kLargeTraceSizeLimit;
constexpr qsizetype kTailLength = 13312;
constexpr qsizetype kApplicationTailLength = 20480;

const char *const messageStrings[] = {"Information", "Success", "Error", "Warning"};

template <Family F>
QString withNames(const QString &line)
{
    return LogFile::substitute(line, BasicHVLogger<F>::mappedUserName(), BasicHVLogger<F>::actualUserName());
}

// The trace line of every form: "<date> : <message> ", with the line feed
// only where the form asks for one.
QString traceLine(const QString &message, bool lineFeed)
{
    return LogFile::shortLineDate() + QStringLiteral(" : ") + LogFile::capLine(message)
           + (lineFeed ? QStringLiteral(" \n") : QStringLiteral(" "));
}

template <Family F>
void trace(const char *key, const QString &message)
{
    if (message.isNull())
        return;
    QString line = traceLine(message, false);
    if (variant<F>() != Variant::Application)
        line = withNames<F>(line);
    writeToFile(LogFile::pathForKey(key), line);
}

bool isArchiveHelperLog(const QString &path)
{
    const QString helperLog = LogFile::pathForKey("ArchiveHelperLogFilePath");
    return !path.isEmpty() && Paths::standardize(path) == helperLog;
}

// Session file name prefixes by operation code. The daemon and the monitor
// name code 3 a schedule and 6 a sync; the application has no schedule,
// names them rename and version restore, and knows code 12.
const char *sessionPrefix(Variant v, int operation)
{
    static const char *const daemonPrefixes[] = {
        nullptr, "Backup", "Restore", "Schedule", "Delete", "Automatic_Sync", "Sync", "Put_Back",
        "Empty_Trash", "Rename", "Delete_Forever", "Continuous_Backup"};
    static const char *const applicationPrefixes[] = {
        nullptr, "Backup", "Restore", "Rename", "Delete", "Automatic_Sync", "VersionRestore", "Put_Back",
        "Empty_Trash", "Rename", "Delete_Forever", "Continuous_Backup", "Create_Directory"};
    if (v == Variant::Application) {
        if (operation > 0 && operation < int(std::size(applicationPrefixes)))
            return applicationPrefixes[operation];
        return nullptr;
    }
    if (operation > 0 && operation < int(std::size(daemonPrefixes)))
        return daemonPrefixes[operation];
    return nullptr;
}

} // namespace

// Every program that links the shared code links this file (its build asks
// for this name), so the lookup's trace has its sink in each of them, as when
// the lookup called the logger itself.
// A lock that could not be taken is traced the same way.
extern "C" {
bool solvaneLoggingTraceSinkInstalled =
    (SettingsKeyTable::setTraceSink(&traceSettingsProblem), FileLock::setTraceSink(&traceSettingsProblem), true);
}

template <Family F>
QString BasicHVLogger<F>::mappedUserName()
{
    return QStringLiteral("");
}

template <Family F>
QString BasicHVLogger<F>::actualUserName()
{
    return QStringLiteral("");
}

template <Family F>
void BasicHVLogger<F>::logMsg(const QString &message, int kind, const QString &path)
{
    const Variant v = variant<F>();
    if (v == Variant::Application) {
        if (kind < 0 || kind >= int(std::size(messageStrings)))
            return;
        writeToFile(path, QString::fromLatin1(messageStrings[kind]) + QStringLiteral(" : ") + LogFile::shortLineDate()
                              + QStringLiteral(" : ") + message + QStringLiteral(" \n"));
        return;
    }
    if (message.isNull())
        return;
    if (v == Variant::Client && !isArchiveHelperLog(path))
        return;
    writeToFile(path, withNames<F>(message + QLatin1Char('\n')));
}

template <Family F>
void BasicHVLogger<F>::logInfoToFile(const QString &path, const QString &message)
{
    logMsg(message, Information, path);
}

template <Family F>
void BasicHVLogger<F>::logSuccessToFile(const QString &path, const QString &message)
{
    logMsg(message, Success, path);
}

template <Family F>
void BasicHVLogger<F>::logErrorToFile(const QString &path, const QString &message)
{
    logMsg(message, Error, path);
}

template <Family F>
void BasicHVLogger<F>::logWarningToFile(const QString &path, const QString &message)
{
    logMsg(message, Warning, path);
}

template <Family F>
void BasicHVLogger<F>::logInteractiveTrace(const QString &message)
{
    trace<F>("InteractiveTraceFilePath", message);
}

template <Family F>
void BasicHVLogger<F>::logAppInterfaceTrace(const QString &message)
{
    trace<F>("AppInterfaceTraceFilePath", message);
}

template <Family F>
void BasicHVLogger<F>::logDaemonTrace(const QString &message)
{
    trace<F>("DaemonTraceFilePath", message);
}

template <Family F>
void BasicHVLogger<F>::logMonitorTrace(const QString &message)
{
    const QString path = LogFile::pathForKey("MonitorTraceFilePath");
    switch (variant<F>()) {
    case Variant::Full:
        if (!message.isNull())
            writeToFile(path, withNames<F>(traceLine(message, true)));
        LogFile::rotateIfLarger(path, kCappedFileLimit);
        return;
    case Variant::Application:
        if (!message.isNull())
            writeToFile(path, traceLine(message, false).replace(QStringLiteral("::havrel"), QStringLiteral("::solvane"),
                                                                 Qt::CaseInsensitive));
        return;
    case Variant::Client:
        trace<F>("MonitorTraceFilePath", message);
        return;
    }
}

template <Family F>
void BasicHVLogger<F>::logDaemonSession(const QString &message)
{
    if (!message.isNull())
        logMsg(LogFile::capLine(message), Information, LogFile::pathForKey("ScheduledBackupLog"));
}

template <Family F>
void BasicHVLogger<F>::logHavrelSession(const QString &message)
{
    const QString path = LogFile::pathForKey("InteractiveSessionLog");
    if (!message.isNull())
        logMsg(LogFile::capLine(message), Information, path);
    if (variant<F>() == Variant::Full)
        LogFile::rotateIfLarger(path, kCappedFileLimit);
}

template <Family F>
void BasicHVLogger<F>::writeSessionLog(const QString &message, const QString &path)
{
    logMsg(message, Information, path);
}

template <Family F>
QString BasicHVLogger<F>::constructSessionFileNameforOperarion(int operation)
{
    const char *prefix = sessionPrefix(variant<F>(), operation);
    if (!prefix)
        return QStringLiteral("");
    return QString::fromLatin1(prefix) + LogFile::sessionStamp();
}

template <Family F>
void BasicHVLogger<F>::clearErrorLogForScheduledBackup()
{
    QFile::remove(LogFile::pathForKey("ErrorLogOfSchedulerFilePath"));
}

template <Family F>
void BasicHVLogger<F>::writeErrorMessageForScheduledBackup(const QString &message)
{
    logMsg(message, Error, LogFile::pathForKey("ErrorLogOfSchedulerFilePath"));
}

template <Family F>
QString BasicHVLogger<F>::getErrorLogContentForScheduledBackup()
{
    return getUTT8StringFromFile(LogFile::pathForKey("ErrorLogOfSchedulerFilePath"));
}

template <Family F>
QString BasicHVLogger<F>::getUTT8StringFromFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("");
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype tail = variant<F>() == Variant::Application ? kApplicationTailLength : kTailLength;
    if (text.size() <= tail)
        return text;
    return text.right(tail);
}

template class BasicHVLogger<Family::Program>;
template class BasicHVLogger<Family::Client>;

void HVLogger::clearLogs(const QString &path)
{
    LogFile::rotateIfLarger(path, kCappedFileLimit);
}

void HVLogger::insertCDPSessionLogFile(const QString &newPath, const QString &existingPath)
{
    // Without a new log there is nothing to put in front.
    if (newPath.isEmpty() || existingPath.isEmpty() || !QFileInfo::exists(newPath))
        return;
    QFile existing(existingPath);
    if (existing.open(QIODevice::ReadOnly)) {
        writeSessionLog(QString::fromUtf8(existing.readAll()), newPath);
        existing.close();
    }
    // rename() replaces the existing file in one step: there is never a
    // moment without a session log at that path.
    ::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(existingPath).constData());
}

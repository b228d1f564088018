#pragma once
// The monitor's own registry of file kinds and the small file helpers its
// controllers share. The codes are the monitor's: code 4 is the login
// details of the signed-in account, 12 the program's root folder, and so
// on; they follow neither the application's nor the daemon's numbering.
#include "protocol/CurrentJobRecord.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace monitor {

enum class MonitorFileCode : int {
    UserDetailsPath = 0,
    SessionLogsPlistPath = 3,
    LastUserLoginDetailsFilePath = 4,
    SessionLogsFolderPath = 5,
    SessionLogsNewFolderPath = 6,
    SchedulerState = 7,
    ApplicationStatusPath = 8,
    ApplicationExecName = 9,
    ApplicationExecPath = 10,
    ApplicationRootFolderPath = 12,
    SchedulerSettingsFile = 37,
    SchedulerProgress = 38,
    BackupFailCountFilePath = 39,
    ApplicationPreferenceFile = 40,
    UserInfoPath = 45,
    InProcessState = 46,
    CDPFilePath = 47,
};

class MonitorFileRegistry {
public:
    // The path (or template, or plain name) of a code; "" for a code
    // without a file. accountUser fills codes 45 and 46 (the signed-in
    // account); without a usable name those give "" too.
    static QString pathForApplicationFile(int code, const QString &accountUser = QString());
    static QString pathForApplicationFile(MonitorFileCode code, const QString &accountUser = QString())
    {
        return pathForApplicationFile(int(code), accountUser);
    }
    // The process name of the windowed application ("ApplicationName").
    static QString applicationName();
    // The programs that start the windowed application, in the order to
    // try: its installed path (code 10), then its name on the search path
    // (code 9, else the application's name). A look-up of a key the
    // settings table lacks yields the key itself: such a value, as an empty
    // one, is no program, and a name holding "/" is no name.
    static QStringList applicationStartCandidates();
    static QStringList applicationStartCandidates(const QString &installedPath, const QString &execName, const QString &appName);
    static bool isSolvaneApplication() { return true; }
};

namespace files {
// The value of a settings key with its "%@" placeholders filled in order
// and a leading "~" expanded to the running user's home; "" when a value
// that becomes a path component is not a safe name.
QString path(const QString &key, const QStringList &values = {});
// The UTF-8 text of a file, trimmed; a null text when it cannot be read.
QString readText(const QString &path);
// Writes text atomically (0600, the running user's); the folder is made.
bool writeText(const QString &path, const QString &text);
// The property list dictionary of a file; empty when missing.
QVariantMap readDictionary(const QString &path);
// The daemon's current-jobs list ("CurrentJobs"), decoded: the one place
// the monitor reads it.
CurrentJobs currentJobs();
} // namespace files

} // namespace monitor

#include "monitor/MonitorFileRegistry.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace monitor {

using FileRegistry::Entry;
using FileRegistry::Fill;

namespace {

constexpr Entry kNone = FileRegistry::NONE();
constexpr Entry templ(const char *k) { return {k, {Fill::LiteralAt, Fill::User}, 1, false}; }
constexpr Entry homeAndUser(const char *k) { return {k, {Fill::TildeOrHome, Fill::User}, 2, false}; }

// Index = code; codes outside the table or without a key give "".
constexpr Entry kTable[] = {
    templ("UserDetailsPath"),                         // 0
    kNone, kNone,                                     // 1, 2
    FileRegistry::S("SessionLogsPlistPath"),          // 3
    FileRegistry::S("LastUserLoginDetailsFilePath"),  // 4
    FileRegistry::S("SessionLogsFolderPath"),         // 5
    FileRegistry::S("SessionLogsNewFolderPath"),      // 6
    FileRegistry::V("SchedulerState"),                // 7
    FileRegistry::V("ApplicationStatusPath"),         // 8
    FileRegistry::V("ApplicationExecName"),           // 9
    FileRegistry::V("ApplicationExecPath"),           // 10
    kNone,                                            // 11
    FileRegistry::V("ApplicationRootFolderPath"),     // 12
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, // 13-24
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, // 25-36
    FileRegistry::V("SchedulerSettingsFile"),         // 37
    FileRegistry::V("SchedulerProgress"),             // 38
    templ("BackupFailCountFilePath"),                 // 39
    FileRegistry::V("ApplicationPreferenceFile"),     // 40
    kNone, kNone, kNone, kNone,                       // 41-44
    FileRegistry::U("UserInfoPath"),                  // 45
    homeAndUser("InProcessState"),                    // 46
    templ("CDPFilePath"),                             // 47
};

} // namespace

QString MonitorFileRegistry::pathForApplicationFile(int code, const QString &accountUser)
{
    const Entry *entry = FileRegistry::entryFor(kTable, code);
    if (!entry || !entry->key)
        return QString(QLatin1String(""));
    // The account fills codes 45 and 46; without one there is no file.
    if ((code == 45 || code == 46) && !Paths::isSafeName(accountUser))
        return QString(QLatin1String(""));
    const QString home = FileRegistry::runningUserHome();
    return FileRegistry::formPath(*entry, accountUser, home, QString(), QString(), QString(), home);
}

QString MonitorFileRegistry::applicationName() { return HVLocalizedString(QStringLiteral("ApplicationName")); }

QStringList MonitorFileRegistry::applicationStartCandidates()
{
    return applicationStartCandidates(pathForApplicationFile(MonitorFileCode::ApplicationExecPath),
                                      pathForApplicationFile(MonitorFileCode::ApplicationExecName), applicationName());
}

QStringList MonitorFileRegistry::applicationStartCandidates(const QString &installedPath, const QString &execName,
                                                            const QString &appName)
{
    const auto given = [](const QString &value, const char *key) {
        return !value.trimmed().isEmpty() && value != QLatin1String(key);
    };
    QStringList candidates;
    if (given(installedPath, "ApplicationExecPath"))
        candidates << installedPath;
    // Not at its usual place: the application by its name, as installed on
    // the search path.
    if (given(execName, "ApplicationExecName") && !execName.contains(u'/'))
        candidates << execName;
    else if (given(appName, "ApplicationName") && !appName.contains(u'/'))
        candidates << appName;
    candidates.removeDuplicates();
    return candidates;
}

namespace files {

QString path(const QString &key, const QStringList &values)
{
    for (const QString &v : values)
        if (!Paths::isSafeName(v))
            return QString(QLatin1String(""));
    QString p = FileRegistry::fillPlaceholders(HVLocalizedString(key), values);
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = FileRegistry::runningUserHome() + p.mid(1);
    return p;
}

QString readText(const QString &path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

bool writeText(const QString &path, const QString &text)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    return AtomicFile::write(path, text.toUtf8(), options);
}

QVariantMap readDictionary(const QString &path) { return path.isEmpty() ? QVariantMap() : PropertyList::readDictionary(path); }

CurrentJobs currentJobs() { return decodeCurrentJobs(readDictionary(path(QStringLiteral("CurrentJobs")))); }

} // namespace files

} // namespace monitor

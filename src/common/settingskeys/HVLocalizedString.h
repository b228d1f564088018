#pragma once
// The settings-key lookup. Code never writes a path, file name, program
// name, port or notification name literally: it names a settings key and
// this lookup returns the configured value from the program's own table
// (resources/<program>/Localizable.plist, compiled in), over which the
// deployment's settings file (key "DeploymentSettingsFilePath",
// /etc/solvane/settings.plist) replaces values when root owns it and no one
// else can write it; a refused file leaves one trace line.
//
// Rules: a null key gives the empty text; a key the table lacks gives the
// key itself (the applications look display texts up by the text); in the
// daemon, whose keys all name settings, such a key is a fault: it is traced
// once ("Settings key "<key>" is not in the daemon's settings table") and
// listed by SettingsKeyTable::missingDaemonKeys(). Under SOLVANE_ROOT, values that are absolute paths come back
// re-rooted. The application and the monitor read "ExecuterPathVorn" as
// "ExecuterPathDedupVorn" while the account kind is dedup; the daemon
// serves several users and chooses between the two itself.
#include <QString>
#include <QStringList>

#include <optional>

QString HVLocalizedString(const QString &key, const QString &comment = QString());

// The value of a settings key that names a path (or a path format): none
// when the table lacks the key or holds an empty value for it, where
// HVLocalizedString would answer the key's own name, a relative path that
// would land in whatever folder the program runs in. The caller writes
// nothing then, and says so.
std::optional<QString> HVSettingsPath(const QString &key);

// A settings path format with its "%@" filled left to right, in one pass:
// an argument (an account name) may itself hold "%@". A "%@" beyond the
// arguments stays as it is.
QString HVFillFormat(const QString &format, const QStringList &args);

namespace SettingsKeyTable {
// The resource path of a program's built-in table.
QString builtInPath(int programKind);

// Replaces the table with the one in the given plist file (tests, tools);
// no deployment settings are laid over it.
// Returns false, and leaves no table held, when the file cannot be read.
bool loadFromFile(const QString &path);

// Forgets the held table: the next lookup reads the program's own again.
void reset();

// Forgets the program's own table, so that the next lookup reads it and the
// deployment's settings file again (a sign-in picks up a changed file); a
// table loaded from a file (loadFromFile) is kept.
void rereadDeploymentSettings();

// True once a table is held.
bool isLoaded();

// The keys the daemon asked for that its table lacks, in the order first
// asked.
QStringList missingDaemonKeys();

// Where the lookup writes its problems (a deployment settings file refused
// or unreadable): the program's trace. The logger takes its own paths from
// this lookup, so the lookup does not call it; the logger installs its
// trace here as the process starts (HVLogger.cpp). A line traced before a
// sink is installed is kept, and handed to the sink once one is. A null
// sink uninstalls (tests), and keeps the next lines again. Returns the sink
// it replaces.
using TraceSink = void (*)(const QString &line);
TraceSink setTraceSink(TraceSink sink);
} // namespace SettingsKeyTable

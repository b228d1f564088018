#include "settingskeys/HVLocalizedString.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "settingskeys/RootOwnedFile.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

using Table = QHash<QString, QString>;

std::mutex gMutex;
std::shared_ptr<const Table> gTable;   // set once read; swapped only by tests
QString gOverridePath;                 // set by loadFromFile()

bool addEntries(Table &table, const QByteArray &data)
{
    const QVariant v = PropertyList::fromData(data);
    if (v.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        table.insert(it.key(), it.value().toString());
    return true;
}

std::shared_ptr<Table> readTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    auto table = std::make_shared<Table>();
    if (!addEntries(*table, f.readAll()))
        return nullptr;
    return table;
}

// The deployment's own settings replace built-in values (hosts, ports, the
// CA), so they are believed only from a regular file that root owns and no
// one else can write: otherwise any local user could point the programs,
// the root daemon among them, at a host of their choosing. Returns the
// trace line to write when a file is there but refused or unreadable.
QString overlayDeploymentSettings(Table &table)
{
    const QString path = Paths::rooted(table.value(QStringLiteral("DeploymentSettingsFilePath")));
    if (path.isEmpty())
        return {};
    QString refusal;
    const std::optional<QByteArray> file = RootOwnedFile::read(path, &refusal, 16 * 1024 * 1024);
    if (!file)
        return refusal.isEmpty() ? QString() : QStringLiteral("Deployment settings: ") + refusal;
    const QByteArray &data = *file;
    Table overlay;
    if (!addEntries(overlay, data))
        return QStringLiteral("Deployment settings %1 ignored: not a property list of keys").arg(path);
    for (auto it = overlay.cbegin(); it != overlay.cend(); ++it)
        table.insert(it.key(), it.value());
    return {};
}

// The trace sink and the lines waiting for one. Both are constant-initialised,
// so that the logger may install its sink while the process's statics are
// being built, in whichever order.
std::mutex gSinkMutex;
SettingsKeyTable::TraceSink gSink = nullptr;

QStringList &heldLines()
{
    static QStringList lines;
    return lines;
}

void traceSettingsProblem(const QString &line)
{
    SettingsKeyTable::TraceSink sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        sink = gSink;
        if (!sink) {
            heldLines().append(line);
            return;
        }
    }
    sink(line);
}

// The keys the daemon asked for that its table lacks. The daemon's keys
// name paths, hosts and switches: a missing one would be taken for its own
// name (a path "ApplicationSupportFolderPath" below the home), so each is
// traced once, where tests and a reader of the trace find it. The
// applications also look their display texts up by the text itself; those
// are no fault.
std::mutex gMissingMutex;

QStringList &missingKeys()
{
    static QStringList keys;
    return keys;
}

void noteMissingKey(const QString &key)
{
    {
        std::lock_guard<std::mutex> lock(gMissingMutex);
        if (missingKeys().contains(key))
            return;
        missingKeys().append(key);
    }
    traceSettingsProblem(QStringLiteral("Settings key \"%1\" is not in the daemon's settings table").arg(key));
}

std::shared_ptr<const Table> currentTable()
{
    QString problem;
    std::shared_ptr<const Table> table;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gTable) {
            if (gOverridePath.isEmpty()) {
                auto builtIn = readTable(SettingsKeyTable::builtInPath(int(Program::kind())));
                if (builtIn)
                    problem = overlayDeploymentSettings(*builtIn);
                gTable = std::move(builtIn);
            } else {
                gTable = readTable(gOverridePath);
            }
            // stays null on failure: the next lookup retries
        }
        table = gTable;
    }
    // Written once the table is held: the logger looks its own file up.
    if (!problem.isEmpty())
        traceSettingsProblem(problem);
    return table;
}

} // namespace

QString HVLocalizedString(const QString &key, const QString &)
{
    if (key.isNull())
        return QString(QLatin1String(""));
    QString lookupKey = key;
    if (!Program::isDaemon() && key == QLatin1String("ExecuterPathVorn") && Program::accountKind() == 2)
        lookupKey = QStringLiteral("ExecuterPathDedupVorn");
    // Without a value the key itself answers, as swapped: a missing path
    // of the deduplicating build never falls back to the plain build's.
    const auto table = currentTable();
    if (!table)
        return lookupKey;
    const auto it = table->constFind(lookupKey);
    if (it == table->cend()) {
        if (Program::isDaemon())
            noteMissingKey(lookupKey);
        return lookupKey;
    }
    return Paths::rooted(it.value());
}

std::optional<QString> HVSettingsPath(const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    const auto table = currentTable();
    const auto it = table ? table->constFind(key) : Table::const_iterator();
    if (!table || it == table->cend()) {
        if (Program::isDaemon())
            noteMissingKey(key);
        return std::nullopt;
    }
    if (it.value().isEmpty())
        return std::nullopt;
    return Paths::rooted(it.value());
}

namespace SettingsKeyTable {

QString builtInPath(int programKind)
{
    switch (ProgramKind(programKind)) {
    case ProgramKind::Application: return QStringLiteral(":/settings/app/Localizable.plist");
    case ProgramKind::Monitor: return QStringLiteral(":/settings/monitor/Localizable.plist");
    case ProgramKind::Daemon: break;
    }
    return QStringLiteral(":/settings/daemon/Localizable.plist");
}

bool loadFromFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gOverridePath = path;
    gTable = readTable(path);
    return gTable != nullptr;
}

void reset()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gOverridePath.clear();
    gTable.reset();
}

void rereadDeploymentSettings()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOverridePath.isEmpty())
        gTable.reset();
}

QStringList missingDaemonKeys()
{
    std::lock_guard<std::mutex> lock(gMissingMutex);
    return missingKeys();
}

bool isLoaded()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gTable != nullptr;
}

TraceSink setTraceSink(TraceSink sink)
{
    QStringList held;
    TraceSink previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        previous = gSink;
        gSink = sink;
        if (sink)
            held.swap(heldLines());
    }
    for (const QString &line : held)
        sink(line);
    return previous;
}

} // namespace SettingsKeyTable

QString HVFillFormat(const QString &format, const QStringList &args)
{
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'@' && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

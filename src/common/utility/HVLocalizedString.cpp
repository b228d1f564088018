/*
 * Looks settings keys up in a property-list table that is read on first use and shared by the
 * whole process. The table comes from the file given to loadFromFile(), or else from the built-in
 * resource for the running kind of program. Lookups work on a shared pointer outside the lock, so
 * a table swapped meanwhile stays alive until they finish. When the table or the key is missing,
 * the key itself is the answer.
 */
#include "utility/HVLocalizedString.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"
#include "utility/Program.h"

#include <QFile>
#include <QHash>

#include <memory>
#include <mutex>

namespace {

using Table = QHash<QString, QString>;

// Guards both gTable and gOverridePath.
std::mutex gMutex;
std::shared_ptr<const Table> gTable;   // set once read; swapped only by tests
QString gOverridePath;                 // set by loadFromFile()

std::shared_ptr<const Table> readTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QVariant v = PropertyList::fromData(f.readAll());
    // Null stands for an unreadable file or a top level that is no dictionary; an empty dictionary
    // still counts as a loaded table.
    if (v.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto table = std::make_shared<Table>();
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        table->insert(it.key(), it.value().toString());
    return table;
}

std::shared_ptr<const Table> currentTable()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gTable) {
        const QString path = gOverridePath.isEmpty()
                                 ? SettingsKeyTable::builtInPath(int(Program::kind()))
                                 : gOverridePath;
        gTable = readTable(path);   // stays null on failure: the next lookup retries
    }
    return gTable;
}

} // namespace

QString HVLocalizedString(const QString &key, const QString &)
{
    if (key.isNull())
        return QString(QLatin1String(""));
    QString lookupKey = key;
    // The account kind is asked only for this one key. A failed lookup still returns the caller's
    // key, not the substitute.
    if (!Program::isDaemon() && key == QLatin1String("ExecuterPathVorn") && HVUtility::isDedupServer())
        lookupKey = QStringLiteral("ExecuterPathDedupVorn");
    const auto table = currentTable();
    if (!table)
        return key;
    const auto it = table->constFind(lookupKey);
    if (it == table->cend())
        return key;
    return Paths::rooted(it.value());
}

namespace SettingsKeyTable {

QString builtInPath(int programKind)
{
    // The daemon and any unknown number leave the switch and get the daemon's table.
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
    // The path is kept even when reading fails, so later lookups retry this file and not the
    // built-in table.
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

// Does not load anything: before the first lookup the answer is false.
bool isLoaded()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gTable != nullptr;
}

} // namespace SettingsKeyTable

#pragma once
// Points the in-process settings table's host keys at a stand-in: the
// built-in table with those keys replaced, loaded from a file in the test
// root. SettingsKeyTable::reset() undoes it.
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <initializer_list>

inline bool pointSettingsAt(const TestRoot &root, const QString &host, std::initializer_list<const char *> keys)
{
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    for (const char *key : keys)
        table.insert(QLatin1String(key), host);
    const QString tablePath = root.file("/settings-table.plist");
    return PropertyList::writeFile(tablePath, table) && SettingsKeyTable::loadFromFile(tablePath);
}

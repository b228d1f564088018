/*
 * Changes one key of a property list by reading the whole dictionary and writing it back;
 * collapsed true is stored as "YES".
 */
#include "ExpandStateFile.h"

#include "platform/PropertyList.h"
#include "utility/BackupSetSizeFiles.h"

#include <QVariantMap>

bool ExpandStateFile::writeIsExpanded(const QString &path, bool collapsed)
{
    QVariantMap state = PropertyList::readDictionary(path);
    state.insert(QStringLiteral("IsExpanded"), collapsed ? QStringLiteral("YES") : QStringLiteral("NO"));
    return BackupSetSizeFiles::writeOwnPlist(path, state);
}

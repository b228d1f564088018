#include "foundation/ProfileFileReads.h"

#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace ProfileFileReads {

QVariant readPropertyList(const QString &profile, const QString &path, QString *why, bool ownersOnly)
{
    if (path.isEmpty())
        return QVariant();
    const QString home = Paths::homeFolder(profile);
    const QString clean = Paths::standardize(path);
    if (home.isEmpty() || !clean.startsWith(Paths::standardize(home) + QLatin1Char('/')))
        return PropertyList::readFile(clean, why);
    return OwnFileReader::readPropertyListOfUser(profile, clean, why, OwnFileReader::Options{.rootOwnedToo = !ownersOnly});
}

QVariantMap readDictionary(const QString &profile, const QString &path)
{
    const QVariant value = readPropertyList(profile, path);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace ProfileFileReads

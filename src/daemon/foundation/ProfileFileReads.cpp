#include "foundation/ProfileFileReads.h"

#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QFile>

#include <sys/stat.h>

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

QVariant readPropertyListAt(const QString &path, QString *why)
{
    static const QString kOwnFolder = QStringLiteral("/.local/share/Solvane/");
    const QString clean = Paths::standardize(path);
    const qsizetype at = clean.indexOf(kOwnFolder);
    if (at <= 0)
        return PropertyList::readFile(clean, why);
    OwnFileReader::Home home;
    home.path = clean.left(at);
    struct stat st {};
    if (::lstat(QFile::encodeName(home.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 is not a home folder").arg(home.path);
        return QVariant();
    }
    home.uid = st.st_uid;
    return OwnFileReader::readPropertyList(home, clean, why, OwnFileReader::Options{.rootOwnedToo = true});
}

} // namespace ProfileFileReads

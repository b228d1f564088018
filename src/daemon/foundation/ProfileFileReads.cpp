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

namespace {

// The home that holds path, when it lies below one.
std::optional<OwnFileReader::Home> homeOf(const QString &clean, QString *why)
{
    if (std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(clean))
        return home;
    // A home the user database does not list (a directory service that
    // does not enumerate): the folder above our own folder in it, as
    // that folder's owner's.
    static const QString kOwnFolder = QStringLiteral("/.local/share/Solvane/");
    const qsizetype at = clean.indexOf(kOwnFolder);
    if (at <= 0)
        return std::nullopt;
    OwnFileReader::Home home;
    home.path = clean.left(at);
    struct stat st {};
    if (::lstat(QFile::encodeName(home.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 is not a home folder").arg(home.path);
        return OwnFileReader::Home{};
    }
    home.uid = st.st_uid;
    return home;
}

} // namespace

QVariant readPropertyListAt(const QString &path, QString *why)
{
    if (path.isEmpty())
        return QVariant();
    const QString clean = Paths::standardize(path);
    const std::optional<OwnFileReader::Home> home = homeOf(clean, why);
    if (!home)
        return PropertyList::readFile(clean, why);
    if (home->path.isEmpty())
        return QVariant();
    return OwnFileReader::readPropertyList(*home, clean, why, OwnFileReader::Options{.rootOwnedToo = true});
}

QVariantMap readDictionaryAt(const QString &path)
{
    const QVariant value = readPropertyListAt(path);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

std::optional<QByteArray> readBytesAt(const QString &path, QString *why, qint64 maxBytes)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString clean = Paths::standardize(path);
    const std::optional<OwnFileReader::Home> home = homeOf(clean, why);
    if (home) {
        if (home->path.isEmpty())
            return std::nullopt;
        return OwnFileReader::read(*home, clean, why, OwnFileReader::Options{.maxBytes = maxBytes, .rootOwnedToo = true});
    }
    return OwnFileReader::readTrusted(clean, why, maxBytes);
}

QString readTextAt(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytesAt(path);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

} // namespace ProfileFileReads

#include "accountkeys/DaemonAccountKeys.h"

#include "foundation/AccountLoginDetails.h"
#include "utility/HVUtility.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/SecretFiles.h"

#include <QAtomicInteger>
#include <QFile>

namespace DaemonAccountKeys {

namespace {

QString accountPath(const QString &key, const QString &user, const QString &profile)
{
    if (!Paths::isSafeName(user))
        return QString();
    return AccountLoginDetails::homePath(key, Paths::homeFolder(profile), {user});
}

} // namespace

QString defaultKeyListPath(const QString &user, const QString &profile)
{
    return accountPath(QStringLiteral("DefaultKeyPath"), user, profile);
}

QString encodedKeyMarkerPath(const QString &user, const QString &profile)
{
    const QString path = accountPath(QStringLiteral("EncKeyPath"), user, profile);
    return path.isEmpty() ? QString() : path + QStringLiteral("ENCL");
}

QString storedKeyPath(const QString &user, const QString &profile, bool encoded)
{
    // Root's folder, one per account: the same for every profile.
    Q_UNUSED(profile);
    return HVUtility::storedPrivateKeyPath(user, encoded);
}

bool isDefaultKeySetForUser(const QString &user, const QString &profile)
{
    return AccountLoginDetails::isDefaultKeySetForUser(user, profile);
}

std::optional<QString> privateKeyValueForUser(const QString &user, const QString &profile, bool *encoded)
{
    return HVUtility::privateKeyEncodedStringForUser(user, profile, encoded);
}

QString pvtKeySessionFileForUser(SecretFiles &secrets, const QString &user, const QString &profile)
{
    // A name of its own per call: one SecretFiles object may hold several.
    static QAtomicInteger<quint64> counter;
    const QString key = privateKeyValueForUser(user, profile).value_or(QString());
    return secrets.write(QStringLiteral("key-%1").arg(++counter), key.toUtf8());
}

} // namespace DaemonAccountKeys

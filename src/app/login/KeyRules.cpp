#include "KeyRules.h"

namespace KeyRules {

namespace {

bool hasBlank(const QString &key)
{
    return key.contains(u' ') || key.contains(u'\t');
}

QString atLeast(int count)
{
    return QStringLiteral("Encryption key must contain %1 or more characters").arg(count);
}

} // namespace

QString acceptanceError(const QString &key)
{
    if (key.size() < 4)
        return atLeast(4);
    if (key.size() > 255)
        return QStringLiteral("Encryption key can contain upto 255 characters");
    if (hasBlank(key))
        return QStringLiteral("Encryption key should not contain any spaces");
    return QString();
}

QString configurationError(const QString &key, const QString &confirmation)
{
    if (key.isEmpty())
        return QStringLiteral("Enter private encryption key");
    if (confirmation.isEmpty())
        return QStringLiteral("Confirm the Encryption Key");
    if (key != confirmation)
        return QStringLiteral("Encryption key and Confirm encryption key must be the same");
    if (key.size() <= 5)
        return atLeast(6);
    if (key.size() >= 251)
        return QStringLiteral("Encryption key can contain upto 250 characters");
    if (hasBlank(key))
        return QStringLiteral("Spaces are not allowed for private encryption key");
    return QString();
}

} // namespace KeyRules

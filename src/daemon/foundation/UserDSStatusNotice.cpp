/*
 * Builds status notices, reads their payload and converts them to and from a variant map. The
 * factories fill in a kind, user and profile, and a backup's outcome goes into the optional data
 * as a nested map. One name table serves both directions of the conversion, and keys without a
 * field of their own travel in extra, so they survive a round trip.
 */
#include "foundation/UserDSStatusNotice.h"

#include <algorithm>
#include <iterator>

namespace {

using Kind = OperationStatusNotice::Kind;

struct KindName {
    Kind kind;
    const char *name;
};

// A new kind needs a row here: without one, nameOf returns a null string for it and fromData
// refuses its name.
constexpr KindName kKinds[] = {
    {Kind::LastActivity, "LastActivity"},
    {Kind::BlockProfile, "BlockProfile"},
    {Kind::BackupStatus, "BackupStatus"},
    {Kind::RegisterAlerts, "RegisterAlerts"},
};

QString nameOf(Kind kind)
{
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return QString();
}

const QString kType = QStringLiteral("Type");
const QString kUserName = QStringLiteral("UserName");
const QString kProfileName = QStringLiteral("ProfileName");
const QString kData = QStringLiteral("Data");

OperationStatusNotice notice(Kind kind, const QString &user, const QString &profile)
{
    OperationStatusNotice n;
    n.kind = kind;
    n.userName = user;
    n.profileName = profile;
    return n;
}

} // namespace

OperationStatusNotice OperationStatusNotice::lastActivity(const QString &user, const QString &profile)
{
    return notice(Kind::LastActivity, user, profile);
}

OperationStatusNotice OperationStatusNotice::blockProfile(const QString &user, const QString &profile)
{
    return notice(Kind::BlockProfile, user, profile);
}

OperationStatusNotice OperationStatusNotice::backupStatus(const QString &user, const QString &profile, const QString &status,
                                                          const QString &alert)
{
    OperationStatusNotice n = notice(Kind::BackupStatus, user, profile);
    QVariantMap outcome{{QStringLiteral("Status"), status}};
    if (!alert.isEmpty())
        outcome.insert(QStringLiteral("AlertString"), alert);
    n.data = outcome;
    return n;
}

QString OperationStatusNotice::backupStatusCode() const
{
    // Absent data, data that is no map and a missing key all end in an empty string, so a caller
    // cannot tell them apart.
    return data.value_or(QVariant()).toMap().value(QStringLiteral("Status")).toString();
}

QString OperationStatusNotice::backupAlert() const
{
    return data.value_or(QVariant()).toMap().value(QStringLiteral("AlertString")).toString();
}

QVariantList OperationStatusNotice::alerts() const
{
    return data.value_or(QVariant()).toList();
}

std::optional<OperationStatusNotice> OperationStatusNotice::fromData(const QVariant &data, QString *why)
{
    // Works on a copy from which each known key is taken; what remains at the end becomes extra.
    // Data that is no map gives an empty type and is refused.
    QVariantMap map = data.toMap();
    const QString type = map.take(kType).toString();
    OperationStatusNotice n;
    const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const KindName &k) { return type == QLatin1String(k.name); });
    if (known == std::end(kKinds)) {
        if (why)
            *why = QStringLiteral("\"%1\" is not a kind of status notice").arg(type);
        return std::nullopt;
    }
    n.kind = known->kind;
    n.userName = map.take(kUserName).toString();
    n.profileName = map.take(kProfileName).toString();
    // Testing for the key keeps a missing "Data" apart from one present with an invalid value;
    // toData writes the key only when the optional is set.
    if (map.contains(kData))
        n.data = map.take(kData);
    n.extra = map;
    return n;
}

QVariant OperationStatusNotice::toData() const
{
    // Starting from extra lets the notice's own fields overwrite any equal key in it.
    QVariantMap map = extra;
    map.insert(kType, nameOf(kind));
    map.insert(kUserName, userName);
    map.insert(kProfileName, profileName);
    if (data)
        map.insert(kData, *data);
    return map;
}

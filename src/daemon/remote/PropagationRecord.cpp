#include "remote/PropagationRecord.h"

#include "remote/ProfileSettingsFiles.h"
#include "remote/SettingsRecord.h"

#include <QXmlStreamReader>

std::optional<PropagationRecord> PropagationRecord::parse(const QString &line)
{
    QXmlStreamReader reader(line);
    QVariantMap attributes;
    bool found = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement && !found) {
            found = true;
            for (const QXmlStreamAttribute &a : reader.attributes())
                attributes.insert(a.name().toString(), a.value().toString());
        }
    }
    if (!found || reader.hasError())
        return std::nullopt;
    PropagationRecord r;
    r.attributes = attributes;
    r.type = attributes.value(QStringLiteral("type")).toString();
    r.key = attributes.value(QStringLiteral("key")).toString();
    r.value = attributes.value(QStringLiteral("value")).toString();
    r.id = attributes.value(QStringLiteral("id")).toString().trimmed().toLongLong();
    r.backupSet = attributes.value(QStringLiteral("bksetname")).toString();
    if (r.backupSet.isEmpty())
        r.backupSet = attributes.value(QStringLiteral("backupSet")).toString();
    r.line = line;
    return r;
}

bool PropagationRecord::ignored() const
{
    return value == QLatin1String("Hourly") || type == QLatin1String("bkpset");
}

QString PropagationRecord::ledgerKey() const
{
    if (backupSet.isEmpty())
        return key;
    return key + (backupSet == QLatin1String("LocalBackupSet") ? QStringLiteral("LB") : QStringLiteral("DB"));
}

QString PropagationRecord::rawValue() const
{
    return SettingsRecord::rawAttribute(line, QStringLiteral("value"));
}

PropagationIdLedger::PropagationIdLedger(const QString &profile, bool admin)
    : mProfile(profile),
      mPath(ProfileSettingsFiles::pathForKey(admin ? QStringLiteral("AdminConsolePropagationDetails")
                                                   : QStringLiteral("PropagationDetails"),
                                             profile))
{
}

PropagationIdLedger::PropagationIdLedger(const QString &profile, const QString &settingsKey)
    : mProfile(profile), mPath(ProfileSettingsFiles::pathForKey(settingsKey, profile)), mAsNumber(true)
{
}

bool PropagationIdLedger::hasUser(const QString &user) const
{
    return ProfileSettingsFiles::read(mProfile, mPath).contains(user);
}

bool PropagationIdLedger::isFirstFor(const QString &user) const
{
    bool present = false;
    const std::optional<QVariantMap> all = ProfileSettingsFiles::readDictionary(mProfile, mPath, &present);
    return !present || (all && !all->contains(user));
}

std::optional<qint64> PropagationIdLedger::stored(const QString &user, const QString &ledgerKey) const
{
    const QVariantMap entry = ProfileSettingsFiles::read(mProfile, mPath).value(user).toMap();
    if (!entry.contains(ledgerKey))
        return std::nullopt;
    return entry.value(ledgerKey).toString().toLongLong();
}

bool PropagationIdLedger::isNew(const QString &user, const QString &ledgerKey, qint64 id) const
{
    const std::optional<qint64> last = stored(user, ledgerKey);
    return !last || *last < id;
}

bool PropagationIdLedger::record(const QString &user, const QString &ledgerKey, qint64 id)
{
    bool accepted = false;
    ProfileSettingsFiles::edit(mProfile, mPath, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &all) {
        QVariantMap entry = all.value(user).toMap();
        if (entry.contains(ledgerKey) && entry.value(ledgerKey).toString().toLongLong() >= id)
            return false;
        entry.insert(ledgerKey, mAsNumber ? QVariant(id) : QVariant(QString::number(id)));
        all.insert(user, entry);
        accepted = true;
        return true;
    });
    return accepted;
}

#include "records/AccountHolders.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace AccountHolders {

namespace {

QString keyOf(const QString &account) { return account.toLower(); }

const QString kProfileKey = QStringLiteral("Profile");
const QString kAccountKey = QStringLiteral("Account");
const QString kProvenKey = QStringLiteral("Proven");

std::optional<Holder> holderIn(const QVariantMap &record, const QString &account)
{
    const QVariantMap entry = record.value(keyOf(account)).toMap();
    const QVariant profile = entry.value(kProfileKey);
    const QVariant named = entry.value(kAccountKey);
    if (profile.typeId() != QMetaType::QString || profile.toString().isEmpty() || named.typeId() != QMetaType::QString
        || keyOf(named.toString()) != keyOf(account))
        return std::nullopt;
    QStringList proven;
    for (const QVariant &name : entry.value(kProvenKey).toList())
        if (name.typeId() == QMetaType::QString)
            proven << name.toString();
    return Holder{profile.toString(), named.toString(), proven};
}

// Under the record's lock: change gets the whole record and says whether
// to write it back.
bool update(const std::function<bool(QVariantMap &)> &change)
{
    const QString path = filePath();
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    return updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap record = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
            if (!change(record))
                return false;
            value = record;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

} // namespace

QString filePath()
{
    const QString value = HVLocalizedString(QStringLiteral("AccountHoldersFile"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

std::optional<Holder> holderOf(const QString &account)
{
    const QString path = filePath();
    if (path.isEmpty() || account.isEmpty())
        return std::nullopt;
    return holderIn(PropertyList::readDictionary(path), account);
}

QString claim(const QString &account, const QString &profile)
{
    if (account.isEmpty() || profile.isEmpty())
        return QString();
    QString recordedHolder;
    const bool wrote = update([&](QVariantMap &record) {
        if (const std::optional<Holder> recorded = holderIn(record, account)) {
            recordedHolder = recorded->profile;
            return false;
        }
        record.insert(keyOf(account), QVariantMap{{kProfileKey, profile}, {kAccountKey, account}});
        return true;
    });
    return wrote ? profile : recordedHolder;
}

bool noteProven(const QString &account, const QString &profile)
{
    if (account.isEmpty() || profile.isEmpty())
        return false;
    return update([&](QVariantMap &record) {
        const std::optional<Holder> recorded = holderIn(record, account);
        if (!recorded || recorded->profile == profile || recorded->proven.contains(profile))
            return false;
        QVariantMap entry = record.value(keyOf(account)).toMap();
        QVariantList proven;
        for (const QString &name : recorded->proven + QStringList{profile})
            proven << name;
        entry.insert(kProvenKey, proven);
        record.insert(keyOf(account), entry);
        return true;
    });
}

bool release(const QString &account, const QString &profile)
{
    if (account.isEmpty() || profile.isEmpty())
        return false;
    return update([&](QVariantMap &record) {
        const std::optional<Holder> recorded = holderIn(record, account);
        if (!recorded || recorded->profile != profile)
            return false;
        record.remove(keyOf(account));
        return true;
    });
}

} // namespace AccountHolders

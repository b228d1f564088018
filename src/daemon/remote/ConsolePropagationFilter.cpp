#include "remote/ConsolePropagationFilter.h"

#include "remote/BackupSetRecord.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteManageNotices.h"
#include "remote/SettingsRecord.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace ConsolePropagationFilter {

namespace {

QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QStringList entries(const QString &text)
{
    QStringList out;
    for (const QString &item : text.split(u','))
        out << item.trimmed();
    return out;
}

bool isTrue(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

bool isValueRecord(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap && value.toMap().contains(QStringLiteral("time"));
}

qint64 timeOf(const QVariant &record)
{
    return record.toMap().value(QStringLiteral("time")).toString().toLongLong();
}

// One key's test: newer than the last applied time of its ledger key,
// which it becomes, then not locked (unless the administrator sent it). A
// change a lock refuses is thus recorded as seen.
struct Check {
    WebsockPropagation::TimeLedger &ledger;
    const WebsockPropagation::Appliers &appliers;
    const Channel &channel;
    bool admin;

    bool passes(const QString &key, const QString &backupSet, const QString &lockKey, const QString &lockSet,
                const QVariant &record) const
    {
        if (!ledger.accept(channel.user, key, backupSet, timeOf(record)))
            return false;
        if (!admin && appliers.shared.locked && appliers.shared.locked(channel.profile, channel.user, lockKey, lockSet)) {
            RemoteTrace::line(QStringLiteral("Propagated change of a locked key %1 not applied for User: %2 Profile: %3")
                                  .arg(key, channel.user, channel.profile));
            return false;
        }
        return true;
    }
};

// Replaces each value record of w that passes by its value and removes
// those that do not; keys in passOver and plain values stay. The number
// of keys that passed.
int reduceRecord(QVariantMap &w, const QStringList &passOver,
                 const std::function<bool(const QString &key, const QVariant &record)> &passes)
{
    int passed = 0;
    for (auto it = w.begin(); it != w.end();) {
        if (passOver.contains(it.key()) || !isValueRecord(it.value())) {
            ++it;
            continue;
        }
        if (passes(it.key(), it.value())) {
            it.value() = it.value().toMap().value(QStringLiteral("value"));
            ++passed;
            ++it;
        } else {
            it = w.erase(it);
        }
    }
    return passed;
}

// The current partial exclusions in list form, none without settings of
// the user.
std::optional<QStringList> currentPartialExclusions(const QString &profile, const QString &user)
{
    const QVariantMap all = ProfileSettingsFiles::read(profile, SettingsRecord::appDefaultsPath(profile));
    if (!all.contains(user))
        return std::nullopt;
    const QVariantMap partial = all.value(user).toMap().value(QStringLiteral("Partial File Exclusion")).toMap();
    QStringList out;
    for (auto it = partial.cbegin(); it != partial.cend(); ++it)
        out << it.key() + QString::number(ProfileSettingsFiles::integer(it.value()));
    return out;
}

std::optional<QStringList> currentFullExclusions(const QString &profile, const QString &user)
{
    const QVariantMap all = ProfileSettingsFiles::read(profile, SettingsRecord::appDefaultsPath(profile));
    if (!all.contains(user))
        return std::nullopt;
    QStringList out;
    for (const char *kind : {"User specified Exclusion", "User Profile Default Exclusion"}) {
        const QVariantMap entries = all.value(user).toMap().value(QLatin1String(kind)).toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            out << it.key() + QString::number(ProfileSettingsFiles::integer(it.value()));
    }
    return out;
}

// An entry's path: without its flag and a folder's "/".
QString exclusionPath(const QString &entry)
{
    QString path = entry.chopped(1);
    if (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QVariantList toList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QString) {
        const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
        if (document.isArray())
            return document.toVariant().toList();
    }
    return {};
}

} // namespace

bool concerns(const QVariantMap &message, const Channel &channel)
{
    if (message.contains(QStringLiteral("cname")) && entries(textOf(message, "cname")).contains(channel.user))
        return true;
    const QStringList groups =
        message.contains(QStringLiteral("grp")) ? entries(textOf(message, "grp")) : QStringList();
    const QString grp = textOf(message, "grp");
    RemoteTrace::line(QStringLiteral("Inside Parse Propagation: Recieved group names : %1 \n for   User: %2 Profile: %3  group: %4")
                          .arg(groups.join(u','), channel.user, channel.profile, grp));
    RemoteTrace::line(QStringLiteral("Inside Parse Propagation: Current user groups : %1 \n for   User: %2 Profile: %3  group: %4")
                          .arg(channel.groups.join(u','), channel.user, channel.profile, grp));
    if (groups.contains(QStringLiteral("all")))
        return true;
    for (const QString &group : groups)
        if (!group.isEmpty() && channel.groups.contains(group))
            return true;
    return groups.contains(QString()) && textOf(message, "channeltype") == QLatin1String("lockinfo");
}

QVariantList decodeValues(const QVariantList &records)
{
    QVariantList out;
    for (const QVariant &item : records) {
        if (item.typeId() != QMetaType::QVariantMap) {
            out << item;
            continue;
        }
        QVariantMap record = item.toMap();
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(it.value().toString().toUtf8());
            if (document.isObject())
                it.value() = document.object().toVariantMap();
        }
        out << record;
    }
    return out;
}

QString mergePartialExclusions(const QVariant &propagated, const QString &profile, const QString &user)
{
    QString text = propagated.typeId() == QMetaType::QString ? propagated.toString() : QString();
    text.remove(u'\\');
    QStringList list = text.split(text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    if (const std::optional<QStringList> current = currentPartialExclusions(profile, user)) {
        QStringList named;
        for (const QString &entry : list)
            if (!entry.isEmpty())
                named << entry.chopped(1);
        for (const QString &entry : *current)
            if (!named.contains(entry.chopped(1)))
                list << entry;
    }
    return list.join(QStringLiteral("\r\n"));
}

QStringList mergeFullExclusions(const QStringList &propagated, const QString &profile, const QString &user)
{
    QStringList out;
    // The paths taken over, compared without a folder's "/" so that one
    // flag stays per path; a default the list names but cannot bring in
    // leaves this machine's own entry for it.
    QStringList taken;
    for (const QString &entry : propagated) {
        if (entry.size() < 2)
            continue;
        const QString path = exclusionPath(entry);
        if (path.isEmpty() || ConnectedChannels::isDefaultExclusion(path))
            continue;
        out << path + entry.back();
        taken << path;
    }
    if (const std::optional<QStringList> current = currentFullExclusions(profile, user))
        for (const QString &entry : *current)
            if (!taken.contains(exclusionPath(entry)))
                out << entry;
    out.removeDuplicates();
    return out;
}

QVariantList mergeBackupSetChanges(const QVariant &changes, const QString &kind, const QString &profile,
                                   const QString &user)
{
    QStringList set = BackupSetRecord::paths(kind, profile, user);
    QStringList added;
    for (const QVariant &item : toList(changes)) {
        const QVariantMap change = item.toMap();
        const std::optional<QString> path = WebsockPropagation::localPath(textOf(change, "path"), kind, profile);
        if (!path)
            continue;
        if (textOf(change, "chk") == QLatin1String("0"))
            set.removeAll(*path);
        else if (!added.contains(*path))
            added << *path;
    }
    for (const QString &path : BackupSetRecord::admittedPaths(profile, added))
        if (!set.contains(path))
            set << path;
    QVariantList out;
    for (const QString &path : set)
        out << QVariantMap{{QStringLiteral("path"), path}};
    return out;
}

QString storeTypeFor(const QString &channelType)
{
    static const QHash<QString, QString> types{{QStringLiteral("settings"), QStringLiteral("Settings")},
                                               {QStringLiteral("scheduler"), QStringLiteral("Scheduler")},
                                               {QStringLiteral("defaultbackupset"), QStringLiteral("OnlineBackupSet")},
                                               {QStringLiteral("localbackupset"), QStringLiteral("LocalBackupSet")},
                                               {QStringLiteral("archivecleanup"), QStringLiteral("archivecleanup")}};
    return types.value(channelType);
}

std::optional<QVariantMap> reduce(const QVariantMap &message, const Channel &channel,
                                  const WebsockPropagation::Appliers &appliers)
{
    const QString kind = textOf(message, "channeltype");
    const bool deleteComputer = kind == QLatin1String("deletecomputer");
    if (!concerns(message, channel) && !deleteComputer)
        return std::nullopt;
    const bool admin = isTrue(message.value(QStringLiteral("isAdmin")));
    // The message is the account's settings: its kind stands for it.
    RemoteTrace::line(QStringLiteral("Websocket Propagation Data : %1 \n for   User: %2 Profile: %3  group: %4")
                          .arg(kind, channel.user, channel.profile, textOf(message, "grp")));

    if (kind == QLatin1String("policy")) {
        // Applied by time stamp as a whole; nothing is dispatched. An
        // ordinary account's first policy only records its times: the
        // machine takes the server's state as its starting point.
        WebsockPropagation::apply(message, channel.user, channel.profile, channel.subAccount, appliers);
        return std::nullopt;
    }
    const QVariantList raw = message.value(QStringLiteral("content")).toList();
    if (raw.isEmpty() || raw.first().typeId() != QMetaType::QVariantMap) {
        RemoteTrace::line(QStringLiteral("Propagated %1 message without content dropped for User: %2 Profile: %3")
                              .arg(kind, channel.user, channel.profile));
        return std::nullopt;
    }
    const QVariantList content = decodeValues(raw);
    QVariantMap w = content.first().toMap();

    QVariantMap reduced;
    if (deleteComputer) {
        reduced.insert(QStringLiteral("channeltype"), kind);
        reduced.insert(QStringLiteral("content"), raw.first());
        return reduced;
    }

    WebsockPropagation::TimeLedger ledger(channel.profile);
    const Check check{ledger, appliers, channel, admin};
    auto plain = [&](const QString &lockKey) {
        return [&, lockKey](const QString &key, const QVariant &record) {
            return check.passes(key, QString(), lockKey.isEmpty() ? key : lockKey, QString(), record);
        };
    };

    if (kind == QLatin1String("scheduler")) {
        const QVariant freq = w.value(QStringLiteral("freq"));
        if (isValueRecord(freq) && freq.toMap().value(QStringLiteral("value")).toString() == QLatin1String("Hourly"))
            return std::nullopt;
        const QString set = textOf(w, "bksetname") + u'_' + channel.profile;
        w.insert(QStringLiteral("bksetname"), set);
        const QString lockSet = set.contains(QStringLiteral("Default BackupSet")) ? QStringLiteral("DefaultBackupSet")
                                                                                   : QStringLiteral("LocalBackupSet");
        // The carried switches are never checked: they go as plain values.
        for (const char *carried : {"misssch_mac", "desknoti_mac"})
            if (isValueRecord(w.value(QLatin1String(carried))))
                w.insert(QLatin1String(carried), w.value(QLatin1String(carried)).toMap().value(QStringLiteral("value")));
        const int passed = reduceRecord(
            w, {QStringLiteral("bksetname"), QStringLiteral("misssch_mac"), QStringLiteral("desknoti_mac")},
            [&](const QString &key, const QVariant &record) {
                const QString lockKey = key == QLatin1String("mailnoti") ? QStringLiteral("email") : key;
                return check.passes(key, set, lockKey, lockSet, record);
            });
        if (passed == 0)
            return std::nullopt;
        reduced.insert(QStringLiteral("content"), QVariantList{w});
    } else if (kind == QLatin1String("localbackupset") || kind == QLatin1String("defaultbackupset")) {
        if (textOf(message, "type") != QLatin1String("mac"))
            return std::nullopt;
        const QString set = textOf(w, "bkpsetname") == QLatin1String("Default BackupSet_MAC")
                                ? QStringLiteral("DefaultBackupSet")
                                : QStringLiteral("LocalBackupSet");
        const QString lockKey =
            set == QLatin1String("DefaultBackupSet") ? QStringLiteral("Default BackupSet") : QStringLiteral("LocalBackupSet");
        // Every record of the message shares the set's time key: a stale
        // or locked one drops the message as a whole.
        for (auto it = w.cbegin(); it != w.cend(); ++it)
            if (it.key() != QLatin1String("bkpsetname") && isValueRecord(it.value())
                && !check.passes(set, set, lockKey, QString(), it.value()))
                return std::nullopt;
        const QVariant changes = w.value(QStringLiteral("bkpcontent"));
        const QVariant value = isValueRecord(changes) ? changes.toMap().value(QStringLiteral("value")) : changes;
        const QString setKind =
            kind == QLatin1String("defaultbackupset") ? QStringLiteral("OnlineBackupSet") : QStringLiteral("LocalBackupSet");
        reduced.insert(QStringLiteral("content"), mergeBackupSetChanges(value, setKind, channel.profile, channel.user));
    } else if (kind == QLatin1String("settings")) {
        if (reduceRecord(w, {}, plain(QString())) == 0)
            return std::nullopt;
        if (w.contains(QStringLiteral("lst_partexclude")))
            w.insert(QStringLiteral("lst_partexclude"),
                     mergePartialExclusions(w.value(QStringLiteral("lst_partexclude")), channel.profile, channel.user));
        reduced.insert(QStringLiteral("content"), w);
    } else if (kind == QLatin1String("lockinfo")) {
        for (auto it = w.cbegin(); it != w.cend(); ++it)
            if (isValueRecord(it.value()) && ledger.accept(channel.user, it.key(), QString(), timeOf(it.value()))
                && it.key() == QLatin1String("lock") && appliers.writeLocks) {
                appliers.writeLocks(channel.profile, channel.user, it.value().toMap().value(QStringLiteral("value")).toString());
                AccountPropagation::tellLockChanges(appliers.shared, channel.profile, channel.user);
            }
        return std::nullopt;
    } else if (kind == QLatin1String("archivecleanup")) {
        if (reduceRecord(w, {}, plain(QStringLiteral("arch_cleanup"))) == 0)
            return std::nullopt;
        reduced.insert(QStringLiteral("content"), w);
    } else if (kind == QLatin1String("startstop")) {
        reduced = message;
        const QVariantMap install = w.value(QStringLiteral("install")).toMap();
        const bool toMachines =
            !textOf(install, "machines").split(u',').value(0).trimmed().isEmpty();
        // An installation for a list of machines goes on as the list the
        // console sent: the command parser reads the machine list from its
        // first element and installs only when this machine is named. A
        // single record in its place would install everywhere.
        if (toMachines) {
            reduced.insert(QStringLiteral("content"), content);
            return reduced;
        }
        reduceRecord(w, {}, plain(QString()));
        reduced.insert(QStringLiteral("content"), w);
        return reduced;
    }

    reduced.insert(QStringLiteral("channeltype"), kind);
    for (const char *key : {"grp", "cname"})
        if (message.contains(QLatin1String(key)))
            reduced.insert(QLatin1String(key), message.value(QLatin1String(key)));
    return reduced;
}

} // namespace ConsolePropagationFilter

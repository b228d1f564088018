#include "remote/WebsockPropagation.h"

#include "platform/Paths.h"
#include "remote/BackupSetRecord.h"
#include "foundation/UserDS.h"
#include "remote/RemoteInstall.h"
#include "remote/LockDetails.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteManageNotices.h"
#include "utility/HVUtility.h"

#include <QDir>

#include <algorithm>
#include <QJsonDocument>
#include <QJsonObject>

namespace WebsockPropagation {

namespace {

// An entry's text: {"time", "value"}; none for anything else.
std::optional<QVariantMap> entryOf(const QVariant &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

qint64 timeOf(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("time")).toString().toLongLong();
}

// Newer than the ledger's time (which it then becomes). The flow's
// messages are the account's own policy: no lock is asked.
bool accepted(TimeLedger &ledger, const QString &user, const QString &name, const QString &backupSet,
              const QVariantMap &entry)
{
    return ledger.accept(user, name, backupSet, timeOf(entry));
}

// The values of one element's entries that are accepted; names in
// passOver and entries that are no {"time", "value"} text are left alone.
QVariantMap acceptedValues(const QVariantMap &names, const QStringList &passOver, const QString &backupSet,
                           TimeLedger &ledger, const QString &user)
{
    QVariantMap values;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (passOver.contains(it.key()))
            continue;
        const std::optional<QVariantMap> entry = entryOf(it.value());
        if (entry && accepted(ledger, user, it.key(), backupSet, *entry))
            values.insert(it.key(), entry->value(QStringLiteral("value")));
    }
    return values;
}

void traceList(const char *kind, const QString &user, const QString &profile)
{
    // The list itself is the account's settings: it stays out of the trace.
    RemoteTrace::line(QStringLiteral("Parse Websock %1 propagationData for User : %2 Profile:%3")
                          .arg(QLatin1String(kind), user, profile));
}

bool isDefaultFolder(const QString &kind, const QString &path)
{
    static const QStringList local{QStringLiteral("Desktop"), QStringLiteral("Documents"), QStringLiteral("Pictures"),
                                   QStringLiteral("Music"), QStringLiteral("Library")};
    return local.contains(path) || (kind == QLatin1String("OnlineBackupSet") && path == QLatin1String("Library/Mail"));
}

void applySettings(const QVariantList &list, TimeLedger &ledger, const Appliers &appliers, const QString &user,
                   const QString &profile, bool skip)
{
    traceList("SETTINGS", user, profile);
    QVariantMap values;
    for (const QVariant &element : list)
        values.insert(acceptedValues(element.toMap(), {}, QString(), ledger, user));
    if (skip)
        return;
    const QString partial = QStringLiteral("lst_partexclude");
    if (values.contains(partial))
        appliers.shared.partialExclusions(profile, user, values.take(partial).toString());
    appliers.shared.settings(profile, user, values);
    appliers.shared.tell(profile, user, RemoteManageNotices::changed(RemoteManageNotices::shownProfile(profile), user, QStringLiteral("Settings")));
}

void applySchedules(const QVariantList &list, TimeLedger &ledger, const Appliers &appliers, const QString &user,
                    const QString &profile, bool skip)
{
    traceList("SCHEDULER", user, profile);
    for (const QVariant &element : list) {
        const QVariantMap names = element.toMap();
        const QString set = names.value(QStringLiteral("bksetname")).toString();
        QVariantMap values = acceptedValues(names, {QStringLiteral("bksetname"), QStringLiteral("misssch_mac"),
                                                     QStringLiteral("desknoti_mac")},
                                            set, ledger, user);
        if (values.isEmpty() || skip)
            continue;
        values.insert(QStringLiteral("bksetname"), set + u'_' + profile);
        if (values.value(QStringLiteral("freq")).toString().isEmpty() && values.contains(QStringLiteral("freq")))
            values.remove(QStringLiteral("nxttrftime"));
        appliers.shared.schedule(profile, user, values);
        appliers.shared.tell(profile, user,
                             RemoteManageNotices::changed(RemoteManageNotices::shownProfile(profile), user, QStringLiteral("Scheduler")));
    }
}

void applyBackupSets(const QVariantList &list, TimeLedger &ledger, const Appliers &appliers, const QString &user,
                     const QString &profile, bool skip)
{
    traceList("BACKUPSET", user, profile);
    for (const QVariant &element : list) {
        const QVariantMap record = element.toMap();
        const QString name = record.value(QStringLiteral("bkpsetname")).toString();
        const QString set = name == QLatin1String("Default BackupSet_MAC") ? QStringLiteral("DefaultBackupSet")
                            : name == QLatin1String("LocalBackupSet_MAC")  ? QStringLiteral("LocalBackupSet")
                                                                           : QString();
        if (set.isEmpty() || !record.contains(QStringLiteral("bkpcontent")))
            continue;
        const std::optional<QVariantMap> entry = entryOf(record.value(QStringLiteral("bkpcontent")));
        if (!entry || !accepted(ledger, user, set, set, *entry) || skip)
            continue;
        const QString kind = set == QLatin1String("DefaultBackupSet") ? QStringLiteral("OnlineBackupSet") : set;
        // The entry is the whole set: with nothing checked the set is
        // empty. Paths the profile's user may not back up never enter it;
        // when every checked path is one of those the set stays as it is.
        const QVariantList objects = entry->value(QStringLiteral("value")).toList();
        const bool anyChecked = std::any_of(objects.begin(), objects.end(), [](const QVariant &o) {
            return o.toMap().value(QStringLiteral("chk")).toString() != QLatin1String("0");
        });
        const QStringList paths = backupSetPaths(objects, kind, profile);
        if (paths.isEmpty() && anyChecked) {
            RemoteTrace::line(QStringLiteral("Propagated backup set without admissible paths left unchanged for user: %1 profile: %2")
                                  .arg(user, profile));
            continue;
        }
        appliers.installSet(profile, user, kind, paths);
        appliers.shared.tell(profile, user, RemoteManageNotices::propagatedBackupSet(profile, user, kind));
    }
}

void applyConfig(const QVariantList &list, TimeLedger &ledger, const Appliers &appliers, const QString &user,
                 const QString &profile, bool skip, bool cleanInstall)
{
    traceList("CONFIG", user, profile);
    if (cleanInstall)
        RemoteTrace::line(QStringLiteral("Prop:Skipping software update on clean install"));
    QVariantMap values;
    for (const QVariant &element : list) {
        const QVariantMap names = element.toMap();
        for (auto it = names.begin(); it != names.end(); ++it) {
            const std::optional<QVariantMap> entry = entryOf(it.value());
            if (!entry || !accepted(ledger, user, it.key(), QString(), *entry))
                continue;
            const QString machines = entry->value(QStringLiteral("machines")).toString();
            // A software update for a list of machines goes on whole; on a
            // clean installation it is only recorded.
            if (cleanInstall || machines.isEmpty() || machines.startsWith(u','))
                values.insert(it.key(), entry->value(QStringLiteral("value")));
            else
                for (const char *field : {"time", "value", "machines", "install"})
                    if (entry->contains(QLatin1String(field)))
                        values.insert(QLatin1String(field), entry->value(QLatin1String(field)));
        }
    }
    // Locks, the notification switch and software updates apply also in a
    // pass that otherwise only records.
    if (values.contains(QStringLiteral("lock")) && appliers.writeLocks) {
        appliers.writeLocks(profile, user, values.value(QStringLiteral("lock")).toString());
        // The open windows disable what is now locked only when told.
        AccountPropagation::tellLockChanges(appliers.shared, profile, user);
    }
    if (values.contains(QStringLiteral("chk_noti")))
        appliers.shared.notifications(profile, user, values.value(QStringLiteral("chk_noti")).toString());
    if (!cleanInstall && appliers.install
        && (values.contains(QStringLiteral("machines")) || values.value(QStringLiteral("install")).toString().toInt() != 0))
        appliers.install(profile, user, values);
    if (!skip && !values.isEmpty()) {
        appliers.shared.periodicCleanup(profile, user, values);
        appliers.shared.tell(profile, user, RemoteManageNotices::propagated(RemoteManageNotices::shownProfile(profile), user));
    }
}

} // namespace

QString ledgerKey(const QString &name, const QString &backupSet, const QString &profile)
{
    QString key = name == QLatin1String("lock") ? QStringLiteral("lockinfo") : name;
    if (backupSet.isEmpty())
        return key;
    const bool local = backupSet == QLatin1String("LocalBackupSet") || backupSet == QStringLiteral("LocalBackupSet_") + profile;
    return key + (local ? QStringLiteral("LB") : QStringLiteral("DB"));
}

TimeLedger::TimeLedger(const QString &profile)
    : mProfile(profile), mLedger(profile, QStringLiteral("WebsockPropagationDetails"))
{
}

bool TimeLedger::accept(const QString &user, const QString &name, const QString &backupSet, qint64 time)
{
    return mLedger.record(user, ledgerKey(name, backupSet, mProfile), time);
}

Appliers Appliers::daemon(const RemoteContext &context)
{
    Appliers a;
    a.shared = AccountPropagation::Appliers::daemon(context);
    a.installSet = [context](const QString &profile, const QString &user, const QString &kind, const QStringList &paths) {
        QString failure;
        if (!BackupSetRecord::install(context, kind, profile, user, paths, &failure))
            RemoteTrace::line(QStringLiteral("Propagated backup set not stored: %1 user: %2 profile: %3")
                                  .arg(failure, user, profile));
    };
    a.install = [](const QString &profile, const QString &, const QVariantMap &record) {
        RemoteInstall::processMachineInfoForInstall(record, HVUtility::machineID() + u'_' + HVUtility::machineName(), profile);
    };
    a.writeLocks = [](const QString &profile, const QString &user, const QString &positions) {
        if (!LockDetails::write(profile, user, LockDetails::fromPositions(positions)))
            RemoteTrace::line(QStringLiteral("Propagated locks not stored for user: %1 profile: %2").arg(user, profile));
    };
    return a;
}

std::optional<QString> localPath(QString path, const QString &kind, const QString &profile)
{
    while (path.endsWith(u'\\'))
        path.chop(1);
    if (path.isEmpty())
        return std::nullopt;
    if (isDefaultFolder(kind, path))
        path = Paths::homeFolder(profile) + u'/' + path;
    else if (path.section(u'/', 0, 0, QString::SectionSkipEmpty).contains(u':'))
        path = Paths::homeFolder(profile) + u'/' + QString(path).remove(u':');
    else {
        if (!path.startsWith(u'/'))
            path.prepend(u'/');
        if (kind == QLatin1String("OnlineBackupSet") && HVUtility::IsNetworkDrive(path))
            return std::nullopt;
    }
    return QDir::cleanPath(path);
}

QStringList backupSetPaths(const QVariant &value, const QString &kind, const QString &profile)
{
    QStringList paths;
    for (const QVariant &item : value.toList()) {
        const QVariantMap object = item.toMap();
        if (object.value(QStringLiteral("chk")).toString() == QLatin1String("0"))
            continue;
        const std::optional<QString> path = localPath(object.value(QStringLiteral("path")).toString(), kind, profile);
        if (path && !paths.contains(*path))
            paths << *path;
    }
    return BackupSetRecord::admittedPaths(profile, paths);
}

void apply(const QVariantMap &message, const QString &user, const QString &profile, bool subAccount,
           const Appliers &appliers)
{
    RemoteTrace::line(QStringLiteral("Parse Websock propagationData for User : %1 Profile:%2").arg(user, profile));
    const QVariantMap content = message.value(QStringLiteral("content")).toMap();
    if (content.isEmpty())
        return;
    TimeLedger ledger(profile);
    // The first message of an ordinary account adopts the server's state;
    // until the ledger holds the account this is a clean installation. A
    // ledger that is there but does not read is neither.
    const bool first = ledger.isFirstFor(user);
    const bool skip = !subAccount && first;
    const bool cleanInstall = first;
    if (content.contains(QStringLiteral("settings")))
        applySettings(content.value(QStringLiteral("settings")).toList(), ledger, appliers, user, profile, skip);
    if (content.contains(QStringLiteral("scheduler")))
        applySchedules(content.value(QStringLiteral("scheduler")).toList(), ledger, appliers, user, profile, skip);
    if (content.contains(QStringLiteral("backupset")))
        applyBackupSets(content.value(QStringLiteral("backupset")).toList(), ledger, appliers, user, profile, skip);
    if (content.contains(QStringLiteral("config")))
        applyConfig(content.value(QStringLiteral("config")).toList(), ledger, appliers, user, profile, skip, cleanInstall);
}

} // namespace WebsockPropagation

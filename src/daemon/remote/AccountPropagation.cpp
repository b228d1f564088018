/*
 * Applies the lines of a propagation text to one or more profiles. applyText parses each line,
 * drops what the profile's id ledger already knows or a lock refuses, groups the rest by kind and
 * hands it to the matching applier, followed by a notice to the applications. applyFullPull stands
 * in front of it: it either adopts the ids without applying them, or sorts the lines into three
 * groups and runs applyText for each. The ledger is written while lines are sifted; a process-wide
 * mutex then guards the applying.
 */
#include "remote/AccountPropagation.h"

#include "foundation/UserDS.h"
#include "protocol/EnumerationMessages.h"
#include "remote/BackupSetSelectionText.h"
#include "remote/ConnectedChannels.h"
#include "remote/LockDetails.h"
#include "remote/LongPollProtocol.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/PropagationRecord.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"
#include "settingskeys/HVLocalizedString.h"

#include <QMutex>

namespace AccountPropagation {

namespace {

const QString kPartialKey = QStringLiteral("lst_partexclude");

// Propagated records are applied one at a time, so two passes never
// interleave their rewrites of one file.
QMutex &applyLock()
{
    // Created on first use and shared by all profiles and callers in the process.
    static QMutex lock;
    return lock;
}

QStringList linesOf(const QString &text)
{
    // Splits at CR LF only, so a lone line feed stays inside its record. Blank lines are dropped;
    // the others keep their outer spaces.
    QStringList out;
    for (const QString &line : text.split(QStringLiteral("\r\n")))
        if (!line.trimmed().isEmpty())
            out << line;
    return out;
}

// The set a record's lock is looked up for: schedule values without a set
// name belong to the online set.
QString lockSet(const PropagationRecord &record)
{
    // Must name the same set as the grouping of "sch" records in applyText, or the lock of one set
    // would be asked for a change to another.
    if (record.type == QLatin1String("sch") && record.backupSet.isEmpty())
        return QStringLiteral("Default BackupSet");
    return record.backupSet;
}

// The schedule record of one set's accepted values.
QVariantMap scheduleRecord(const QString &set, const QString &profile, const QVariantMap &values)
{
    QVariantMap record;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString key = it.key();
        // These two keys are stored under a "_mac" name: "misssch" becomes "misssch_mac".
        if (key == QLatin1String("misssch") || key == QLatin1String("desknoti"))
            key += QStringLiteral("_mac");
        record.insert(key, it.value());
    }
    // Set after the loop, so it replaces a "bksetname" among the values. Set "LocalBackupSet" and
    // profile "p1" give "LocalBackupSet_p1".
    record.insert(QStringLiteral("bksetname"), set + u'_' + profile);
    // A frequency that was sent empty takes the next transfer time with it. When no frequency was
    // sent at all, the time stays.
    if (record.value(QStringLiteral("freq")).toString().isEmpty() && record.contains(QStringLiteral("freq")))
        record.remove(QStringLiteral("nxttrftime"));
    return record;
}

// The partial-exclusion text of another computer: one name per line
// ("\n" escaped as backslash-n), each ended by "1" (excluded) or "0". The
// built-in names keep this profile's values.
void applyPartialExclusions(const RemoteContext &context, const QString &profile, const QString &user, const QString &text)
{
    QString plain = text;
    // The escaped line ends must be turned first: removing the backslashes before that would leave
    // a bare "n" between the names.
    plain.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    plain.remove(u'\\');
    QVariantMap wanted;
    for (QString line : plain.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A line without a closing flag is skipped. The flag is the last character alone, so "v21"
        // means the name "v2", excluded, and a line of just "1" has no name and is dropped below.
        if (line.isEmpty() || (!line.endsWith(u'1') && !line.endsWith(u'0')))
            continue;
        const QString name = line.left(line.size() - 1);
        if (!name.isEmpty())
            wanted.insert(name, line.endsWith(u'1'));
    }
    const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
    const QStringList builtIn{app + QStringLiteral("Local"), app + QStringLiteral("forMac"), app + QStringLiteral("-Sync"),
                              app + QStringLiteral(" Downloads"), QStringLiteral("Backups.backupdb"),
                              QStringLiteral("Cirrane"), QStringLiteral(".previous")};
    // Set inside the edit and read after it, so an unchanged list sends no change notice.
    bool changed = false;
    ProfileSettingsFiles::edit(profile, SettingsRecord::appDefaultsPath(profile), ProfileSettingsFiles::Missing::Skip,
                               [&](QVariantMap &all) {
                                   QVariantMap settings = all.value(user).toMap();
                                   const QVariantMap current =
                                       settings.value(QStringLiteral("Partial File Exclusion")).toMap();
                                   // The received list replaces the stored one: a name it lacks
                                   // disappears, unless it is built in and already stored. A
                                   // built-in name not stored yet takes the received value.
                                   QVariantMap next = wanted;
                                   for (const QString &name : builtIn)
                                       if (current.contains(name))
                                           next.insert(name, current.value(name));
                                   if (next == current)
                                       return false;
                                   settings.insert(QStringLiteral("Partial File Exclusion"), next);
                                   all.insert(user, settings);
                                   changed = true;
                                   return true;
                               });
    if (changed)
        SettingsRecord::exclusionsChangedFromConsole(context, profile, user, QStringLiteral("propagation"));
}

} // namespace

QString backupSetKind(const QString &name)
{
    // Names are compared exactly, case included. An unknown name gives an empty kind, which
    // applyText traces and skips.
    if (name == QLatin1String("Default BackupSet") || name == QLatin1String("DefaultBackupSet"))
        return QStringLiteral("OnlineBackupSet");
    if (name == QLatin1String("LocalBackupSet"))
        return QStringLiteral("LocalBackupSet");
    return QString();
}

Appliers Appliers::daemon(const RemoteContext &context)
{
    // The lambdas hold copies of the context or of its registry pointer, so the result may outlive
    // the reference passed in, but not the registry behind it.
    Appliers a;
    a.settings = [context](const QString &profile, const QString &user, const QVariantMap &record) {
        SettingsRecord::apply(context, profile, user, record);
    };
    a.partialExclusions = [context](const QString &profile, const QString &user, const QString &text) {
        applyPartialExclusions(context, profile, user, text);
    };
    a.schedule = [](const QString &profile, const QString &user, const QVariantMap &record) {
        // A failed apply ends in the trace. The caller gets no result, so the notice to the
        // applications follows all the same.
        if (!SchedulerRecord::apply(profile, user, record))
            RemoteTrace::line(QStringLiteral("Propagated schedule not applied for user: %1 profile: %2").arg(user, profile));
    };
    a.backupSet = [context](const QString &profile, const QString &user, const QString &kind, const QString &text,
                            bool admin) {
        QString failure;
        if (!BackupSetSelectionText::apply(context, kind, profile, user, text, admin, &failure))
            RemoteTrace::line(QStringLiteral("Propagated backup set not stored: %1 user: %2 profile: %3")
                                  .arg(failure, user, profile));
    };
    // The switch is stored for the user, hence the unnamed profile argument.
    a.notifications = [](const QString &, const QString &user, const QString &value) {
        PeriodicCleanupRecord::setNotificationsBlocked(user, value);
    };
    a.periodicCleanup = [context](const QString &profile, const QString &user, const QVariantMap &record) {
        PeriodicCleanupRecord::apply(profile, user, record);
        // The application's cleanup pane reads the file again only on this
        // message; the propagation pass's own message names no channel.
        ProfileSettingsFiles::announceCleanupChange(context, profile, user);
    };
    a.locked = [](const QString &profile, const QString &user, const QString &key, const QString &backupSet) {
        return LockDetails::isLocked(profile, user, key, backupSet);
    };
    a.tell = [users = context.users](const QString &profile, const QString &user, const RemoteManageMessage &notice) {
        users->sendData(RemoteManageNotices::frameOf(notice), 100, profile, user);
    };
    // Profiles without a connected session are passed over.
    a.repush = [users = context.users](const QStringList &profiles) {
        for (const QString &profile : profiles)
            if (auto session = std::dynamic_pointer_cast<ConnectedChannels>(users->connChannelForProfile(profile)))
                session->initializePersistence();
    };
    return a;
}

void tellLockChanges(const Appliers &appliers, const QString &profile, const QString &user)
{
    // Does nothing when the appliers have no tell function.
    if (appliers.tell)
        appliers.tell(QString(), user,
                      RemoteManageNotices::lockDetails(RemoteManageNotices::shownProfile(profile), user,
                                                       QStringLiteral("AllTabs")));
}

void applyText(const QString &text, const QString &user, const QStringList &profiles, bool firstTime, bool admin,
               const Appliers &appliers, const QString &alwaysKind)
{
    // Split once, then sifted anew for each profile, since every profile has its own ledger and
    // locks.
    const QStringList lines = linesOf(text);
    for (const QString &profile : profiles) {
        PropagationIdLedger ledger(profile, admin);
        QList<PropagationRecord> accepted;
        QString lastType;
        for (const QString &line : lines) {
            const std::optional<PropagationRecord> record = PropagationRecord::parse(line);
            if (!record)
                continue;
            // Noted before the ignore and ledger tests, so it holds the kind of the last line that
            // could be parsed, whether or not that line is accepted.
            lastType = record->type;
            if (record->ignored())
                continue;
            if (!ledger.isNew(user, record->ledgerKey(), record->id))
                continue;
            // The id is recorded as seen before the lock is asked: a change
            // a lock refuses is not applied, and not applied later either.
            ledger.record(user, record->ledgerKey(), record->id);
            // Administrator changes skip this test. For the others the lock is asked per key and
            // per set.
            if (!admin && appliers.locked && appliers.locked(profile, user, record->key, lockSet(*record))) {
                RemoteTrace::line(QStringLiteral("Propagated change of a locked key %1 not applied for user: %2 profile: %3")
                                      .arg(record->ledgerKey(), user, profile));
                continue;
            }
            accepted << *record;
        }
        // Nothing to apply for this profile. A text whose last record is a notification still
        // makes the applications refresh; other kinds end silently.
        if (accepted.isEmpty() && alwaysKind.isEmpty()) {
            if (lastType == QLatin1String("noti") && appliers.tell)
                appliers.tell(profile, user, RemoteManageNotices::propagated(RemoteManageNotices::shownProfile(profile), user));
            continue;
        }

        // Each kind in the order it first appears, with its records in order.
        QStringList kinds;
        // Records "sch", "set", "sch" give the order "sch", "set", with both schedule records
        // applied together in the first round.
        for (const PropagationRecord &r : accepted)
            if (!kinds.contains(r.type))
                kinds << r.type;
        // Added last and with no records of its own, so its branch below must cope with an empty
        // list.
        if (!alwaysKind.isEmpty() && !kinds.contains(alwaysKind))
            kinds << alwaysKind;
        // Held for all kinds of one profile, notices included, and released before the next
        // profile. The mutex is not recursive: an applier that called applyText on this thread
        // would block forever.
        QMutexLocker locker(&applyLock());
        for (const QString &kind : kinds) {
            QList<PropagationRecord> records;
            for (const PropagationRecord &r : accepted)
                if (r.type == kind)
                    records << r;
            if (kind == QLatin1String("set")) {
                // All plain keys go into one settings record; when a key comes twice, the later
                // line wins. The exclusion text has an applier of its own and is passed raw.
                QVariantMap settings;
                for (const PropagationRecord &r : records) {
                    if (r.key == kPartialKey)
                        appliers.partialExclusions(profile, user, r.rawValue());
                    else
                        settings.insert(r.key, r.value);
                }
                // A text with nothing but the exclusion key leaves this map empty, and the
                // settings applier is then not called unless its kind was asked for by alwaysKind.
                if (!settings.isEmpty() || alwaysKind == kind)
                    appliers.settings(profile, user, settings);
                appliers.tell(profile, user, RemoteManageNotices::changed(RemoteManageNotices::shownProfile(profile), user, QStringLiteral("Settings")));
            } else if (kind == QLatin1String("sch")) {
                // A value without a set name belongs to the online set.
                QMap<QString, QVariantMap> sets;
                // Values are gathered per set, so each set gets one schedule call. Two values
                // without a set name and one for "LocalBackupSet" make two calls.
                for (const PropagationRecord &r : records)
                    sets[r.backupSet.isEmpty() ? QStringLiteral("Default BackupSet") : r.backupSet].insert(r.key, r.value);
                for (auto it = sets.begin(); it != sets.end(); ++it)
                    appliers.schedule(profile, user, scheduleRecord(it.key(), profile, it.value()));
                appliers.tell(profile, user, RemoteManageNotices::changed(RemoteManageNotices::shownProfile(profile), user, QStringLiteral("Scheduler")));
            } else if (kind == QLatin1String("bkpset_mac")) {
                // Several records may name the same set: all of them are applied, but the
                // applications hear of each set kind once.
                QStringList told;
                for (const PropagationRecord &r : records) {
                    const QString setKind = backupSetKind(r.key);
                    if (setKind.isEmpty()) {
                        RemoteTrace::line(QStringLiteral("Unexpected key observed %1 ").arg(r.key));
                        continue;
                    }
                    appliers.backupSet(profile, user, setKind, r.rawValue(), admin);
                    if (!told.contains(setKind)) {
                        told << setKind;
                        appliers.tell(profile, user, RemoteManageNotices::propagatedBackupSet(RemoteManageNotices::shownProfile(profile), user, setKind));
                    }
                }
            } else if (kind == QLatin1String("noti")) {
                // The last record wins. The list is not empty here because this kind comes from
                // accepted records; "noti" must therefore not be given as alwaysKind.
                appliers.notifications(profile, user, records.last().value);
                appliers.tell(profile, user, RemoteManageNotices::propagated(RemoteManageNotices::shownProfile(profile), user));
            } else if (kind == QLatin1String("arch_cleanup")) {
                // Stays empty when the kind was forced by alwaysKind without a new record; the
                // applier is still called with it.
                QVariantMap cleanup;
                for (const PropagationRecord &r : records)
                    cleanup.insert(r.key, r.value);
                appliers.periodicCleanup(profile, user, cleanup);
                appliers.tell(profile, user, RemoteManageNotices::propagated(RemoteManageNotices::shownProfile(profile), user));
            }
        }
    }
    // Done once after all profiles, and for all of them, including those that accepted nothing.
    if (!firstTime && appliers.repush)
        appliers.repush(profiles);
}

void adoptIds(const QString &text, const QString &user, const QString &profile, bool admin)
{
    // Marks the present state as known, so that a first pull does not count as a set of new
    // changes.
    PropagationIdLedger ledger(profile, admin);
    for (const QString &line : linesOf(text)) {
        const std::optional<PropagationRecord> record = PropagationRecord::parse(line);
        if (record && !record->ignored())
            ledger.record(user, record->ledgerKey(), record->id);
    }
}

void applyFullPull(const QString &text, const QString &user, const QString &profile, bool admin, const Appliers &appliers)
{
    // An unknown user means a first contact: what the profile has now is kept, and the received
    // ids become the starting point.
    if (!PropagationIdLedger(profile, admin).hasUser(user)) {
        adoptIds(text, user, profile, admin);
        return;
    }
    RemoteTrace::line(QStringLiteral("%1 pulled for user:  %2 in profile: %3")
                          .arg(admin ? QStringLiteral("Admin Console Data") : QStringLiteral("Propagation Data"), user, profile));
    // A full pull carries no notification, cleanup or install record.
    QStringList groups[3];
    // The groups fix the order of application whatever the order in the text. Lines of other kinds
    // fall out here, and their ids are not recorded.
    for (const QString &line : linesOf(text)) {
        if (line.contains(QLatin1String("type=\"set\"")))
            groups[0] << line;
        else if (line.contains(QLatin1String("type=\"sch\"")))
            groups[1] << line;
        else if (line.contains(QLatin1String("type=\"bkpset_mac\"")))
            groups[2] << line;
    }
    // Joined with CR LF because applyText splits there. Passing true for firstTime prevents a
    // re-push after each group.
    for (const QStringList &group : groups)
        if (!group.isEmpty())
            applyText(group.join(QStringLiteral("\r\n")), user, {profile}, true, admin, appliers);
}

} // namespace AccountPropagation

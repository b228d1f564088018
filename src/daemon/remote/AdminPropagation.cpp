#include "remote/AdminPropagation.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "remote/AdminConsoleDataParseOperation.h"
#include "remote/ConsoleTreeView.h"
#include "remote/LockDetails.h"
#include "remote/LongPollProtocol.h"
#include "remote/PropagationRecord.h"
#include "remote/RemoteInstall.h"
#include "remote/RemoteManageNotices.h"

namespace AdminPropagation {

namespace {

QStringList namesOf(const QString &list)
{
    QStringList out;
    for (const QString &name : list.split(u','))
        if (!name.trimmed().isEmpty())
            out << name.trimmed().toLower();
    return out;
}

// Tells every application connection of the account user which tabs the
// locks touch: the locks are the account's, whichever profile shows them.
void announceLocks(const QString &user, const QVariantMap &locks, const AccountPropagation::Appliers &appliers)
{
    if (!appliers.tell)
        return;
    for (auto it = locks.begin(); it != locks.end(); ++it) {
        const QString &name = it.key();
        QString tab = QStringLiteral("set");
        if (name == QLatin1String("LocalBackupSet") || name == QLatin1String("Default BackupSet"))
            tab = QStringLiteral("bck");
        else if (name.endsWith(QLatin1String("LB")) || name.endsWith(QLatin1String("DB")))
            tab = QStringLiteral("sch");
        else if (name == QLatin1String("exclude"))
            tab = QStringLiteral("exc");
        else if (name == QLatin1String("arch_cleanup"))
            tab = QStringLiteral("periodic_Cleanup");
        appliers.tell(QString(), user, RemoteManageNotices::lockDetails(RemoteManageNotices::shownProfile(QString()), user, tab));
    }
}

} // namespace

Message read(const QString &text)
{
    Message m;
    static const char *const kTypes[5] = {"set", "sch", "bkpset_mac", "noti", "arch_cleanup"};
    for (QString line : text.split(QStringLiteral("\r\n"))) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.contains(QLatin1String("ulusers"))) {
            if (const std::optional<PropagationRecord> r = PropagationRecord::parse(line)) {
                m.unlockUsers = r->attributes.value(QStringLiteral("ulusers")).toString();
                m.unlockKey = r->key;
            }
        } else if (line.contains(QLatin1String("lousers"))) {
            if (const std::optional<PropagationRecord> r = PropagationRecord::parse(line)) {
                m.lockUsers = r->attributes.value(QStringLiteral("lousers")).toString();
                m.lockKey = r->key;
            }
        }
        if (line.contains(QLatin1String("pusers"))) {
            const qsizetype first = line.indexOf(u'"');
            const qsizetype second = first < 0 ? -1 : line.indexOf(u'"', first + 1);
            if (second > first) {
                const QString value = line.mid(first + 1, second - first - 1);
                if (value == QLatin1String("all"))
                    m.all = true;
                else
                    m.targets = namesOf(value);
            }
        }
        for (int i = 0; i < 5; ++i)
            if (line.contains(QStringLiteral("type=\"%1\"").arg(QLatin1String(kTypes[i])))) {
                if (i == 2)
                    line.replace(QStringLiteral("key=\"Default BackupSet\""), QStringLiteral("key=\"DefaultBackupSet\""));
                m.groups[i] << line;
                break;
            }
        if (line.contains(QLatin1String("type=\"install\"")))
            m.install = line;
    }
    return m;
}

SubAccounts SubAccounts::registry(const RemoteContext &context)
{
    SubAccounts s;
    s.of = [users = context.users](const QString &parent) {
        const std::optional<QSet<QString>> set = users->addedSubAccountsForParentAccount(parent);
        QStringList out = set ? QStringList(set->begin(), set->end()) : QStringList();
        out.sort();
        return out;
    };
    s.profiles = [users = context.users](const QString &sub) {
        const std::optional<QSet<QString>> set = users->profilesForSubAccount(sub);
        QStringList out = set ? QStringList(set->begin(), set->end()) : QStringList();
        out.sort();
        return out;
    };
    return s;
}

bool applyMessage(const QString &content, const QString &parent, const AccountPropagation::Appliers &appliers,
                  const SubAccounts &subAccounts)
{
    const QString text = HVDaemonUtility::decompressedStringFromString(content);
    if (text.isNull()) {
        RemoteTrace::line(QStringLiteral("Admin Console Propagation Data for ParentAccount: %1 could not be read").arg(parent));
        // Nothing applies: every sub-account of the parent is passed over.
        for (const QString &sub : subAccounts.of(parent))
            RemoteTrace::line(QStringLiteral("Skipping admin Propagation for user : %1").arg(sub));
        return false;
    }
    RemoteTrace::line(QStringLiteral("Admin Console Propagation Data received for ParentAccount: %1").arg(parent));
    const Message m = read(text);
    QString installFor;
    for (const QString &sub : subAccounts.of(parent)) {
        const QString lower = sub.toLower();
        const QStringList profiles = subAccounts.profiles(sub);
        if (m.all || m.targets.contains(lower)) {
            if (installFor.isEmpty())
                installFor = sub;
            for (const QStringList &group : m.groups)
                if (!group.isEmpty())
                    AccountPropagation::applyText(group.join(QStringLiteral("\r\n")), sub, profiles, false, true, appliers);
            continue;
        }
        const QStringList lockUsers = namesOf(m.lockUsers), unlockUsers = namesOf(m.unlockUsers);
        QVariantMap locks;
        if ((lockUsers.contains(lower) || lockUsers.contains(QStringLiteral("all"))) && !m.lockKey.isEmpty()) {
            RemoteTrace::line(QStringLiteral("Locks received on data pull for Settings : %1  User: %2").arg(m.lockKey, sub));
            locks = LockDetails::fromCodeList(m.lockKey, true);
        } else if ((unlockUsers.contains(lower) || unlockUsers.contains(QStringLiteral("all"))) && !m.unlockKey.isEmpty()) {
            RemoteTrace::line(QStringLiteral("UnLocks received on data pull for Settings : %1  User: %2").arg(m.unlockKey, sub));
            locks = LockDetails::fromCodeList(m.unlockKey, false);
        } else {
            RemoteTrace::line(QStringLiteral("Skipping admin Propagation for user : %1").arg(sub));
            continue;
        }
        for (const QString &profile : profiles)
            LockDetails::write(profile, sub, locks, true);
        if (!profiles.isEmpty())
            announceLocks(sub, locks, appliers);
    }
    if (!m.install.isEmpty() && !installFor.isEmpty())
        RemoteInstall::fromAdminLine(m.install, parent);
    return true;
}

QStringList recordLines(const QVariantMap &entry, QString *lockPositions, QVariantMap *install)
{
    QStringList lines;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QVariantMap a = it.value().toMap();
        const QString type = a.value(QStringLiteral("type")).toString();
        if (it.key() == QLatin1String("lock")) {
            if (lockPositions)
                *lockPositions = a.value(QStringLiteral("value")).toString();
            continue;
        }
        if (type == QLatin1String("install")) {
            if (install)
                *install = a;
            continue;
        }
        QString key = it.key();
        QString set;
        if (type == QLatin1String("sch")) {
            key = key.section(u'_', 0, 0);
            set = a.value(QStringLiteral("bksetname")).toString() == QLatin1String("LocalBackupSet")
                      ? QStringLiteral("LocalBackupSet")
                      : QStringLiteral("Default BackupSet");
        } else if (type != QLatin1String("set") && type != QLatin1String("bkpset_mac") && type != QLatin1String("noti")
                   && type != QLatin1String("arch_cleanup")) {
            continue;
        }
        QString line = QStringLiteral("<item type=\"%1\" key=\"%2\" value=\"%3\" id=\"%4\"")
                           .arg(ConsoleTreeView::xmlEscape(type), ConsoleTreeView::xmlEscape(key),
                                ConsoleTreeView::xmlEscape(a.value(QStringLiteral("value")).toString()),
                                ConsoleTreeView::xmlEscape(a.value(QStringLiteral("id")).toString()));
        if (!set.isEmpty())
            line += QStringLiteral(" bksetname=\"%1\"").arg(set);
        lines << line + QStringLiteral("/>");
    }
    return lines;
}

bool applyFullPull(const QString &content, const QString &parent, const QString &subAccount, const QString &profile,
                   const AccountPropagation::Appliers &appliers)
{
    const QString text = HVDaemonUtility::decompressedStringFromString(content);
    if (text.isNull())
        return false;
    const QMap<QString, QVariantMap> users = AdminConsoleDataParseOperation(text.toUtf8()).parsedDict();
    QVariantMap entry;
    for (auto it = users.begin(); it != users.end(); ++it)
        if (it.key() == subAccount.toLower() || it.key().toLower() == subAccount.toLower()) {
            entry = it.value();
            break;
        }
    RemoteTrace::line(QStringLiteral("Admin Console Propagation Data pulled for user : %1 profile: %2").arg(subAccount, profile));
    QString positions;
    QVariantMap install;
    const QStringList lines = recordLines(entry, &positions, &install);
    if (!entry.isEmpty()) {
        if (entry.contains(QStringLiteral("lock"))) {
            const QVariantMap locks = LockDetails::fromPositions(positions);
            LockDetails::write(profile, subAccount, locks);
        }
        // Settings, schedules, backup sets, then the notification and cleanup.
        static const char *const kOrder[] = {"set", "sch", "bkpset_mac", "noti", "arch_cleanup"};
        for (const char *type : kOrder) {
            const QString kind = QLatin1String(type);
            const QStringList group = lines.filter(QStringLiteral("type=\"%1\"").arg(kind));
            // The settings are applied even when the pull brings none or
            // only seen ones; the cleanup values whenever the pull has any.
            const QString always = kind == QLatin1String("set") || (kind == QLatin1String("arch_cleanup") && !group.isEmpty())
                                       ? kind
                                       : QString();
            if (!group.isEmpty() || !always.isEmpty())
                AccountPropagation::applyText(group.join(QStringLiteral("\r\n")), subAccount, {profile}, true, true, appliers, always);
        }
        // Every application connection of the sub-account refreshes all tabs.
        AccountPropagation::tellLockChanges(appliers, profile, subAccount);
    }
    RemoteInstall::fromAdminPull(install, parent, profile);
    return true;
}

} // namespace AdminPropagation

#include "remote/SchedulerRecord.h"

#include "foundation/DaemonSupportFileManager.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ProfileSettingsFiles.h"

#include <QLocale>
#include <QStringList>

namespace Files = ProfileSettingsFiles;

namespace SchedulerRecord {

namespace {

enum class Kind { Online, Local, None };

QDateTime nowOr(const QDateTime &now)
{
    return (now.isValid() ? now : Timing::now()).toLocalTime();
}

QString onlineSetName(const QString &profile)
{
    return QStringLiteral("Default BackupSet_") + profile;
}

QString localSetName(const QString &profile)
{
    return QStringLiteral("LocalBackupSet_") + profile;
}

QString owner(const QString &profile, const QString &user)
{
    return user + QStringLiteral(": ") + profile;
}

QString registryPath(DaemonFileCode code, const QString &profile, const QString &user)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    return files.pathForApplicationFile(code);
}

QString archivePath(const QString &profile)
{
    return registryPath(DaemonFileCode::SchedulerSettingsFile, profile, QString());
}

// Notifications and cut-off times share the account's notification file.
QString notificationPath(const QString &profile, const QString &user)
{
    return Files::pathForKey(QStringLiteral("NotificationDetailsFilePath"), profile, user);
}

QDateTime todayAt(const QTime &time, const QDateTime &now)
{
    return QDateTime(now.toLocalTime().date(), time);
}

std::optional<QTime> parse(const QString &text, const QString &format)
{
    const QDateTime dt = QLocale::c().toDateTime(text, format);
    if (dt.isValid())
        return dt.time();
    const QTime t = QLocale::c().toTime(text, format);
    if (t.isValid())
        return t;
    return std::nullopt;
}

// "yyyy-MM-dd HH:mm:ss ZZZ" read in local time, the zone ignored.
std::optional<QTime> ignoringZone(const QString &text)
{
    const QStringList fields = text.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return std::nullopt;
    return parse(fields.at(0) + u' ' + fields.at(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QTime colonRule(const QString &text)
{
    QStringList pieces = text.split(u':');
    for (QString &piece : pieces)
        if (piece.isEmpty())
            piece = QStringLiteral("00");
    return parse(pieces.join(u':'), QStringLiteral("HH:mm:ss")).value_or(QTime(0, 0, 0));
}

QList<SolvaneScheduleItem> ownItems(const QList<SolvaneScheduleItem> &items, const QString &who)
{
    QList<SolvaneScheduleItem> out;
    for (const SolvaneScheduleItem &item : items)
        if (item.username() == who)
            out << item;
    return out;
}

QList<SolvaneScheduleItem> loadItems(const QString &profile)
{
    const auto uid = Processes::uidForUserName(profile);
    if (!uid)
        return {};
    return readScheduleArchive(archivePath(profile), *uid, profile).items;
}

QString timeText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd HH:mm:ss "))
           + (offset < 0 ? u'-' : u'+')
           + QStringLiteral("%1%2").arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0')).arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
}

QString frequencyText(const SolvaneScheduleItem &item)
{
    const QList<int> days = item.selectedDaysForSchedule();
    if (!days.isEmpty()) {
        QString out;
        for (int d : days)
            out += QString::number(d + 1);
        return out;
    }
    if (item.frequency() == ScheduleFrequency::Immediate)
        return QStringLiteral("Immediate");
    if (item.frequency() == ScheduleFrequency::Daily)
        return QStringLiteral("1234567");
    return QString();
}

QString switchText(const QVariant &value)
{
    return value.isValid() ? QString::number(Files::integer(value)) : QStringLiteral("0");
}

struct Record {
    QList<std::pair<QString, QVariant>> fields;
};

// isDefault: the record of a kind without a schedule, from the
// notification settings alone: no cut-off, the addresses unless the
// kind's e-mail switch is "0", and the two shared switches as stored.
Record record(const QString &profile, const QString &user, Kind kind, const QVariantMap &n, const QString &next,
              const QString &freq, bool isDefault = false)
{
    const bool online = kind == Kind::Online;
    const QString local = online ? QString() : QStringLiteral("OfLocal");
    QString cutoff;
    const QString cutoffSwitch = online ? QStringLiteral("EnableCutoffTimeKey") : QStringLiteral("LocalEnableCutoffTimeKey");
    const QString cutoffKey = online ? QStringLiteral("CutoffTimeKey") : QStringLiteral("LocalCutoffTimeKey");
    if (!isDefault && Files::integer(n.value(cutoffSwitch)) != 0)
        cutoff = QLocale::c().toString(n.value(cutoffKey).toDateTime().toLocalTime(), QStringLiteral("hh:mm:ss AP"));
    const QVariant mailSwitch = n.value(QStringLiteral("emailEnableState") + local);
    const bool mail = isDefault ? mailSwitch.toString() != QLatin1String("0") : Files::integer(mailSwitch) == 1;
    const auto shared = [&](const char *key) -> QVariant {
        const QVariant stored = n.value(QLatin1String(key));
        return isDefault ? (stored.isValid() ? stored : QVariant(QString())) : QVariant(switchText(stored));
    };
    return Record{{
        {QStringLiteral("recno"), online ? QStringLiteral("1") : QStringLiteral("2")},
        {QStringLiteral("bksetname"), online ? onlineSetName(profile) : localSetName(profile)},
        {QStringLiteral("nxttrftime"), next},
        {QStringLiteral("schtime"), next},
        {QStringLiteral("mailnoti"),
         Files::integer(n.value(online ? QStringLiteral("notifyMe") : QStringLiteral("notifyMeOfLocal"))) == 0
             ? QStringLiteral("3")
             : QStringLiteral("2")},
        {QStringLiteral("email"), mail ? n.value(QStringLiteral("emailIDs") + local).toString() : QString()},
        {QStringLiteral("uname"), user},
        {QStringLiteral("freq"), freq},
        {QStringLiteral("cutoff"), cutoff},
        {QStringLiteral("desknoti_mac"), shared("desktopNotfnState")},
        {QStringLiteral("misssch_mac"), shared("startMissedJobState")},
    }};
}

QString elementText(const Record &r)
{
    QString out = QStringLiteral("<item");
    for (const auto &[name, value] : r.fields)
        out += QStringLiteral(" %1=\"%2\"").arg(name, ConsoleTreeView::xmlEscape(value.toString()));
    return out + QStringLiteral("/>");
}

// keepNumbers: the online default record, whose two shared switches keep
// the stored value; every other value is text.
QVariantMap dictionaryOf(const Record &r, bool keepNumbers = false)
{
    QVariantMap out;
    for (const auto &[name, value] : r.fields) {
        QString key = name;
        key.remove(QStringLiteral("_mac"));
        out.insert(key, keepNumbers && name.endsWith(QLatin1String("_mac")) ? value : QVariant(value.toString()));
    }
    return out;
}

// The records of the profile's schedules; none when it has none.
QList<Record> records(const QString &profile, const QString &user, const QVariantMap &n)
{
    QList<Record> out;
    for (const SolvaneScheduleItem &item : ownItems(loadItems(profile), owner(profile, user))) {
        if (item.backupType() == ScheduleBackupType::Online)
            out << record(profile, user, Kind::Online, n,
                          QLocale::c().toString(item.scheduleTime().toLocalTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")),
                          frequencyText(item));
        else if (item.backupType() == ScheduleBackupType::Local)
            out << record(profile, user, Kind::Local, n, timeText(item.scheduleTime()), frequencyText(item));
    }
    return out;
}

bool hasOwnSchedule(const QString &profile, const QString &user)
{
    return !ownItems(loadItems(profile), owner(profile, user)).isEmpty();
}

// ---- Applier ---------------------------------------------------------------------------

std::optional<QString> field(const QVariantMap &r, const char *key)
{
    const QString name = QString::fromLatin1(key);
    if (!r.contains(name))
        return std::nullopt;
    return r.value(name).toString();
}

std::optional<QString> aliased(const QVariantMap &r, const char *preferred, const char *other)
{
    if (auto v = field(r, preferred))
        return v;
    return field(r, other);
}

bool isSet(const std::optional<QString> &v)
{
    return v && !v->isEmpty();
}

// The schedule's days and frequency from "freq" (present).
void applyFrequency(SolvaneScheduleItem &item, const QString &freq)
{
    const QList<int> days = daysFromText(freq);
    if (freq != QLatin1String("Immediate"))
        item.setSelectedDaysForSchedule(days);
    if (days.size() == 7)
        item.setFrequency(ScheduleFrequency::Daily);
    else if (days.size() <= 6)
        item.setFrequency(ScheduleFrequency::SelectedDays);
    else
        item.setFrequency(ScheduleFrequency::Immediate);
}

void applyNextRun(SolvaneScheduleItem &item, const QVariantMap &r, const QDateTime &now)
{
    const auto freq = field(r, "freq");
    const QList<int> days = item.selectedDaysForSchedule();
    if (const auto next = field(r, "nxttrftime")) {
        if (freq && *freq == QLatin1String("Immediate")) {
            item.setScheduleTime(now);
            return;
        }
        const QDateTime candidate = todayAt(nextRunTimeOfDay(*next), now);
        item.setScheduleTime(nextTransferDate(candidate, int(item.frequency()), days, now));
    } else if (freq) {
        const QDateTime from = item.scheduleTime().isValid() ? item.scheduleTime() : now;
        item.setScheduleTime(nextTransferDate(from, int(item.frequency()), days, now));
    }
}

void applyNotifications(const QString &profile, const QString &user, Kind kind, const QVariantMap &r, bool createMissing)
{
    Files::edit(profile, notificationPath(profile, user), createMissing ? Files::Missing::Create : Files::Missing::Skip,
                [&](QVariantMap &n) {
                    if (const auto v = aliased(r, "misssch_mac", "misssch"))
                        n.insert(QStringLiteral("startMissedJobState"), *v == QLatin1String("0") ? 0 : 1);
                    if (const auto v = aliased(r, "desknoti_mac", "desknoti"))
                        n.insert(QStringLiteral("desktopNotfnState"), *v == QLatin1String("0") ? 0 : 1);
                    if (kind == Kind::None)
                        return true;
                    const QString local = kind == Kind::Local ? QStringLiteral("OfLocal") : QString();
                    if (const auto v = field(r, "mailnoti"))
                        n.insert(QStringLiteral("notifyMe") + local,
                                 *v == QLatin1String("3") || *v == QLatin1String("0") ? 0 : 1);
                    const QString email = field(r, "email").value_or(QString());
                    n.insert(QStringLiteral("emailIDs") + local, email);
                    n.insert(QStringLiteral("emailEnableState") + local, email.isEmpty() ? 0 : 1);
                    return true;
                });
}

void applyCutoff(const QString &profile, const QString &user, Kind kind, const QVariantMap &r, const QDateTime &now)
{
    const auto cutoff = field(r, "cutoff");
    if (!cutoff || kind == Kind::None)
        return;
    const bool online = kind == Kind::Online;
    Files::edit(profile, notificationPath(profile, user), Files::Missing::Create, [&](QVariantMap &n) {
        const QString enable = online ? QStringLiteral("EnableCutoffTimeKey") : QStringLiteral("LocalEnableCutoffTimeKey");
        const QString key = online ? QStringLiteral("CutoffTimeKey") : QStringLiteral("LocalCutoffTimeKey");
        if (cutoff->isEmpty()) {
            n.insert(enable, 0);
        } else {
            n.insert(key, todayAt(cutoffTimeOfDay(*cutoff, online), now));
            n.insert(enable, 1);
        }
        return true;
    });
}

bool isVornAccount(const QString &profile, const QString &user)
{
    return Files::read(profile, registryPath(DaemonFileCode::LoginDetailsFilePath, profile, user))
        .value(QStringLiteral("isVorn"), true)
        .toBool();
}

bool matches(const SolvaneScheduleItem &item, Kind kind, bool vorn)
{
    const ScheduleBackupType type = item.backupType();
    switch (kind) {
    case Kind::Online: return vorn ? type == ScheduleBackupType::Online : type != ScheduleBackupType::Local;
    case Kind::Local: return vorn ? type == ScheduleBackupType::Local : type != ScheduleBackupType::Online;
    case Kind::None: return true;
    }
    return false;
}

SolvaneScheduleItem newSchedule(const QString &profile, const QString &user, Kind kind, const QVariantMap &r,
                                const QDateTime &now)
{
    const QVariantMap login = Files::read(profile, registryPath(DaemonFileCode::LoginDetailsFilePath, profile, user));
    SolvaneScheduleItem item;
    item.setSolvaneUserName(user);
    item.setProfileName(profile);
    item.setUsername(owner(profile, user));
    item.setPassword(login.value(QStringLiteral("EPassword"), login.value(QStringLiteral("Password"))).toString());
    item.setUserAtServer(user + u'@' + login.value(QStringLiteral("serverIP")).toString());
    item.setServerName(login.value(QStringLiteral("serverName")).toString());
    // The account's web host, when the sign-in recorded it.
    if (const QString quota = login.value(QStringLiteral("quotaServername")).toString(); !quota.isEmpty())
        item.setQuotaServerName(quota);
    item.setScheduleType(ScheduleType::Backup);
    item.setStatus(ScheduleStatus::Waiting);
    item.setSSL(QStringLiteral("YES"));
    if (kind == Kind::Local) {
        item.setBackupType(ScheduleBackupType::Local);
        item.setProcessReferenceFile(registryPath(DaemonFileCode::LocalBackupsetPath, profile, user));
    } else {
        item.setBackupType(ScheduleBackupType::Online);
        if (kind == Kind::Online)
            item.setProcessReferenceFile(registryPath(DaemonFileCode::BackupsetPath, profile, user));
    }
    if (const auto freq = field(r, "freq"))
        applyFrequency(item, *freq);
    item.setScheduleTime(now);
    applyNextRun(item, r, now);
    return item;
}

} // namespace

bool hasSchedules(const QString &profile, const QString &user) { return hasOwnSchedule(profile, user); }

// ---- Writer ------------------------------------------------------------------------

QString text(const QString &profile, const QString &user, const QString &kind, const QDateTime &now)
{
    (void)now;
    const QVariantMap n = Files::read(profile, notificationPath(profile, user));
    if (hasOwnSchedule(profile, user)) {
        QString online, local;
        for (const Record &r : records(profile, user, n))
            (r.fields.first().second == QLatin1String("1") ? online : local) = elementText(r);
        return online + local;
    }
    if (kind != QLatin1String("online") && kind != QLatin1String("local"))
        return QString();
    return elementText(
        record(profile, user, kind == QLatin1String("online") ? Kind::Online : Kind::Local, n, QString(), QString(), true));
}

QVariantList dictionaries(const QString &profile, const QString &user, const QString &kind, const QDateTime &now)
{
    (void)now;
    const QVariantMap n = Files::read(profile, notificationPath(profile, user));
    QVariantList out;
    if (hasOwnSchedule(profile, user)) {
        for (const Record &r : records(profile, user, n))
            out << dictionaryOf(r);
        return out;
    }
    if (kind == QLatin1String("online") || kind == QLatin1String("local"))
        out << dictionaryOf(
            record(profile, user, kind == QLatin1String("online") ? Kind::Online : Kind::Local, n, QString(), QString(), true),
            kind == QLatin1String("online"));
    return out;
}

// ---- Applier ------------------------------------------------------------------------

bool apply(const QString &profile, const QString &user, const QVariant &data, const QDateTime &nowIn)
{
    const QVariantMap r = data.typeId() == QMetaType::QVariantList
                              ? (data.toList().isEmpty() ? QVariantMap() : data.toList().first().toMap())
                              : data.toMap();
    if (r.isEmpty())
        return false;
    const auto uid = Processes::uidForUserName(profile);
    if (!uid)
        return false;
    const QDateTime now = nowOr(nowIn);
    const QString set = field(r, "bksetname").value_or(QString());
    const Kind kind = set == onlineSetName(profile) ? Kind::Online : set == localSetName(profile) ? Kind::Local : Kind::None;
    const bool namedSet = kind != Kind::None;
    const QString who = owner(profile, user);
    const bool wantsSchedule = isSet(field(r, "freq")) || isSet(field(r, "nxttrftime"));
    const bool vorn = isVornAccount(profile, user);

    QString error;
    bool onlyNotifications = false;
    const bool written = updateScheduleArchive(archivePath(profile), *uid, profile, [&](QList<SolvaneScheduleItem> &items) {
        const QList<SolvaneScheduleItem> mine = ownItems(items, who);
        bool kindPresent = false;
        for (const SolvaneScheduleItem &item : mine)
            kindPresent = kindPresent || (kind == Kind::Online && item.backupType() == ScheduleBackupType::Online)
                          || (kind == Kind::Local && item.backupType() == ScheduleBackupType::Local);
        if (mine.isEmpty() || !kindPresent) {
            if (!wantsSchedule) {
                onlyNotifications = true;
                if (mine.isEmpty())
                    return;
            } else {
                // A made schedule replaces one of its owner and backup type.
                SolvaneScheduleItem made = newSchedule(profile, user, kind, r, now);
                for (qsizetype i = 0; i < items.size(); ++i)
                    if (items.at(i).username() == who && items.at(i).backupType() == made.backupType()) {
                        items.removeAt(i);
                        break;
                    }
                items << made;
                if (mine.isEmpty())
                    return;
            }
        }
        const auto freq = field(r, "freq");
        for (qsizetype i = 0; i < items.size();) {
            SolvaneScheduleItem &item = items[i];
            if (item.username() != who || item.scheduleType() == ScheduleType::Restore || !matches(item, kind, vorn)) {
                ++i;
                continue;
            }
            // An empty "freq" is the console's removal of the schedule.
            if (freq && freq->isEmpty()) {
                items.removeAt(i);
                continue;
            }
            item.setScheduleType(ScheduleType::Backup);
            item.setSSL(QStringLiteral("YES"));
            if (freq)
                applyFrequency(item, *freq);
            applyNextRun(item, r, now);
            ++i;
        }
    }, &error);
    if (onlyNotifications || namedSet)
        // Without a notification file there is nothing to change: none is made.
        applyNotifications(profile, user, kind, r, false);
    applyCutoff(profile, user, kind, r, now);
    return written;
}

// ---- Date arithmetic ------------------------------------------------------------

QList<int> daysFromText(const QString &text)
{
    QList<int> out;
    for (const QChar c : text)
        out << (c.isDigit() ? c.digitValue() : 0) - 1;
    return out;
}

QTime nextRunTimeOfDay(const QString &textIn)
{
    QString text = textIn;
    text.replace(u'_', u'-');
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "dd-MM-yyyy HH:mm:ss"})
        if (const auto t = parse(text, QString::fromLatin1(format)))
            return *t;
    if (const auto t = ignoringZone(text))
        return *t;
    for (const char *format : {"MM-dd-yyyy HH:mm:ss", "HH:mm:ss"})
        if (const auto t = parse(text, QString::fromLatin1(format)))
            return *t;
    return colonRule(textIn);
}

QTime cutoffTimeOfDay(const QString &text, bool online)
{
    for (const char *format : {"HH:mm:ss", "dd-MM-yyyy HH:mm:ss"})
        if (const auto t = parse(text, QString::fromLatin1(format)))
            return *t;
    if (online)
        if (const auto t = ignoringZone(text))
            return *t;
    if (const auto t = parse(text, QStringLiteral("hh:mm:ss AP")))
        return *t;
    if (online)
        if (const auto t = parse(text, QStringLiteral("MM-dd-yyyy HH:mm:ss")))
            return *t;
    return colonRule(text);
}

QDateTime nextTransferDate(const QDateTime &date, int frequency, const QList<int> &days, const QDateTime &nowIn)
{
    const QDateTime now = nowIn.toLocalTime();
    const QTime time = date.toLocalTime().time();
    const QDateTime base = todayAt(QTime(time.hour(), time.minute(), time.second()), now);
    switch (frequency) {
    case 1: {
        const QDateTime hour = todayAt(QTime(now.time().hour(), time.minute(), time.second()), now);
        return hour < now ? hour.addSecs(3600) : hour;
    }
    case 2: return base < now ? base.addDays(1) : base;
    case 3: return base < now ? base.addDays(7) : base;
    case 4: return base < now ? base.addMonths(1) : base;
    case 5: return nextScheduleDateForSelectedDays(date, days, now).value_or(base);
    default: return base;
    }
}

std::optional<QDateTime> nextScheduleDateForSelectedDays(const QDateTime &date, const QList<int> &days,
                                                         const QDateTime &nowIn)
{
    if (!date.isValid())
        return std::nullopt;
    const QDateTime now = nowIn.toLocalTime();
    const QTime time = date.toLocalTime().time();
    QDateTime candidate = todayAt(QTime(time.hour(), time.minute(), time.second()), now);
    for (int i = 0; i < 7; ++i) {
        if (days.contains(candidate.date().dayOfWeek() % 7) && candidate.secsTo(now) / 60 <= 0)
            return candidate;
        candidate = candidate.addDays(1);
    }
    return candidate;
}

} // namespace SchedulerRecord

/*
 * Keeps one account's verification entry valid and turns user input into what is stored. Both
 * writers run as callbacks inside SettingsFiles::updateAccountEntry, edit the entry in place and
 * answer whether it changed. checkDefaults fills gaps without touching present values, while save
 * overwrites the chosen ones. Dates pass through one rounding step, so stored and fresh values
 * compare equal.
 */
#include "settings/VerifySelection.h"

#include "protocol/EnumerationMessages.h"
#include "logging/HVLogger.h"
#include "usersettings/SettingsFiles.h"

namespace VerifySelection {

namespace {

const QString kInterval = QStringLiteral("VerifySelection");
const QString kUnit = QStringLiteral("EnumerationFrequency");
const QString kTime = QStringLiteral("EnumerationTime");
const QString kLast = QStringLiteral("LastEnumeratedTime");

// Dates are kept in whole seconds.
QDateTime whole(const QDateTime &t)
{
    // Milliseconds are dropped: 10:00:00.750 becomes 10:00:00.
    return QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch());
}

} // namespace

QString filterInterval(const QString &text, bool days)
{
    QString digits;
    // Only ASCII digits pass, so "1a5" becomes "15" and a minus sign vanishes.
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    // A leading zero discards the whole text, not just the zero: "05" ends as "2", not "5".
    if (digits.startsWith(QLatin1Char('0')))
        digits.clear();
    if (digits.isEmpty())
        return QStringLiteral("2");
    // The length test comes first because toInt() gives 0 for a number too large for an int, which
    // would slip under the limit. "29" stays, "45" and "99999999999" become "30".
    if (days && (digits.size() > 2 || digits.toInt() >= 30))
        return QStringLiteral("30");
    return digits;
}

bool checkDefaults(const QString &path, const QString &account, const QDateTime &now)
{
    return SettingsFiles::updateAccountEntry(path, account, [&](QVariantMap &e, QVariantMap &) {
        // A missing entry is a first sign-in; an entry that lost keys was
        // damaged, and the repair is worth a line in the trace.
        const bool existed = !e.isEmpty();
        bool changed = false;
        auto fill = [&](const QString &key, const QVariant &value) {
            if (!e.contains(key)) {
                e.insert(key, value);
                changed = true;
            }
        };
        fill(kInterval, QStringLiteral("1"));
        fill(kUnit, QStringLiteral("Days"));
        // The two dates are reset as a pair: when one is missing or unreadable, the other is
        // replaced too.
        if (!e.value(kTime).toDateTime().isValid() || !e.value(kLast).toDateTime().isValid()) {
            e.insert(kTime, whole(now));
            e.insert(kLast, whole(now));
            changed = true;
        }
        if (changed && existed)
            HVLogger::logAppInterfaceTrace(
                QStringLiteral("------ Corrupted enumeration settings changed to default values --------"));
        return changed;
    });
}

bool save(const QString &path, const QString &account, const QString &interval, const QTime &time,
          const QDateTime &now)
{
    return SettingsFiles::updateAccountEntry(path, account, [&](QVariantMap &e, QVariantMap &) {
        // Starting from a copy keeps keys of the entry that are not set here.
        QVariantMap next = e;
        next.insert(kUnit, QStringLiteral("Days"));
        next.insert(kInterval, filterInterval(interval));
        next.insert(kTime, whole(QDateTime(now.date(), QTime(time.hour(), time.minute(), time.second()))));
        QVariantMap oldWithout = e;
        oldWithout.remove(kLast);
        QVariantMap nextWithout = next;
        nextWithout.remove(kLast);
        if (oldWithout == nextWithout)
            return false;
        // Stamped only after the comparison, so the current time cannot make an unchanged entry
        // look changed.
        next.insert(kLast, whole(now));
        e = next;
        return true;
    });
}

EnumerationMessage enumerationNowRequest(const QString &profile, const QString &account)
{
    EnumerationMessage now;
    now.Profile = profile;
    now.UserName = account;
    now.BackupsetType = QStringLiteral("Online");
    now.type = QStringLiteral("EnumerationNow");
    return now;
}

QVariantMap enumerationNowData(const QString &profile, const QString &account)
{
    return enumerationNowRequest(profile, account).toMap();
}

} // namespace VerifySelection

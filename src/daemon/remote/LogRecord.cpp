#include "remote/LogRecord.h"

#include "remote/ConsoleTreeView.h"

#include <QLocale>

#include <algorithm>

namespace LogRecord {

namespace {

struct AlertText {
    const char *text;
    int code;
};

// Searched in this order; the first text found decides.
const AlertText kAlerts[] = {
    {"there are no files to backup", 103},
    {"there are no items found in the backup set", 103},
    {"account has been cancelled", 104},
    {"has been canceled", 104},
    {"account is under maintenance", 105},
    {"under maintenance", 105},
    {"account has been blocked", 106},
    {"account has been expired", 107},
    {"write permission is denied to local destination", 108},
    {"destination volume has been ejected or lack proper permissions. please choose another volume", 108},
    {"load the disk", 108},
    {"destination drive is not connected", 109},
    {"destination wi-fi device is not connected", 110},
    {"backup engine on this computer has stopped", 111},
    {"ensure that you do not have an intermittent internet connection", 112},
    {"check if you have granted the necessary privileges on local firewall settings for it to run correctly", 112},
    {"show desktop notification option is not selected", 201},
    {"start the missed backup when computer is turned on option is not selected", 202},
    {"there are no scheduled jobs", 203},
    {"the most common reason for a scheduled backup not to take place is that the computer is shut down at the time "
     "of schedule",
     101},
    {"you have not scheduled any backups. to protect your data automatically, we recommend you to schedule your "
     "important files / folders backup",
     102},
    {"some files / folders could not be backed up due to an unexpected error", 100},
    {"password mismatch", 113},
};

const QString kDateFormat = QStringLiteral("MM-dd-yyyy HH:mm:ss");

QString value(const QVariantMap &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

// The attributes of one record in the console's order; absent ones are
// left out.
QList<QPair<QString, QString>> attributes(const QVariantMap &record, const QString &profile, const QString &sessionMpc)
{
    const int type = value(record, "type").toInt();
    QList<QPair<QString, QString>> out;
    auto add = [&](const char *key, const QString &v) { out.append({QLatin1String(key), v}); };
    add("optype", type == 7 ? QStringLiteral("Continuous Data Protection") : value(record, "optype"));
    add("datetime", value(record, "datetime"));
    add("duration", value(record, "duration"));
    add("status", value(record, "status"));
    add("files", value(record, "files"));
    add("type", value(record, "type"));
    if (isBackupType(type)) {
        add("size", value(record, "size"));
        const QString alert = value(record, "alert");
        if (!alert.isEmpty())
            add("alert", QString::number(getAlertCodeForAlert(alert)));
        add("bkpfiles", value(record, "bkpfiles"));
    }
    add("filename", value(record, "filename"));
    const QString mpc = value(record, "mpc");
    add("mpc", mpc.isEmpty() ? sessionMpc : mpc);
    // The day logs spell "no session file" two ways ("No File", "NO File");
    // neither is a path the console could fetch.
    const QString lpath = value(record, "lpath");
    if (!lpath.isEmpty() && lpath.compare(QLatin1String("No File"), Qt::CaseInsensitive) != 0)
        add("lpath", lpath);
    add("prof", profile);
    return out;
}

} // namespace

int getAlertCodeForAlert(const QString &alert)
{
    const QString lower = alert.toLower();
    for (const AlertText &a : kAlerts)
        if (lower.contains(QLatin1String(a.text)))
            return a.code;
    return 100;
}

bool shouldfetchLogsFrom(const QDateTime &from, const QDateTime &to)
{
    return from <= to;
}

bool isWithinLast10Secs(const QDateTime &when, const QDateTime &now)
{
    return when.isValid() && when >= now.addSecs(-10) && when <= now;
}

bool isBackupType(int type)
{
    return type == 1 || type == 2 || type == 13 || type == 14;
}

QVariantMap dictionary(const QVariantMap &record, const QString &profile, const QString &sessionMpc)
{
    QVariantMap out;
    for (const auto &[key, v] : attributes(record, profile, sessionMpc))
        out.insert(key, v);
    return out;
}

QString text(const QVariantMap &record, const QString &profile, const QString &sessionMpc)
{
    QString out = QStringLiteral("<item");
    for (const auto &[key, v] : attributes(record, profile, sessionMpc))
        out += QStringLiteral(" %1=\"%2\"").arg(key, ConsoleTreeView::xmlEscape(v));
    return out + QStringLiteral("/>\r\n");
}

QDateTime recordDate(const QVariantMap &record)
{
    // The day logs date their records two ways: "MM-dd-yyyy HH:mm:ss"
    // and, for the runs of the older job path, "MMM dd, yyyy hh:mm:ss AP";
    // a record of either is the console's to see.
    const QDateTime when = QLocale::c().toDateTime(value(record, "datetime"), kDateFormat);
    return when.isValid() ? when : QLocale::c().toDateTime(value(record, "datetime"), QStringLiteral("MMM dd, yyyy hh:mm:ss AP"));
}

QList<QVariantMap> recordsOfLastDays(const QList<QVariantMap> &dayRecords, const QString &user, const QDateTime &now)
{
    const QDateTime cutOff = now.toLocalTime().addDays(-kDays);
    QList<QVariantMap> out;
    for (const QVariantMap &record : dayRecords) {
        const QDateTime when = recordDate(record);
        if (!when.isValid() || !shouldfetchLogsFrom(cutOff, when))
            continue;
        if (value(record, "uname").compare(user, Qt::CaseInsensitive) != 0)
            continue;
        out << record;
    }
    return out;
}

QVariantList adjustLogs(QList<ProfileLogs> profiles, int max)
{
    QVariantList result;
    while (!profiles.isEmpty() && max > 0) {
        std::stable_sort(profiles.begin(), profiles.end(),
                         [](const ProfileLogs &a, const ProfileLogs &b) { return a.records.size() < b.records.size(); });
        const int share = max / int(profiles.size());
        int leftover = 0;
        QList<ProfileLogs> remaining;
        for (ProfileLogs &p : profiles) {
            if (p.records.size() > share) {
                result += p.records.mid(0, share);
                p.records = p.records.mid(share);
                remaining << p;
            } else {
                result += p.records;
                leftover += share - int(p.records.size());
            }
        }
        // Without a leftover nothing more is given out, even when the
        // rounding kept a few records of the maximum back.
        if (leftover <= 0)
            break;
        profiles = remaining;
        max = leftover;
    }
    return result;
}

QString joined(const QVariantList &records)
{
    QString out;
    for (const QVariant &r : records)
        out += r.toString();
    return out;
}

} // namespace LogRecord

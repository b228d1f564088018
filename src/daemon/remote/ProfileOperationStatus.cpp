#include "remote/ProfileOperationStatus.h"

#include "remote/LogRecord.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/SchedulerRecord.h"

#include <QFileInfo>
#include <QVariantList>

namespace ProfileOperationStatus {

namespace {

const QString kLast = QStringLiteral("LastBackupStatus");
const QString kAlerts = QStringLiteral("AlertsArray");
const QString kBackupAlerts = QStringLiteral("BackupAlerts");

QString statusPath(const QString &profile)
{
    return ProfileSettingsFiles::pathForKey(QStringLiteral("lastOperationStatus"), profile);
}

QList<int> codesOf(const QVariant &value)
{
    QList<int> codes;
    for (const QVariant &v : value.toList())
        if (const int code = int(ProfileSettingsFiles::integer(v)); !codes.contains(code))
            codes << code;
    return codes;
}

QVariantList listOf(const QList<int> &codes)
{
    QVariantList list;
    for (int code : codes)
        list << code;
    return list;
}

} // namespace

QString lastBackupStatus(const QString &profile)
{
    const QString path = statusPath(profile);
    return path.isEmpty() ? QString() : ProfileSettingsFiles::read(profile, path).value(kLast).toString();
}

QList<int> alertCodes(const QString &profile)
{
    const QString path = statusPath(profile);
    if (path.isEmpty())
        return {};
    const QVariantMap status = ProfileSettingsFiles::read(profile, path);
    QList<int> codes = codesOf(status.value(kAlerts));
    for (int code : codesOf(status.value(kBackupAlerts)))
        if (!codes.contains(code))
            codes << code;
    return codes;
}

QString alertItems(const QString &profile)
{
    QString items;
    for (int code : alertCodes(profile))
        items += QStringLiteral("<item type=\"%1\" errcode=\"%2\"/>").arg(code / 100).arg(code);
    return items;
}

bool recordBackupStatus(const QString &profile, const QString &seconds, const QString &status, const QString &alertText)
{
    const QString path = statusPath(profile);
    if (path.isEmpty())
        return false;
    const int first = status.isEmpty() ? -1 : status.at(0).digitValue();
    return ProfileSettingsFiles::edit(profile, path, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &file) {
        file.insert(kLast, seconds + u'_' + status);
        if (first == 0 || first == 2)
            file.remove(kBackupAlerts);
        else if (!alertText.isEmpty())
            file.insert(kBackupAlerts, QVariantList{LogRecord::getAlertCodeForAlert(alertText)});
        return true;
    });
}

QVariantList firstSessionAlerts(const QString &profile, const QString &user)
{
    const QString path = statusPath(profile);
    if (path.isEmpty() || QFileInfo::exists(path))
        return {};
    const QVariantMap notifications = ProfileSettingsFiles::read(
        profile, ProfileSettingsFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), profile, user));
    QVariantList alerts;
    auto alert = [&](const char *text) {
        alerts << QVariantMap{{QStringLiteral("AlertString"), QString::fromLatin1(text)}, {QStringLiteral("AlertOperation"), true}};
    };
    if (!notifications.value(QStringLiteral("desktopNotfnState")).toBool())
        alert("Show desktop notification option is not selected");
    if (!notifications.value(QStringLiteral("startMissedJobState")).toBool())
        alert("Start the missed backup when computer is turned on option is not selected");
    if (!SchedulerRecord::hasSchedules(profile, user))
        alert("There are no scheduled jobs");
    return alerts;
}

bool registerAlert(const QString &profile, const QString &alertText, bool add)
{
    const QString path = statusPath(profile);
    if (path.isEmpty())
        return false;
    const int code = LogRecord::getAlertCodeForAlert(alertText);
    return ProfileSettingsFiles::edit(profile, path, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &file) {
        QList<int> codes = codesOf(file.value(kAlerts));
        if (add && !codes.contains(code))
            codes << code;
        else if (!add)
            codes.removeAll(code);
        file.insert(kAlerts, listOf(codes));
        return true;
    });
}

} // namespace ProfileOperationStatus

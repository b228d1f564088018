#include "remote/PeriodicCleanupRecord.h"

#include "platform/Timing.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/SettingsRecord.h"

#include <QLocale>
#include <QStringList>

namespace Files = ProfileSettingsFiles;

namespace PeriodicCleanupRecord {

namespace {

const QString kOn = QStringLiteral("AutomaticSync");
const QString kDays = QStringLiteral("mNumberOfDays");
const QString kPercent = QStringLiteral("mPercentageOfFiles");

QDateTime nowOr(const QDateTime &now)
{
    return now.isValid() ? now : Timing::now();
}

QString verifyPath(const QString &profile, const QString &user)
{
    return Files::pathForKey(QStringLiteral("EnumerationVerifySelectionSettings"), profile, user);
}

} // namespace

QString text(const QString &profile, const QString &user)
{
    const QVariantMap s = Files::read(profile, SettingsRecord::appDefaultsPath(profile)).value(user).toMap();
    return QStringLiteral("<item arch_cleanup_checked=\"%1\" freq_days=\"%2\" freq_percent=\"%3\"/>")
        .arg(Files::integer(s.value(kOn)))
        .arg(Files::integer(s.value(kDays)))
        .arg(Files::integer(s.value(kPercent)));
}

QVariantMap dictionary(const QString &profile, const QString &user)
{
    const QVariantMap s = Files::read(profile, SettingsRecord::appDefaultsPath(profile)).value(user).toMap();
    QVariantMap out;
    for (const auto &[attr, key] : {std::pair{"arch_cleanup_checked", kOn}, {"freq_days", kDays}, {"freq_percent", kPercent}})
        if (s.contains(key))
            out.insert(QString::fromLatin1(attr), s.value(key));
    return out;
}

void apply(const QString &profile, const QString &user, const QVariantMap &r)
{
    Files::edit(profile, SettingsRecord::appDefaultsPath(profile), Files::Missing::Skip, [&](QVariantMap &all) {
        QVariantMap s = all.value(user).toMap();
        if (r.contains(QStringLiteral("arch_cleanup_checked")))
            s.insert(kOn, Files::integer(r.value(QStringLiteral("arch_cleanup_checked"))) != 0);
        for (const auto &[attr, key] : {std::pair{"freq_days", kDays}, {"freq_percent", kPercent}}) {
            const QString name = QString::fromLatin1(attr);
            if (r.contains(name) && Files::integer(r.value(name)) != -1)
                s.insert(key, Files::integer(r.value(name)));
        }
        all.insert(user, s);
        return true;
    });
}

void setNotificationsBlocked(const QString &user, const QString &value)
{
    const QString path = Files::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), QString(), user);
    Files::edit(QString(), path, Files::Missing::Create, [&](QVariantMap &details) {
        if (!value.isNull())
            details.insert(QStringLiteral("adminNotificationEnableState"), Files::integer(value));
        return true;
    });
}

QString verifyText(const QString &profile, const QString &user, const QDateTime &now)
{
    const QVariantMap s = Files::read(profile, verifyPath(profile, user)).value(user).toMap();
    if (s.isEmpty())
        return QStringLiteral("02:") + QLocale::c().toString(nowOr(now).toLocalTime(), QStringLiteral("HH:mm"));
    QString count = s.value(QStringLiteral("VerifySelection")).toString();
    if (count.size() == 1)
        count.prepend(u'0');
    const QDateTime time = s.value(QStringLiteral("EnumerationTime")).toDateTime();
    return count + u':' + QLocale::c().toString(time.toLocalTime(), QStringLiteral("HH:mm"));
}

void applyVerifyText(const QString &profile, const QString &user, const QString &text, const QDateTime &now)
{
    const QStringList fields = text.split(u':');
    if (fields.size() != 3)
        return;
    const bool hourly = fields.at(0) == QLatin1String("00");
    const QDateTime at = nowOr(now).toLocalTime();
    const QDateTime time(at.date(), QTime(fields.at(1).toInt(), fields.at(2).toInt(), 0));
    const QVariantMap wanted{
        {QStringLiteral("EnumerationFrequency"), hourly ? QStringLiteral("Hours") : QStringLiteral("Days")},
        {QStringLiteral("VerifySelection"), QString::number((hourly ? fields.at(1) : fields.at(0)).toInt())},
        {QStringLiteral("EnumerationTime"), time},
    };
    Files::edit(profile, verifyPath(profile, user), Files::Missing::Create, [&](QVariantMap &all) {
        QVariantMap stored = all.value(user).toMap();
        stored.remove(QStringLiteral("LastEnumeratedTime"));
        if (stored == wanted)
            return false;
        QVariantMap setting = wanted;
        setting.insert(QStringLiteral("LastEnumeratedTime"), at.addMSecs(-at.time().msec()));
        all.insert(user, setting);
        return true;
    });
}

} // namespace PeriodicCleanupRecord

#pragma once
// Three small settings of an account user that travel with the console's
// records: the periodic cleanup of old versions (on, days, percentage of
// files), the administrator's block of desktop notifications, and the
// time of the backup set's verification ("verify_bkset": count, hour and
// minute separated by ":", a count "00" meaning hourly).
#include <QDateTime>
#include <QString>
#include <QVariantMap>

namespace PeriodicCleanupRecord {

// "<item arch_cleanup_checked=.. freq_days=.. freq_percent=../>", 0 for
// each value not stored.
QString text(const QString &profile, const QString &user);
// The stored values only, under the record's names.
QVariantMap dictionary(const QString &profile, const QString &user);
// Applies a record: -1 for days or percentage keeps the stored value;
// nothing is written when the settings file does not exist yet.
void apply(const QString &profile, const QString &user, const QVariantMap &record);

// Stores the administrator's notification block ("adminNotificationEnableState").
void setNotificationsBlocked(const QString &user, const QString &value);

// The stored verify setting as "count:HH:mm"; "02:" and the current time
// when none is stored.
QString verifyText(const QString &profile, const QString &user, const QDateTime &now = QDateTime());
// Stores a verify record; anything but three fields is ignored, and an
// unchanged setting is not written again.
void applyVerifyText(const QString &profile, const QString &user, const QString &text,
                     const QDateTime &now = QDateTime());

} // namespace PeriodicCleanupRecord

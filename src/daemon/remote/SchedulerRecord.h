#pragma once
// The scheduled-backup settings of an account user on a profile, as the
// web console shows and edits them: one record for the online schedule
// (recno 1) and one for the local-drive schedule (recno 2), each with the
// notification and cut-off settings of its kind. The writer reads the
// profile's schedules archive and notification files; the applier turns
// a record into a schedule of the archive (made when there is none) and
// into those settings. The archive stays the profile user's, 0600, and is
// changed under its lock (updateScheduleArchive).
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace SchedulerRecord {

// The long-poll text: the online element followed by the local one (each
// only when such a schedule exists); without any schedule the default
// record of the kind ("online" or "local"). Values XML-escaped.
QString text(const QString &profile, const QString &user, const QString &kind,
             const QDateTime &now = QDateTime());
// True when the archive holds a schedule of the user at the profile.
bool hasSchedules(const QString &profile, const QString &user);
QVariantList dictionaries(const QString &profile, const QString &user, const QString &kind,
                          const QDateTime &now = QDateTime());

// Applies a record (or the first of a list). False when the archive could
// not be changed.
bool apply(const QString &profile, const QString &user, const QVariant &record, const QDateTime &now = QDateTime());

// ---- Date arithmetic -------------------------------------------------------------

// "135" -> {0, 2, 4}; a character that is not a digit gives -1.
QList<int> daysFromText(const QString &text);
// The time of day of a next-run text ("_" read as "-"), through the
// formats the console uses; 00:00:00 when none fits.
QTime nextRunTimeOfDay(const QString &text);
// The same for a cut-off time; the local kind knows fewer formats.
QTime cutoffTimeOfDay(const QString &text, bool online);
// The next run after now of a schedule of this frequency and days whose
// time of day is that of date.
QDateTime nextTransferDate(const QDateTime &date, int frequency, const QList<int> &days, const QDateTime &now);
std::optional<QDateTime> nextScheduleDateForSelectedDays(const QDateTime &date, const QList<int> &days,
                                                         const QDateTime &now);

} // namespace SchedulerRecord

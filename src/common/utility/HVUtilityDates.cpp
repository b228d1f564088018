// Dates and time stamps: the stamps written into file names, session logs
// and utility input, fixed-position date texts, session durations and two
// facts about the user's clock. Texts are English (QLocale::c()) and the
// current time always comes from the timing layer, so tests can fix it.
#include "utility/HVUtility.h"

#include "platform/Timing.h"
#include "settingskeys/Program.h"

#include <QFile>
#include <QLocale>

#include <sys/stat.h>

namespace {

const QString &sessionPattern()
{
    static const QString pattern = QStringLiteral("MM-dd-yyyy HH:mm:ss");
    return pattern;
}

QString stamp(const QString &pattern) { return QLocale::c().toString(Timing::now().toLocalTime(), pattern); }

// A "MM-dd-yyyy HH:mm:ss" text in the local time zone; invalid when the
// text does not have that form.
QDateTime parseSessionTime(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    return QLocale::c().toDateTime(text, sessionPattern());
}

// The leading decimal integer of a text (blanks first and a sign allowed),
// 0 when it starts with anything else.
int leadingInt(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    int v = 0;
    while (i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'))
        v = v * 10 + (s[i++].unicode() - '0');
    return negative ? -v : v;
}

// Reads year 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15 and second
// 17-18. Fields out of their ranges carry over as a calendar does (month 13
// is January of the next year, second 60 the next minute).
std::optional<QDateTime> fixedPositionDate(const QString &text, bool utc)
{
    if (text.size() < 19)
        return std::nullopt;
    const QStringView v(text);
    const int year = leadingInt(v.mid(0, 4));
    const int month = leadingInt(v.mid(5, 2));
    const int day = leadingInt(v.mid(8, 2));
    const qint64 secondsOfDay =
        qint64(leadingInt(v.mid(11, 2))) * 3600 + qint64(leadingInt(v.mid(14, 2))) * 60 + leadingInt(v.mid(17, 2));

    const QDate base(year, 1, 1);
    if (!base.isValid())
        return std::nullopt;
    qint64 dayCarry = secondsOfDay / 86400;
    qint64 rest = secondsOfDay % 86400;
    if (rest < 0) {
        rest += 86400;
        --dayCarry;
    }
    const QDate date = base.addMonths(month - 1).addDays(qint64(day) - 1 + dayCarry);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(rest * 1000));
    const QDateTime result = utc ? QDateTime(date, time, Qt::UTC) : QDateTime(date, time);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QString twoDigits(qint64 v)
{
    return v >= 0 && v <= 9 ? QStringLiteral("0") + QString::number(v) : QString::number(v);
}

} // namespace

QString HVUtility::getLogTime() { return stamp(QStringLiteral("MM-dd-yyyy-HH-mm-ss")); }

QString HVUtility::getSessionLogTime() { return stamp(sessionPattern()); }

QString HVUtility::getSessionLogDisplayTime() { return stamp(QStringLiteral("MMM dd, yyyy hh:mm:ss AP")); }

// The application hands the utility microseconds; the daemon and the
// monitor whole seconds, kept in 64 bits so that dates after 2038 survive.
QString HVUtility::convertDateFormatToUnix(const QString &text)
{
    if (text.isNull())
        return QString();
    const QDateTime when = parseSessionTime(text);
    if (!when.isValid())
        return QStringLiteral("0");
    const qint64 seconds = when.toSecsSinceEpoch();
    if (Program::isApplication())
        return QString::number(seconds * 1000000);
    return QString::number(seconds);
}

std::optional<QDateTime> HVUtility::dateFromString(const QString &text) { return fixedPositionDate(text, false); }

std::optional<QDateTime> HVUtility::serverDateFromString(const QString &text) { return fixedPositionDate(text, true); }

// Compared with the item's own modification time (a link's, not its
// target's), to the nanosecond: a file changed later within the same second
// is newer than the text.
int HVUtility::compareDate(const QString &text, const QString &path)
{
    const auto when = dateFromString(text);
    if (!when || path.isEmpty())
        return 0;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    const qint64 secs = when->toSecsSinceEpoch();
    const qint64 fileSecs = qint64(st.st_mtim.tv_sec);
    if (secs > fileSecs)
        return 1;
    if (secs < fileSecs || st.st_mtim.tv_nsec > 0)
        return -1;
    return 0;
}

QString HVUtility::getSessionDurationWithStartDate(const QString &startDate, const QString &endDate)
{
    const QDateTime start = parseSessionTime(startDate);
    const QDateTime end = parseSessionTime(endDate);
    const qint64 duration = start.isValid() && end.isValid() ? start.secsTo(end) : 0;
    const qint64 hours = std::max<qint64>(0, duration / 3600);
    const qint64 minutes = std::max<qint64>(0, (duration % 3600) / 60);
    const qint64 seconds = std::max<qint64>(0, duration % 60);
    if (seconds > 0 || minutes != 0 || hours != 0)
        return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, seconds);
    return QStringLiteral("--:--:--");
}

QString HVUtility::timeDisplayFormatHour(qint64 hour, qint64 minute, qint64 seconds)
{
    return twoDigits(hour) + QLatin1Char(':') + twoDigits(minute) + QLatin1Char(':') + twoDigits(seconds);
}

QDateTime HVUtility::getDefault5AMDateValue()
{
    return QDateTime(Timing::now().toLocalTime().date(), QTime(5, 0, 0));
}

bool HVUtility::is24HourTimeFormatEnabled() { return is24HourTimeFormatEnabled(QLocale::system()); }

// The time as this locale writes it, tested for its AM and PM texts (an
// empty marker, as some locales have, does not count as present).
bool HVUtility::is24HourTimeFormatEnabled(const QLocale &locale)
{
    const QString shown = locale.toString(Timing::now().toLocalTime().time(), QLocale::ShortFormat);
    auto has = [&](const QString &marker) {
        return !marker.isEmpty() && shown.contains(marker, Qt::CaseInsensitive);
    };
    return !has(locale.amText()) && !has(locale.pmText());
}

QString HVUtility::dateDescription(const QDateTime &when)
{
    if (!when.isValid())
        return QStringLiteral("(null)");
    return QLocale::c().toString(when.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

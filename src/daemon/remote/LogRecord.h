#pragma once
// The list of operations of the last 30 days that the web console shows for
// this machine, built from the day logs of the user's profiles: one record
// per operation (an XML "item" line in the long-poll flow, a dictionary in
// the WebSocket flow), at most 500 records shared fairly among the
// profiles, and the numeric alert codes the console understands.
//
// Every attribute value is XML-escaped: a '"' or '<' in a file name or a
// local path would otherwise break the console's parse of the whole list.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace LogRecord {

constexpr int kMaxLogs = 500;
constexpr int kDays = 30;

// The console's code for a record's alert text: a case-insensitive search
// of a fixed table in its order; 100 when nothing matches or the text is
// empty.
int getAlertCodeForAlert(const QString &alert);

// True when `from` is earlier than or equal to `to`.
bool shouldfetchLogsFrom(const QDateTime &from, const QDateTime &to);
// True when `when` lies between 10 seconds before `now` and `now`, both
// ends included.
bool isWithinLast10Secs(const QDateTime &when, const QDateTime &now);

// The operation types whose records carry size, alert and backed-up files.
bool isBackupType(int type);

// One day-log record (the keys of ConsoleLogRecords::records) as the
// console lists it. `sessionMpc` stands in for a record without a
// nickname.
QVariantMap dictionary(const QVariantMap &record, const QString &profile, const QString &sessionMpc);
// The same as one long-poll line: `<item .../>` and CR LF, attributes in the
// console's order.
QString text(const QVariantMap &record, const QString &profile, const QString &sessionMpc);

// The date of a day-log record in either of its two forms; invalid when
// it reads as neither.
QDateTime recordDate(const QVariantMap &record);
// The records of a profile's day logs that the list takes: those of
// `user` (case ignored) dated on or after `now` minus 30 days, in their
// order; records whose date does not read are left out.
QList<QVariantMap> recordsOfLastDays(const QList<QVariantMap> &dayRecords, const QString &user, const QDateTime &now);

// The records of several profiles capped at `max`: a fair share each, the
// share of a profile that has fewer records passed on to the others, in
// rounds, as long as something is left over.
struct ProfileLogs {
    QString profile;
    QVariantList records;
};
QVariantList adjustLogs(QList<ProfileLogs> profiles, int max = kMaxLogs);

// The long-poll list joined (each record ends with CR LF), or the WebSocket
// flow's list of dictionaries.
QString joined(const QVariantList &records);

} // namespace LogRecord

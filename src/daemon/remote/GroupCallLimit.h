#pragma once
// The console's group list of an account is asked for at most once an hour
// per profile: every "timeout" message of the notification socket would
// otherwise ask the account server again. The time of the last completed
// request is kept in the profile user's "UserGroupCallInfo" file (key
// "lastTimeApiCalled"), written as that user, 0600, without following a
// link at its place; the daemon removes the file at start, so a new daemon
// asks at once.
#include <QDateTime>
#include <QString>

namespace GroupCallLimit {

constexpr qint64 kIntervalSeconds = 3600;

QString path(const QString &profile, const QString &user);
// True when no request completed within the last hour (a recorded time in
// the future, a clock set back, counts as none).
bool isDue(const QString &profile, const QString &user, const QDateTime &now);
// Records a completed request.
bool record(const QString &profile, const QString &user, const QDateTime &now);

} // namespace GroupCallLimit

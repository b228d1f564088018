#pragma once
// The records of a profile's day logs as the web console lists them. The
// day logs lie in the user's home, so they are read without following a
// link there, and a file larger than any day log is passed over.
#include <QList>
#include <QString>
#include <QVariantMap>

namespace ConsoleLogRecords {

// Every record of every day log of the profile's account user, in the
// order of the folder listing and then of the file: {"optype" (the
// operation's name), "type" (its number), "datetime", "duration",
// "status", "files", "filename" (the log file's last name), "uname",
// "size", "alert", "bkpfiles" (backed-up files), "mpc", "lpath"}.
QList<QVariantMap> records(const QString &profile, const QString &user);

} // namespace ConsoleLogRecords

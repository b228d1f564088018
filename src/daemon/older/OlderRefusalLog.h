#pragma once
// The records of a scheduled job that the job runner's poll refused
// before it started (the account's plan, a database being re-indexed, a
// local destination that is gone or cannot be written): a session log of
// its own that opens as every scheduled job's does,
//   <application> Version: <version>
//   Scheduled Backup (or Scheduled Restore)
//   Username: <account>
//   Start Time: <session-log time>
// and a summary with the refusal's own text. A reported refusal then ends
// as any scheduled job does, as a failure with nothing considered: its
// day-log record and, for an online backup, the account's upload of the
// session (the session-log report), and the user's e-mail report when
// the notification settings ask for one. An unreported one (a read-only
// plan) leaves only its session log.
#include "model/SolvaneScheduleItem.h"
#include "older/OlderContext.h"
#include "older/OlderOnlineSessionLog.h"

#include <QString>
#include <QStringList>

namespace OlderRefusalLog {

struct Refusal {
    // The job message the reports carry.
    QString message;
    // What the summary holds (empty: no summary).
    QString summary;
    bool reported = true;
    // What the session log holds after its header.
    QStringList lines = {};
};

// The session log of a scheduled job of item's account at profile that did
// not run (refused, or skipped on a low battery): its kind, and for an
// online backup the account's login record when readable, which its upload
// needs. context: the registry and trace the log works with (the
// process's when the caller hands none).
OlderOnlineSessionLog::Setup setupFor(const SolvaneScheduleItem &item, const QString &account, const QString &profile,
                                      const OlderContext &context = OlderContext::process());

// The run header's four lines, as the session log opens.
QString header(const SolvaneScheduleItem &item, const QString &account, const QString &startTime);

// Writes the refusal's records for item's account at profile; answers the
// session log's path, empty when the profile has no session-log folder.
QString record(const SolvaneScheduleItem &item, const QString &account, const QString &profile, const Refusal &refusal,
               const OlderContext &context = OlderContext::process());

} // namespace OlderRefusalLog

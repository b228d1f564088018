#pragma once
// The account's jobs as the daemon lists them in the current-jobs file
// ({account: [job, ...]}), and the two rules the shell applies to them:
// which jobs a sign-out (or another account's sign-in) stops, and which
// ones closing the main window asks about. Display-free, so the rules are
// tested over plain files.
#include "protocol/CoreOperationRequest.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace SessionJobs {

struct Job {
    QString profileName;    // the local user that runs the job
    // As the file holds them, inside the enums' ranges or not (-1: none).
    CoreOperationType operationType = CoreOperationType(-1);
    CoreOperationDetailedType detailedType = CoreOperationDetailedType(-1);
    CoreOperationStartType startType = CoreOperationStartType(-1);
};

// The jobs stored under the account in the file (decoded as
// CurrentJobRecords, an entry without its operation or start type passed
// over); none when the file is missing or unreadable.
QList<Job> read(const QString &path, const QString &account);

// The interactive jobs of this profile, in file order: started by hand
// (neither scheduled nor continuous protection) by that local user.
QList<Job> jobsToStop(const QList<Job> &jobs, const QString &profile);

// The older jobs this profile started by hand, as the older job path
// records them (a dictionary of job kinds under the account, each naming
// its profile): their kinds ("IntBackup", "IntLocalBackup", "IntRestore",
// "LocalIntRestore"), in the file's order. None when the account's entry
// is of the core shape or the file is missing.
QStringList olderJobsToStop(const QString &path, const QString &account, const QString &profile);

// What a power-off stops for the console user: online and local backups
// not scheduled, and every restore whatever its start.
QList<Job> jobsToStopAtPowerOff(const QList<Job> &jobs, const QString &console);

// What closing the window asks about: an online backup not scheduled and
// not continuous protection, and any restore or local backup of this
// profile that is not scheduled.
struct Running {
    bool onlineBackup = false;
    bool restore = false;
    bool localBackup = false;
    bool any() const { return onlineBackup || restore || localBackup; }
    // The operation word of the question: "Backup/Restore", "Restore",
    // "Backup", or empty when nothing runs.
    QString word() const;
};
Running runningAtClose(const QList<Job> &jobs, const QString &profile);

// Continuous protection (start type 2) runs for the account: isCDPOfDedup
// when the account's deduplication setting ("deduplicationEnabled" of its
// deduplication settings; the jobs do not carry it) is on; isCDPOfNonDedup
// for an account on a deduplicating server (the session's account kind,
// HVUtility::isDedupUser, non-zero). A file of the older shape (a
// dictionary of job kinds under the account) has no jobs: both are false.
bool isCDPOfDedup(const QList<Job> &jobs, bool deduplicationEnabled);
bool isCDPOfNonDedup(const QList<Job> &jobs, int dedupUserKind);

} // namespace SessionJobs

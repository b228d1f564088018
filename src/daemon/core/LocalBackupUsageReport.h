#pragma once
// How much space an account's local backups take on the local destination
// drive: measured from the catalogue the local backup keeps there (the
// live file rows), stored in the profile's usage file ("LocalDriveUsedSpace",
// the profile user's own, 0600) and, after a completed local backup (the
// empty "localBackup" marker in the account's folder), posted to the
// account server's "update_local_backup_info" script.
//
// A daily timer measures when 10 days have passed since the reference date
// ("LocalBackupUsedSpace", "MM/dd/yyyy HH:mm:ss"). Start-up writes that
// date only when it is missing, so that restarts do not hold the report
// back for ever; a failed upload (no connection, or a status other than
// 2xx) renews it. A date that cannot be read counts as missing.
//
// A successful local backup leaves the marker (markCompletedLocalBackup);
// its completion then asks for a measurement through
// uploadLocalBackupQuotaForUser unless the application runs for the profile.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "operations/CoreOperationsContext.h"

class SolvaneDaemonController;

namespace LocalBackupUsageReport {

inline constexpr qint64 kGateSeconds = 864000;
inline constexpr const char *kDateFormat = "MM/dd/yyyy HH:mm:ss";

struct Outcome {
    bool measured = false;
    double usedBytes = -1;
    bool written = false;      // the usage file holds usedBytes
    bool uploaded = false;     // the server took the form
    bool uploadFailed = false; // a form was sent and failed
    QString note;              // what ended the request, for the trace
};

// Start-up: the reference date when there is none (or it is unreadable).
void writeReferenceDateWhenMissing();
// The registry tells an account's kind below; the logger takes the trace.
// The daily gate: whether 10 days have passed since the reference date.
bool gateOpen(const CoreOperationsContext &services, const QDateTime &now);
// The form the script takes, each value percent-encoded on its own.
QByteArray uploadForm(const QString &user, const QString &password, const QString &hostDescription, double usedBytes);
// Measures for the profile's signed-in account (user, when given, must be
// that account) and writes the usage file; nothing else. *login gets the
// profile's login details as read.
Outcome measureForUser(const CoreOperationsContext &services, const QString &user, const QString &profile, QVariantMap *login = nullptr);
// As measureForUser, then uploads when a completed local backup left its
// marker.
Outcome uploadLocalBackupQuotaForUser(const CoreOperationsContext &services, const QString &user, const QString &profile);
// Leaves the completion marker in the account's folder (the profile user's
// own file, no link followed); false when it could not be written.
bool markCompletedLocalBackup(const QString &user, const QString &profile);
// The application runs for the profile: a process of the profile's user
// named by "ApplicationName", or a window registered for the profile.
bool applicationRunsFor(const CoreOperationsContext &services, const QString &profile);
// A completed local backup or a new local drive: measures (and reports)
// off the caller's thread, unless the application runs for the profile,
// which keeps the usage file itself.
void requestUnlessApplicationRuns(const CoreOperationsContext &services, const QString &user, const QString &profile);
// The daily timer, on the main thread, with the controller's context.
void startDailyTimer(SolvaneDaemonController *controller);

} // namespace LocalBackupUsageReport

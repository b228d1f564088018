#pragma once
// The desktop notice at the end of a job runner run: one
// "ShowDesktopNotification" to the monitor of the run's profile, built
// from the job's final "Progress" frame. It honours the same gates as a
// scheduled job's notice: an administrator's block, the user's setting
// for backups ("desktopNotfnState") or restores
// ("desktopNotfnStateOfRestore"), and no notice with no one signed in.
#include "protocol/MonitorNoticeMessages.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace RunnerEndNotice {

// What the run did: the monitor titles a local backup's notice as one and
// counts its files as present on the device, and its failures name the
// local backup.
enum class Kind { Backup, LocalBackup, Restore };

// What the job's records told of its end, beside its final frame.
struct Facts {
    // Set when the job wrote its records: then its message and counts
    // speak for it (the frame's text and counts otherwise).
    bool recorded = false;
    QString message;
    qint64 total = 0, inSync = 0, success = 0, failure = 0;
    // The service refused the account's user for the run.
    bool unauthorized = false;
    // A scheduled backup stopped because the battery ran low.
    bool lowBattery = false;
    // The run's lists were cut to the account's free quota: only a cancel,
    // an account under maintenance, a cut-off or a refused user is told
    // (the quota's advice goes in the logs and the e-mail).
    bool quotaLimited = false;
    // The run was stopped because its backup set changed: its cancel is
    // not told (the set's new run follows), but for a blocked account.
    bool backupSetChanged = false;
    // Filled in by the notice itself.
    QString account;
};

// The notices of a run, in the order they go out: one as a rule; a run
// that could not reach the server tells its counts, then that.
QList<ShowDesktopNotificationMessage> all(const QString &account, const QString &profile, Kind kind, const QVariantMap &finalFrame,
                                        const QString &sessionLog = QString(), const Facts &facts = Facts());

// The notice's data for a run of account in profile that ended with
// finalFrame; none when a gate says no. A run that sent no final frame
// reads as failed. sessionLog: the session log the run wrote, which a
// notice of the run's counts names.
std::optional<ShowDesktopNotificationMessage> data(const QString &account, const QString &profile, Kind kind,
                                                   const QVariantMap &finalFrame, const QString &sessionLog = QString(),
                                                   const Facts &facts = Facts());

// Sends the notice (when the gates allow one) to the profile's monitor.
bool send(const QString &account, const QString &profile, Kind kind, const QVariantMap &finalFrame,
          const QString &sessionLog = QString(), const Facts &facts = Facts());

} // namespace RunnerEndNotice

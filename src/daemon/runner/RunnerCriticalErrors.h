#pragma once
// The account-level errors that end a job runner backup when the storage
// utility reports them (a cancelled, expired, blocked or maintained
// account, a wrong password, a refused device or key, an old protocol):
// which message the run's records say, which client notices go out and
// what else the run must do. Texts are matched case-sensitively, as the
// utility writes them.
#include "protocol/DaemonNoticeMessages.h"
#include "protocol/MonitorNoticeMessages.h"
#include "runner/RunnerAccountErrors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace RunnerCriticalErrors {

struct Finding {
    // The run's message (session log, summary, end reports).
    QString message;
    // Client notices, in the order they go out: "IncorrectEncryptionKey",
    // "InvalidDeviceId", "DeviceIsDeleted".
    QList<DaemonErrorNotice> notices;
    // The account is under maintenance: no further pages are fetched.
    bool underMaintenance = false;
    // A wrong password: the run counts one more failure, and the desktop
    // notice says passwordNotice.
    bool passwordMismatch = false;
    QString passwordNotice;
    // A folder-watch run's session log becomes part of the day's
    // continuous-protection log (any of these errors but an expired
    // account, maintenance or an old protocol).
    bool continuousDayLog = false;
};

struct Run {
    QString account;
    bool continuousProtection = false; // a folder-watch run
    bool restore = false;
    bool local = false;
};

// The finding for the utility's error text; none when it holds no
// account-level error.
std::optional<Finding> classify(const QString &text, const Run &run);

// The desktop notice of a wrong password for account in profile: the
// account's quota details with "ScheduledType" and "ErrorMessage"; none
// when the finding is no wrong password or the administrator blocks the
// account's desktop notices.
std::optional<ShowDesktopNotificationMessage> passwordNotice(const Finding &finding, const Run &run, const QString &profile);

// The failures a run counts that ends with a finding's message: a wrong
// password is one.
int failuresCounted(const QString &message);

// After a run ended on an account-level error the scheduler is idle
// again: the scheduler-state file of the profile reads "0" and the
// account's records in progress wait again.
void resetScheduler(const QString &account, const QString &profile);

// Files a folder-watch run's session log as the day's continuous-protection
// log "<session-log folder>/Backup/ MM-dd-yyyy-00-00-00" (the day of now):
// moved there, or, when the day's log exists, put in front of it (the
// newest run first). No link is followed below the profile's home. False
// when nothing was filed.
bool fileContinuousDayLog(const QString &sessionLog, const QString &account, const QString &profile, const QDateTime &now);

// A folder-watch run that could not begin says why in a continuous
// backup's session log of its own (the log's opening lines, its start and
// the reason: "<session-log folder>/Backup/ MM-dd-yyyy"), filed as the
// day's continuous-protection log like every folder-watch run's. False
// when nothing was written.
bool logContinuousRefusal(const QString &reason, const QString &account, const QString &profile, const QDateTime &now);

} // namespace RunnerCriticalErrors

// Ends a job runner backup on an account-level error of its index check:
// the finding's client notices go to the account's clients (in the run's
// profile), the message goes to the traces and becomes the run's failure.
// A wrong password also brings the desktop notice, when the
// administrator allows it; the scheduler is put back to idle.
class RunnerCriticalErrorReporter : public RunnerAccountErrors {
public:
    std::optional<QString> endsRun(const QString &errorText, const QString &account, const QString &profile,
                                   bool continuous) override;
    int failuresCounted(const QString &message) const override;
    void engineStopped(const QString &errorText, const QString &account, const QString &profile, bool restore,
                       bool continuous, bool local) override;
    bool takeAccountStop(const QString &account, const QString &profile) override;
    // A folder-watch run told of an error that files its log does so here.
    void runEnded(const QString &account, const QString &profile, const QString &sessionLog, bool continuous) override;

private:
    // The client notices, the wrong-password notice and the scheduler's reset.
    static void tell(const RunnerCriticalErrors::Finding &f, const RunnerCriticalErrors::Run &run, const QString &profile);
};

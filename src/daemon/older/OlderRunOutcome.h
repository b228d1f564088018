#pragma once
// The one outcome of a run of the older engine driver, decided from the
// run's flags and counters when the run ends. Every run ends with exactly
// one outcome: runs that never reached the engines (an empty backup set, a
// deduplicating run without its server root), a restore refused for a
// wrong password and a backup whose utility ended with an error code but
// no failed file all fail with a reason, so a job never stays registered
// without an end.
//
// Order of the checks (the first that applies wins):
// A critical stop of the utility ends any run with its message first
// (after a backup that never started).
//   restores: maintenance, no space, blocked, encryption verification,
//             not authorised, retries exhausted, cancelled, wrong password,
//             files failed, success;
//   backups:  not started, retries exhausted (only while some considered
//             file is unaccounted for), cancelled, no space, blocked,
//             quota, maintenance, encryption verification, not authorised,
//             files failed, the run's own error, exit status, success.
#include "protocol/RunOutcome.h"

#include <QString>

struct OlderRunOutcome {
    enum class Kind { Success, FailWithError, FailWithOverQuota, Cancel };

    struct Run {
        bool restore = false;
        // Why a backup never reached the engines; empty when it did.
        QString notStarted;
        // The message of a stop for the whole account or device (a
        // cancelled account, a refused device id, a wrong key...).
        QString criticalText;
        bool underMaintenance = false;
        bool noSpace = false;
        bool blocked = false;
        bool quotaExceeded = false;
        bool encryptionFailed = false;
        bool unauthorised = false;
        bool wrongPassword = false;
        bool cancelled = false;
        int failureCount = 0;
        // What the utility's own texts gave the run as its error (the
        // message of the code they set); empty when they gave none.
        QString errorText;
        int errorCode = 0; // the utility's exit status
        int retriesEngine1 = 0;
        int retriesEngine2 = 0;
        // A count above this means the engine's retries were spent, and
        // the run says spentText then ("%1": "backup" or "restore"; empty:
        // connectionFailedText()).
        int retryLimit = kRetryLimit;
        QString spentText;
        qint64 considered = 0;       // files considered for the backup
        qint64 accountedFor = 0;     // transferred + incremental + already stored
    };

    static constexpr int kRetryLimit = 9; // a count above this is exhausted

    Kind kind = Kind::Success;
    QString text;
    // What a failure is, from the run's flags (a critical stop's own
    // message is read as the older frames are); None unless it failed.
    FailureKind failureKind = FailureKind::None;

    static OlderRunOutcome decide(const Run &run);

    static QString emptySetText();
    static QString noServerRootText();
    static QString connectionFailedText();
    // What the reports of a job runner's run whose account key the
    // service refused say of its end ("encryption verification failed").
    static QString keyRefusedReport();
    // A run the service refused the account's user for ("Unexpected
    // error"); a job runner's backup tells it as unauthorisedReport().
    static QString unauthorisedText();
    static QString unauthorisedReport();
};

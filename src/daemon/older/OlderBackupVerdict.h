#pragma once
// How a failed online backup of the older job path is counted at its end.
//
// A run whose only fault is a small share of failed files still counts as
// succeeded ("Success*"): the failures' share of the files tried, in
// percent and in floating point, is above 0 and at most the account's
// threshold (5 unless the user set "NotifyFaiulreValue"). A run with no
// failed file, or one that could not reach the server, always fails. The
// failed files are still reported either way.
#include <QString>

namespace OlderBackupVerdict {

constexpr int kDefaultThreshold = 5;

// The failed files' share of backedUp + failures, in percent (0 when no
// file was tried).
double failureShare(qint64 backedUp, qint64 failures);

// Whether the failed run is reported as "Success*".
bool succeededWithFailures(qint64 backedUp, qint64 failures, int threshold, const QString &errorText);

// The threshold of a user: "NotifyFaiulreValue" of its entry in the
// application's per-user settings, or the default when missing.
int thresholdFromSettings(const QVariant &userEntry);

} // namespace OlderBackupVerdict

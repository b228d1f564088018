#pragma once
// Rules of the rsync-protocol utility's runs that the daemon's classic
// driver and the application's own classic driver share.
#include <QString>
#include <QStringList>

#include <functional>

namespace ClassicRsync {

// Bandwidth factor: a throttle percentage to the rate the utility takes.
constexpr double kBandwidthFactor = 327.65;

// The rate of a throttle file's text, ceil(p x 327.65) in single precision
// ("100" -> 32765; 0 for no text or a text that is not a number).
qint64 bandwidthLimit(const QString &throttleText);

// The size check's verdict on a backup list: the new list, and the files
// left out because they do not fit into the free quota.
struct Fit {
    QStringList list;
    QStringList dropped;
    double remainingMB = 0;
};
// incList first (changed files, always kept), then the new files that fit
// into the quota, in order, each "/"-rooted; blank entries are dropped.
// sizeOf gives a path's bytes (whole megabytes count, truncated).
Fit fitToQuota(const QStringList &incList, const QStringList &newList, double availableMB,
               const std::function<qint64(const QString &)> &sizeOf);

// The size check's result files, in the folder of the engine's input list
// (engine 0 or 1): what = "List", "Size" or "IncList".
QString resultFile(const QString &folder, const char *what, int engine);

} // namespace ClassicRsync

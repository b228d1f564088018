#include "rsync/ClassicRsyncRules.h"

#include <cmath>

namespace ClassicRsync {

qint64 bandwidthLimit(const QString &throttleText)
{
    bool ok = false;
    const double value = throttleText.trimmed().toDouble(&ok);
    if (!ok)
        return 0;
    return qint64(std::ceil(float(value * kBandwidthFactor)));
}

Fit fitToQuota(const QStringList &incList, const QStringList &newList, double availableMB,
               const std::function<qint64(const QString &)> &sizeOf)
{
    Fit fit;
    fit.remainingMB = availableMB;
    for (const QString &entry : incList)
        if (!entry.isEmpty() && entry != QLatin1String(" "))
            fit.list << entry;
    for (QString entry : newList) {
        if (entry.isEmpty() || entry == QLatin1String(" "))
            continue;
        if (!entry.startsWith(u'/'))
            entry.prepend(u'/');
        const double mb = std::floor(double(sizeOf(entry)) / 1048576.0);
        if (mb <= fit.remainingMB) {
            fit.remainingMB -= mb;
            fit.list << entry;
        } else {
            fit.dropped << entry;
        }
    }
    return fit;
}

QString resultFile(const QString &folder, const char *what, int engine)
{
    return QStringLiteral("%1/ApplicationFilePathInteractiveBackup%2%3.txt")
        .arg(folder, QLatin1String(what), engine == 0 ? QStringLiteral("A") : QStringLiteral("B"));
}

} // namespace ClassicRsync

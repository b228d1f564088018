#include "older/OlderBackupVerdict.h"

#include "older/OlderRunOutcome.h"

#include <QVariantMap>

namespace OlderBackupVerdict {

double failureShare(qint64 backedUp, qint64 failures)
{
    const qint64 tried = backedUp + failures;
    if (tried <= 0 || failures <= 0)
        return 0;
    return double(failures) * 100.0 / double(tried);
}

bool succeededWithFailures(qint64 backedUp, qint64 failures, int threshold, const QString &errorText)
{
    if (failures < 1 || errorText.contains(OlderRunOutcome::connectionFailedText(), Qt::CaseInsensitive))
        return false;
    const double share = failureShare(backedUp, failures);
    return share > 0 && share <= double(threshold);
}

int thresholdFromSettings(const QVariant &userEntry)
{
    const QVariant value = userEntry.toMap().value(QStringLiteral("NotifyFaiulreValue"));
    bool ok = false;
    const int threshold = value.toString().toInt(&ok);
    return value.isValid() && ok ? threshold : kDefaultThreshold;
}

} // namespace OlderBackupVerdict

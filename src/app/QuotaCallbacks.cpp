#include "QuotaCallbacks.h"

#include "QuotaRecord.h"
#include "utility/HVUtility.h"

#include <cmath>

namespace QuotaCallbacks {

namespace {

constexpr double kMB = 1048576.0;

QString size(double bytes)
{
    return HVUtility::quotaUsedFormatedSizeAsString(bytes);
}

QVariantMap recordOf(double usedMB, double totalMB)
{
    return {{QuotaRecord::kUsed, QString::asprintf("%lf", usedMB)}, {QuotaRecord::kTotal, QString::asprintf("%lf", totalMB)}};
}

// 100 x used / total in single precision, rounded half away from zero; a
// total of 0 gives 0, or 100 when something is used (the line must not
// fail, and a used amount with no total is over quota).
int percentOf(double usedMB, double totalMB)
{
    if (!(totalMB > 0))
        return usedMB > 0 ? 100 : 0;
    return int(std::lround(float(100.0 * usedMB / totalMB)));
}

// The texts of a reply's used and total bytes (algorithm of the utility's
// and the quota script's success).
void fillTexts(Answer &a, double used, double total, const Account &account)
{
    if (account.usedSpacePlan()) {
        a.label = used != 0 ? QStringLiteral("Used space: %1").arg(size(used)) : kCalculating;
        a.tooltip = QStringLiteral("Used space: %1").arg(size(used));
        a.trace = QStringLiteral("Quota Details : %1").arg(a.tooltip);
    } else if (used == 0) {
        a.label = a.tooltip = QStringLiteral("Quota: %1").arg(size(total));
        a.trace = QStringLiteral("Quota Details : %1").arg(a.label);
    } else {
        a.label = a.tooltip = QStringLiteral("%1 of %2 used").arg(size(used), size(total));
        a.trace = QStringLiteral("Quota Details : %1").arg(a.label);
    }
}

// A successful answer of used and total bytes: the figures kept, the
// line's texts and percentage, the over-quota notice and the record. An
// answer that gave no total at all (and none is known from before) says
// what is used: "of 0 bytes", a full bar and an over-quota notice would
// tell of a quota the account was never given.
Answer answerOf(Figures &figures, double used, double total, const Account &account, bool totalKnown = true)
{
    figures.usedMB = used / kMB;
    figures.totalMB = total / kMB;
    Answer a;
    a.changesLine = true;
    if (!totalKnown) {
        a.label = used != 0 ? QStringLiteral("Used space: %1").arg(size(used)) : kCalculating;
        a.tooltip = QStringLiteral("Used space: %1").arg(size(used));
        a.trace = QStringLiteral("Quota Details : %1 (no total given)").arg(a.tooltip);
        a.record = recordOf(figures.usedMB, figures.totalMB);
        return a;
    }
    a.percent = percentOf(figures.usedMB, figures.totalMB);
    a.quotaExceeded = a.percent >= 100 && !account.subAccount && !account.business;
    fillTexts(a, used, total, account);
    a.record = recordOf(figures.usedMB, figures.totalMB);
    return a;
}

} // namespace

Answer utilitySucceeded(Figures &figures, const QVariantMap &reply, bool fromFile, const Account &account)
{
    const double used = QuotaRecord::figureOf(reply.value(QStringLiteral("usedquota")));
    double total;
    bool known = true;
    if (fromFile) {
        // The stored figures carry no total of their own: the last known
        // one stays (the sign-in's text, else the last reply's figure).
        total = QuotaRecord::figureOf(figures.totalText);
        if (!(total > 0))
            total = figures.totalMB * kMB;
        known = !figures.totalText.isEmpty() || figures.totalMB > 0;
    } else {
        const QVariant t = reply.value(QStringLiteral("totalquota"));
        known = t.isValid() && !(t.typeId() == QMetaType::QString && t.toString().trimmed().isEmpty());
        figures.totalText = !known ? QString()
                            : t.typeId() == QMetaType::QString ? t.toString()
                                                               : QString::number(t.toDouble(), 'f', 0);
        total = QuotaRecord::figureOf(t);
    }
    return answerOf(figures, used, total, account, known);
}

Answer utilityFailed()
{
    Answer a;
    a.changesLine = true;
    a.label = a.tooltip = kClickToCalculate;
    a.link = true;
    a.trace = QStringLiteral("Quota Details : the utility failed, the line asks again on a click");
    return a;
}

Answer classicSucceeded(Figures &figures, const QVariantMap &reply, const Account &account)
{
    const double used = QuotaRecord::figureOf(reply.value(QStringLiteral("usedquota")));
    const QVariant t = reply.value(QStringLiteral("totalquota"));
    const double total = QuotaRecord::figureOf(t);
    figures.totalText = t.typeId() == QMetaType::QString ? t.toString() : QString::number(t.toDouble(), 'f', 0);
    return answerOf(figures, used, total, account);
}

Answer classicFailed(const Figures &figures, const Account &account)
{
    Answer a;
    if (figures.usedMB == 0 && figures.totalMB == 0)
        return a;
    const double used = figures.usedMB * kMB;
    const double total = figures.totalMB * kMB;
    a.changesLine = true;
    if (account.planType == QLatin1String("MobileOnly") || (account.subAccount && account.storageService)) {
        a.label = a.tooltip = used != 0 ? QStringLiteral("Used space: %1").arg(size(used)) : kCalculating;
    } else {
        a.percent = percentOf(figures.usedMB, figures.totalMB);
        a.label = used != 0 ? QStringLiteral("%1 of %2 used").arg(size(used), size(total))
                            : QStringLiteral("Quota: %1").arg(size(total));
        a.tooltip = QStringLiteral("%1 of %2 used").arg(size(used), size(total));
    }
    a.record = recordOf(figures.usedMB, figures.totalMB);
    // The trace names the line as shown, and its tooltip where that says
    // more (nothing used yet: the line gives the quota alone).
    a.trace = a.tooltip == a.label
                  ? QStringLiteral("Quota Details : %1 (the last figures, the quota call failed)").arg(a.label)
                  : QStringLiteral("Quota Details : %1, tooltip %2 (the last figures, the quota call failed)")
                        .arg(a.label, a.tooltip);
    return a;
}

Answer privateCloudSucceeded(const Figures &figures, const QVariantMap &reply)
{
    const double used = QuotaRecord::figureOf(reply.value(QStringLiteral("usedquota")));
    const double total = QuotaRecord::figureOf(reply.value(QStringLiteral("totalquota")));
    Answer a;
    a.changesLine = true;
    a.label = a.tooltip = QStringLiteral("Used space: %1").arg(size(used != 0 ? used : figures.usedMB * kMB));
    a.record = recordOf(used / kMB, total / kMB);
    a.trace = QStringLiteral("Quota Details : %1").arg(a.label);
    return a;
}

Answer privateCloudFailed(const std::optional<QVariantMap> &storedRecord)
{
    Answer a;
    if (!storedRecord)
        return a;
    const double used = std::max(0.0, QuotaRecord::figureOf(storedRecord->value(QuotaRecord::kUsed)) * kMB);
    a.changesLine = true;
    a.label = a.tooltip = QStringLiteral("Used space: %1").arg(size(used));
    a.trace = QStringLiteral("Quota Details : %1 (stored, the private cloud failed)").arg(a.label);
    return a;
}

} // namespace QuotaCallbacks

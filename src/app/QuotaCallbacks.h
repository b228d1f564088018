#pragma once
// What the quota line shows when a quota requester reports: the storage
// utility (live or from its stored figures), the classic account's quota
// script, and the private cloud's web interface, each on success and on
// failure. Display-free: each answer says the label, its tooltip, the
// level bar, the record to store and whether the over-quota notice is due;
// the shell applies it.
#include "model/QuotaFiguresRecord.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace QuotaCallbacks {

// The figures of the last reply (mVornUsedQuota, mVornTotalQuota in MB,
// mTotalQuota the last total as the reply's text, bytes).
struct Figures : QuotaFiguresRecord {
    QString totalText;
};

struct Account {
    QString planType;          // "MobileOnly", "Unlimited" or another plan
    bool subAccount = false;
    bool storageService = true;
    bool business = false;
    // Plans whose line shows only the used amount.
    bool usedSpacePlan() const
    {
        return planType == QLatin1String("MobileOnly") || planType == QLatin1String("Unlimited")
            || (subAccount && storageService);
    }
};

struct Answer {
    // False: the line keeps its texts (only the busy mark stops).
    bool changesLine = false;
    QString label;
    QString tooltip;
    bool link = false;          // the label is the "click to calculate" link
    int percent = -1;           // the level bar; -1 keeps it
    std::optional<QVariantMap> record;   // {"USEDQUOTASIZE", "TOTALQUOTASIZE"} as "%lf" MB
    bool quotaExceeded = false;
    QString trace;
};

inline const QString kClickToCalculate = QStringLiteral("Click to calculate used quota");
inline const QString kRecalculating = QStringLiteral("Recalculating Quota...");
inline const QString kCalculating = QStringLiteral("Calculating Quota...");
inline const QString kRecalculateQuestion =
    QStringLiteral("Recalculating quota may take some time based on your account size. The quota field will "
                   "automatically update when it is complete.");

// The storage utility answered; fromFile when the request asked for the
// stored figures (the total of the last live reply is kept then).
Answer utilitySucceeded(Figures &figures, const QVariantMap &reply, bool fromFile, const Account &account);
// The storage utility failed: the line becomes the link that asks again.
Answer utilityFailed();
// The classic account's quota script answered with its figures.
Answer classicSucceeded(Figures &figures, const QVariantMap &reply, const Account &account);
// The quota script failed: the last figures are shown again (nothing when
// none are known).
Answer classicFailed(const Figures &figures, const Account &account);
// The private cloud answered: only the used amount is shown.
Answer privateCloudSucceeded(const Figures &figures, const QVariantMap &reply);
// The private cloud failed: the stored record's used amount (none without one).
Answer privateCloudFailed(const std::optional<QVariantMap> &storedRecord);

} // namespace QuotaCallbacks

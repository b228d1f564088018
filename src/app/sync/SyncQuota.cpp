/*
 * Reads the quota figures into a value ready for display and keeps the notification option. read
 * picks one of three outcomes: level bar with text, used space only, or just a label. The option
 * lives in the in-process state file, changed through updatePrivatePlist so that its other entries
 * stay.
 */
#include "SyncQuota.h"

#include "SyncFiles.h"

#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <cmath>

SyncQuota SyncQuota::read(bool isSubAccount)
{
    const QVariantMap details = SyncFiles::exists(AppFileCode::LastSyncUserLoginDetailsFilePath)
        ? SyncFiles::read(AppFileCode::LastSyncUserLoginDetailsFilePath)
        : SyncFiles::read(AppFileCode::SyncDetailsFilePath);
    SyncQuota q;
    // A missing or unreadable figure becomes 0, so without a total a main account falls through to
    // the last branch.
    q.used = details.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
    q.total = details.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    // total > 0 also guards the division below. A sub-account does not get the level bar, even
    // with a total.
    if (q.used >= 0 && q.total > 0 && !isSubAccount) {
        q.showLevel = true;
        q.showHelp = true;
        // Each "%@" of the (translated) format takes the next size in turn.
        QString format = HVLocalizedString(QStringLiteral("%@ out of %@"));
        const QString sizes[] = {HVUtility::quotaUsedFormatedSizeAsString(q.used), HVUtility::quotaUsedFormatedSizeAsString(q.total)};
        for (const QString &size : sizes) {
            // The search restarts from the front, which works because the marker before is already
            // replaced: "1 GB" and "5 GB" give "1 GB out of 5 GB". A format with fewer markers
            // ends the loop early.
            const qsizetype at = format.indexOf(QLatin1String("%@"));
            if (at < 0)
                break;
            format.replace(at, 2, size);
        }
        q.text = format;
        // 199 of 200 is 99.5 and gives 99, so 100 appears only when the space is really full; use
        // beyond the total gives more than 100.
        q.level = int(std::floor(q.used / q.total * 100.0));
        q.label = HVLocalizedString(QStringLiteral("Cirrane space utilized:"));
    } else if (q.used >= 0 && isSubAccount) {
        q.showUsedOnly = true;
        q.text = HVUtility::quotaUsedFormatedSizeAsString(q.used);
        q.label = HVLocalizedString(QStringLiteral("Space used:"));
    } else {
        // Every quota control is hidden then; the label keeps its text for
        // the next time it is shown.
        q.label = HVLocalizedString(QStringLiteral("VOraz space utilized:"));
    }
    return q;
}

bool SyncQuota::notificationsOn()
{
    const QVariantMap state = SyncFiles::read(AppFileCode::InProcessState);
    if (state.value(QStringLiteral("Notify")).toString() == QLatin1String("0"))
        return false;
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::InProcessState), [](QVariantMap &map) {
        // Already "1": false reports that the map was not changed.
        if (map.value(QStringLiteral("Notify")).toString() == QLatin1String("1"))
            return false;
        map.insert(QStringLiteral("Notify"), QStringLiteral("1"));
        return true;
    });
    return true;
}

void SyncQuota::setNotifications(bool on)
{
    LoginFiles::trace(QStringLiteral("Notify path:%1").arg(SyncFiles::path(AppFileCode::InProcessState)));
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::InProcessState), [on](QVariantMap &map) {
        map.insert(QStringLiteral("Notify"), on ? QStringLiteral("1") : QStringLiteral("0"));
        return true;
    }, true);
}

#include "monitor/notices/NotificationContent.h"

#include "monitor/MonitorFileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <optional>

namespace monitor {

namespace {
QString text(const QVariantMap &d, const char *key) { return d.value(QLatin1String(key)).toString(); }
int integer(const QVariantMap &d, const char *key) { return d.value(QLatin1String(key)).toString().toInt(); }

// A size the daemon gives as "0 bytes" (or nothing) is one it did not know.
bool unknownSize(const QString &size)
{
    return size.isEmpty() || size == QLatin1String("0.0 bytes") || size == QLatin1String("0 bytes");
}

struct QuotaFigures {
    QString used, total;
    int percentage = 0;
};

// The details' own figures when they hold the total; else the account's
// quota record when it does; else none.
std::optional<QuotaFigures> quotaFigures(const QVariantMap &d, const NotificationFacts &f)
{
    if (!unknownSize(text(d, "TotalQuota")))
        return QuotaFigures{text(d, "UsedQuota"), text(d, "TotalQuota"), integer(d, "PercentageQuota")};
    if (f.recordTotalMB <= 0)
        return std::nullopt;
    const double mb = 1024.0 * 1024.0;
    return QuotaFigures{HVUtility::quotaUsedFormatedSizeAsString(f.recordUsedMB * mb),
                        HVUtility::quotaUsedFormatedSizeAsString(f.recordTotalMB * mb),
                        int(std::lround(f.recordUsedMB * 100.0 / f.recordTotalMB))};
}

QString reactivationLink(const QString &user)
{
    QString site = HVLocalizedString(QStringLiteral("PublicWebSiteAddress"));
    if (user.isEmpty())
        return site;
    if (!site.endsWith(QLatin1Char('/')))
        site += QLatin1Char('/');
    // The user goes into a query: encoded, so that "&" or "#" in a name
    // cannot change the request.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(user));
    return site + HVLocalizedString(QStringLiteral("ReactivationRequestPath")).replace(QLatin1String("%@"), encoded);
}

// True when path lies inside one of the folders (by folder boundary).
bool insideFolders(const QString &path, const QString &folders)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isFile())
        return false;
    for (const QString &folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString base = QFileInfo(folder).canonicalFilePath();
        if (!base.isEmpty() && canonical.startsWith(base + QLatin1Char('/')))
            return true;
    }
    return false;
}
} // namespace

NotificationContent notificationContent(const QVariantMap &d, const NotificationFacts &f)
{
    NotificationContent c;
    const QString user = text(d, "Username");
    const bool hasUser = d.contains(QStringLiteral("Username"));
    const bool markerCancelled = hasUser && f.cancelledMarker;
    bool business = f.businessUser;
    if (markerCancelled || d.contains(QStringLiteral("shouldDisplayUpgrade"))) {
        c.cancelled = true;
        business = true;
        if (!d.contains(QStringLiteral("IsExpiredAccount")))
            c.reactivationLink = reactivationLink(user);
    }
    if (!hasUser || (!f.statusRequest && text(d, "ShouldForceHide") == QLatin1String("YES")))
        return c;   // a refresh only: nothing is shown
    c.show = true;
    c.username = user;
    // An error text is the message: a run's result that carries one shows
    // it in place of the counts (the daemon's text says how many failed).
    c.messageLayout = f.statusRequest || d.contains(QStringLiteral("ErrorMessage"));

    const QString accountType = text(d, "AccountType");
    const bool upgradeShown = !business && accountType != QLatin1String("Personal") && f.storageServiceUser;
    // Without a known total there is no share and no limit to speak of:
    // those lines are left out rather than shown as "of 0 bytes".
    const std::optional<QuotaFigures> quota = quotaFigures(d, f);
    const QString used = quota ? quota->used : text(d, "UsedQuota");
    const bool usedUnknown = used == QLatin1String("0.0 bytes") || used == QLatin1String("0 bytes");
    const int percentage = quota ? quota->percentage : 0;
    if (usedUnknown)
        c.quotaLine = QStringLiteral("Click here to calculate quota");
    else if (f.usedSpaceOnly)
        c.quotaLine = QStringLiteral("Used space: %1").arg(used);
    else if (quota)
        c.quotaLine = QStringLiteral("%1 of %2 used (%3%)").arg(quota->used, quota->total).arg(percentage);

    const bool quotaFull = (accountType != QLatin1String("Personal") && !business && percentage > 89)
                           || text(d, "ErrorMessage").contains(QLatin1String("quota limit"));
    if (upgradeShown && (quota || quotaFull))
        c.upgradeText = quotaFull ? QStringLiteral("You have utilized the allocated storage space. For further "
                                                   "backups, upgrade your account.")
                                  : QStringLiteral("Your Mac data is only protected up to %1\nFor more storage space, "
                                                   "upgrade your account.")
                                        .arg(quota ? quota->total : QString());

    const QString next = text(d, "NextScheduledItem");
    if (d.contains(QStringLiteral("ErrorMessage")))
        c.message = text(d, "ErrorMessage");
    else if (f.schedulerStatusText == QLatin1String("0"))
        c.message = QStringLiteral("You have disabled all scheduled jobs.");
    else if (!markerCancelled)
        c.message = next.isEmpty() ? QStringLiteral("You have no scheduled jobs")
                                   : QStringLiteral("Your next scheduled job will start on %1").arg(next);
    else
        c.message = QStringLiteral("Your account has been canceled.");
    if (d.contains(QStringLiteral("StatusMessage")))
        c.message = text(d, "StatusMessage");

    const bool restore = text(d, "ScheduledType") == QLatin1String("Restore");
    const bool local = !restore && d.value(QStringLiteral("isLocalBackup")).toBool();
    c.statusTitle = restore ? QStringLiteral("Restore Status")
                            : local ? QStringLiteral("Local Backup status") : QStringLiteral("Backup status");
    const QString success = restore ? QStringLiteral("Files restored now:") : QStringLiteral("Files backed up now:");
    const QString present = restore ? QStringLiteral("Files already present in the restore location:")
                            : local ? QStringLiteral("Files already present in your device:")
                                    : QStringLiteral("Files already present in your account:");
    const QString failed = restore ? QStringLiteral("Files failed to restore:") : QStringLiteral("Files failed to backup:");
    const QString total = restore ? QStringLiteral("Files considered for restore:")
                                  : QStringLiteral("Files considered for backup:");
    if (!c.messageLayout) {
        c.rows << success + QLatin1Char(' ') + text(d, "SuccessCount");
        c.rows << present + QLatin1Char(' ') + text(d, "SyncFileCount");
        if (integer(d, "FailureCount") != 0)
            c.rows << failed + QLatin1Char(' ') + text(d, "FailureCount");
        c.rows << total + QLatin1Char(' ') + text(d, "TotalCount");
    }
    c.summary = c.messageLayout ? HVLocalizedString(QStringLiteral("ApplicationFullName")) : c.statusTitle;
    if (insideFolders(text(d, "SessionLogPath"), f.sessionLogsFolders))
        c.sessionLogPath = QFileInfo(text(d, "SessionLogPath")).canonicalFilePath();
    c.offerDontShowAgain = d.contains(QStringLiteral("ShowDisableOption"));
    // A sync status may run over several lines; the notification has room
    // for its first. "DisableSync" only says sync was switched off: no line.
    const QString sync = text(d, "SyncStatus");
    if (sync != QLatin1String("DisableSync"))
        c.syncStatus = sync.section(QLatin1Char('\n'), 0, 0).trimmed();
    return c;
}

QString NotificationContent::body() const
{
    QStringList lines;
    if (!username.isEmpty())
        lines << QStringLiteral("Account: %1").arg(username);
    lines << message;
    if (!reactivationLink.isEmpty() && cancelled)
        lines << QStringLiteral("Contact support to re-activate your account: %1").arg(reactivationLink);
    lines << rows;
    lines << quotaLine;
    if (!upgradeText.isEmpty())
        lines << upgradeText;
    if (!syncStatus.isEmpty())
        lines << QStringLiteral("Sync status: %1").arg(syncStatus);
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

NotificationFacts notificationFactsFor(const QString &user, bool statusRequest, bool businessUser)
{
    NotificationFacts f;
    f.statusRequest = statusRequest;
    f.businessUser = businessUser;
    f.cancelledMarker = !user.isEmpty() && QFileInfo::exists(files::path(QStringLiteral("CancelledAccountInfoPath"), {user}));
    f.usedSpaceOnly = !user.isEmpty()
                      && files::readText(files::path(QStringLiteral("AccountTypeFilePath"), {user})) == QLatin1String("true");
    // Only a storage-service account is offered an upgrade: the
    // application leaves its storage-service marker for such an account.
    const QString storageMarker = user.isEmpty() ? QString() : files::path(QStringLiteral("VornUserDetails"), {user});
    f.storageServiceUser = !storageMarker.isEmpty() && QFileInfo::exists(storageMarker);
    f.schedulerStatusText = files::readText(files::path(QStringLiteral("SchedulerStatusInfoPath")));
    if (!user.isEmpty()) {
        const QVariantMap record = files::readDictionary(files::path(QStringLiteral("UserDetailsPath"), {user}));
        f.recordUsedMB = record.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
        f.recordTotalMB = record.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    }
    f.sessionLogsFolders =
        MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SessionLogsFolderPath) + QLatin1Char(':')
        + MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SessionLogsNewFolderPath);
    return f;
}

} // namespace monitor

#include "monitor/account/AccountStatus.h"

#include "monitor/account/AccountStartupChecks.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/MonitorAccountHost.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>

#include <cmath>

namespace monitor {

namespace {

QVariantMap baseDetails(const AccountStatusFacts &f)
{
    const double mb = 1024.0 * 1024.0;
    QVariantMap d{{QStringLiteral("Username"), f.user},
                  {QStringLiteral("UsedQuota"), HVUtility::quotaUsedFormatedSizeAsString(f.quota.usedMB * mb)},
                  {QStringLiteral("TotalQuota"), HVUtility::quotaUsedFormatedSizeAsString(f.quota.totalMB * mb)}};
    // An unknown total (0 or less) has no share to speak of.
    if (f.quota.totalMB > 0)
        d.insert(QStringLiteral("PercentageQuota"),
                 QString::number(qint64(std::lround(f.quota.usedMB * 100.0 / f.quota.totalMB))));
    if (f.plan.business)
        d.insert(QStringLiteral("AccountType"), QStringLiteral("Business"));
    else if (f.plan.personal)
        d.insert(QStringLiteral("AccountType"), QStringLiteral("Personal"));
    return d;
}

} // namespace

QVariantMap statusDetailsForUser(const QString &user)
{
    AccountStatusFacts f;
    f.user = user;
    f.quota = storedQuotaForUser(user);
    f.plan = planForUser(user);
    return baseDetails(f);
}

QVariantMap accountStatusDetails(const AccountStatusFacts &f)
{
    QVariantMap d = baseDetails(f);
    if (f.expired) {
        d.insert(QStringLiteral("ErrorMessage"), QStringLiteral("Your account has expired."));
        d.insert(QStringLiteral("shouldDisplayUpgrade"), 0);
        d.insert(QStringLiteral("IsExpiredAccount"), 1);
        return d;
    }
    d.insert(QStringLiteral("NextScheduledItem"), f.nextRun);
    if (f.scheduledJobRuns)
        d.insert(QStringLiteral("StatusMessage"), HVLocalizedString(QStringLiteral("Scheduled job is in progress")));
    return d;
}

AccountStatusFacts accountStatusFacts(MonitorAccountHost &host, const QString &user, const QDateTime &now)
{
    AccountStatusFacts f;
    f.user = user;
    f.quota = storedQuotaForUser(user);
    f.plan = planForUser(user);
    f.expired = files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::UserInfoPath, user))
                    .value(QStringLiteral("accstat"))
                    .toString()
                == QLatin1String("E");
    // A classic account's schedules are kept under its server user name
    // ("HavrelUserName" of the sign-in), as the scheduler window keeps them.
    const QString storageMarker = user.isEmpty() ? QString() : files::path(QStringLiteral("VornUserDetails"), {user});
    QString scheduleUser = user;
    if (storageMarker.isEmpty() || !QFileInfo::exists(storageMarker)) {
        const QString server =
            files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
                .value(QStringLiteral("HavrelUserName"))
                .toString();
        if (!server.isEmpty())
            scheduleUser = server;
    }
    SolvaneSchedulerController &scheduler = host.scheduler();
    if (const auto next = scheduler.nextRunForUser(scheduleUser, now))
        f.nextRun = next->scheduleTimeStringForNextSchedule();
    if (const auto running = scheduler.getRunningSchedule())
        f.scheduledJobRuns = !scheduleUser.isEmpty() && running->scheduleType() == ScheduleType::Backup
                             && running->username() == scheduleUser + QStringLiteral(": ") + monitorProfileName();
    return f;
}

void showStatusWindow(MonitorAccountHost &host, AlertAsker *asker)
{
    const QString user = lastSignedInUser();
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    if (user.isEmpty()) {
        if (asker)
            asker->ask(QStringLiteral("Login to the %1 application.").arg(app), app, QStringLiteral("OK"));
        return;
    }
    host.displayDesktopNotification(accountStatusDetails(accountStatusFacts(host, user, Timing::now())),
                                          true);
}

} // namespace monitor

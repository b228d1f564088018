#include "monitor/tray/ContinuousProtection.h"

#include "monitor/tray/MonitorMenuHost.h"
#include "monitor/tray/MenuModel.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "protocol/RemoteManageMessage.h"
#include "monitor/MonitorFileRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "protocol/SettingsChangeMessages.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace monitor {

namespace {

const QString kTitle = QStringLiteral("Continuous Data Protection");

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

} // namespace

bool cutOffMinuteReached(const QDateTime &cutOff, const QDateTime &now)
{
    if (!cutOff.isValid() || !now.isValid())
        return false;
    const QTime a = cutOff.toLocalTime().time();
    const QTime b = now.toLocalTime().time();
    return a.hour() == b.hour() && a.minute() == b.minute();
}

ContinuousProtection::ContinuousProtection(MonitorMenuHost *host, AlertAsker *asker, QObject *parent)
    : QObject(parent), mHost(host), mAsker(asker)
{
    postNotification = [](const QString &name) {
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name);
    };
}

QString ContinuousProtection::account() const
{
    return files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
        .value(QStringLiteral("SolvaneUsername"))
        .toString();
}

QString ContinuousProtection::cdpFile() const
{
    const QString user = account();
    return user.isEmpty() ? QString() : files::path(QStringLiteral("CDPFilePath"), {user});
}

void ContinuousProtection::setOn(bool on)
{
    mOn = on;
    mHost->menu().setTitle(MenuTag::ContinuousProtection, kTitle);
    mHost->menu().setChecked(MenuTag::ContinuousProtection, on);
}

void ContinuousProtection::tick()
{
    refreshItem();
    triggerCutOffBackup();
}

void ContinuousProtection::refreshItem()
{
    const QString user = account();
    MenuModel &menu = mHost->menu();
    // Only storage-service accounts off a deduplicating server, and never
    // on a thin client, have the item.
    const bool vorn = files::readDictionary(
                          MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
                          .value(QStringLiteral("isVorn"))
                          .toBool()
                      || User::sharedUser()->isVornUser();
    const bool shown = !user.isEmpty() && vorn && !HVUtility::isDedupServer()
                       && !HVUtility::isThinClient();
    menu.setVisible(MenuTag::ContinuousProtection, shown);
    if (!shown)
        return;
    const QString path = cdpFile();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const QVariantMap cdp = files::readDictionary(path);
        if (cdp.contains(QStringLiteral("Enabled")))
            setOn(cdp.value(QStringLiteral("Enabled")).toInt() != 0);
    }
    const QString lock = files::path(QStringLiteral("lockDetailsPath"), {user});
    if (!lock.isEmpty() && QFileInfo::exists(lock))
        menu.setEnabled(MenuTag::ContinuousProtection,
                        !files::readDictionary(lock).value(QStringLiteral("chk_cdp")).toBool());
}

void ContinuousProtection::selected()
{
    // The plan as the sign-in recorded it (the account's plan file here).
    const QString user = account();
    const QString plan = user.isEmpty() ? QString() : files::readText(files::path(QStringLiteral("PlanFilePath"), {user}));
    if (User::sharedUser()->mAccountPlanType() == QLatin1String("MobileOnly") || plan == QLatin1String("MobileOnly")) {
        setOn(false);
        if (mAsker)
            mAsker->ask(QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account to "
                                       "backup unlimited computers and devices."),
                        appName(), QStringLiteral("Upgrade"), QStringLiteral("Close"), QString(), [this](int answer) {
                            if (answer == 1)
                                emit upgradeRequested();
                        });
        return;
    }
    // With an account signed in the switch is asked; without one, the
    // user is told to sign in first.
    const auto askToSwitch = [this, user] {
        if (!mAsker)
            return;
        if (user.isEmpty()) {
            mAsker->ask(QStringLiteral("Login to the %1 application and enable Continuous backup feature.").arg(appName()),
                        appName(), QStringLiteral("OK"));
            return;
        }
        const QString text =
            mOn ? QStringLiteral("On disabling this option, your files and folders will be backed up only at the next "
                                 "scheduled time.")
                : QStringLiteral(
                      "On enabling this option, any changes made to the files and folders will be backed up in real "
                      "time.\n\nNote : The Continuous Data Protection feature is designed to backup files in frequent "
                      "intervals. It is not a replacement for the schedule backup operation - which backs up all the "
                      "files in your Backup set and takes place even if you have enabled Continuous Data "
                      "Protection.\n\nContinuous Data Protection will be skipped if immediate or scheduled backup is "
                      "running and resume once the ongoing backup job is complete.\n\nWould you like to enable "
                      "Continuous Data Protection?");
        const bool wasOn = mOn;
        mAsker->ask(text, appName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [this, wasOn](int answer) {
            // Only an answer to the question as it was asked counts.
            if (answer == 1 && mOn == wasOn)
                confirm();
        });
    };
    if (!mOn && QFileInfo::exists(HVLocalizedString(QStringLiteral("MagicFile")))) {
        if (!mAsker)
            return;
        mAsker->ask(QStringLiteral("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like to "
                                   "enable CDP in this machine?"),
                    appName(), QStringLiteral("OK"), QStringLiteral("Cancel"), QString(), [this, askToSwitch](int answer) {
                        if (answer == 1)
                            askToSwitch();
                        else
                            setOn(false);
                    });
        return;
    }
    askToSwitch();
}

void ContinuousProtection::confirm()
{
    const QString path = cdpFile();
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    QVariantMap cdp = exists ? files::readDictionary(path) : QVariantMap();
    const bool before = cdp.value(QStringLiteral("Enabled")).toInt() != 0;
    const bool now = !mOn;
    setOn(now);
    cdp.insert(QStringLiteral("Enabled"), now ? QStringLiteral("1") : QStringLiteral("0"));
    cdp.insert(QStringLiteral("Username"), account());
    AtomicFile::Options options;
    options.mode = 0644;   // readable by everyone, writable by its owner
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path())
        || !AtomicFile::write(path, PropertyList::toData(cdp), options))
        HVLogger::logMonitorTrace(QStringLiteral("The continuous protection setting could not be written"));
    const QString profile = monitorProfileName();
    if (before != now)
        mHost->sendData(CDPTimerMessage{profile, mHost->accountName(), {}}.toFrame());
    mHost->sendData(RemoteManageMessage::changeNotice(profile, QStringLiteral("Settings")).toFrame());
    if (postNotification)
        postNotification(QStringLiteral("LoadPreferences"));
}

bool ContinuousProtection::triggerCutOffBackup()
{
    const QString user = mHost->runningScheduledBackupUser();
    if (user.isEmpty())
        return false;
    // The cut-off the scheduler window saves and the daemon's own watch reads.
    const QVariantMap details = files::readDictionary(files::path(QStringLiteral("NotificationDetailsFilePath"), {user}));
    if (!details.value(QStringLiteral("EnableCutoffTimeKey")).toBool())
        return false;
    if (!cutOffMinuteReached(details.value(QStringLiteral("CutoffTimeKey")).toDateTime(), Timing::now()))
        return false;
    return files::writeText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState),
                            QStringLiteral("5"));
}

} // namespace monitor

// The settings reload after a sign-in, the console updates it schedules,
// and the power-off stop of the console user's jobs.
#include "SVMainController.h"

#include "WindowCloseRules.h"
#include "signin/LoginFiles.h"
#include "channel/DaemonChannel.h"
#include "protocol/RemoteManageMessage.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

// How long after a reload the daemon hears the change kinds.
constexpr qint64 kSendvalDelayMs = 10000;

} // namespace

void SVMainController::reloadPreferences()
{
    if (User::sharedUser()->isVornUser())
        mViews.hooks->applyBackupSetLocks();
    reloadRemoteDetailsClient();
    mViews.settings->loadPreferences();
    // One timer per call: a second reload within the wait sends the kinds
    // a second time, so nothing saved in between is left untold.
    Timing::singleShot(kSendvalDelayMs, this, [this] { sendval(); });
}

void SVMainController::sendval()
{
    QStringList sent;
    for (const char *kind : {"OnlineBackupSet", "LocalBackupSet", "Settings", "Scheduler", "archivecleanup"})
        if (updateDetailsServer(QString::fromLatin1(kind)))
            sent << QString::fromLatin1(kind);
    trace(QStringLiteral("Change kinds sent to the daemon: %1").arg(sent.isEmpty() ? QStringLiteral("none, not connected") : sent.join(QStringLiteral(", "))));
}

bool SVMainController::updateDetailsServer(const QString &channelType)
{
    RemoteManageMessage notice =
        RemoteManageMessage::changeNotice(HVUtility::ownUserName(), channelType, User::sharedUser()->UserName());
    if (channelType == QLatin1String("Scheduler"))
        notice.BackupType = QStringLiteral("online");
    DaemonChannel *link = channel();
    return link && link->send(notice.toFrame());
}

void SVMainController::reloadRemoteDetailsClient()
{
    const QString account = User::sharedUser()->UserName();
    if (!Paths::isSafeName(account))
        return;
    const QString console = Paths::standardize(
        HVLocalizedString(QStringLiteral("ConsoleDefaultsSettingsFile")).replace(QStringLiteral("%@"), account));
    // The console's defaults replace the file the settings tab, the
    // scheduler and the monitor read.
    const QString own = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
    if (console.isEmpty() || own.isEmpty())
        return;
    // Only the user's own regular file replaces the defaults: a link or a
    // file someone else left there could point the rename anywhere.
    struct stat st {};
    if (::lstat(QFile::encodeName(console).constData(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        trace(QStringLiteral("Console defaults not taken: %1 is not the user's own file").arg(console));
        return;
    }
    // One rename: the defaults are the old file or the new one, never half.
    if (::rename(QFile::encodeName(console).constData(), QFile::encodeName(own).constData()) != 0)
        trace(QStringLiteral("Console defaults not taken: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    else
        ::chmod(QFile::encodeName(own).constData(), 0600);
}

void SVMainController::profileLogout()
{
    trace(QStringLiteral("Profile loggedout for:%1").arg(mLoggedInProfileName));
    const QString account = User::sharedUser()->UserName();
    const QString jobsFile = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    stopJobs(SessionJobs::jobsToStopAtPowerOff(SessionJobs::read(jobsFile, account), HVUtility::ownUserName()),
             account);
}

void SVMainController::windowShouldClose(std::function<void(bool)> decided)
{
    if (!mCloseRules) {
        WindowCloseRules::Host host{.stopJobs = [this](const QList<SessionJobs::Job> &jobs) {
            stopJobs(jobs, User::sharedUser()->UserName());
        }};
        host.hasUnsavedChanges = [this] {
            return mViews.settings->isDirtyWindow() || mViews.scheduler->isDirtyWindow()
                   || !mViews.settings->isArchiveCleanupNowDone();
        };
        host.saveChanges = [this] {
            mViews.settings->savePreferences();
            mViews.scheduler->saveChanges();
        };
        host.clearUnsavedChanges = [this] {
            mViews.scheduler->setIsDirtyWindow(false);
            mViews.settings->settleChanges();
        };
        host.disconnectMarkerText = [] {
            const QString account = User::sharedUser()->UserName();
            if (!Paths::isSafeName(account))
                return QString();
            QFile f(Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), account)));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
        };
        host.jobsFile = [] { return Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))); };
        host.account = [] { return User::sharedUser()->UserName(); };
        host.profile = [this] { return mLoggedInProfileName; };
        host.beforeClosing = [] {
            const QString account = User::sharedUser()->UserName();
            const QString last = Paths::standardize(HVLocalizedString(QStringLiteral("LastAccountName")));
            if (!account.isEmpty() && !last.isEmpty())
                LoginFiles::writePrivateText(last, account);
        };
        host.reIndexing = [] { return isReIndexInProgress(); };
        host.codeWindowOpen = [this] { return mViews.restore->codeWindowShown(); };
        host.decidedEither = [this] { mViews.scheduler->writeNotificationDetails(); };
        mCloseRules = std::make_unique<WindowCloseRules>(std::move(host));
    }
    mCloseRules->windowShouldClose(std::move(decided));
}

bool SVMainController::isReIndexInProgress()
{
    // The restore tab's re-indexing of a local drive's catalogue leaves its
    // marker while it runs.
    const QString marker =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
    return !marker.isEmpty() && QFileInfo::exists(marker);
}

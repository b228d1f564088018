#include "runner/RunnerRun.h"

#include "runner/RunnerProcessFiles.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

std::atomic<bool> gActive{false};

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

QVariantMap frame(const QString &type, const QVariant &data)
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(64) : QByteArray();
}

} // namespace

RunnerRun &RunnerRun::shared()
{
    static RunnerRun run;
    return run;
}

bool RunnerRun::settingOn()
{
    const QString value = HVLocalizedString(QStringLiteral("LegacyJobRunner")).trimmed();
    return value == QLatin1String("1") || value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
           || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool RunnerRun::anyActive() { return gActive.load(); }

bool RunnerRun::begin(const Job &job, const Hooks &hooks)
{
    if (mJob || RunnerProcessFiles::folderFor(job.account).isEmpty())
        return false;
    mJob = job;
    mHooks = hooks;
    mCancelled = false;
    mPaused = false;
    mThrottleBeforePause.clear();
    gActive = true;
    return true;
}

void RunnerRun::finish()
{
    if (!mJob)
        return;
    // A run that ends paused leaves its engines' files holding "-1"; the
    // next run of the account writes its own value at its start.
    mJob.reset();
    mHooks = Hooks();
    mCancelled = false;
    mPaused = false;
    gActive = false;
}

void RunnerRun::appendToLogs(const QString &sessionText, const QString &summaryText) const
{
    if (!mJob || mJob->sessionLog.isEmpty())
        return;
    logger()->writeSessionLog(sessionText, mJob->sessionLog, true);
    logger()->writeSessionLog(summaryText, mJob->sessionLog + QStringLiteral(".summary"), true);
}

bool RunnerRun::cancel(const QString &reason)
{
    if (!mJob || mCancelled)
        return false;
    mCancelled = true;
    // A cancelled run is no longer paused; its engines are told to stop,
    // not to go on.
    mPaused = false;
    if (mJob->kind == Kind::Restore) {
        logger()->logScheduleTrace(QStringLiteral("Start of cancelRestores  "), false);
        logger()->logDaemonSession(QStringLiteral("\nRestore cancelled"), true);
        appendToLogs(QStringLiteral("\nRestore operation cancelled by the user"),
                     QStringLiteral("\nRestore operation cancelled by the user\n"));
    } else {
        logger()->logScheduleTrace(QStringLiteral("Start of cancelBackups  "), false);
        logger()->logDaemonSession(QStringLiteral("\n Backup cancelled"), true);
        if (!reason.isEmpty())
            appendToLogs(reason, reason);
        else
            appendToLogs(QStringLiteral("\nBackup operation cancelled by the user"),
                         QStringLiteral("Backup operation cancelled by the user\n"));
    }
    if (mHooks.sendToMonitors)
        mHooks.sendToMonitors(frame(QStringLiteral("SetResumeState"), QVariantMap{{QStringLiteral("message"), QString()}}));
    if (mHooks.stopEngines)
        mHooks.stopEngines();
    logger()->logScheduleTrace(mJob && mJob->kind == Kind::Restore ? QStringLiteral("End of CancelRestoreProcess  ")
                                                                    : QStringLiteral("End of CancelBackupProcess  "),
                               true);
    return true;
}

bool RunnerRun::pause()
{
    if (!mJob || mJob->kind != Kind::Backup || mPaused || mCancelled)
        return false;
    logger()->logScheduleTrace(QStringLiteral("Reset Pause states"), false);
    mThrottleBeforePause = readSmall(engineOneThrottleFile(mJob->account));
    writeThrottle(mJob->account, QByteArrayLiteral("-1"));
    mPaused = true;
    if (mHooks.pauseEngines)
        mHooks.pauseEngines(true);
    if (mHooks.sendToMonitors)
        mHooks.sendToMonitors(frame(QStringLiteral("SetPauseState"), QString()));
    return true;
}

bool RunnerRun::resume()
{
    if (!mJob || !mPaused)
        return false;
    logger()->logScheduleTrace(QStringLiteral("Reset Pause states"), false);
    writeThrottle(mJob->account, mThrottleBeforePause);
    mPaused = false;
    if (mHooks.pauseEngines)
        mHooks.pauseEngines(false);
    if (mHooks.sendToMonitors)
        mHooks.sendToMonitors(frame(QStringLiteral("SetResumeState"), QVariantMap{{QStringLiteral("message"), QString()}}));
    return true;
}

QString RunnerRun::engineOneThrottleFile(const QString &account)
{
    if (!Paths::isSafeName(account))
        return QString();
    return Paths::standardize(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("SchedulerBandwidthThrottleFilePath")), {account}));
}

QString RunnerRun::engineTwoThrottleFile(const QString &account)
{
    const QString one = engineOneThrottleFile(account);
    return one.isEmpty() ? QString() : QFileInfo(one).path() + QStringLiteral("/SVThrottleB.txt");
}

bool RunnerRun::writeThrottle(const QString &account, const QByteArray &value, QString *error)
{
    const QString one = engineOneThrottleFile(account);
    const QString base = RunnerProcessFiles::accountsFolder();
    if (one.isEmpty() || base.isEmpty() || !one.startsWith(base + u'/')) {
        if (error)
            *error = QStringLiteral("no throttle file for the account name \"%1\"").arg(account);
        return false;
    }
    SafeFs::FolderOptions folder;
    folder.mode = 0755;
    folder.onlyNew = true;
    if (!SafeFs::makeFolders(base, QFileInfo(one).path(), folder, error))
        return false;
    AtomicFile::Options options;
    options.mode = 0644;
    options.trustedBase = base;
    return AtomicFile::write(one, value, options, error) && AtomicFile::write(engineTwoThrottleFile(account), value, options, error);
}

void RunnerRun::resetForTests()
{
    gActive = false;
    mJob.reset();
    mHooks = Hooks();
    mCancelled = false;
    mPaused = false;
    mThrottleBeforePause.clear();
}

#include "runner/RunnerFolderWatch.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/BackupSetEntries.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// A per-account file of the profile: the key's template with its "~" (or
// leading home placeholder) as the profile's home.
QString accountFile(const QString &key, const QString &home, const QString &user)
{
    QString templ = HVLocalizedString(key);
    if (templ.startsWith(u'~'))
        return Paths::standardize(FileRegistry::fillPlaceholders(home + templ.mid(1), {user}));
    return Paths::standardize(FileRegistry::fillPlaceholders(templ, {home, user}));
}

} // namespace

RunnerFolderWatch::RunnerFolderWatch(Account account, StartBackup start, std::function<bool()> runActive, QObject *parent)
    : QObject(parent)
    , mAccount(std::move(account))
    , mStart(std::move(start))
    , mRunActive(std::move(runActive))
{
}

RunnerFolderWatch::~RunnerFolderWatch() { stop(); }

qint64 RunnerFolderWatch::intervalMs(int frequency)
{
    if (frequency <= 1)
        return 30000;
    return qint64(frequency) * 60000;
}

QStringList RunnerFolderWatch::accountsOf(const QString &home)
{
    // The folder of the accounts' continuous-protection states.
    const QString state = accountFile(QStringLiteral("CDPFilePath"), home, QStringLiteral("%@"));
    const qsizetype at = state.indexOf(QStringLiteral("/%@"));
    if (home.isEmpty() || at <= 0)
        return {};
    QStringList out;
    for (const QString &name : QDir(state.left(at)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (Paths::isSafeName(name))
            out << name;
    return out;
}

std::optional<RunnerFolderWatch::Account> RunnerFolderWatch::watchedAccount(const QString &home, const QString &profile,
                                                                            const QString &user)
{
    if (home.isEmpty() || !Paths::isSafeName(user))
        return std::nullopt;
    const QVariantMap state = ProfileFileReads::readDictionaryAt(accountFile(QStringLiteral("CDPFilePath"), home, user));
    if (state.value(QStringLiteral("Enabled")).toString() != QLatin1String("1"))
        return std::nullopt;
    Account account;
    account.user = user;
    account.profile = profile;
    account.frequency = state.value(QStringLiteral("Frequency"), 1).toInt();
    for (const QString &path : BackupSetEntries::readFile(accountFile(QStringLiteral("BackupsetPath"), home, user)).paths) {
        if (QFileInfo(path).isDir())
            account.folders << path;
    }
    if (account.folders.isEmpty())
        return std::nullopt;
    return account;
}

bool RunnerFolderWatch::start()
{
    if (mAccount.folders.isEmpty() || mThread.joinable())
        return false;
    mWatcher.addPaths(mAccount.folders);
    mWatcher.SetExcludeFiles({QStringLiteral(".DS_Store")});
    mWatcher.setDelegate(this);
    mWatcher.setForceInotify(true);
    mThread = std::thread([this] { mWatcher.startMonitoring(); });
    auto *timer = new Timing::Timer(this);
    timer->setInterval(intervalMs(mAccount.frequency));
    connect(timer, &Timing::Timer::timeout, this, [this] { check(); });
    timer->start();
    logger()->logDaemonTrace(QStringLiteral("Starting folder watch for user : %1 Interval : %2")
                                 .arg(mAccount.user)
                                 .arg(intervalMs(mAccount.frequency) / 1000),
                             true);
    return true;
}

void RunnerFolderWatch::stop()
{
    if (!mThread.joinable())
        return;
    mWatcher.addPaths({});
    mWatcher.stopMonitoring();
    mThread.join();
}

qsizetype RunnerFolderWatch::pendingChanges() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mChanged.size();
}

void RunnerFolderWatch::eventOccured(const FSData &data)
{
    std::lock_guard<std::mutex> g(mLock);
    mChanged.insert(data.path1);
    if (!data.path2.isEmpty())
        mChanged.insert(data.path2);
}

bool RunnerFolderWatch::check()
{
    if (mRunActive && mRunActive())
        return false;
    QSet<QString> taken;
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mChanged.isEmpty())
            return false;
        taken.swap(mChanged);
    }
    if (mStart && mStart(mAccount.user, mAccount.profile)) {
        logger()->logDaemonTrace(
            QStringLiteral("Folder watch backup of %1 started for %2 changed items").arg(mAccount.user).arg(taken.size()),
            true);
        return true;
    }
    // Not started: the changes wait for the next check.
    std::lock_guard<std::mutex> g(mLock);
    mChanged.unite(taken);
    return false;
}

#include "runner/RunnerFolderWatch.h"

#include "enumeration/SolvaneOperationFileExcludeController.h"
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
    SolvaneOperationFileExcludeController exclusions;
    exclusions.userName = user;
    exclusions.profileName = profile;
    exclusions.initializeExcludeDictionary();
    account.excludeHidden = exclusions.EnableExcludeHiddenFiles();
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

bool RunnerFolderWatch::shouldExcludeFile(const QString &path, bool excludeHidden)
{
    const QString name = path.section(u'/', -1);
    if (excludeHidden) {
        if (name.startsWith(u'.'))
            return true;
    } else if (name.startsWith(QLatin1String(".~")) || path.endsWith(QLatin1String(".DS_Store"))
               || path.endsWith(QLatin1String("..namedfork/rsrc"))) {
        return true;
    }
    return name.contains(QLatin1String(".sb-")) || path.endsWith(QLatin1String("Icon\r"))
           || path.endsWith(QLatin1String("Spotlight"));
}

QString RunnerFolderWatch::changedPath(const FSData &data, bool excludeHidden)
{
    using Kind = FileSystemEvents::ChangeKind;
    QString path;
    switch (data.type) {
    case Kind::Moved:
    case Kind::MovedIn:
        path = data.path2;
        break;
    case Kind::Created:
    case Kind::ContentModified:
    case Kind::AttributesChanged:
    // A new folder: what is copied into it before its own watch is in
    // place brings no event of its own.
    case Kind::FolderCreated:
        path = data.path1;
        break;
    default:
        return QString();
    }
    if (path.isEmpty() || shouldExcludeFile(path, excludeHidden) || path.contains(QLatin1String("Backups.backupdb")))
        return QString();
    return path;
}

QStringList RunnerFolderWatch::filterBackupSetForCDP(const QStringList &paths)
{
    const QSet<QString> listed(paths.cbegin(), paths.cend());
    QStringList out;
    for (const QString &path : paths) {
        // An item inside a listed folder comes with its folder.
        bool underListed = false;
        for (QString folder = QFileInfo(path).path(); !folder.isEmpty() && folder != QLatin1String("/")
                                                       && folder != QLatin1String(".");
             folder = QFileInfo(folder).path()) {
            if (listed.contains(folder)) {
                underListed = true;
                break;
            }
        }
        if (!underListed && QFileInfo(path).exists())
            out << path;
    }
    return out;
}

void RunnerFolderWatch::eventOccured(const FSData &data)
{
    const QString path = changedPath(data, mAccount.excludeHidden);
    if (path.isEmpty())
        return;
    std::lock_guard<std::mutex> g(mLock);
    if (!mChangedSeen.contains(path)) {
        mChangedSeen.insert(path);
        mChanged << path;
    }
}

bool RunnerFolderWatch::check()
{
    if (mRunActive && mRunActive())
        return false;
    QStringList taken;
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mChanged.isEmpty())
            return false;
        taken.swap(mChanged);
        mChangedSeen.clear();
    }
    const QStringList selected = filterBackupSetForCDP(taken);
    if (selected.isEmpty()) {
        logger()->logDaemonTrace(QStringLiteral("NO Item in mSelectedFilePaths"), true);
        return false;
    }
    if (mStart && mStart(mAccount.user, mAccount.profile, selected)) {
        logger()->logDaemonTrace(
            QStringLiteral("Folder watch backup of %1 started for %2 changed items").arg(mAccount.user).arg(selected.size()),
            true);
        return true;
    }
    // Not started: the changes wait for the next check, before any that
    // came meanwhile.
    std::lock_guard<std::mutex> g(mLock);
    QStringList waiting = taken;
    for (const QString &path : std::as_const(mChanged))
        if (!taken.contains(path))
            waiting << path;
    mChanged = waiting;
    mChangedSeen = QSet<QString>(waiting.cbegin(), waiting.cend());
    return false;
}

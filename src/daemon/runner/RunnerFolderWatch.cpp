/*
 * Watches the folders of an account's backup set and turns their changes into backup runs. Events
 * reach eventOccured(), which filters them and queues their paths under mLock; a timer calls
 * check(), which takes the queue and the spill file together and offers the paths to the start
 * callback. The callback's answer goes to settle(), which forgets the changes or queues them
 * again. While a run is active a long queue moves to the spill file instead. mCheckUnderWay keeps
 * timer ticks out of an unfinished read-ahead or an unanswered start. The last functions prepare
 * the server address and handle a refused or successful login.
 */
#include "runner/RunnerFolderWatch.h"
#include "runner/RunnerLoginRefusal.h"

#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "foundation/AccountKind.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/ChangeSpillFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "runner/RunnerCriticalErrors.h"
#include "runner/RunnerLoginServers.h"
#include "settingskeys/RootOwnedFile.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// A per-account file of the profile: the key's template with its "~" (or
// leading home placeholder) as the profile's home.
QString accountFile(const QString &key, const QString &home, const QString &user)
{
    // With a leading "~" the home is put in front and only the user is left to fill in; otherwise
    // the home fills the first placeholder and the user the second.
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

// The thread works on this object's watcher, so it has to be joined before the members go;
// destroying a std::thread that is still joinable would end the process.
RunnerFolderWatch::~RunnerFolderWatch() { stop(); }

qint64 RunnerFolderWatch::intervalMs(int frequency)
{
    // The frequency counts minutes, but 1 and anything below it mean half a minute: 1 gives 30000
    // ms, 5 gives 300000 ms. Text that is no number converts to 0 and lands here too.
    if (frequency <= 1)
        return 30000;
    // Widened before the multiplication, since an int would overflow above 35791 minutes.
    return qint64(frequency) * 60000;
}

std::optional<RunnerFolderWatch::Account> RunnerFolderWatch::watchedAccount(const QString &home, const QString &profile,
                                                                            const QString &user)
{
    // The name goes into the file paths built below, so it is checked before the first of them.
    if (home.isEmpty() || !Paths::isSafeName(user))
        return std::nullopt;
    const QVariantMap state = ProfileFileReads::readDictionaryAt(accountFile(QStringLiteral("CDPFilePath"), home, user));
    // Compared as text: a stored number 1 or string "1" passes, while a boolean true reads as
    // "true" and does not.
    if (state.value(QStringLiteral("Enabled")).toString() != QLatin1String("1"))
        return std::nullopt;
    Account account;
    account.user = user;
    account.profile = profile;
    account.frequency = state.value(QStringLiteral("Frequency"), 1).toInt();
    const QString setFile = accountFile(QStringLiteral("BackupsetPath"), home, user);
    const QStringList set = BackupSetEntries::readFile(setFile).paths;
    // A set file that does not exist has no valid time and gives an empty stamp.
    account.setFileStamp = QFileInfo(setFile).lastModified().toString(Qt::ISODateWithMs);
    account.rootInSet = set.contains(QStringLiteral("/"));
    for (const QString &path : set) {
        // Asked of the disk now: an item that does not exist at this moment counts as a file and
        // is not watched.
        const bool folder = QFileInfo(path).isDir();
        if (folder)
            account.folders << path;
        // Needed only with "/" in the set, where paths on other volumes count just when an item
        // named on its own covers them. A set of "/", "/media/usb/a" and "/media/usb/b.txt" puts
        // the existing folder "/media/usb/a" in setFolders and "/media/usb/b.txt" in setFiles.
        if (account.rootInSet && path != QLatin1String("/")) {
            if (folder)
                account.setFolders << path;
            else
                account.setFiles.insert(path);
        }
    }
    // Only folders are watched, so a set of single files gives no account to watch.
    if (account.folders.isEmpty())
        return std::nullopt;
    SolvaneOperationFileExcludeController exclusions;
    exclusions.userName = user;
    exclusions.profileName = profile;
    exclusions.initializeExcludeDictionary();
    account.excludeHidden = exclusions.EnableExcludeHiddenFiles();
    // Only the status file's "0" holds a deduplicating account's index
    // flows back; a missing file or key leaves them on.
    account.dedup = AccountKind::isDedup(profile, user)
                    && ProfileFileReads::readDictionaryAt(accountFile(QStringLiteral("UserStatusForDedup"), home, user))
                               .value(QStringLiteral("EnumerationStatus"))
                               .toString()
                           != QLatin1String("0");
    return account;
}

QString RunnerFolderWatch::signedInAccount(const QString &home)
{
    if (home.isEmpty())
        return QString();
    // The user is passed empty because this file is what tells the user; a name that is not safe
    // for paths is returned as no account.
    const QString user = AccountLoginDetails::namedAccount(
        ProfileFileReads::readDictionaryAt(accountFile(QStringLiteral("LastUserLoginDetailsFilePath"), home, QString())));
    return Paths::isSafeName(user) ? user : QString();
}

bool RunnerFolderWatch::start()
{
    // Refused while a thread is still held: assigning over a joinable std::thread would end the
    // process.
    if (mAccount.folders.isEmpty() || mThread.joinable())
        return false;
    mWatcher.addPaths(mAccount.folders);
    mWatcher.SetExcludeFiles({QStringLiteral(".DS_Store")});
    // The delegate and the other settings are in place before the thread exists, so that the first
    // event already finds them.
    mWatcher.setDelegate(this);
    mWatcher.setForceInotify(true);
    mThread = std::thread([this] { mWatcher.startMonitoring(); });
    auto *timer = new Timing::Timer(this);
    timer->setInterval(intervalMs(mAccount.frequency));
    connect(timer, &Timing::Timer::timeout, this, [this] {
        // The tick is skipped, not postponed: changes stay queued and the next tick looks again.
        if (mCheckUnderWay)
            return;
        bool changes = false;
        {
            std::lock_guard<std::mutex> g(mLock);
            changes = !mChanged.isEmpty();
        }
        // With a run active check() at most spills, and with nothing queued or spilled it has
        // nothing to start, so both cases do without the read-ahead.
        if ((mRunActive && mRunActive()) || (!changes && !QFile::exists(spillFilePath()))) {
            check();
            return;
        }
        // A check that may start a run reads the account's files below the
        // home (its sign-in, its computer's state): read ahead on a worker
        // counted against the profile's user, the check then made here on
        // them, so that a home that does not answer holds no one else.
        mCheckUnderWay = true;
        ProfileFileReads::runOnFilesReadAhead(this, mAccount.profile, mAccount.user, [this] {
            mCheckUnderWay = false;
            check();
        });
    });
    timer->start();
    return true;
}

void RunnerFolderWatch::stop()
{
    // The destructor comes through here as well, so a watch that never started or was already
    // stopped must pass quietly.
    if (!mThread.joinable())
        return;
    mWatcher.addPaths({});
    // join() waits for startMonitoring() to return, so the watcher is told to stop first; the
    // other order could block here for good.
    mWatcher.stopMonitoring();
    mThread.join();
    logger()->logDaemonTrace(QStringLiteral("stopMonitoring while switching to another a/c 1"), true);
}

qsizetype RunnerFolderWatch::pendingChanges() const
{
    // Counts the queue in memory alone; paths already moved to the spill file are not included.
    std::lock_guard<std::mutex> g(mLock);
    return mChanged.size();
}

bool RunnerFolderWatch::shouldExcludeFile(const QString &path, bool excludeHidden)
{
    // Hidden means a dot at the start of the last component only: with excludeHidden
    // "/home/a/.cache" is excluded, but "/home/a/.cache/x" has the name "x" and passes.
    const QString name = path.section(u'/', -1);
    if (excludeHidden) {
        if (name.startsWith(u'.'))
            return true;
    } else if (name.startsWith(QLatin1String(".~")) || path.endsWith(QLatin1String(".DS_Store"))
               || path.endsWith(QLatin1String("..namedfork/rsrc"))) {
        return true;
    }
    // These hold whatever excludeHidden says; ".sb-" counts anywhere in the name, as in
    // "a.txt.sb-1f2e".
    return name.contains(QLatin1String(".sb-")) || path.endsWith(QLatin1String("Icon\r"))
           || path.endsWith(QLatin1String("Spotlight"));
}

namespace {

bool inside(const QString &path, const QString &folder)
{
    // The slash keeps "/data/ab" from counting as inside "/data/a". A folder that already ends in
    // one, such as "/", is taken as it is, since "//" would match no ordinary path.
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

// True means the change is to be skipped. With "/" and the folder "/media/usb/docs" in the set and
// "/media/usb" a volume root, "/media/usb/tmp" gives true and "/media/usb/docs/a" false. Without
// "/" in the set the answer is false for every path.
bool RunnerFolderWatch::checkForVolume(const QString &path, const Account &account, const QStringList &volumeRoots)
{
    if (!account.rootInSet || path.isEmpty() || !SolvaneOperationFileExcludeController::isOnVolume(path, volumeRoots))
        return false;
    for (const QString &folder : account.setFolders)
        if (inside(path, folder))
            return false;
    return !account.setFiles.contains(path);
}

QString RunnerFolderWatch::changedPath(const FSData &data, const Account &account, const QStringList &volumeRoots)
{
    // A rename is judged by its new side below: one into a set folder
    // from elsewhere on that volume brings an item of the set.
    const bool rename = data.type == FileSystemEvents::ChangeKind::Moved || data.type == FileSystemEvents::ChangeKind::MovedIn;
    if (!rename && checkForVolume(data.path1, account, volumeRoots)) {
        logger()->logDedupTrace(
            QStringLiteral("CDP skip others volume %1 %2 %3").arg(int(data.type)).arg(data.path1, data.path2), true);
        return QString();
    }
    if (data.type == FileSystemEvents::ChangeKind::AttributesChanged)
        logger()->logDedupTrace(QStringLiteral("Event file modified during cdp for path: %1\n").arg(data.path1), true);
    // The overload picks the side of the event that counts and applies the name rules; empty means
    // there is nothing to queue.
    const QString path = changedPath(data, account.excludeHidden);
    // In effect this sorts out renames, as other events on a volume got past checkForVolume() only
    // by belonging to an item of the set. The folder test runs both ways: with "/media/usb/a/b" in
    // the set, a rename to "/media/usb/a" is kept because the item lies below it, and one to
    // "/media/usb/a/b/c" because it lies in the item.
    if (path.isEmpty() || !account.rootInSet || !SolvaneOperationFileExcludeController::isOnVolume(path, volumeRoots))
        return path;
    // A rename's new side on another volume: kept only on the way to one
    // of the set's own items there.
    for (const QString &folder : account.setFolders)
        if (inside(folder, path) || inside(path, folder))
            return path;
    return account.setFiles.contains(path) ? path : QString();
}

QString RunnerFolderWatch::changedPath(const FSData &data, bool excludeHidden)
{
    using Kind = FileSystemEvents::ChangeKind;
    QString path;
    switch (data.type) {
    case Kind::Moved:
    case Kind::MovedIn:
        // A rename counts under its new path, where the content now is.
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
        // Kinds not listed above queue nothing.
        return QString();
    }
    // The backup folder's name is looked for in the whole path, so what lies below such a folder
    // is left out too.
    if (path.isEmpty() || shouldExcludeFile(path, excludeHidden) || path.contains(QLatin1String("Backups.backupdb")))
        return QString();
    return path;
}

QStringList RunnerFolderWatch::filterBackupSetForCDP(const QStringList &paths)
{
    // Parents are looked up in a set, so each path costs its depth and not the length of the
    // queue.
    const QSet<QString> listed(paths.cbegin(), paths.cend());
    QStringList out;
    for (const QString &path : paths) {
        // An item inside a listed folder comes with its folder.
        bool underListed = false;
        // Climbs from the parent upwards: with "/d" and "/d/e/f" listed, "/d/e/f" tries "/d/e",
        // then finds "/d" and is left out. The climb ends before "/", so a listed root does not
        // swallow the other paths; "." ends it for a relative path.
        for (QString folder = QFileInfo(path).path(); !folder.isEmpty() && folder != QLatin1String("/")
                                                       && folder != QLatin1String(".");
             folder = QFileInfo(folder).path()) {
            if (listed.contains(folder)) {
                underListed = true;
                break;
            }
        }
        // Something changed and then deleted before the check has nothing left to back up.
        if (!underListed && QFileInfo(path).exists())
            out << path;
    }
    return out;
}

void RunnerFolderWatch::eventOccured(const FSData &data)
{
    // Judged before the lock is taken, so that it is held just for the queue itself.
    const QString path = changedPath(data, mAccount, HavrelExtension::volumeRoots());
    if (path.isEmpty())
        return;
    std::lock_guard<std::mutex> g(mLock);
    // mChangedSeen holds the same paths as mChanged: the list keeps the order of arrival, the set
    // finds duplicates quickly. A file written a hundred times between two checks is queued once.
    // The two must change together under mLock.
    if (!mChangedSeen.contains(path)) {
        mChangedSeen.insert(path);
        mChanged << path;
    }
}

QString RunnerFolderWatch::spillFilePath() const
{
    return ChangeSpillFile::pathFor(mAccount.user);
}

void RunnerFolderWatch::spillWhileRunning()
{
    QStringList spilled;
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mChanged.size() < kSpillAt)
            return;
        // Swapped out under the lock and written after it is released, so that arriving events do
        // not wait for the disk.
        spilled.swap(mChanged);
        mChangedSeen.clear();
    }
    const QString path = spillFilePath();
    QString error;
    if (ChangeSpillFile::append(path, spilled, &error))
        return;
    // The spill file cannot take them: they stay queued rather than lost.
    logger()->logDaemonTrace(QStringLiteral("Folder watch of %1 could not spill its changes to %2: %3")
                                 .arg(mAccount.user, path, error),
                             true);
    std::lock_guard<std::mutex> g(mLock);
    // Events may have come during the failed write. The old batch goes first, then what it does
    // not hold: with a and b taken out and b and c arrived since, the queue becomes a, b, c.
    QSet<QString> kept(spilled.cbegin(), spilled.cend());
    for (const QString &p : std::as_const(mChanged))
        if (!kept.contains(p)) {
            kept.insert(p);
            spilled << p;
        }
    mChanged = spilled;
    mChangedSeen = kept;
}

QStringList RunnerFolderWatch::takeSpilled()
{
    const ChangeSpillFile::Contents kept = ChangeSpillFile::read(spillFilePath());
    if (!kept.found)
        return {};
    // Removed before the entries are used, so that the next check does not read them again; from
    // here on they exist only in memory.
    QFile::remove(spillFilePath());
    QStringList out;
    for (const QString &entry : kept.entries) {
        // Only what lies in this account's watched folders comes back.
        for (const QString &folder : std::as_const(mAccount.folders))
            if (entry.startsWith(folder == QLatin1String("/") ? folder : folder + u'/')) {
                out << entry;
                // One match is enough; going on would add an entry twice when watched folders lie
                // inside each other.
                break;
            }
    }
    return out;
}

// True says only that the paths were offered to mStart. Whether a run began is told later to
// settle(), which may still get Wait or Drop.
bool RunnerFolderWatch::check()
{
    if (mRunActive && mRunActive()) {
        // A long run must not let the queue grow without bound: past a
        // thousand paths they go to the account's spill file until the
        // run is over.
        spillWhileRunning();
        return false;
    }
    logger()->logDaemonTrace(QStringLiteral("mIsRunning: In startCDPBackup:0"), true);
    QStringList taken;
    {
        std::lock_guard<std::mutex> g(mLock);
        // From here the changes are held by taken alone, so a new return below must either mean to
        // forget them or hand them to settle().
        taken.swap(mChanged);
        mChangedSeen.clear();
    }
    if (const QStringList spilled = takeSpilled(); !spilled.isEmpty()) {
        // A path can be in both places when it changed again after being spilled; it is then taken
        // once, at its place in the queue.
        QSet<QString> seen(taken.cbegin(), taken.cend());
        for (const QString &path : spilled)
            if (!seen.contains(path)) {
                seen.insert(path);
                taken << path;
            }
    }
    if (taken.isEmpty()) {
        logger()->logDaemonTrace(QStringLiteral("NO Item in mCDPBackupFiles"), true);
        return false;
    }
    // Only the start gets this shortened list. settle() gets taken, so that changes put back are
    // filtered afresh at the next check, by what exists then.
    const QStringList selected = filterBackupSetForCDP(taken);
    if (selected.isEmpty()) {
        logger()->logDaemonTrace(QStringLiteral("NO Item in mSelectedFilePaths"), true);
        return false;
    }
    if (!mStart) {
        // With no callback nothing can start, and Wait puts all the changes back.
        settle(taken, selected.size(), Start::Wait);
        return false;
    }
    // Set before the call because the callback may answer from within it; set afterwards, the flag
    // would stay on and block every later tick.
    mCheckUnderWay = true;
    // The answer may come after this object is gone; the pointer is then null and nothing is
    // touched.
    QPointer<RunnerFolderWatch> self(this);
    mStart(mAccount.user, mAccount.profile, selected, [self, taken, count = selected.size()](Start started) {
        if (!self)
            return;
        self->mCheckUnderWay = false;
        self->settle(taken, count, started);
    });
    return true;
}

void RunnerFolderWatch::settle(const QStringList &taken, qsizetype selected, Start started)
{
    if (started == Start::Started) {
        logger()->logDaemonTrace(
            QStringLiteral("Folder watch backup of %1 started for %2 changed items").arg(mAccount.user).arg(selected), true);
        return;
    }
    // Drop forgets the changes: a file is queued again only by a new event.
    if (started == Start::Drop)
        return;
    // Not started: the changes wait for the next check, before any that
    // came meanwhile.
    std::lock_guard<std::mutex> g(mLock);
    QStringList waiting = taken;
    for (const QString &path : std::as_const(mChanged))
        if (!taken.contains(path))
            waiting << path;
    // The list and its set are replaced together; otherwise eventOccured() could queue a waiting
    // path twice or turn a new one away.
    mChanged = waiting;
    mChangedSeen = QSet<QString>(waiting.cbegin(), waiting.cend());
}

RunnerFolderWatch::ServerCheck RunnerFolderWatch::checkServer(const QString &serverName, const QString &storageUser,
                                                              const QString &profilePort)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    // The file changes how every account's server is reached: only root's
    // own file counts.
    QString refusal;
    const std::optional<QByteArray> override = RootOwnedFile::read(Paths::rooted(QStringLiteral("/ipAddress.txt")), &refusal);
    if (!refusal.isEmpty())
        logger->logDaemonTrace(refusal, true);
    ServerCheck check;
    // A file that could be read makes the server a local one unless it holds exactly one of these
    // two names; without a file the profile's own port is used.
    check.localServer = override && *override != "havrel" && *override != "vorn";
    check.portArgument = QStringLiteral("--port=") + (check.localServer ? QStringLiteral("873") : profilePort);
    check.quotaServerName = RunnerLoginServers::webHostOf(serverName);
    logger->logDaemonTrace(QStringLiteral("gServerName in Validation:%1").arg(serverName), true);
    // User "u1" at server "s1" gives "u1@s1::havrel". With no server name the field stays empty
    // instead of holding an address without a host.
    if (!serverName.isEmpty())
        check.userAtServer = storageUser + u'@' + serverName + QStringLiteral("::havrel");
    return check;
}

RunnerFolderWatch::Start RunnerFolderWatch::refuseWithoutServer(const QString &account, const QString &profile)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    const std::optional<QString> text = RunnerLoginRefusal::readOutput();
    // Without any output there is no reason to report, so nothing is logged and the changes are to
    // wait.
    if (!text)
        return Start::Wait;
    const RunnerLoginRefusal::Kind kind = RunnerLoginRefusal::kindOf(*text);
    const QString said = RunnerLoginRefusal::failureText(kind, account);
    QString report;
    // Drop unless a case says otherwise: only a version mismatch asks for the changes to be kept
    // for another try.
    Start outcome = Start::Drop;
    switch (kind) {
    case RunnerLoginRefusal::Kind::Maintenance:
        // Maintenance has no report line of its own, but its text still goes to the logs below.
        break;
    case RunnerLoginRefusal::Kind::VersionMismatch:
        report = QStringLiteral("sendNotificationReports C01");
        outcome = Start::Wait;
        break;
    case RunnerLoginRefusal::Kind::Cancelled:
        report = QStringLiteral("sendNotificationReports C02");
        break;
    case RunnerLoginRefusal::Kind::Other:
        report = QStringLiteral("sendNotificationReports C5");
        break;
    }
    logger->logDaemonTrace(said, true);
    logger->logDaemonSession(said, true);
    // A log that cannot be written is only traced; the outcome stays as chosen above.
    if (!RunnerCriticalErrors::logContinuousRefusal(said, account, profile, Timing::now()))
        logger->logDaemonTrace(QStringLiteral("The continuous backup's log of %1 was not written").arg(account), true);
    if (!report.isEmpty())
        logger->logDaemonTrace(report, true);
    return outcome;
}

void RunnerFolderWatch::serverKnown()
{
    // refuseWithoutServer() reads this file, so a refusal left over from an earlier login could be
    // taken for the answer to a later one. It does no harm when there is no file to remove.
    QFile::remove(RunnerLoginRefusal::outputPath());
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("loginSuccess :YES"), true);
}

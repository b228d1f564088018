#include "mirror/ListingMirror.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QPointer>

#include <chrono>

namespace ListingMirror {

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

// The profile's home, when the names can be path components.
QString homeOf(const QString &profile, const QString &user = QStringLiteral("x"))
{
    if (!Paths::isSafeName(profile) || !Paths::isSafeName(user))
        return QString();
    return Paths::homeFolder(profile);
}

QString requestsPath(const QString &home) { return SizeListFiles::userFilePath("BGFilePath", home, QString()); }

// The requests file changes under this lock: the poll, the cycles and the
// backups that queue an account all rewrite it whole. The application
// queues requests in the same file, so each rewrite also holds the file's
// own lock ("<file>.lock"), which the application takes too.
QMutex gRequestsLock;

bool isDedup(const QString &user, const QString &profile)
{
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(user, profile);
    return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings;
}

} // namespace

// ---- Details --------------------------------------------------------------------------

QString detailsPath(const QString &profile, const QString &user)
{
    const QString home = homeOf(profile, user);
    return home.isEmpty() ? QString() : SizeListFiles::userFilePath("LDBDetailsFilePath", home, user);
}

std::optional<QVariant> detail(const QString &profile, const QString &user, const QString &key)
{
    const QString path = detailsPath(profile, user);
    bool readable = false;
    const QVariantMap details = SizeListFiles::readList(homeOf(profile, user), path, &readable);
    if (!readable || !details.contains(key))
        return std::nullopt;
    return details.value(key);
}

bool setDetail(const QString &profile, const QString &user, const QString &key, const QVariant &value)
{
    const QString home = homeOf(profile, user);
    const QString path = detailsPath(profile, user);
    bool readable = false;
    QVariantMap details = SizeListFiles::readList(home, path, &readable);
    if (!readable)
        return false;
    if (value.isValid())
        details.insert(key, value);
    else
        details.remove(key);
    // The file holds the account's password: its user's alone.
    return SizeListFiles::writeList(home, profile, path, details);
}

bool isUpdateInProgress(const QString &profile, const QString &user)
{
    return detail(profile, user, QStringLiteral("isLDBOperationInProgress")).value_or(false).toBool();
}

// ---- Requests ---------------------------------------------------------------------------

QStringList waitingUsers(const QString &profile)
{
    const QString home = homeOf(profile);
    return SizeListFiles::readList(home, requestsPath(home)).value(QStringLiteral("Users")).toStringList();
}

bool notifyDaemonWithOpCode(const QString &code, const QString &profile, const QString &user, const QStringList &backupSet,
                            bool *busy)
{
    if (busy)
        *busy = false;
    const QString home = homeOf(profile, user);
    if (home.isEmpty() || user.isEmpty())
        return false;
    QMutexLocker lock(&gRequestsLock);
    const FileLock fileLock(requestsPath(home));
    if (!fileLock.isLocked()) {
        // Traced by the lock; the request is not queued.
        if (busy)
            *busy = fileLock.heldByAnother();
        return false;
    }
    QVariantMap requests = SizeListFiles::readList(home, requestsPath(home));
    QStringList users = requests.value(QStringLiteral("Users")).toStringList();
    if (users.contains(user))
        return true;
    users << user;
    requests.insert(QStringLiteral("Users"), users);
    if (code == QLatin1String("bckp") || code == QLatin1String("dscn"))
        requests.insert(user, QVariantMap{{QStringLiteral("OpCode"), code}, {QStringLiteral("backupset"), backupSet}});
    return SizeListFiles::writeList(home, profile, requestsPath(home), requests);
}

QStringList requestedBackupSet(const QString &profile, const QString &user)
{
    const QString home = homeOf(profile, user);
    if (home.isEmpty())
        return {};
    QMutexLocker lock(&gRequestsLock);
    return SizeListFiles::readList(home, requestsPath(home)).value(user).toMap().value(QStringLiteral("backupset")).toStringList();
}

bool removeUser(const QString &profile, const QString &user)
{
    const QString home = homeOf(profile, user);
    if (home.isEmpty())
        return false;
    QMutexLocker lock(&gRequestsLock);
    const FileLock fileLock(requestsPath(home));
    if (!fileLock.isLocked())
        return false;
    QVariantMap requests = SizeListFiles::readList(home, requestsPath(home));
    QStringList users = requests.value(QStringLiteral("Users")).toStringList();
    users.removeAll(user);
    requests.insert(QStringLiteral("Users"), users);
    return SizeListFiles::writeList(home, profile, requestsPath(home), requests);
}

int deleteProgressFiles(const QString &rootFolder)
{
    if (!rootFolder.startsWith(u'/'))
        return 0;
    int removed = 0;
    // Links are neither followed nor taken for catalogues.
    QDirIterator it(rootFolder, {QStringLiteral("*.progress")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isSymLink())
            continue;
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}

// ---- The poll and the cycle -------------------------------------------------------------

Poll::Poll(std::function<QStringList()> profiles, QObject *parent) : QObject(parent), mProfiles(std::move(profiles)) {}

Poll::~Poll()
{
    std::lock_guard lock(mWorkerLock);
    if (mWorker.joinable())
        mWorker.join();
}

void Poll::start()
{
    auto *timer = new Timing::Timer(this);
    timer->setInterval(kIntervalMs);
    connect(timer, &Timing::Timer::timeout, this, [this] { pollInTurn(); });
    timer->start();
}

QString Poll::poll()
{
    if (mEveryTick)
        mEveryTick();
    if (mInProgress.load())
        return QString();
    QString started;
    for (const QString &profile : mProfiles ? mProfiles() : QStringList())
        if (step(profile, &started) == Step::Done)
            break;
    return started;
}

void Poll::pollInTurn()
{
    if (mEveryTick)
        mEveryTick();
    if (mPolling || mInProgress.load())
        return;
    mWaitingProfiles = mProfiles ? mProfiles() : QStringList();
    mPolling = true;
    pollNextProfile();
}

void Poll::pollNextProfile()
{
    while (!mWaitingProfiles.isEmpty()) {
        const QString profile = mWaitingProfiles.takeFirst();
        const std::optional<uid_t> owner = Processes::uidForUserName(profile);
        if (!owner)
            continue;
        QPointer<Poll> self(this);
        // The poll lives as long as the daemon: the worker may use it.
        ProfileFileReads::later(
            *owner, this,
            [this, profile] {
                QString started;
                return step(profile, &started) == Step::Done;
            },
            std::function<void(std::optional<bool>)>([self, profile](std::optional<bool> done) {
                if (!self)
                    return;
                if (!done)
                    trace(QStringLiteral("The listing requests of %1 not read: its home did not answer").arg(profile));
                if (done.value_or(false)) {
                    self->mWaitingProfiles.clear();
                    self->mPolling = false;
                    return;
                }
                self->pollNextProfile();
            }));
        return;
    }
    mPolling = false;
}

Poll::Step Poll::step(const QString &profile, QString *started)
{
    const QStringList users = waitingUsers(profile);
    if (users.isEmpty())
        return Step::Next;
    const QString user = users.first();
    const QString stored = detail(profile, user, QStringLiteral("Password")).value_or(QVariant()).toString();
    if (!Paths::isSafeName(user) || HavrelExtension::decryptedString(stored).isEmpty()) {
        // Nothing to sign in with: the next tick serves the next account.
        removeUser(profile, user);
        return Step::Done;
    }
    bool idle = false;
    if (!mInProgress.compare_exchange_strong(idle, true))
        return Step::Done;
    std::lock_guard lock(mWorkerLock);
    if (mWorker.joinable())
        mWorker.join();   // ended: it cleared the flag last
    // Marked before the worker starts, so that whoever asks once this
    // returns (the periodic cleanup) already sees the update under way.
    setDetail(profile, user, QStringLiteral("isLDBOperationInProgress"), true);
    mWorker = std::thread([this, profile, user] {
        updateDatabase(profile, user);
        mInProgress = false;
    });
    *started = user;
    return Step::Done;
}

bool Poll::waitForCycle(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mInProgress.load()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Poll::updateDatabase(const QString &profile, const QString &user)
{
    const QString home = homeOf(profile, user);
    if (home.isEmpty())
        return;
    trace(QStringLiteral("Updating the listing mirror of %1").arg(user));
    setDetail(profile, user, QStringLiteral("isLDBOperationInProgress"), true);
    const bool dedup = isDedup(user, profile);
    const QString folder = SizeListFiles::userFilePath("LDBFolder", home, user) + u'/';
    const QString mirror = folder + user + QStringLiteral(".hv");
    auto merge = [&] {
        if (dedup || !QFileInfo(mirror).isFile() || QFileInfo(mirror).isSymLink())
            return;
        SVDatabaseWrapper catalogue;
        QString why;
        // Most cycles find no catalogue to merge: that is no failure. One
        // left behind is, with its reason.
        if (catalogue.cleanupDatabaseAtPath(folder, user, &why))
            return;
        const bool left = QDirIterator(folder, {QStringLiteral("*.hvt")}, QDir::Files, QDirIterator::Subdirectories).hasNext();
        if (left || !why.isEmpty())
            trace(QStringLiteral("The progress catalogues of %1 were not merged: %2")
                      .arg(user, why.isEmpty() ? QStringLiteral("a catalogue could not be opened or read") : why));
    };
    merge();
    const bool autoSync = !dedup
                          && detail(profile, user, QStringLiteral("ISAutosyncEnabled")).value_or(false).toBool()
                          && detail(profile, user, QStringLiteral("IsScheduleBackupRun")).value_or(false).toBool();
    const QString computer = detail(profile, user, QStringLiteral("ISMultiplePCEnabled")).value_or(false).toBool()
                                 ? detail(profile, user, QStringLiteral("MultiplePCName")).value_or(QString()).toString()
                                 : QString();
    // The sync works on the mirror as the backups left it, before a listing
    // that is due replaces it (and with it the days files have been missing).
    if (autoSync && mAutoSync && QFileInfo(mirror).isFile() && !QFileInfo(mirror).isSymLink())
        mAutoSync(profile, user, computer);
    for (const char *key : {"IsScheduleBackupRun", "ISMultiplePCEnabled"})
        setDetail(profile, user, QString::fromLatin1(key), false);
    for (const char *key : {"MultiplePCName", "ISAutosyncEnabled"})
        setDetail(profile, user, QString::fromLatin1(key), QVariant());
    if (!dedup) {
        const std::optional<QVariant> lastDate = detail(profile, user, QStringLiteral("Login Date"));
        if (setDetail(profile, user, QStringLiteral("Login Date"),
                      QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm:ss")))) {
            const bool done = detail(profile, user, QStringLiteral("Is listing done for recalculate")).value_or(false).toBool();
            const bool asked =
                detail(profile, user, QStringLiteral("Should perform listing for recalculate")).value_or(false).toBool();
            const bool storage = detail(profile, user, QStringLiteral("Account Type")).value_or(false).toBool();
            const bool due = !QFileInfo::exists(mirror) || !lastDate || (!done && !asked && !storage);
            if (due && mListing)
                mListing(profile, user);
        }
        merge();
    }
    // A deduplicating account's cycle is the short one, yet its last
    // backup's summary still goes to the account as every other's does.
    if (mSystemInfo)
        mSystemInfo(profile, user);
    removeUser(profile, user);
    if (!dedup && mQuota && !detail(profile, user, QStringLiteral("Account Type")).value_or(false).toBool())
        mQuota(profile, user);
    // The mark goes last: once it is clear, the cycle writes nothing more.
    setDetail(profile, user, QStringLiteral("BKPTimestamp"), QVariant());
    setDetail(profile, user, QStringLiteral("isLDBOperationInProgress"), false);
}

} // namespace ListingMirror

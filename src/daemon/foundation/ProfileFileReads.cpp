#include "foundation/ProfileFileReads.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <map>
#include <deque>
#include <mutex>
#include <vector>
#include <system_error>
#include <thread>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProfileFileReads {

namespace {

// The daemon's main thread serves every user's channel, timers and runs:
// a read there that waits, waits for everyone. Each path is named once.
void traceMainThreadRead(const OwnFileReader::Home &home, const QString &path)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread() || ::geteuid() != 0)
        return;
    static std::mutex lock;
    static QSet<QString> named;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (named.size() >= 256 || named.contains(path))
            return;
        named.insert(path);
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("A read below a home on the main thread: %1 (uid %2)").arg(path).arg(home.uid), true);
}

} // namespace

void watchMainThreadReads() { OwnFileReader::setReadWatch(&traceMainThreadRead); }

namespace detail {

namespace {

// Threads whose job returned wait a while for another before they end, so
// that the channel's reads (several a message) do not each pay for a new
// thread. Only a thread whose job has returned is given a new one: a job
// that never returns still holds its own thread and no other job.
class Threads {
public:
    bool start(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mIdle.empty()) {
                Waiting *waiting = mIdle.back();
                mIdle.pop_back();
                waiting->job = std::move(job);
                waiting->wake.notify_one();
                return true;
            }
        }
        try {
            std::thread([this, job = std::move(job)]() mutable { run(std::move(job)); }).detach();
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

private:
    static constexpr size_t kMostIdle = 8;
    static constexpr auto kIdleFor = std::chrono::seconds(10);

    struct Waiting {
        std::condition_variable wake;
        std::function<void()> job;
    };

    void run(std::function<void()> job)
    {
        Waiting waiting;
        for (;;) {
            job();
            job = nullptr;
            std::unique_lock<std::mutex> held(mLock);
            if (mIdle.size() >= kMostIdle)
                return;
            mIdle.push_back(&waiting);
            waiting.wake.wait_for(held, kIdleFor, [&] { return bool(waiting.job); });
            if (!waiting.job) {
                // Still listed as idle: nobody can hand it a job any more.
                mIdle.erase(std::find(mIdle.begin(), mIdle.end(), &waiting));
                return;
            }
            job = std::move(waiting.job);
            waiting.job = nullptr;
        }
    }

    std::mutex mLock;
    std::vector<Waiting *> mIdle;
};

} // namespace

bool startCounted(uid_t uid, std::function<void()> job, std::shared_ptr<std::atomic<bool>> abandoned)
{
    struct Queued {
        std::function<void()> job;
        std::shared_ptr<std::atomic<bool>> abandoned;
        bool wanted() const { return !abandoned || !abandoned->load(); }
    };
    // Never destroyed: a job still running when the process ends (its caller
    // gave up on it, or the last reply came just before exit) takes the lock
    // and updates the counts after it returns, so they must outlive every
    // static destructor; idle threads likewise wait on the pool until the end.
    struct Counts {
        std::mutex lock;
        std::map<uid_t, int> outstanding;
        std::map<uid_t, std::deque<Queued>> waiting;
    };
    static Counts *const counts = new Counts;
    static Threads *const threads = new Threads;
    {
        std::lock_guard<std::mutex> guard(counts->lock);
        int &count = counts->outstanding[uid];
        if (count >= kOutstandingPerUid) {
            // A healthy user's reads come in bursts (a window sends several
            // frames at once, each proven by a read, while a restore reads
            // too): past the bound they wait their turn on the uid's own
            // threads, within their callers' deadlines, instead of being
            // refused. Those whose callers gave up are dropped first, so a
            // hung mount leaves at most kWaitingPerUid of them.
            std::deque<Queued> &queue = counts->waiting[uid];
            queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Queued &q) { return !q.wanted(); }),
                        queue.end());
            if (queue.size() >= size_t(kWaitingPerUid))
                return false;
            queue.push_back(Queued{std::move(job), std::move(abandoned)});
            return true;
        }
        ++count;
    }
    // The thread that ran a job of the uid runs the uid's next waiting one:
    // the uid never holds more than kOutstandingPerUid threads.
    auto runThenTheWaiting = [uid](std::function<void()> first) {
        std::function<void()> next = std::move(first);
        for (;;) {
            next();
            next = nullptr;
            std::lock_guard<std::mutex> guard(counts->lock);
            const auto queue = counts->waiting.find(uid);
            while (queue != counts->waiting.end() && !queue->second.empty() && !next) {
                Queued q = std::move(queue->second.front());
                queue->second.pop_front();
                if (q.wanted())
                    next = std::move(q.job);
            }
            if (queue != counts->waiting.end() && queue->second.empty())
                counts->waiting.erase(queue);
            if (!next) {
                if (--counts->outstanding[uid] == 0)
                    counts->outstanding.erase(uid);
                return;
            }
        }
    };
    if (!threads->start([runThenTheWaiting, job = std::move(job)]() mutable { runThenTheWaiting(std::move(job)); })) {
        std::lock_guard<std::mutex> guard(counts->lock);
        if (--counts->outstanding[uid] == 0)
            counts->outstanding.erase(uid);
        return false;
    }
    return true;
}

QString refusedText(uid_t uid)
{
    return QStringLiteral("%1 reads of the files of uid %2 have not returned and %3 wait; not read")
        .arg(kOutstandingPerUid)
        .arg(uid)
        .arg(kWaitingPerUid);
}

QString lateText(uid_t uid)
{
    return QStringLiteral("a read of the files of uid %1 did not return within %2 s").arg(uid).arg(kReadWaitMs / 1000);
}

} // namespace detail

namespace {

thread_local const ReadAhead *tServing = nullptr;

// The read-ahead's answer for clean, given to the caller as the reader
// would have given it.
std::optional<QVariant> served(ReadAhead::Kind kind, const QString &profile, const QString &clean, QString *why)
{
    if (!tServing)
        return std::nullopt;
    std::optional<ReadAhead::Answer> answer = tServing->answerFor(kind, profile, clean);
    if (!answer)
        return std::nullopt;
    if (why && !answer->value.isValid())
        *why = answer->why;
    return answer->value;
}

QVariant readPropertyListLive(const QString &profile, const QString &path, QString *why, bool ownersOnly);
QVariant readPropertyListAtLive(const QString &path, QString *why);

} // namespace

QVariant readPropertyList(const QString &profile, const QString &path, QString *why, bool ownersOnly)
{
    if (path.isEmpty())
        return QVariant();
    if (std::optional<QVariant> value =
            served(ownersOnly ? ReadAhead::Kind::OfProfileOwnersOnly : ReadAhead::Kind::OfProfile, profile,
                   Paths::standardize(path), why))
        return *value;
    return readPropertyListLive(profile, path, why, ownersOnly);
}

namespace {

QVariant readPropertyListLive(const QString &profile, const QString &path, QString *why, bool ownersOnly)
{
    const QString home = Paths::homeFolder(profile);
    const QString clean = Paths::standardize(path);
    if (home.isEmpty() || !clean.startsWith(Paths::standardize(home) + QLatin1Char('/')))
        return PropertyList::readFile(clean, why);
    return OwnFileReader::readPropertyListOfUser(profile, clean, why, OwnFileReader::Options{.rootOwnedToo = !ownersOnly});
}

} // namespace

QVariantMap readDictionary(const QString &profile, const QString &path)
{
    const QVariant value = readPropertyList(profile, path);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

namespace {

// The home that holds path, when it lies below one.
std::optional<OwnFileReader::Home> homeOf(const QString &clean, QString *why)
{
    if (std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(clean))
        return home;
    // A home the user database does not list (a directory service that
    // does not enumerate): the folder above our own folder in it, as
    // that folder's owner's.
    static const QString kOwnFolder = QStringLiteral("/.local/share/Solvane/");
    const qsizetype at = clean.indexOf(kOwnFolder);
    if (at <= 0)
        return std::nullopt;
    OwnFileReader::Home home;
    home.path = clean.left(at);
    struct stat st {};
    if (::lstat(QFile::encodeName(home.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 is not a home folder").arg(home.path);
        return OwnFileReader::Home{};
    }
    home.uid = st.st_uid;
    return home;
}

} // namespace

QVariant readPropertyListAt(const QString &path, QString *why)
{
    if (path.isEmpty())
        return QVariant();
    if (std::optional<QVariant> value = served(ReadAhead::Kind::ByHome, QString(), Paths::standardize(path), why))
        return *value;
    return readPropertyListAtLive(path, why);
}

namespace {

QVariant readPropertyListAtLive(const QString &path, QString *why)
{
    const QString clean = Paths::standardize(path);
    const std::optional<OwnFileReader::Home> home = homeOf(clean, why);
    if (!home)
        return PropertyList::readFile(clean, why);
    if (home->path.isEmpty())
        return QVariant();
    return OwnFileReader::readPropertyList(*home, clean, why, OwnFileReader::Options{.rootOwnedToo = true});
}

} // namespace

std::mutex &newlineNamesFileLock()
{
    static std::mutex lock;
    return lock;
}

QVariantMap readDictionaryAt(const QString &path)
{
    const QVariant value = readPropertyListAt(path);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

std::optional<QByteArray> readBytesAt(const QString &path, QString *why, qint64 maxBytes)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString clean = Paths::standardize(path);
    const std::optional<OwnFileReader::Home> home = homeOf(clean, why);
    if (home) {
        if (home->path.isEmpty())
            return std::nullopt;
        return OwnFileReader::read(*home, clean, why, OwnFileReader::Options{.maxBytes = maxBytes, .rootOwnedToo = true});
    }
    return OwnFileReader::readTrusted(clean, why, maxBytes);
}

namespace {

QString ownFolderOf(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    return home.isEmpty() ? QString() : Paths::standardize(home + QStringLiteral("/.local/share/Solvane")) + QLatin1Char('/');
}

// A user may keep any number of files there: past this many a folder's
// files are read when asked for, as any other.
constexpr int kMostReadAheadPerFolder = 256;

} // namespace

ReadAhead ReadAhead::of(const QString &profile, const QString &account, const QStringList &wanted)
{
    ReadAhead ahead;
    ahead.mProfile = profile;
    ahead.mAccount = account;
    ahead.mFolder = ownFolderOf(profile);
    QStringList paths;
    for (const QString &path : wanted)
        if (!path.isEmpty())
            paths << Paths::standardize(path);
    // Every file of the profile's own folders is held (their flags and
    // texts are read by path too), and a name not there is known to be
    // missing; the property lists among them are also answered as
    // property lists.
    if (!ahead.mFolder.isEmpty()) {
        QStringList folders{ahead.mFolder, ahead.mFolder + QStringLiteral("Accounts")};
        if (Paths::isSafeName(account))
            folders << ahead.mFolder + QStringLiteral("Accounts/") + account
                    << ahead.mFolder + QStringLiteral("Accounts/") + account + QStringLiteral("/Keys");
        if (const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile))
            ahead.mFiles = OwnFileReader::Snapshot::take(*home, paths, folders, kMostReadAheadPerFolder);
        for (const QString &path : ahead.mFiles.paths())
            if (path.endsWith(QLatin1String(".plist")))
                paths << path;
    }
    paths.removeDuplicates();
    // Read from what was just taken: each file is read once.
    const OwnFileReader::Snapshot::Scope taken(ahead.mFiles);
    for (const QString &clean : paths) {
        Answer answer;
        answer.value = readPropertyListLive(profile, clean, &answer.why, false);
        ahead.mAnswers[{int(Kind::OfProfile), profile, clean}] = answer;
        answer = Answer();
        answer.value = readPropertyListLive(profile, clean, &answer.why, true);
        ahead.mAnswers[{int(Kind::OfProfileOwnersOnly), profile, clean}] = answer;
        answer = Answer();
        answer.value = readPropertyListAtLive(clean, &answer.why);
        ahead.mAnswers[{int(Kind::ByHome), QString(), clean}] = answer;
    }
    return ahead;
}

ReadAhead ReadAhead::unanswered(const QString &profile, const QString &why)
{
    ReadAhead ahead;
    ahead.mProfile = profile;
    ahead.mFolder = ownFolderOf(profile);
    ahead.mUnanswered = why;
    if (const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile); home && !ahead.mFolder.isEmpty())
        ahead.mFiles = OwnFileReader::Snapshot::unanswered(*home, ahead.mFolder, why);
    return ahead;
}

std::optional<ReadAhead::Answer> ReadAhead::answerFor(Kind kind, const QString &profile, const QString &clean) const
{
    if (kind != Kind::ByHome && profile != mProfile)
        return std::nullopt;
    if (mUnanswered) {
        if (mFolder.isEmpty() || !clean.startsWith(mFolder))
            return std::nullopt;
        return Answer{QVariant(), *mUnanswered};
    }
    const auto found = mAnswers.find({int(kind), kind == Kind::ByHome ? QString() : profile, clean});
    if (found == mAnswers.end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<const ReadAhead> ReadAhead::inScope()
{
    return tServing ? std::make_shared<const ReadAhead>(*tServing) : nullptr;
}

ReadAhead::Scope::Scope(const ReadAhead &ahead) : mPrevious(tServing), mFiles(ahead.mFiles) { tServing = &ahead; }

ReadAhead::Scope::~Scope() { tServing = mPrevious; }

void runOnFilesReadAhead(QObject *context, const QString &profile, const QString &account, std::function<void()> run)
{
    const QCoreApplication *application = QCoreApplication::instance();
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
    // Code that runs on files read ahead already (a job whose set-up ends
    // it) runs on them as it is.
    if (!home || !context || !application || QThread::currentThread() != application->thread()
        || (tServing && tServing->covers(profile, account))) {
        run();
        return;
    }
    const uid_t uid = home->uid;
    later(
        uid, context,
        [profile, account] {
            // Named here too: a name may look into the home.
            Daemon::DaemonSupportFileManager files;
            files.setProfileName(profile);
            files.setSolvaneUserName(account);
            QStringList wanted;
            for (const DaemonFileCode code :
                 {DaemonFileCode::LoginDetailsFilePath, DaemonFileCode::UserInfoPath, DaemonFileCode::BackupsetPath,
                  DaemonFileCode::MultiplePCStateFilePath, DaemonFileCode::LastUserLoginDetailsFilePath,
                  DaemonFileCode::ProxySetting})
                wanted << files.pathForApplicationFile(code);
            // A restore's saved destination, a file without a suffix.
            if (const QString folder = files.pathForApplicationFile(DaemonFileCode::UserFolder); !folder.isEmpty())
                wanted << folder + QStringLiteral("/RestorePath");
            // A local backup's destination drive, named by a text file.
            wanted << files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath);
            return ReadAhead::of(profile, account, wanted);
        },
        std::function<void(std::optional<ReadAhead>)>([profile, uid, run = std::move(run)](std::optional<ReadAhead> ahead) {
            const ReadAhead served =
                ahead ? std::move(*ahead)
                      : ReadAhead::unanswered(profile, QStringLiteral("the files of uid %1 did not answer within %2 s")
                                                           .arg(uid)
                                                           .arg(kReadWaitMs / 1000));
            const ReadAhead::Scope scope(served);
            run();
        }));
}

void onWorkerBelowHome(QObject *context, const QString &profile, std::function<void()> work,
                       std::function<void(bool answered)> done)
{
    const QCoreApplication *application = QCoreApplication::instance();
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
    if (!home || !context || !application || QThread::currentThread() != application->thread()) {
        work();
        done(true);
        return;
    }
    std::shared_ptr<const ReadAhead> ahead = ReadAhead::inScope();
    later(
        home->uid, context,
        [work = std::move(work)] {
            work();
            return true;
        },
        std::function<void(std::optional<bool>)>([ahead, done = std::move(done)](std::optional<bool> answered) {
            std::optional<ReadAhead::Scope> scope;
            if (ahead)
                scope.emplace(*ahead);
            done(answered.has_value());
        }));
}

bool existsAt(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (const std::optional<OwnFileReader::Snapshot::Entry> held = OwnFileReader::Snapshot::held(path))
        return held->error != ENOENT && held->error != ENOTDIR && held->error != ETIMEDOUT;
    const QString clean = Paths::standardize(path);
    QString why;
    const std::optional<OwnFileReader::Home> home = clean.isEmpty() ? std::nullopt : homeOf(clean, &why);
    if (!home)
        return QFileInfo::exists(path);
    // Below a home the user can swap any folder on the way for a link:
    // walked from the home without following one (a link on the way is
    // not the path; a link at its end is something there, not followed).
    if (home->path.isEmpty())
        return false;
    struct stat st {};
    const std::optional<QStringList> parts = OwnFileReader::partsBelow(home->path, clean);
    if (!parts || parts->isEmpty())
        return ::lstat(QFile::encodeName(clean).constData(), &st) == 0;
    const int folder = OwnFileReader::openFolder(*home, *parts, parts->size() - 1, &why);
    if (folder < 0)
        return false;
    const bool present = ::fstatat(folder, QFile::encodeName(parts->last()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folder);
    return present;
}

std::optional<QByteArray> readRunFile(const QString &path, QString *why, qint64 maxBytes)
{
    const auto failed = [why](const QString &text) -> std::optional<QByteArray> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const QString clean = Paths::standardize(path);
    QString ignored;
    if (clean.isEmpty() || homeOf(clean, &ignored))
        return failed(QStringLiteral("%1 is not a run file of the daemon's").arg(path));
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("cannot open %1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return failed(QStringLiteral("%1 is not a regular file of the daemon's").arg(clean));
    return OwnFileReader::readOpenedFile(fd, st, clean, why, maxBytes);
}

QString readTextAt(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytesAt(path);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

QByteArray stampOf(const QString &path)
{
    if (path.isEmpty())
        return QByteArrayLiteral("-");
    struct stat st {};
    if (const std::optional<OwnFileReader::Snapshot::Entry> held = OwnFileReader::Snapshot::held(path)) {
        // What the read ahead found, where code that runs on it looks.
        if (held->error == ENOENT || held->error == ENOTDIR)
            return QByteArrayLiteral("missing");
        if (held->error)
            return QByteArray();
        st = held->st;
    } else if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? QByteArrayLiteral("missing") : QByteArray();
    }
    if (std::time(nullptr) - st.st_ctim.tv_sec < 2)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
           + QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec))
           + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

} // namespace ProfileFileReads

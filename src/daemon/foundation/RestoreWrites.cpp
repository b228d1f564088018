#include "foundation/RestoreWrites.h"

#include "platform/BeneathWalk.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <chrono>
#include <functional>
#include <time.h>

namespace RestoreWrites {

namespace {

struct Noted {
    quint64 dev = 0;
    quint64 ino = 0;
    quint64 size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    qint64 notedAtMs = 0;
};

constexpr unsigned kMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
// A restore's trailing changes are read within moments; a tick may still
// hold them back while the profile is busy for a long while after.
constexpr qint64 kKeepMs = 6LL * 3600 * 1000;
// The walk's bound: a restore into a folder holding millions of items
// leaves the rest to the process filter.
constexpr qint64 kMaxVisited = 500000;

QMutex &lock()
{
    static QMutex m;
    return m;
}

QHash<QString, Noted> &noted()
{
    static QHash<QString, Noted> map;
    return map;
}

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ns(const struct statx_timestamp &t) { return std::int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec; }

Noted noteOf(const struct statx &st, qint64 now)
{
    return Noted{(quint64(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, st.stx_size, ns(st.stx_mtime),
                 ns(st.stx_ctime), now};
}

bool same(const Noted &a, const Noted &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs;
}

void dropExpired(qint64 now)
{
    for (auto it = noted().begin(); it != noted().end();)
        it = now - it->notedAtMs > kKeepMs ? noted().erase(it) : std::next(it);
}

} // namespace

std::int64_t nowNs()
{
    // The clock the file systems stamp their times with: an item changed
    // after this instant carries a time at or after it.
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int noteWrittenSince(const QString &destination, std::int64_t sinceNs)
{
    const QString top = QDir::cleanPath(destination);
    if (top.isEmpty() || !top.startsWith(u'/'))
        return 0;
    const SafeFs::Fd topFd = BeneathWalk::openPath(top, O_RDONLY | O_DIRECTORY);
    if (!topFd)
        return 0;
    const qint64 now = monotonicMs();
    QHash<QString, Noted> found;
    qsizetype room;
    {
        QMutexLocker locker(&lock());
        dropExpired(now);
        room = kMaxNoted - noted().size();
    }
    // A folder's own times tell nothing of what changed further below it
    // (a file written two levels down leaves the upper folder as it was):
    // the whole destination is walked, up to a bound.
    qint64 visits = 0;
    auto note = [&](const QString &path, const struct statx &st) {
        if (ns(st.stx_ctime) >= sinceNs && found.size() < room)
            found.insert(path, noteOf(st, now));
    };
    std::function<void(int, const QString &)> walk = [&](int dirFd, const QString &folder) {
        QByteArrayList names;
        if (!BeneathWalk::entryNames(dirFd, &names))
            return;
        for (const QByteArray &name : std::as_const(names)) {
            if (++visits > kMaxVisited || found.size() >= room)
                return;
            struct statx st {};
            if (!BeneathWalk::statAt(dirFd, name.constData(), &st, kMask))
                continue;
            const QString path = (folder == QLatin1String("/") ? folder : folder + u'/') + QFile::decodeName(name);
            note(path, st);
            if (!S_ISDIR(st.stx_mode))
                continue;
            const SafeFs::Fd sub = BeneathWalk::openBeneath(dirFd, name, O_RDONLY | O_DIRECTORY);
            if (sub)
                walk(sub.get(), path);
        }
    };
    struct statx self {};
    if (!BeneathWalk::statAt(topFd.get(), "", &self, kMask))
        return 0;
    note(top, self);
    walk(topFd.get(), top);
    QMutexLocker locker(&lock());
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        noted().insert(it.key(), it.value());
    return int(found.size());
}

bool isUnchangedSinceRestore(const QString &path)
{
    Noted was;
    {
        QMutexLocker locker(&lock());
        const auto it = noted().constFind(path);
        if (it == noted().constEnd())
            return false;
        was = it.value();
    }
    struct statx st {};
    const bool unchanged = BeneathWalk::statPath(path, &st, kMask) && same(noteOf(st, was.notedAtMs), was)
                           && monotonicMs() - was.notedAtMs <= kKeepMs;
    if (!unchanged) {
        QMutexLocker locker(&lock());
        if (const auto it = noted().find(path); it != noted().end() && same(it.value(), was))
            noted().erase(it);
    }
    return unchanged;
}

void clear()
{
    QMutexLocker locker(&lock());
    noted().clear();
}

} // namespace RestoreWrites

/*
 * Copies file data in chunks at a steerable speed and looks after the temporary files that receive
 * it. The copy loop writes a chunk, reports it, then hands its size to the pacing code, which
 * sleeps until that many bytes are due and rereads the control files on the way. Cancelling is
 * therefore noticed between chunks, and the caller has to remove the partial output. Temporary
 * paths are also noted in a small ring of static slots, which a signal handler can walk without
 * allocating memory.
 */
#include "Transfer.h"

#include "platform/Timing.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Svvorn {

namespace {

constexpr qint64 kPollIntervalMs = 500;
constexpr qint64 kSleepSliceMs = 100;
constexpr qsizetype kChunkBytes = 256 * 1024;
constexpr double kDefaultLinkRate = 100.0 * 1024 * 1024;

// The temporary files made last, for the signal handler: each slot is
// filled while its flag is down, and only read while it is up.
constexpr int kPartSlots = 4;
struct PartSlot {
    volatile sig_atomic_t ready = 0;
    char path[PATH_MAX] = {};
};
PartSlot gParts[kPartSlots];
int gNextPart = 0;

// Uses only calls that are allowed inside a signal handler. Restoring the default action and
// raising the signal again makes the process end by that signal, so its parent sees the true
// cause.
extern "C" void removePartsAndEnd(int signal)
{
    for (PartSlot &slot : gParts)
        if (slot.ready)
            ::unlink(slot.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void rememberPart(const QByteArray &path)
{
    // The static initialiser runs once, so the handlers are installed with the first temporary
    // file and a run that makes none keeps its signal handling.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = removePartsAndEnd;
        ::sigemptyset(&action.sa_mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        return true;
    }();
    Q_UNUSED(installed);
    // A path needs room for its terminating zero; one that does not fit is left out of the
    // clean-up rather than cut to another name.
    if (path.size() >= PATH_MAX)
        return;
    PartSlot &slot = gParts[gNextPart];
    // The slots are reused in turn: a fifth path replaces the first.
    gNextPart = (gNextPart + 1) % kPartSlots;
    // The flag goes down before the copy and up after it, so a signal arriving in between skips a
    // half-written path.
    slot.ready = 0;
    std::memcpy(slot.path, path.constData(), size_t(path.size()) + 1);
    slot.ready = 1;
}

QByteArray readSmallFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.read(64).trimmed() : QByteArray();
}

} // namespace

TransferControl::TransferControl(const QString &throttleFile, const QString &cancelFile)
    : mThrottleFile(throttleFile), mCancelFile(cancelFile)
{
    bool ok = false;
    const double rate = qEnvironmentVariable("SVVORN_LINK_RATE").toDouble(&ok);
    // The rate must stay above zero because pace() divides by it.
    mLinkRate = ok && rate > 0 ? rate : kDefaultLinkRate;
    mWindowStartMs = Timing::monotonicMs();
    readFiles();
}

// A file that is missing or holds no number leaves the last throttle setting in force. Cancelling
// is final: nothing here clears mCancelled.
void TransferControl::readFiles()
{
    mLastPollMs = Timing::monotonicMs();
    bool ok = false;
    if (!mCancelFile.isEmpty()) {
        const QByteArray flag = readSmallFile(mCancelFile, &ok);
        if (ok && flag == "3")
            mCancelled = true;
    }
    if (!mThrottleFile.isEmpty()) {
        const QByteArray text = readSmallFile(mThrottleFile, &ok);
        const int value = text.toInt(&ok);
        if (ok) {
            // "-1" (any negative value) holds the transfer; 0 and values
            // past 100 are taken as the nearest percentage that moves data.
            const bool hold = value < 0;
            const int percentage = std::clamp(value, 1, 100);
            // A new window starts only when the setting really changes. Otherwise bytes sent at
            // the old rate would be charged at the new one, causing a long stall or a burst.
            if (hold != mHold || (!hold && percentage != mPercentage)) {
                mWindowStartMs = mLastPollMs;
                mWindowBytes = 0;
            }
            mHold = hold;
            if (!hold)
                mPercentage = percentage;
        }
    }
}

bool TransferControl::pollNow()
{
    readFiles();
    return mCancelled;
}

// Compares the bytes of the whole window with the time since it began, so short oversleeps even
// out over later chunks. A call with 0 bytes adds nothing but still polls the files and waits out
// a hold.
bool TransferControl::pace(qint64 chunkBytes)
{
    mWindowBytes += chunkBytes;
    for (;;) {
        const qint64 now = Timing::monotonicMs();
        if (now - mLastPollMs >= kPollIntervalMs)
            readFiles();
        if (mCancelled)
            return false;
        if (mHold) {
            // Restarting the window throughout a hold keeps the held time from counting as credit
            // for a burst afterwards.
            mWindowStartMs = Timing::monotonicMs();
            mWindowBytes = 0;
            Timing::sleepMs(kSleepSliceMs);
            continue;
        }
        const double rate = mLinkRate * mPercentage / 100.0;
        // At 100 MiB/s and 50 %, one chunk of 262144 bytes is due 5 ms after the window starts.
        const qint64 due = mWindowStartMs + qint64(double(mWindowBytes) * 1000.0 / rate);
        if (now >= due)
            return true;
        // Long waits are cut into slices so that a cancel or a new percentage is noticed before
        // the chunk is due.
        Timing::sleepMs(std::min(kSleepSliceMs, due - now));
    }
}

CopyResult copyData(int inFd, int outFd, TransferControl &control, const std::function<void(qint64)> &progress,
                    int *errorNumber)
{
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 done = 0;
    // Takes errno at once, before another call can change it.
    const auto failed = [errorNumber](CopyResult result) {
        if (errorNumber)
            *errorNumber = errno;
        return result;
    };
    for (;;) {
        const ssize_t n = ::read(inFd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(CopyResult::ReadFailed);
        if (n == 0)
            return CopyResult::Done;
        if (!writeAll(outFd, buffer.constData(), n))
            return failed(CopyResult::WriteFailed);
        done += n;
        if (progress)
            progress(done);
        if (!control.pace(n))
            return CopyResult::Cancelled;
    }
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    // Cleared so that a write of zero bytes, which sets no error, does not report an older one;
    // writeFailureText() gives 0 its general wording.
    errno = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QString writeFailureText(int errorNumber)
{
    return errorNumber != 0 ? QString::fromLocal8Bit(std::strerror(errorNumber)) : QStringLiteral("error in file write");
}

// Unequal sizes or a file that cannot be opened count as different; the sizes are compared first
// to avoid reading files that cannot match.
bool sameContent(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    for (;;) {
        const QByteArray ca = fa.read(kChunkBytes);
        const QByteArray cb = fb.read(kChunkBytes);
        if (ca != cb)
            return false;
        if (ca.isEmpty())
            return true;
    }
}

int createTempFile(const QString &folder, mode_t mode, QString *path)
{
    static int counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = QStringLiteral("%1/.svvorn-%2-%3.part").arg(folder, QString::number(::getpid()), QString::number(++counter));
        const QByteArray name = QFile::encodeName(*path);
        // Remembered before it exists, so that no stop falls between.
        rememberPart(name);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another try, with the next counter value. Other
        // failures return at once with errno still set for the caller's message.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace Svvorn

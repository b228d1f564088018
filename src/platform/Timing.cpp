#include "platform/Timing.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <vector>

namespace Timing {

namespace {

// A real interval after the speed-up: 0 stays 0, anything else is >= 1 ms.
qint64 scaledMs(qint64 ms)
{
    if (ms <= 0)
        return 0;
    const qint64 scaled = std::llround(double(ms) / timeScale());
    return std::max<qint64>(1, scaled);
}

int qtInterval(qint64 ms)
{
    return int(std::min<qint64>(scaledMs(ms), INT_MAX));
}

// The test start time of the wall clock (SOLVANE_CLOCK_START, local time,
// "yyyy-MM-ddTHH:mm:ss"), honoured only under a test root; invalid when
// unset, unparsable or outside a test root.
QDateTime testClockStart()
{
    if (qEnvironmentVariableIsEmpty("SOLVANE_ROOT"))
        return QDateTime();
    const QDateTime start =
        QDateTime::fromString(qEnvironmentVariable("SOLVANE_CLOCK_START"), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return start.isValid() ? start : QDateTime();
}

class SystemClock : public Clock {
public:
    SystemClock() : mStart(testClockStart()), mStartMonotonic(monotonicMs()) {}

    // With a test start time the wall clock begins there and runs
    // timeScale() times as fast as real time, in step with the timers.
    QDateTime now() const override
    {
        if (!mStart.isValid())
            return QDateTime::currentDateTime();
        const double elapsed = double(monotonicMs() - mStartMonotonic) * timeScale();
        return mStart.addMSecs(std::llround(elapsed));
    }

    qint64 monotonicMs() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    qint64 monotonicUs() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void sleepMs(qint64 ms) override { sleepUs(ms * 1000); }

    void sleepUs(qint64 us) override
    {
        if (us <= 0)
            return;
        const double usec = std::max(1.0, std::round(double(us) / timeScale()));
        timespec left{};
        left.tv_sec = time_t(usec / 1e6);
        left.tv_nsec = long(std::fmod(usec, 1e6) * 1000.0);
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

private:
    const QDateTime mStart;
    const qint64 mStartMonotonic;
};

SystemClock &systemClock()
{
    static SystemClock instance;
    return instance;
}

std::atomic<Clock *> gClock{nullptr};

// Where the fake monotonic clock starts, so that 0 never looks like "now".
const qint64 kFakeMonotonicStart = 1000000;

} // namespace

Clock &clock()
{
    Clock *c = gClock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void setClock(Clock *c)
{
    gClock.store(c, std::memory_order_release);
}

bool WakeableWait::waitMs(qint64 ms, const std::function<bool()> &done)
{
    if (&clock() != &systemClock()) {
        if (!done())
            clock().sleepMs(ms);
        return done();
    }
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(scaledMs(ms)), done);
}

void WakeableWait::wake()
{
    // Taken so that a waiter between its look at done() and its wait is
    // already waiting when it is told.
    { std::lock_guard lock(mMutex); }
    mChanged.notify_all();
}

double timeScale()
{
    bool ok = false;
    const double v = qEnvironmentVariable("SOLVANE_TIME_SCALE").toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return 1.0;
    return v;
}

// ---------------------------------------------------------------------------
// FakeClock

struct FakeClock::Impl {
    struct Entry {
        quint64 seq = 0;
        qint64 deadline = 0;
        Timer *timer = nullptr;          // a Timer, or else a single-shot call:
        std::function<void()> fn;
        QPointer<QObject> context;
        bool hasContext = false;
    };

    mutable QMutex mutex;
    QDateTime wallAtZero;   // the wall-clock time at offset 0
    qint64 offset = 0;      // milliseconds advanced so far
    quint64 nextSeq = 1;
    std::vector<Entry> entries;

    // Under the mutex.
    quint64 add(Entry entry)
    {
        entry.seq = nextSeq++;
        entries.push_back(std::move(entry));
        return entries.back().seq;
    }
    void removeTimer(Timer *timer)
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [timer](const Entry &e) { return e.timer == timer; }),
                      entries.end());
    }
};

// ---------------------------------------------------------------------------
// Timer

struct Timer::Impl {
    qint64 interval = 0;
    bool singleShot = false;
    QTimer *qtimer = nullptr;              // the system clock's timer
    FakeClock *fake = nullptr;             // the fake clock it is registered with
    std::atomic<bool> fakeActive{false};   // set under that clock's mutex
    qint64 dueUs = -1;                     // startUs: when the system timer may fire
};

Timer::Timer(QObject *parent) : QObject(parent), d(new Impl)
{
    // A child, so that it lives (and moves) with the Timer's thread.
    d->qtimer = new QTimer(this);
    connect(d->qtimer, &QTimer::timeout, this, [this] {
        if (d->dueUs >= 0) {
            if (clock().monotonicUs() < d->dueUs) {
                d->qtimer->start(0);
                return;
            }
            d->dueUs = -1;
        }
        emit timeout();
    });
}

Timer::~Timer()
{
    stop();
    delete d;
}

void Timer::setInterval(qint64 ms)
{
    d->interval = std::max<qint64>(0, ms);
    if (isActive())
        start();
}

qint64 Timer::interval() const
{
    return d->interval;
}

void Timer::setSingleShot(bool singleShot)
{
    d->singleShot = singleShot;
    d->qtimer->setSingleShot(singleShot);
}

bool Timer::isSingleShot() const
{
    return d->singleShot;
}

bool Timer::isActive() const
{
    return d->qtimer->isActive() || d->fakeActive.load();
}

void Timer::start()
{
    stop();
    if (auto *fake = dynamic_cast<FakeClock *>(&clock())) {
        QMutexLocker lock(&fake->d->mutex);
        FakeClock::Impl::Entry entry;
        entry.deadline = fake->d->offset + d->interval;
        entry.timer = this;
        fake->d->add(std::move(entry));
        d->fake = fake;
        d->fakeActive = true;
        return;
    }
    d->qtimer->setSingleShot(d->singleShot);
    d->qtimer->start(qtInterval(d->interval));
}

void Timer::start(qint64 ms)
{
    d->interval = std::max<qint64>(0, ms);
    start();
}

void Timer::startUs(qint64 us)
{
    us = std::max<qint64>(0, us);
    if (dynamic_cast<FakeClock *>(&clock())) {
        d->singleShot = true;
        start(us / 1000);
        return;
    }
    stop();
    const qint64 wait = std::llround(double(us) / timeScale());
    d->singleShot = true;
    d->dueUs = clock().monotonicUs() + wait;
    d->qtimer->setSingleShot(true);
    d->qtimer->start(int(std::min<qint64>(wait / 1000, INT_MAX)));
}

void Timer::stop()
{
    d->dueUs = -1;
    d->qtimer->stop();
    if (FakeClock *fake = d->fake) {
        QMutexLocker lock(&fake->d->mutex);
        fake->d->removeTimer(this);
        d->fakeActive = false;
        d->fake = nullptr;
    }
}

void singleShot(qint64 ms, QObject *context, std::function<void()> fn)
{
    if (!fn)
        return;
    if (auto *fake = dynamic_cast<FakeClock *>(&clock())) {
        QMutexLocker lock(&fake->d->mutex);
        FakeClock::Impl::Entry entry;
        entry.deadline = fake->d->offset + std::max<qint64>(0, ms);
        entry.fn = std::move(fn);
        entry.context = context;
        entry.hasContext = context != nullptr;
        fake->d->add(std::move(entry));
        return;
    }
    if (context)
        QTimer::singleShot(qtInterval(ms), context, std::move(fn));
    else
        QTimer::singleShot(qtInterval(ms), std::move(fn));
}

// ---------------------------------------------------------------------------
// FakeClock

FakeClock::FakeClock(const QDateTime &start) : d(new Impl)
{
    d->wallAtZero = start;
}

FakeClock::~FakeClock()
{
    Clock *self = this;
    gClock.compare_exchange_strong(self, nullptr);
    {
        QMutexLocker lock(&d->mutex);
        for (const Impl::Entry &e : d->entries) {
            if (e.timer) {
                e.timer->d->fakeActive = false;
                e.timer->d->fake = nullptr;
            }
        }
        d->entries.clear();
    }
    delete d;
}

QDateTime FakeClock::now() const
{
    QMutexLocker lock(&d->mutex);
    return d->wallAtZero.addMSecs(d->offset);
}

qint64 FakeClock::monotonicMs() const
{
    QMutexLocker lock(&d->mutex);
    return kFakeMonotonicStart + d->offset;
}

void FakeClock::sleepMs(qint64 ms)
{
    {
        QMutexLocker lock(&d->mutex);
        d->offset += std::max<qint64>(0, ms);
    }
    // A loop polling a fake clock should not starve the thread advancing it.
    QThread::yieldCurrentThread();
}

void FakeClock::setNow(const QDateTime &when)
{
    QMutexLocker lock(&d->mutex);
    d->wallAtZero = when.addMSecs(-d->offset);
}

void FakeClock::advance(qint64 ms)
{
    QMutexLocker lock(&d->mutex);
    const qint64 target = d->offset + std::max<qint64>(0, ms);
    for (;;) {
        // The earliest due entry; ties go to the one armed first.
        auto due = d->entries.end();
        for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
            if (it->deadline > target)
                continue;
            if (due == d->entries.end() || it->deadline < due->deadline
                || (it->deadline == due->deadline && it->seq < due->seq))
                due = it;
        }
        if (due == d->entries.end())
            break;

        Impl::Entry fired = *due;
        d->offset = std::max(d->offset, fired.deadline);
        if (fired.timer && !fired.timer->d->singleShot) {
            // Re-arm before the callback, so that stop() inside it holds.
            due->deadline = fired.deadline + std::max<qint64>(1, fired.timer->d->interval);
            due->seq = d->nextSeq++;
        } else {
            d->entries.erase(due);
            if (fired.timer) {
                fired.timer->d->fakeActive = false;
                fired.timer->d->fake = nullptr;
            }
        }
        lock.unlock();

        if (fired.timer) {
            // The timer may be stopped or destroyed by a slot: not touched after.
            emit fired.timer->timeout();
        } else if (!fired.hasContext) {
            fired.fn();
        } else if (QObject *context = fired.context.data()) {
            if (context->thread() == QThread::currentThread())
                fired.fn();
            else
                QMetaObject::invokeMethod(context, fired.fn, Qt::QueuedConnection);
        }

        lock.relock();
    }
    d->offset = std::max(d->offset, target);
}

} // namespace Timing

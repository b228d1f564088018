#pragma once
// One small timing layer for every wait and timer, so that unit tests can
// drive time by hand (FakeClock) and integration tests can speed it up
// (SOLVANE_TIME_SCALE=N makes every wait and interval N times shorter).
// Under a test root (SOLVANE_ROOT set), SOLVANE_CLOCK_START
// ("yyyy-MM-ddTHH:mm:ss", local time) starts the system clock's wall time
// there, running SOLVANE_TIME_SCALE times as fast as real time.
#include <QDateTime>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Timing {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (local time zone).
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never goes backwards.
    virtual qint64 monotonicMs() const = 0;
    // The same clock in microseconds (whole milliseconds where it has no finer grain).
    virtual qint64 monotonicUs() const { return monotonicMs() * 1000; }
    // Blocks the calling thread for the given time (a fake clock advances).
    virtual void sleepMs(qint64 ms) = 0;
    // The same in microseconds; a clock without finer grain than
    // milliseconds waits the whole milliseconds it holds.
    virtual void sleepUs(qint64 us) { sleepMs(us / 1000); }
};

// The clock in force: the system clock unless a test installed another.
Clock &clock();
// Installs a clock (nullptr restores the system clock). Not owned.
void setClock(Clock *clock);

inline QDateTime now() { return clock().now(); }
inline qint64 monotonicMs() { return clock().monotonicMs(); }
inline qint64 monotonicUs() { return clock().monotonicUs(); }
inline void sleepMs(qint64 ms) { clock().sleepMs(ms); }
inline void sleepUs(qint64 us) { clock().sleepUs(us); }

// The speed-up factor of SOLVANE_TIME_SCALE (1 when unset or invalid).
double timeScale();

// A timer on the clock in force when it is started. With the system clock
// it runs on the Qt event loop of the thread that owns it (a QTimer with
// the interval divided by timeScale(), at least 1 ms when non-zero); with a
// FakeClock it fires when the fake time is advanced past its deadline.
// Changing the interval of an active timer restarts it, as QTimer does.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);
    ~Timer() override;

    void setInterval(qint64 ms);
    qint64 interval() const;
    void setSingleShot(bool singleShot);
    bool isSingleShot() const;
    bool isActive() const;

public slots:
    void start();
    void start(qint64 ms);
    // A single firing no earlier than us microseconds from now (sped up as
    // every wait). The system timers count whole milliseconds, so a shorter
    // wait is the event loop's passes until it is due, never a blocked
    // thread. A fake clock, whose time moves in whole milliseconds, fires it
    // at the millisecond it falls in (a shorter wait at its next advance).
    // The timer stays single-shot.
    void startUs(qint64 us);
    void stop();

signals:
    void timeout();

private:
    friend class FakeClock;
    struct Impl;
    Impl *d;
};

// Calls fn once after ms, in the thread of context (and not at all when
// context is destroyed first).
void singleShot(qint64 ms, QObject *context, std::function<void()> fn);

// A pause another thread can cut short: a loop that sleeps between looks
// at a stop flag waits here, and whoever changes what it looks at calls
// wake(), so the loop sees the change at once rather than after its pause.
// waitMs blocks up to ms (sped up as every wait) or until done() holds;
// done() is asked under the wait's lock first and after every wake(), so a
// change made before wake() is never missed. It returns done(). Under a
// fake clock the wait only moves the fake time, as sleepMs does.
class WakeableWait {
public:
    bool waitMs(qint64 ms, const std::function<bool()> &done);
    void wake();

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
};

// A clock for tests: time moves only when advanced. It may be read from
// any thread; timers fire on the thread that calls advance(), each with
// the time set to its deadline. A repeating timer re-arms at deadline +
// interval (1 ms for a zero interval), so it fires k times over k
// intervals; timers started by a callback fire in the same advance when
// their deadline is within it. sleepMs only moves the time: timers it
// passes fire at the next advance(). Destroying the clock detaches its
// timers and, when it is the clock in force, restores the system clock.
class FakeClock : public Clock {
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    ~FakeClock() override;
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    // Advances the time by ms (no timers fire from another thread's sleep).
    void sleepMs(qint64 ms) override;
    // Advances the time, firing every due timer in deadline order.
    void advance(qint64 ms);
    void setNow(const QDateTime &when);

private:
    friend class Timer;
    friend void singleShot(qint64 ms, QObject *context, std::function<void()> fn);
    struct Impl;
    Impl *d;
};

} // namespace Timing

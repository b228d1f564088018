#pragma once
// The ticking server time of a channel that outlives any one session (the
// propagation and administrator channels): it starts at a token's time and
// moves on by 10 seconds every 10 seconds on a thread of its own, which
// ends when the owner's stop flag is set (and is joined by stop()).
#include <QMutex>
#include <QString>

#include <atomic>
#include <thread>

class ServerTimeClock {
public:
    static constexpr qint64 kTickMs = 10000;

    ~ServerTimeClock() { join(); }

    // Sets the time from a token; the first call starts the ticker.
    void set(const QString &token, const std::atomic<bool> &stop);
    // The time as seconds since 1970 (a new server time after a refused token).
    void setSeconds(double seconds);
    QString token() const;
    QString seconds() const;
    void join();

private:
    void setLocked(double seconds);
    mutable QMutex mLock;
    double mSeconds = 0;
    QString mToken;
    std::thread mTicker;
};

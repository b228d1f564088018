#pragma once
// The machine's sleep and wake: notices before the system suspends and
// after it resumes, and a wake alarm at a given time.
//
// Notices come from systemd-logind's PrepareForSleep signal on the system
// bus. While it listens, PowerEvents holds a "delay" sleep inhibitor, so
// that the willSleep handlers (which may arm a wake alarm) run before the
// machine actually suspends; the inhibitor is released once they return and
// taken again after the wake. Without a system bus (containers, tests) no
// notice ever arrives, and the program goes on without them.
//
// The wake alarm is the real-time clock's ("/sys/class/rtc/rtc0/wakealarm",
// re-rooted under SOLVANE_ROOT like every absolute path): the alarm is
// cleared, then set to the time in seconds since the epoch.
#include <QDateTime>
#include <QObject>

#include <optional>
#include <QString>

class PowerEvents : public QObject {
    Q_OBJECT
public:
    // The process's instance, made on first use on the calling thread's
    // event loop (call it first on the main thread).
    static PowerEvents *shared();

    // Starts listening on the system bus; false (and a reason) when there
    // is no bus or logind does not answer. Safe to call again.
    bool start(QString *reason = nullptr);
    bool isListening() const { return mListening; }

    // Delivers a notice as if it came from the system (tests, and callers
    // that learn of a sleep another way).
    void deliver(bool goingToSleep);

    // Arms the real-time clock to wake the machine at `when`; false when
    // the clock cannot be written or the time is not in the future.
    static bool scheduleWakeAt(const QDateTime &when, QString *reason = nullptr);
    static QString wakeAlarmPath();

    // Asks logind to suspend the machine, or to switch it off, over the
    // system bus (never through a shell); false and a reason when there is
    // no bus, logind refuses, or an inhibitor holds it (*notReady then).
    static bool requestSuspend(QString *reason = nullptr, bool *notReady = nullptr);
    static bool requestPowerOff(QString *reason = nullptr);
    // logind's idle hint: whether the machine's sessions are all idle; no
    // value (and a reason) without a system bus or logind.
    static std::optional<bool> idleHint(QString *reason = nullptr);

signals:
    void willSleep();
    void didWake();

private slots:
    void prepareForSleep(bool start);

private:
    explicit PowerEvents(QObject *parent = nullptr);
    bool takeInhibitor();
    void releaseInhibitor();

    bool mListening = false;
    int mInhibitorFd = -1;
};

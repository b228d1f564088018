#pragma once
// TimerData: a profile's record of the delayed start of a backup: the timer
// that would start it, the delay count shown to the user, whether the user
// enabled the delay, whose account it is, and whether a continuous-
// protection change asked for it. The session registry keeps one record per
// profile; the daemon controller creates and queries it.
//
// The record carries state only. The controller arms it after a walk of a
// deduplicating account's set, but the record's own start
// (initiateBackupTimer()) and checkForTimerCount() do nothing: no timer is
// ever started by the record, so its delayed start is never pending, and
// its count stays 0 unless a caller sets it. Every field may be read and written from any thread; the
// timer is stopped and dropped only on the main thread.
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace Timing {
class Timer;
}

class TimerData {
public:
    TimerData();
    // Stops a timer that is still running.
    ~TimerData();
    TimerData(const TimerData &) = delete;
    TimerData &operator=(const TimerData &) = delete;

    // The record owns the timer it is given (it is deleted on its own
    // thread when dropped); nullptr when there is none.
    Timing::Timer *startBackupTimer() const;
    void setStartBackupTimer(Timing::Timer *timer);
    // A timer is present and still running: the delayed start is pending.
    bool hasValidTimer() const;

    qint64 timerCount() const;
    void setTimerCount(qint64 count);
    bool isTimerEnabled() const;
    void setIsTimerEnabled(bool enabled);
    // "" after construction.
    QString username() const;
    void setUsername(const QString &name);
    // The daemon controller; not owned.
    QObject *mainController() const;
    void setMainController(QObject *controller);
    bool isCDPEvent() const;
    void setIsCDPEvent(bool isCDP);

    // Asynchronously, on the main thread: a timer that is present and still
    // running is stopped and dropped. Without a timer, nothing happens.
    void InvalidateTimerData();

    // The delayed start is not present in this system: both do nothing.
    void initiateBackupTimer(const QVariantMap &startDetails);
    void checkForTimerCount(const QVariantMap &details);

    // Reads the delay settings of username from the settings file of the
    // console user's application: "StartBackupTimer" becomes
    // isTimerEnabled; without "StartBackupTimerTextFieldValue" the count
    // becomes 1, otherwise, while the delay is enabled and no timer runs,
    // the count becomes that value.
    void checkForTimerDetails(const QString &consoleUserName);

private:
    mutable QMutex mLock;
    QPointer<Timing::Timer> mStartBackupTimer;
    qint64 mTimerCount = 0;
    bool mIsTimerEnabled = false;
    QString mUsername = QString(QLatin1String(""));
    QPointer<QObject> mMainController;
    bool mIsCDPEvent = false;
};

#pragma once
// SizeCalculationScheduler: decides when the two background size
// calculators (online and local set) run, for which account, and when they
// stop. The applications and the daemon agree through each set's flag file
// and the "--" marks of its size list (see HVSizeCalculationDelegate.h):
//
//   missing or empty   nothing to calculate; a running calculation stops
//   <account>          the entries marked "--" (all after a client's
//                      request) wait for a calculation for that account
//   <account>.progress a calculation for that account is under way
//
// The flag's text names the account whose lists the daemon then reads and
// writes, so it counts only when it is a safe name; anything else
// unschedules the set.
//
// An empty flag means nothing to calculate: the daemon measures a set only
// when a flag names an account (a client's request, a writer that added
// "--" entries, the end of one of its backups).
//
// Everything runs on the scheduler's own thread: the 5-second tick, the
// client requests (queued there, so that a stop's 3-second pause never
// holds the channel) and the start-up re-arming of runs a killed daemon
// left marked ".progress".
#include "enumeration/HVSizeCalculationDelegate.h"
#include "enumeration/SVSizeCalculator.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

class SizeCalculationScheduler : public QObject {
    Q_OBJECT
public:
    // Who sits at the console and which account is signed in there.
    struct Context {
        QString consoleUser;
        QString account;
    };
    using ContextSource = std::function<Context()>;

    static constexpr qint64 kTickMs = 5000;
    // A set starts a new run no sooner than this after its last start.
    static constexpr qint64 kMinimumSecondsBetweenRuns = 4;

    explicit SizeCalculationScheduler(ContextSource context, QObject *parent = nullptr);
    ~SizeCalculationScheduler() override;

    // The process's scheduler once start() has run (nullptr before).
    static SizeCalculationScheduler *shared();

    // Moves to a thread of its own, re-arms both sets and starts the tick.
    void start();
    // Stops the tick, waits for running calculations and ends the thread;
    // the scheduler may then be deleted from any thread.
    void shutdown();

    // The channel's requests; each is queued onto the scheduler's thread.
    void requestCalculateSize(const QString &account);
    void requestStopSizeCalculationOfUIDisplay();
    void requestBackupSetChanged(const QString &changeType);
    void requestStopBackgroundSizeCalculator(bool isLocal);
    // A backup of the set ended (whatever its outcome): queued like the
    // channel's requests.
    void requestMeasureAfterRun(bool isLocal, const QString &account);

    // The work itself, on the calling thread (the scheduler's, or a test's).
    void backupSetDidChange() { tickSet(false); }
    void localBackupSetDidChange() { tickSet(true); }
    void CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin(const QString &account);
    void StopSizeCalculationOfUIDisplay();
    void backupSetChanged(const QString &changeType);
    void stopBackgroundSizeCalculator(bool isLocal);
    void unscheduleSizeCalculation(bool isLocal);
    void reStartSizeCalacualtion(bool isLocal);
    // Every entry of the console account's set measured again at the next
    // tick (a request of the daemon's own, once): the files a run backed
    // up may have grown, and the set's sizes would otherwise show the
    // figures from before it until the set changes. Another account's run
    // changes nothing here.
    bool measureAfterRun(bool isLocal, const QString &account);

    // The older runner's pass before a local-drive job: a selected path
    // that the account's user or hidden-file rule leaves out is entered
    // with 0 in the table returned (even when it does not exist); the
    // others go to the foreground calculator, which measures them without
    // a flag file and reports to no list. Nothing happens while a
    // continuous-protection backup runs.
    QVariantMap calculateSizeInBackground(const QStringList &selected, const QString &account, const QString &profile,
                                          bool isFat, bool continuousBackupRunning);
    // The runner's stop of that pass (its job ended).
    void stopForegroundSizeCalculator();
    SVSizeCalculator &foregroundCalculator() { return *mSizeCalculator; }

    SVSizeCalculator &calculator(bool isLocal) { return isLocal ? *mLocalCalculator : *mOnlineCalculator; }
    HVSizeCalculationDelegate &delegate(bool isLocal) { return isLocal ? *mLocalDelegate : *mOnlineDelegate; }
    // The calculators' pause (tests shorten it).
    void setSleeper(std::function<void(int)> sleeper);

private:
    void tickSet(bool isLocal);
    SizeListFiles::SetFiles filesNow(bool isLocal, QString *home, QString *console) const;

    ContextSource mContext;
    std::unique_ptr<HVSizeCalculationDelegate> mOnlineDelegate, mLocalDelegate;
    std::unique_ptr<SVSizeCalculator> mOnlineCalculator, mLocalCalculator;
    // Takes none of the calculator's callbacks: the older runner's job
    // keeps only the zeros of what it leaves out.
    struct ForegroundDelegate : SVSizeCalculator::Delegate {
        void Cancel() override {}
    } mForegroundDelegate;
    std::unique_ptr<SVSizeCalculator> mSizeCalculator;
    qint64 mPreviousStartMs[2] = {-1, -1};
    std::function<void(int)> mSleeper;
    QThread *mThread = nullptr;
    QObject *mTickAnchor = nullptr;
};

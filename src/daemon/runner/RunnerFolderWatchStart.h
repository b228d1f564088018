#pragma once
// Which folder watch a profile runs, made again at every read of the
// profile's files: the watch of the account its last sign-in names, while
// that account's continuous protection is on and its backup set holds a
// folder.
//
// - The account's protection turned off or its set emptied: the watch
//   stops (the account stays the profile's watched one).
// - The same account with another check interval or a rewritten backup
//   set: the watch starts again on the new set and interval, when the
//   interval lies from 1 second to an hour; otherwise the running watch
//   stays as it is.
// - Another account: the earlier account's watch stops, a folder-watch
//   run of the profile is cancelled, its waiting changes go, and the new
//   account's watch starts. A run that was cancelled is given five seconds
//   (on the test clock's scale) to end first: until then no watch of the
//   new account starts, and the reads that come meanwhile wait for the
//   switch to end (the last of them is applied then).
// - A deduplicating account gets no watch here: its changes go through
//   continuous protection's own driver. Switching to one still stops the
//   earlier watch and cancels its run, and remembers the account.
//
// Main thread only; the reads below the home are the caller's.
#include "runner/RunnerFolderWatch.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class RunnerFolderWatchStart {
public:
    struct Hooks {
        // A watch of the account (not started yet), owned by the caller's
        // object tree; null when none can be made.
        std::function<RunnerFolderWatch *(const RunnerFolderWatch::Account &)> makeWatch;
        // Cancels a folder-watch run of the profile, when one runs; true
        // when it cancelled one.
        std::function<bool()> cancelRun;
    };
    explicit RunnerFolderWatchStart(Hooks hooks) : mHooks(std::move(hooks)) {}
    ~RunnerFolderWatchStart();

    // The profile's signed-in account as just read: its name (empty when
    // the profile names none) and its watch, when protection is on.
    void initialize(const QString &signedIn, const std::optional<RunnerFolderWatch::Account> &watched);

    RunnerFolderWatch *watch() const { return mWatch; }
    const QString &previousUser() const { return mPreviousUser; }
    qint64 previousIntervalSeconds() const { return mPreviousInterval; }

    static qint64 intervalSeconds(int frequency) { return RunnerFolderWatch::intervalMs(frequency) / 1000; }
    // A switch of account waiting for its cancelled run to end.
    bool switchUnderWay() const { return mSwitch.has_value(); }
    static constexpr qint64 kCancelWaitMs = 5000;

private:
    struct Read {
        QString signedIn;
        std::optional<RunnerFolderWatch::Account> watched;
    };
    void stopWatch();
    bool startWatch(const RunnerFolderWatch::Account &account);
    void finishSwitch(const RunnerFolderWatch::Account &account);

    Hooks mHooks;
    QPointer<RunnerFolderWatch> mWatch;
    QString mPreviousUser;
    qint64 mPreviousInterval = 0;
    QString mSetFileStamp;
    // The account a switch goes to while its cancelled run ends, and the
    // last read that came meanwhile.
    std::optional<RunnerFolderWatch::Account> mSwitch;
    std::optional<Read> mReadDuringSwitch;
    QObject mWaitContext;
};

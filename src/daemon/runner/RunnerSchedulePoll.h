#pragma once
// The job runner's own scheduler: every 30 seconds (on the test clock's
// scale) it reads the profiles' schedules archives and starts the first
// due backup through the runner, one run at a time. It runs only when the
// daemon's "LegacyJobRunner" setting is on; the daemon's schedule watcher
// does not run then.
//
// A record is due when it waits and its time lies 0 to 15 minutes back, or
// further back when the account's missed-jobs setting asks for missed runs.
// A due record runs the kind of job it names: an online backup, a backup
// to the local drive, or a restore of the account's saved restore set;
// one refused by the poll's rules (all schedules turned off, the account's
// plan, the battery rule, support mode) moves on without a run and its
// reason is traced.
// While the archive holds an immediate record, the other records are left
// as they are. A due record is claimed: it waits no more (status 1) and
// goes to the archive's end while its run goes on, so that the monitors
// show it running and no poll starts it twice; when the run ended, or at
// once when it does not run, it moves on from its time to its first time
// after now (advanceAfterRun): an hourly one the next hour (it stays
// hourly), a daily one a day on, a weekly one seven days, a monthly one a
// calendar month, a selected-days one to the next listed day; an immediate
// one, or one of a code without a frequency of its own, is removed. A
// record left claimed by a daemon that ended during its run moves on as a
// missed one at the next start (releaseClaims). A record whose time
// passed without a run moves on the same way, except that an hourly one
// takes this hour's time (missedTime) and one of a code without a
// frequency keeps its time; its account's interrupted session leaves the
// logout state. No poll runs while a runner run is active, and a second
// due record waits for a later poll; a due record whose run is refused (an
// account without login details, the account's own backup running) moves
// on and is traced. A record written without its user's home folder is
// repaired first (repairRecord) and written back with the moves.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QList>
#include <QPair>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace RunnerSchedule {

// Whether the record is due now.
bool isDue(const SolvaneScheduleItem &item, const QDateTime &now, bool startMissed);

// The record's next time after now by its frequency, for a record that
// runs now or ran; an invalid time for a record that runs once (immediate,
// or a code without a frequency of its own): it is removed.
QDateTime nextTime(const SolvaneScheduleItem &item, const QDateTime &now);

// Where a waiting record whose time passed without a run moves at now: an
// hourly one to this hour at its minute and second (a minute that passed
// within the due window still runs at the next poll), the others as
// nextTime has them; an invalid time for an immediate record (removed);
// none for a code without a frequency of its own, which keeps its time.
std::optional<QDateTime> missedTime(const SolvaneScheduleItem &item, const QDateTime &now);

// The schedules archive of the profile whose home folder is given.
QString archiveFor(const QString &home);

// Repairs a record written without the home folder of its user: a
// processReferenceFile under no home folder ("/home/" or consoleHome) takes
// consoleHome in front when the joined path exists there (no link followed
// on the way, none at its end, and not outside consoleHome), and then a
// username without ": " gets ": " and consoleUser. Answers whether the
// record changed.
bool repairRecord(SolvaneScheduleItem &item, const QString &consoleUser, const QString &consoleHome);

// The end, at now, of the run of the record (as it was due) in the
// profile whose home folder is given, or the refusal of its run: the
// record, claimed for the run (status 1, at the archive's end; or set
// waiting again meanwhile), moves on to its first time after now by its
// frequency and waits again, or leaves when it runs once (immediate, or a
// code without a frequency of its own). No other record is touched (a
// record of another time that fell due meanwhile keeps its chance).
// Answers whether a record moved.
bool advanceAfterRun(const QString &home, const QString &profile, const SolvaneScheduleItem &record, const QDateTime &now);

// The session log of a scheduled record's run or refusal, made at now in
// the record owner's session-log folder (the profile's
// "<SessionLogsNewFolderPath>/Backup" or ".../Restore"): the file
// " MM-dd-yyyy-HH-mm-ss" (its name begins with a blank) and its errors
// twin, the same with "_error". The folders are not made here.
// The session log's file name at now.
QString sessionLogName(const QDateTime &now);
// The session log's file name of a run that starts now, by the daemon's
// clock: a scheduled run's as above; any other run's "MM-dd-yyyy-HH-mm-ss".
QString runSessionLogName(bool scheduled);
struct SessionLogPaths {
    QString session, errors;
};
SessionLogPaths sessionLogFor(const SolvaneScheduleItem &item, const QString &sessionLogsFolder, const QDateTime &now);

// A scheduled backup stopped because its set changed starts again: its
// claimed record waits again at its own time (the poll starts it while
// that lies in its due window, else moves it on as a missed one). Answers
// whether it was found.
bool releaseForRestart(const QString &home, const QString &profile, const SolvaneScheduleItem &record);

// At the daemon's start: the records a daemon that ended during their run
// left running (status 1) wait again, moved on as missed ones (missedTime).
// Answers how many there were.
int releaseClaims(const QString &home, const QString &profile, const QDateTime &now);

} // namespace RunnerSchedule

class RunnerSchedulePoll : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 30000;

    // Busy: an interactive job of the account holds the start; Failed: the
    // start failed for a reason of its own (its starter traces it);
    // Pending: the account's login is being checked first, and the starter
    // tells startEnded how it went (no poll runs meanwhile: runActive
    // answers yes); LoginRefused: the account did not log in (its starter
    // told the user why).
    enum class StartResult { Started, Busy, InvalidAccount, Failed, Pending, LoginRefused };

    struct Hooks {
        // home folder -> profile of every local user.
        std::function<QMap<QString, QString>()> profiles;
        // Starts the runner's run of the record (its backup or restore);
        // Busy: an interactive job of the account runs; Failed: the start
        // failed otherwise.
        std::function<StartResult(const SolvaneScheduleItem &item)> startRun;
        // Why the due record must not run now; empty when it may. The hook
        // tells the user itself; the poll traces the reason.
        std::function<QString(const SolvaneScheduleItem &item, const QString &home, const QString &profile)> refusal;
        // Whether a runner run is active now (no poll then).
        std::function<bool()> runActive;
        // Whether the account wants missed runs started late.
        std::function<bool(const QString &home, const QString &account)> startMissed;
        // Told of each waiting backup record whose time lies ahead, at a
        // poll that starts nothing in its archive.
        std::function<void(const SolvaneScheduleItem &item, const QString &home, const QString &profile)> waitingBackup;
        // Told of the profile's records as each poll read them (none
        // without an archive), before any run starts.
        std::function<void(const QString &home, const QString &profile, const QList<SolvaneScheduleItem> &records)> records;
        // Told of each due record that moved on without a run.
        std::function<void(const SolvaneScheduleItem &item, const QString &profile)> movedOn;
        // Told of a due record that moved on because a job of its account
        // ran, with the text the schedule trace got.
        std::function<void(const SolvaneScheduleItem &item, const QString &home, const QString &profile, const QString &text)>
            busy;
        // The console user's name (records without a home are repaired
        // with that user's home folder); none: no repair.
        std::function<QString()> consoleUser;
        // Whether the active run is a folder watch's (continuous) run.
        std::function<bool()> continuousRun;
        // Stops the active continuous run for a scheduled record that fell
        // due; the record starts at a poll after the run ended.
        std::function<void()> cancelContinuous;
    };

    explicit RunnerSchedulePoll(Hooks hooks, QObject *parent = nullptr);

    // Polls every kPollMs: each profile's archive is read and rewritten on
    // a worker counted against the profile's user, and a due record's
    // account files are read ahead before it starts, so that a user's hung
    // home holds neither the daemon's thread nor the other profiles' polls.
    void start();
    // One poll, all on the calling thread; answers whether a run started.
    bool pollOnce();
    // Whether a continuous run was stopped for a due record that has not
    // had its poll yet: no continuous run starts meanwhile.
    bool holdsContinuous() const { return mPreempting; }
    // The end of a Pending start of the record due in the profile whose
    // home is given: a record that did not start moves on.
    void startEnded(const SolvaneScheduleItem &due, const QString &home, const QString &profile, StartResult result);

private:
    // What one profile's archive gave: its records as written back, the
    // first due one, the backups waiting ahead.
    struct Scan {
        bool archive = false;
        bool written = false;
        QString error;
        std::optional<SolvaneScheduleItem> due;
        QList<SolvaneScheduleItem> ahead, read;
        // The accounts of the records whose time passed without a run.
        QStringList passedAccounts;
    };
    static Scan scan(const QString &home, const QString &profile, uid_t owner, const QString &consoleUser,
                     const QString &consoleHome, const std::function<bool(const QString &, const QString &)> &startMissed);
    // The hooks told of a profile's scan; answers the due record to start,
    // if any.
    std::optional<SolvaneScheduleItem> take(const QString &home, const QString &profile, const Scan &scanned);
    // The due record's rules and start; answers whether a run started.
    bool startDue(const SolvaneScheduleItem &due, const QString &home, const QString &profile);
    // What a start that did not run its record traces and tells.
    void notStarted(const SolvaneScheduleItem &due, const QString &home, const QString &profile, StartResult result);
    // The claimed record that did not run moves on, on a worker of the
    // profile's user (the archive lies below the home).
    void moveOnLater(const SolvaneScheduleItem &due, const QString &home, const QString &profile);
    void pollInTurn();
    // A poll while the runner's run goes on: no record starts; a due one
    // stops a continuous run.
    void runInProgress();
    // What a poll during a run found in one profile's archive.
    void dueDuringRun(bool due);
    // Whether a record of the profile's archive is due now (read only).
    static bool anyDue(const QString &home, const QString &profile, uid_t owner,
                       const std::function<bool(const QString &, const QString &)> &startMissed);
    void pollNextProfile();

    Hooks mHooks;
    // The profiles the poll under way has still to look at.
    QList<QPair<QString, QString>> mWaiting;
    QString mConsoleUser, mConsoleHome;
    bool mPolling = false;
    // A continuous run was stopped for a due record and has not ended yet.
    bool mPreempting = false;
};

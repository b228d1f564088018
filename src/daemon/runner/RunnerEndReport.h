#pragma once
// The reports at the end of a job runner run besides its desktop notice:
// the e-mail report, when the user's notification settings ask for one
// (the runner's own report, posted to the account server's notification
// script with each form value encoded on its own; a script that answers
// with an error is a failure), and, after a scheduled backup whose user
// chose it ("PowerAfterScheduledJob " in the application defaults), the
// machine switched off through logind (never through a shell); else a run
// the machine woke for puts it back to sleep.
//
// They block (the e-mail on the account server, the power actions on the
// system bus): sendInBackground() runs them on a thread of its own.
#include "model/SolvaneScheduleItem.h"
#include "runner/RunnerRun.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace RunnerEndReport {

struct Run {
    QString account, profile;
    bool restore = false;
    // A backup to a local drive: its report is a local backup's.
    bool local = false;
    // How the run started: "Scheduled", "FolderWatch" or "Restore".
    QString origin;
    QVariantMap finalFrame;
    // The session log the run's job wrote (empty when none): the
    // power-off and the e-mail's addressees are told there too.
    QString sessionLog;
    // How the job's records told its end, and when the schedule that
    // started the run was due (invalid for other starts).
    RunnerRun::Job::End end;
    QDateTime scheduleTime;
    // The machine was woken for the run: it is put back to sleep after it
    // (unless it is switched off).
    bool wokeForRun = false;
    // Runs on the reports' thread once the e-mail is sent (or was not
    // due), before the machine sleeps or goes off; empty for nothing.
    std::function<void()> afterSent;
    // The end of the session log that the e-mail's line goes before (what
    // its job logged after reporting); empty: the line is appended.
    QString sessionTail;
};

// The run of a scheduled job that was refused before it started: a
// failure with nothing considered, its message the refusal's text.
Run refusedRun(const SolvaneScheduleItem &item, const QString &account, const QString &profile, const QString &message,
               const QString &sessionLog = QString());

// Whether a scheduled run of item that begins at now is one the machine
// woke for: it woke (lastWake) within the five minutes before, and the
// item's user has the machine woken for his schedules
// ("SleepWakeupModeKey" of the application defaults).
bool wokeFor(const SolvaneScheduleItem &item, const QDateTime &lastWake, const QDateTime &now);

// The e-mail report of a run: the form posted (each value encoded on its
// own), its subject and its text.
struct Email {
    QString addresses, subject, content;
    QByteArray body() const;
};
// The report of run for the stored addresses, built as of now.
Email emailFor(const Run &run, const QString &storedAddresses);

// Whether the run's user asked for the machine to go off after a
// scheduled job; never after a folder-watch backup or a restore.
bool powerOffWanted(const Run &run);

// The e-mail decision and post; true when a report went out.
bool sendEmail(const Run &run);

// The e-mail, then the power-off when wanted, else, for a run the machine
// woke for, a suspend 40 seconds later, on a new thread.
void sendInBackground(const Run &run);

} // namespace RunnerEndReport

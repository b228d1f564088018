#pragma once
// The reports at the end of a job runner run besides its desktop notice:
// the e-mail report, when the user's notification settings ask for one
// (posted as the scheduled jobs' reports are, each form value encoded as a
// whole), and, after a scheduled backup whose user chose it
// ("PowerAfterScheduledJob " in the application defaults), the machine
// switched off through logind (never through a shell).
//
// Both block (the e-mail on the account server, the power-off on the
// system bus): sendInBackground() runs them on a thread of its own.
#include <QString>
#include <QVariantMap>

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
    // power-off is told there too.
    QString sessionLog;
};

// Whether the run's user asked for the machine to go off after a
// scheduled job; never after a folder-watch backup or a restore.
bool powerOffWanted(const Run &run);

// The e-mail decision and post; true when a report went out.
bool sendEmail(const Run &run);

// The e-mail, then the power-off when wanted, on a new thread.
void sendInBackground(const Run &run);

} // namespace RunnerEndReport

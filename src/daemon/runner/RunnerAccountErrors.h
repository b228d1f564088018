#pragma once
// The account-level errors that end a job runner backup when the utility's
// index check reports them: the job runner installs the object that knows
// their messages and tells the account's clients.
#include "foundation/InstalledInterface.h"

#include <QString>

#include <optional>

class RunnerAccountErrors : public InstalledInterface<RunnerAccountErrors> {
public:
    virtual ~RunnerAccountErrors() { uninstall(this); }

    // The message that ends the run of account in profile for the utility's
    // error text (its clients told), or none when the text holds no
    // account-level error. continuous: a folder-watch run. Any thread.
    virtual std::optional<QString> endsRun(const QString &errorText, const QString &account, const QString &profile,
                                           bool continuous) = 0;
    // The failures a run counts that ends with message, a message endsRun
    // gave (a wrong password counts one); 0 for any other.
    virtual int failuresCounted(const QString &message) const = 0;
    // A runner run's engine reported an account-level error (errorText,
    // its utility's text): the account's clients are told, as for a check
    // (restore: the run is a restore; local: a backup to a drive). Main
    // thread.
    virtual void engineStopped(const QString &errorText, const QString &account, const QString &profile, bool restore,
                               bool continuous, bool local) = 0;
    // Whether the last runner run of account in profile was stopped on an
    // account-level error (endsRun found one, or engineStopped was told of
    // one); asked once at the run's end, which forgets it. Any thread.
    virtual bool takeAccountStop(const QString &account, const QString &profile) = 0;
    // A runner backup of account in profile has ended with its session log
    // written at sessionLog (empty: none); continuous: a folder-watch run,
    // whose log joins the day's continuous-protection log. It reads and
    // writes below the profile's home: a worker's, never the main thread.
    virtual void runEnded(const QString &account, const QString &profile, const QString &sessionLog, bool continuous) = 0;
};

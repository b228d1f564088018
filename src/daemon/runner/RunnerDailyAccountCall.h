#pragma once
// Before a scheduled job of a storage-service account the account-details
// script is asked for the account's current server names, at most once a
// day per account and once per job: the first check of a job considers
// the call, later checks of the same job leave it be until a job starts.
// No call goes out in the daemon's first five minutes, nor for an account
// without a call of its own when the account's servers were looked up by
// location since the last pass of the schedule poll (the lookup named
// them already). Main thread only.
#include <QDateTime>
#include <QHash>
#include <QString>

class HVBackupProgressLogger;

class RunnerDailyAccountCall {
public:
    static constexpr qint64 kMinutesBetweenCalls = 1440;

    struct Check {
        QString key;               // the account within its profile
        QString user;              // the account user name, for the traces
        QDateTime now;
        bool startedWithin5mins = false;
        bool locationLookupMade = false;
    };
    // Whether the script is called now; a call taken is dated now, so a
    // call under way is not started twice.
    bool take(const Check &check, HVBackupProgressLogger &logger);
    // A failed call is tried again at the next job.
    void callFailed(const QString &key) { mCalledPerDay.remove(key); }
    // A job started: its own check considers the call again.
    void jobStarted() { mScriptCall = false; }

private:
    bool mScriptCall = false;
    QHash<QString, QDateTime> mCalledPerDay;
};

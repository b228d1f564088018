#pragma once
// BackupRestoreMessage: the data of a "BackupRestore" frame, the older job
// path's request. It names a job type ("IntBackup", "IntLocalBackup",
// "IntRestore", "LocalIntRestore" or its other spelling "IntLocalRestore",
// "VersionRestore") and a state ("Start", "Stop", "Pause", "Resume",
// "BandwidthChanged") for an account at a profile. The applications send it
// to stop, pause or resume a job and to change a running backup's
// bandwidth; the daemon's job runner builds the same record for the runs it
// starts.
//
// Each named key is an optional field (a frame may lack any of them, and
// the daemon's own requests name no computer); what a job's controller
// reads beyond them ("DriveName", "CutOffTime", the restore set...) stays
// in extra, as sent, so that the frame comes out as it went in. A
// bandwidth change's value is typed here: the running backup stores it in
// the daemon's own preferences, so anything but a whole percentage is
// refused where the frame enters.
#include "protocol/ChannelRecordKeys.h"

#include <QPointer>

struct BackupRestoreMessage {
    std::optional<QString> JobType;
    std::optional<QString> State;
    std::optional<QString> UserName; // the account
    std::optional<QString> Profile;  // the local user the job runs for
    std::optional<QString> mpcName;  // the computer's name, as the applications send it
    // "Bandwidthvalue": a running backup's new bandwidth in percent, 0 to
    // 100; a "BandwidthChanged" request always names it.
    std::optional<qint64> Bandwidthvalue;
    // Refused when the data is not an object, a named key is not a text, or
    // "Bandwidthvalue" is anything but a whole number from 0 to 100 (a
    // fraction, a text, a boolean), or is missing from a bandwidth change.
    SOLVANE_CHANNEL_RECORD(BackupRestoreMessage, "BackupRestore");
    // Not on the wire: the connection the request came on (none for a
    // request the daemon makes itself; null once that connection closed).
    std::optional<QPointer<QObject>> asker;

    // The named keys' values; empty when the frame lacked the key.
    QString jobType() const { return JobType.value_or(QString()); }
    QString state() const { return State.value_or(QString()); }
    QString userName() const { return UserName.value_or(QString()); }
    QString profile() const { return Profile.value_or(QString()); }

    // A request the daemon builds for itself: the four keys it routes on,
    // no computer name.
    static BackupRestoreMessage request(const QString &jobType, const QString &state, const QString &userName,
                                        const QString &profile);
    // A request of an application: the five keys every one of them sends.
    static BackupRestoreMessage clientRequest(const QString &jobType, const QString &state, const QString &userName,
                                              const QString &profile, const QString &mpcName);
};

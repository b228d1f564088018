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
// What a job's controller reads beyond the named keys ("Bandwidthvalue",
// "DriveName", "CutOffTime", the restore set...) stays in extra, as sent,
// and value() reads it; a decoded record writes back just the named keys
// its frame had, so that the frame comes out as it went in.
#include "protocol/ChannelRecord.h"

#include <QFlags>

struct BackupRestoreMessage {
    enum Key : unsigned {
        JobTypeKey = 1u << 0,
        StateKey = 1u << 1,
        UserNameKey = 1u << 2,
        ProfileKey = 1u << 3,
        MpcNameKey = 1u << 4,
        AllKeys = (1u << 5) - 1,
    };
    Q_DECLARE_FLAGS(Keys, Key)

    QString jobType;  // "JobType"
    QString state;    // "State"
    QString userName; // "UserName": the account
    QString profile;  // "Profile": the local user the job runs for
    QString mpcName;  // "mpcName": the computer's name, as the applications send it
    QVariantMap extra; // every other key, as sent
    // The named keys toData writes: every one unless the record was decoded
    // from a frame without some, or built without them.
    Keys keys = AllKeys;

    static QString messageType() { return QStringLiteral("BackupRestore"); }
    // Refused when the data is not an object or a named key is not a text.
    static std::optional<BackupRestoreMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<BackupRestoreMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<BackupRestoreMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const BackupRestoreMessage &) const = default;

    // A request the daemon builds for itself: the four keys it routes on,
    // no computer name.
    static BackupRestoreMessage request(const QString &jobType, const QString &state, const QString &userName,
                                        const QString &profile);
    // A request of an application: the five keys every one of them sends.
    static BackupRestoreMessage clientRequest(const QString &jobType, const QString &state, const QString &userName,
                                              const QString &profile, const QString &mpcName);

    // A key of the request, named or kept in extra; fallback when absent.
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    bool contains(const QString &key) const;
    // Sets a key: a named one goes to its field (and is written), any other
    // to extra.
    void insert(const QString &key, const QVariant &value);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BackupRestoreMessage::Keys)

#pragma once
// UserDSStatusNotice: the registry's in-process "logOperationStatus"
// notice, what the console's channels hear of an account's work at a
// profile. Its kinds ("Type"):
// - "LastActivity": the account was active at the profile;
// - "BlockProfile": the profile was blocked or unblocked;
// - "BackupStatus": a backup ended, "Data" {"Status": code such as "0_0",
//   "AlertString" when it failed with a text};
// - "RegisterAlerts": the scheduler's alerts, "Data" a list of
//   {"AlertString", "AlertOperation"}, beside the keys the scheduler wrote.
// It never leaves the daemon; fromData/toData read and write it as the
// map the console's channels take it from.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

struct OperationStatusNotice {
    enum class Kind { LastActivity, BlockProfile, BackupStatus, RegisterAlerts };

    Kind kind = Kind::LastActivity; // "Type"
    QString userName;               // "UserName"
    QString profileName;            // "ProfileName"
    std::optional<QVariant> data;   // "Data", as its poster wrote it
    QVariantMap extra;              // the other keys of a poster (a scheduler's alerts)

    static OperationStatusNotice lastActivity(const QString &user, const QString &profile);
    static OperationStatusNotice blockProfile(const QString &user, const QString &profile);
    // alert is left out when empty.
    static OperationStatusNotice backupStatus(const QString &user, const QString &profile, const QString &status,
                                              const QString &alert = QString());

    // A backup's outcome: "Data"'s "Status" and "AlertString".
    QString backupStatusCode() const;
    QString backupAlert() const;
    // The scheduler's alerts: "Data" as a list.
    QVariantList alerts() const;

    static std::optional<OperationStatusNotice> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    bool operator==(const OperationStatusNotice &) const = default;
};

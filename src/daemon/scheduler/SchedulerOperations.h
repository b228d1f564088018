#pragma once
// What the scheduler asks of the rest of the daemon: which profiles there
// are, starting and stopping its jobs, what else runs for an account, and
// the continuous-protection backup it stops first. The daemon controller
// installs an implementation at start-up; tests install their own.
#include "protocol/CoreOperationRequest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class SchedulerOperations {
public:
    virtual ~SchedulerOperations() = default;

    // The profiles whose schedules archives are read: local users with a
    // home, the console user and the profiles registered on the channel.
    virtual QStringList knownProfiles() = 0;
    // The account type of a user at a profile (0 to 3, as the profile's
    // account lists give it).
    virtual int typeOfUser(const QString &user, const QString &profile) = 0;

    // A start request (start type 1) through the core-operation entry.
    virtual void startScheduleOperationWithDetails(const CoreOperationRequest &request) = 0;
    virtual void stopOperationForOpDetails(const CoreOperationRequest &request, int cancellationType) = 0;
    // The job in the account's slot of that operation type, whatever its
    // start type: {"profile", "startType", "detailedType"}; none when free.
    virtual std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &user,
                                                                          int operationType) = 0;
    // By the request's account and profile.
    virtual bool isVornCDPBackupRunning(const CoreOperationRequest &request) = 0;
    virtual void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &request) = 0;

    // The user logged in at the console ("" or "loginwindow" for nobody).
    virtual QString consoleUserName() { return QString(); }
    // Whether the daemon came back so soon after its previous start that
    // its remote-management start waits (the quick-restart window): no
    // account call then.
    virtual bool isDaemonStartedWithin5mins() = 0;
    // The account's deduplication setting changed after the account call:
    // {"Profile", "UserName", "Deduplication", "DeviceId"}. Nothing by
    // default.
    virtual void deduplicationCheckMethodWithDetails(const QVariantMap &details) { (void)details; }

    // The machine's power (by default the real-time clock and logind).
    // Each false with a reason when refused; a suspend that something holds
    // off says so in *notReady.
    virtual bool scheduleWakeAt(const QDateTime &when, QString *reason);
    virtual bool suspendSystem(QString *reason, bool *notReady);
    virtual bool powerOffSystem(QString *reason);

    // New remote-management addresses reached the profile's last-login
    // details: the web console's channel may have to move.
    virtual void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &lastLogin, const QString &profile) = 0;
    // After a scheduled job: the web console hears that the account's
    // schedules changed. Returns at once.
    virtual void updateRemotePostScheduleOperation(const QString &profile, const QString &user) = 0;
};
